#pragma once
// The tags that reach outside the request: @URL fetches a web address,
// @WHOIS asks a WHOIS server, @NSLOOKUP resolves a host name; and two that
// make file names: @TMPFILENAME and @MAKEPATH. The three network tags stop
// at the request's time limit.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(URLTag);          // @URL
QUORVEL_TAG_CLASS(WhoisTag);        // @WHOIS
QUORVEL_TAG_CLASS(NSLookupTag);     // @NSLOOKUP
QUORVEL_TAG_CLASS(TmpfilenameTag);  // @TMPFILENAME
QUORVEL_TAG_CLASS(MakePathTag);     // @MAKEPATH

// The WHOIS server asked when a page names none.
constexpr char kDefaultWhoisServer[] = "whois.iana.org";
constexpr unsigned short kWhoisPort = 43;

// Joins two path parts with exactly one separator at the joint: "/" for
// URLs and, on this platform, for file paths too. Backslashes of either
// part become "/". For a file path an empty part counts as "/"; for a URL
// an empty part leaves the other as it is.
void MakePath(ZoText& path1, const ZoText& path2, bool url);

void RegisterNetworkTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
