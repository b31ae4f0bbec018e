/*
 * Wraps the document parser so that callers get either a usable document or null with a message
 * that is never empty.
 */
#include "web_service/xml_input.h"

namespace quorvel::web_service {

std::unique_ptr<xml::dom3::DOMDocument> ParseRefusingDocumentType(const char* text, size_t length,
                                                                  std::string& message) {
  message.clear();
  // The parser takes its length as an int, so a larger size must be refused before the cast.
  if (length > 0x7FFFFFFF) {
    message = "The XML text is too large";
    return nullptr;
  }
  int code = 0;
  std::unique_ptr<xml::dom3::DOMDocument> document =
      xml::dom3::DOMDocument::Parse(text, static_cast<int>(length), code, message, true);
  if (document == nullptr || document->GetDocument() == nullptr || code != xml::dom3::kDomOk) {
    if (message.empty()) message = "The XML text holds no document";
    return nullptr;
  }
  return document;
}

}  // namespace quorvel::web_service
