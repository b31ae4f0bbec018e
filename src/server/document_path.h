#pragma once
// Turns a path that an application or a request names into the location of
// the file under the request's web root. A path is decoded at most once and
// then made canonical; a path that would leave the web root is refused.
#include "string/zo_text.h"

namespace quorvel::server {

struct DocumentPathContext {
  ZoText virtualPrefix;  // may be empty
  ZoText baseDirectory;  // below the web root
  ZoText webRoot;
};

// Strips one pair of enclosing quotes, URL-decodes once when asked, drops
// the virtual-directory prefix, puts the base directory in front of a
// relative path (only when there is no prefix) and resolves "." and "..".
// belowRoot gets the canonical path from the web root ("/" separators, a
// leading "/"), full the web root joined with it. False, with both texts
// empty, for an empty path, an empty web root, a zero byte, or a ".." that
// climbs above the web root.
bool ResolveDocumentPath(const ZoText& path, const DocumentPathContext& context, bool urlDecode,
                         ZoText& belowRoot, ZoText& full);

// For a file read from the local disk: true when the file, with every
// symbolic link followed, lies under the web root (its links followed too).
bool IsUnderRealRoot(const ZoText& full, const ZoText& webRoot);

}  // namespace quorvel::server
