#include "server/request_paths.h"

#include <algorithm>
#include <string>

#include "string/ascii_compare.h"

namespace quorvel::server {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The last separator before end, or -1.
long SeparatorBefore(const std::string& text, long end) {
  for (long i = end - 1; i >= 0; --i) {
    if (IsSeparator(text[static_cast<size_t>(i)])) return i;
  }
  return -1;
}

// Separators become "/", and the text ends in one ("/" alone when empty).
ZoText AsDirectory(const std::string& text, long begin, long end) {
  std::string directory = begin < end ? text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)) : "";
  std::replace(directory.begin(), directory.end(), '\\', '/');
  if (directory.empty() || directory.back() != '/') directory += '/';
  return ZoText(directory.c_str(), directory.size());
}

}  // namespace

void DeriveRequestPaths(const char* urlPath, const char* filePath, RequestPaths& paths) {
  const std::string url = urlPath != nullptr ? urlPath : "";
  const std::string file = filePath != nullptr ? filePath : "";

  // Walk both paths back component by component while they agree.
  long endUrl = static_cast<long>(url.size());
  long endFile = static_cast<long>(file.size());
  long sepUrl = SeparatorBefore(url, endUrl);
  long sepFile = SeparatorBefore(file, endFile);
  const long fileDirEnd = sepFile;
  long finalUrl = 0;
  long finalFile = 0;
  for (;;) {
    const long lengthUrl = endUrl - (sepUrl + 1);
    const long lengthFile = endFile - (sepFile + 1);
    const bool same = lengthUrl == lengthFile &&
                      _strnicmp(url.c_str() + sepUrl + 1, file.c_str() + sepFile + 1,
                                static_cast<size_t>(lengthUrl)) == 0;
    if (!same) {
      // The common tail starts at the separator after the differing
      // components; when they are the last ones, the walk stays where it is.
      const bool last = endUrl == static_cast<long>(url.size());
      finalUrl = last ? std::max(sepUrl, 0L) : endUrl;
      finalFile = last ? std::max(sepFile, 0L) : endFile;
      break;
    }
    if (sepUrl <= 0 || sepFile < 0) {
      finalUrl = std::max(sepUrl, 0L);
      finalFile = std::max(sepFile, 0L);
      break;
    }
    endUrl = sepUrl;
    endFile = sepFile;
    sepUrl = SeparatorBefore(url, endUrl);
    sepFile = SeparatorBefore(file, endFile);
  }

  paths.documentRoot = AsDirectory(file, 0, finalFile);
  paths.fileDirBelowRoot = AsDirectory(file, finalFile, fileDirEnd);
  paths.fileDirectory = AsDirectory(file, 0, fileDirEnd);
  paths.urlDirectory = AsDirectory(url, 0, SeparatorBefore(url, static_cast<long>(url.size())) + 1);
  paths.hasUrlRoot = finalUrl > 0;
  paths.urlRoot = paths.hasUrlRoot ? AsDirectory(url, 0, std::min(finalUrl + 1, static_cast<long>(url.size())))
                                   : ZoText();
}

}  // namespace quorvel::server
