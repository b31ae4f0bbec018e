#pragma once
// Parsing of the documents that reach the web-service layer from outside
// (SOAP envelopes) or from a site (WSDL files): external entities are never
// fetched (the document layer refuses them), and a document type
// declaration is refused in whatever encoding the text is written.
#include <cstddef>
#include <memory>
#include <string>

#include "xml/dom3/dom_document.h"

namespace quorvel::web_service {

// The parsed document, or null with the parser's message.
std::unique_ptr<xml::dom3::DOMDocument> ParseRefusingDocumentType(const char* text, size_t length,
                                                                  std::string& message);

}  // namespace quorvel::web_service
