#pragma once
// How the embedded HTTP listener maps a request path onto its document
// root. The mapping is done here rather than by the HTTP library, so that
// one rule decides both what goes to the server and what is served from
// disk: files of the server's own kinds are never sent raw.
#include <string>
#include <vector>

namespace quorvel::server {

struct HttpTarget {
  enum Kind {
    kServer,      // a document the server answers
    kStaticFile,  // a plain file, sent as it is
    kRedirect,    // a directory asked for without its trailing "/"
    kForbidden,   // a file of the server's own kinds, or a directory without index file
    kNotFound,
    kBadRequest,  // a path that does not decode
  };
  Kind kind = kBadRequest;
  std::string filePath;  // the file below the document root
  std::string pathInfo;  // the decoded, cleaned path (with the index file for a directory)
  std::string location;  // kRedirect: the path to go to, percent-encoded
  // The file's modification time (seconds) when the mapping read it; -1
  // when it did not (the file was not there or not looked at).
  long long fileTime = -1;
};

// Percent-decodes raw (the request path without its query) and removes
// empty, "." and ".." segments, never climbing above "/". False for a
// malformed escape or an encoded NUL byte.
bool DecodeRequestPath(const char* raw, std::string& path);

// Percent-encodes every byte of path but unreserved characters and "/".
std::string EncodeRequestPath(const std::string& path);

// Whether a file name is of a kind that only the server may read: its
// application, class, page, include and configuration files.
bool IsServerOwnFile(const std::string& fileName);

using ServerFileTest = bool (*)(const char* fileName);

// Maps rawPath below documentRoot; a directory is answered by the first of
// indexFiles that exists in it. isServerFile decides what the server gets.
HttpTarget MapRequest(const std::string& documentRoot, const std::vector<std::string>& indexFiles,
                      const char* rawPath, ServerFileTest isServerFile);

}  // namespace quorvel::server
