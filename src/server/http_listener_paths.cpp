/*
 * Turns a raw request path into a decision: redirect, refuse, send from disk or hand to the
 * server. MapRequest has DecodeRequestPath clean the path before it is joined to the root, since
 * ".." segments are resolved there, then looks at the disk through Inspect and tests the outcome
 * in a fixed order. Nothing is cached, so each call sees the disk as it is then.
 */
#include "server/http_listener_paths.h"

#include <sys/stat.h>

#include <cstring>

#include "string/ascii_class.h"
#include "string/ascii_compare.h"

namespace quorvel::server {

namespace {

// Spelled out as ASCII ranges, so the locale has no say in what is escaped.
bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// One stat per path: what it is, and a regular file's time for the server.
struct PathKind {
  bool directory = false;
  bool regular = false;
  long long modified = -1;
};

// stat follows symbolic links, so a link counts as what it points to. A failed stat, for whatever
// reason, leaves both flags false and the time at -1.
PathKind Inspect(const std::string& path) {
  struct stat info;
  PathKind kind;
  if (stat(path.c_str(), &info) != 0) return kind;
  kind.directory = S_ISDIR(info.st_mode);
  kind.regular = S_ISREG(info.st_mode);
  if (kind.regular) kind.modified = static_cast<long long>(info.st_mtime);
  return kind;
}

// A dot before the last "/" belongs to a directory: "/a.b/readme" has no extension, while
// "/x/.ini" has "ini".
std::string Extension(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return fileName.substr(dot + 1);
}

}  // namespace

bool DecodeRequestPath(const char* raw, std::string& path) {
  path.clear();
  if (raw == nullptr) return false;
  std::string decoded;
  for (const char* p = raw; *p != 0; ++p) {
    if (*p != '%') {
      decoded += *p;
      continue;
    }
    // p[2] is read only when p[1] is a hex digit, so an escape cut short by the end of the text is
    // not read past its NUL.
    const int high = AsciiHexValue(p[1]);
    const int low = high < 0 ? -1 : AsciiHexValue(p[2]);
    if (low < 0) return false;
    const char c = static_cast<char>(high * 16 + low);
    // A NUL would end the path early for stat, which takes a C string, while the std::string went
    // on.
    if (c == 0) return false;
    decoded += c;
    p += 2;
  }

  // Splitting comes after decoding, so "%2e%2e" and "%2F" act as ".." and "/". Decoding is done
  // once: "%252e" stays the text "%2e".
  std::vector<std::string> segments;
  bool directory = true;  // the path names a directory: it keeps a trailing "/"
  size_t start = 0;
  // The "<=" lets a trailing "/" yield one last empty segment, which marks a directory.
  // "/a/./b/../c/" leaves the segments a and c and becomes "/a/c/"; "/a/.." becomes "/".
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string segment = decoded.substr(start, end - start);
    if (segment.empty() || segment == ".") {
      directory = true;
    } else if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      directory = true;
    } else {
      segments.push_back(segment);
      directory = false;
    }
    start = end + 1;
  }
  path = "/";
  for (size_t i = 0; i < segments.size(); ++i) {
    path += segments[i];
    if (i + 1 < segments.size() || directory) path += '/';
  }
  return true;
}

std::string EncodeRequestPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char ch : path) {
    // Unsigned, so that the shift gives an index from 0 to 15 for bytes above 127 too: 0xE4
    // becomes "%E4".
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || c == '/') {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

bool IsServerOwnFile(const std::string& fileName) {
  static const char* const kOwnKinds[] = {
      "zaf", "zcf", "zhtml", "zml",  // application, class and page files
      "class", "jar",                // Java classes behind objects
      "inc",                         // include files
      "ini",                         // configuration files
  };
  const std::string extension = Extension(fileName);
  for (const char* kind : kOwnKinds) {
    if (_stricmp(extension.c_str(), kind) == 0) return true;
  }
  return false;
}

HttpTarget MapRequest(const std::string& documentRoot, const std::vector<std::string>& indexFiles,
                      const char* rawPath, ServerFileTest isServerFile) {
  HttpTarget target;
  std::string path;
  if (!DecodeRequestPath(rawPath, path)) return target;
  // The cleaned path starts with "/", so the root gives up its trailing ones: "/srv/www/" and
  // "/a.html" make "/srv/www/a.html".
  std::string root = documentRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  target.pathInfo = path;
  target.filePath = root + path;
  PathKind found = Inspect(target.filePath);
  // The browser resolves relative links against the address it asked for, so "/docs" must become
  // "/docs/" first. The path is decoded by now and is encoded again for the field.
  if (path.back() != '/' && found.directory) {
    target.kind = HttpTarget::kRedirect;
    target.location = EncodeRequestPath(path + "/");
    return target;
  }
  if (path.back() == '/') {
    if (!found.directory) {
      target.kind = HttpTarget::kNotFound;
      return target;
    }
    target.kind = HttpTarget::kForbidden;  // no directory listings
    for (const std::string& index : indexFiles) {
      if (index.empty()) continue;
      found = Inspect(target.filePath + index);
      if (found.regular) {
        target.filePath += index;
        target.pathInfo += index;
        // Only marks that an index file was found, so that the check after the loop lets it
        // through; the tests below set the final kind.
        target.kind = HttpTarget::kNotFound;
        break;
      }
    }
    if (target.kind == HttpTarget::kForbidden) return target;
  }
  // The server is sent this time instead of reading it again.
  target.fileTime = found.modified;
  // The order matters: the server's documents are picked out before its own kinds are refused, and
  // those are refused before anything is sent as a plain file. The first two tests go by the name,
  // so a missing "x.ini" that the server does not take is forbidden, not "not found".
  if (isServerFile != nullptr && isServerFile(target.filePath.c_str())) {
    target.kind = HttpTarget::kServer;
  } else if (IsServerOwnFile(target.filePath)) {
    target.kind = HttpTarget::kForbidden;
  } else if (found.regular) {
    target.kind = HttpTarget::kStaticFile;
  } else {
    target.kind = HttpTarget::kNotFound;
  }
  return target;
}

}  // namespace quorvel::server
