#pragma once
// The request, argument and cookie tags: request attributes, search and
// posted arguments and their names, the user reference and the texts that
// carry it, the Set-Cookie lines of cookie variables, and the status line.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(CGIParamTag);             // @CGIPARAM, @HTTPATTRIBUTE
QUORVEL_TAG_CLASS(ArgTag);                  // @ARG
QUORVEL_TAG_CLASS(PostArgTag);              // @POSTARG
QUORVEL_TAG_CLASS(PostArgFileNameTag);      // @POSTARGFILENAME
QUORVEL_TAG_CLASS(SearchArgTag);            // @SEARCHARG
QUORVEL_TAG_CLASS(ArgNamesTag);             // @ARGNAMES, @POSTARGNAMES, @SEARCHARGNAMES
QUORVEL_TAG_CLASS(CGIReferenceTag);         // @CGI
QUORVEL_TAG_CLASS(CGINameTag);              // @CGINAME
QUORVEL_TAG_CLASS(CGIPathTag);              // @CGIPATH
QUORVEL_TAG_CLASS(SessionIDTag);            // @SESSIONID
QUORVEL_TAG_CLASS(ReferenceIDTag);          // @USERREFERENCE
QUORVEL_TAG_CLASS(ReferenceShortcutTag);    // @USERREFERENCEARGUMENT
QUORVEL_TAG_CLASS(CookieShortcutTag);       // @USERREFERENCECOOKIE
QUORVEL_TAG_CLASS(CookieScopeContentsTag);  // @SETCOOKIES
QUORVEL_TAG_CLASS(CookieNamesTag);          // @COOKIENAMES
QUORVEL_TAG_CLASS(ExpireTag);               // @EXPIRE
QUORVEL_TAG_CLASS(HttpStatusCodeTag);       // @HTTPSTATUSCODE
QUORVEL_TAG_CLASS(HttpReasonPhraseTag);     // @HTTPREASONPHRASE

// Whether a cookie's name, value and attribute texts can be written into a
// Set-Cookie header line as they are: the name a token, no control
// character anywhere and no ';' in the value or the attributes, so that
// nothing can add a header line or a cookie attribute.
bool IsSafeCookie(const ZoText& name, const ZoText& value, const ZoText& path,
                  const ZoText& expires, const ZoText& domain);

void RegisterRequestTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
