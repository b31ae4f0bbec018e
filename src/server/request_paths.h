#pragma once
// The path texts of a request, derived from the URL path (PATH_INFO) and the
// file path the web server mapped it to (PATH_TRANSLATED): their common tail
// of path components (compared without regard to case, "/" and "\" both
// separators) splits each into a prefix and the part below it.
#include "string/zo_text.h"

namespace quorvel::server {

struct RequestPaths {
  // Directory texts use "/" and end in "/".
  ZoText documentRoot;      // the file path before the common tail
  ZoText fileDirBelowRoot;  // from the document root to the file's directory
  ZoText fileDirectory;     // the file's directory
  ZoText urlDirectory;      // the URL path up to its last separator
  ZoText urlRoot;           // the URL prefix before the common tail and one
                            // more character; only when that prefix is not empty
  bool hasUrlRoot = false;
};

// Example: "/app/dir/page.zml" with "/web/app/dir/page.zml" gives the
// document root "/web/", below it "/app/dir/", the file directory
// "/web/app/dir/", the URL directory "/app/dir/" and no URL root;
// "/alias/page.zml" with "/files/page.zml" gives the document root
// "/files/" and the URL root "/alias/".
void DeriveRequestPaths(const char* urlPath, const char* filePath, RequestPaths& paths);

}  // namespace quorvel::server
