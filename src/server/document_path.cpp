/*
 * Maps a requested path to a file below a web root in two separate checks. ResolveDocumentPath
 * works on text alone: it unquotes, decodes, strips the prefix, adds the base directory and hands
 * the result to Canonical, whose output is then joined to the root. IsUnderRealRoot asks the file
 * system instead, so it sees symbolic links that the textual check cannot, and it needs a file
 * that exists.
 */
#include "server/document_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/encode_decode.h"
#include "system/file_path.h"

namespace quorvel::server {

namespace {

bool Fail(ZoText& belowRoot, ZoText& full) {
  belowRoot.Clear();
  full.Clear();
  return false;
}

// Resolves "." and ".." of a '/'-separated path taken from a root; false
// when a ".." would climb above it.
bool Canonical(const std::string& path, std::string& out) {
  std::vector<std::string> parts;
  size_t at = 0;
  // Runs once more when at equals the size, which yields an empty last part that is skipped:
  // "/a/./b/../c/" leaves the parts a and c, so the result is "/a/c".
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  out.clear();
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty()) out = "/";
  return true;
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

bool ResolveDocumentPath(const ZoText& path, const DocumentPathContext& context, bool urlDecode,
                         ZoText& belowRoot, ZoText& full) {
  ZoText text = path;
  text.StripQuotes();
  // Decoding comes before the checks below, so "%2e%2e" is already ".." when Canonical sees it.
  if (urlDecode) codec::EncodeDecode(&text).Decode(codec::EncodeDecode::kUrl);
  const size_t prefixLength = context.virtualPrefix.GetSize();
  if (prefixLength > 0 && text.GetSize() >= prefixLength &&
      _strnicmp(text.GetTextEx(), context.virtualPrefix.GetTextEx(), prefixLength) == 0) {
    text = ZoText(text.GetTextEx() + prefixLength, text.GetSize() - prefixLength);
  }
  system::ToNativeRelativePath(text);
  // The empty test also guards the read of the first character further down.
  if (text.GetSize() == 0 || context.webRoot.GetSize() == 0) return Fail(belowRoot, full);
  // A decoded zero byte would cut the path short in every system call.
  if (std::memchr(text.GetTextEx(), 0, text.GetSize()) != nullptr) return Fail(belowRoot, full);
  if (prefixLength == 0 && text.GetTextEx()[0] != '/') {
    ZoText base = context.baseDirectory;
    system::ToNativeRelativePath(base);
    system::PrependPath(text, base.GetTextEx());
  }
  std::string canonical;
  if (!Canonical(std::string(text.GetTextEx(), text.GetSize()), canonical)) return Fail(belowRoot, full);
  belowRoot = canonical.c_str();
  full = context.webRoot;
  system::ToNativeRelativePath(full);
  system::AppendPath(full, canonical.c_str());
  return true;
}

bool IsUnderRealRoot(const ZoText& full, const ZoText& webRoot) {
  std::unique_ptr<char, FreeDeleter> file(realpath(full.GetTextEx(), nullptr));
  std::unique_ptr<char, FreeDeleter> root(realpath(webRoot.GetTextEx(), nullptr));
  // realpath gives null for a file that does not exist, so a missing file counts as outside.
  if (!file || !root) return false;
  const size_t n = std::strlen(root.get());
  if (std::strncmp(file.get(), root.get(), n) != 0) return false;
  // "/web" holds "/web/x" but not "/website/x"; the root "/" holds all.
  return file.get()[n] == '/' || (n > 0 && root.get()[n - 1] == '/');
}

}  // namespace quorvel::server
