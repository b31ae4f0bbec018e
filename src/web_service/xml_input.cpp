#include "web_service/xml_input.h"

#include <cstring>

namespace quorvel::web_service {

namespace {

bool StartsWith(const char* at, const char* end, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return static_cast<size_t>(end - at) >= n && std::memcmp(at, prefix, n) == 0;
}

// Past the first occurrence of closing; end when there is none.
const char* Past(const char* at, const char* end, const char* closing) {
  const size_t n = std::strlen(closing);
  for (; static_cast<size_t>(end - at) >= n; ++at) {
    if (std::memcmp(at, closing, n) == 0) return at + n;
  }
  return end;
}

}  // namespace

bool HasDocumentType(const char* text, size_t length) {
  if (text == nullptr) return false;
  const char* at = text;
  const char* end = text + length;
  if (StartsWith(at, end, "\xEF\xBB\xBF")) at += 3;
  while (at < end) {
    const char c = *at;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (StartsWith(at, end, "<?")) {
      at = Past(at + 2, end, "?>");
    } else if (StartsWith(at, end, "<!--")) {
      at = Past(at + 4, end, "-->");
    } else {
      return StartsWith(at, end, "<!DOCTYPE");
    }
  }
  return false;
}

std::unique_ptr<xml::dom3::DOMDocument> ParseRefusingDocumentType(const char* text, size_t length,
                                                                  std::string& message) {
  message.clear();
  if (length > 0x7FFFFFFF) {
    message = "The XML text is too large";
    return nullptr;
  }
  if (HasDocumentType(text, length)) {
    message = "A document type declaration is not allowed";
    return nullptr;
  }
  int code = 0;
  std::unique_ptr<xml::dom3::DOMDocument> document =
      xml::dom3::DOMDocument::Parse(text, static_cast<int>(length), code, message);
  if (document == nullptr || document->GetDocument() == nullptr || code != xml::dom3::kDomOk) {
    if (message.empty()) message = "The XML text holds no document";
    return nullptr;
  }
  return document;
}

}  // namespace quorvel::web_service
