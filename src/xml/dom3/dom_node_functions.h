#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include "string/zo_data.h"

// Node helpers with 8-bit text at the interface: texts going in are read as
// ISO-8859-1 (XmlText), texts coming out are narrowed with TranscodeToNarrow.
namespace quorvel::xml::dom3 {

// Appending: each returns the node appended, or null when it cannot be made
// (for example a node that belongs to no document). DOM exceptions, such as
// for an invalid name, reach the caller.
xercesc::DOMElement* AppendElement(xercesc::DOMNode* node, const char* name);
xercesc::DOMElement* AppendElementNS(xercesc::DOMNode* node, const char* qualifiedName,
                                     const char* namespaceUri, const char* prefix);
xercesc::DOMNode* AppendTextNode(xercesc::DOMNode* node, const char* text);
xercesc::DOMNode* AppendCDATASection(xercesc::DOMNode* node, const char* text);
xercesc::DOMElement* AppendElementWithText(xercesc::DOMNode* node, const char* name,
                                           const char* text);
xercesc::DOMElement* AppendElementWithCDATA(xercesc::DOMNode* node, const char* name,
                                            const char* text);
// CDATA when the value holds a blank, "@", an apostrophe, a quote, "<" or ">".
xercesc::DOMElement* AppendElementWithValue(xercesc::DOMNode* node, const char* name,
                                            const char* value);
// Sets the attribute "ID" of an element.
void SetIdAttribute(xercesc::DOMNode* node, const char* value);

// Reading.
std::string& GetNodeValue(const xercesc::DOMNode* node, std::string& out);
std::string& GetAttributeValue(const xercesc::DOMNode* node, std::string& out, const char* name);
std::string& GetLocalName(const xercesc::DOMNode* node, std::string& out);
std::string& GetNamespaceURI(const xercesc::DOMNode* node, std::string& out);
std::string& GetPrefix(const xercesc::DOMNode* node, std::string& out);
// The part after the first ":", or the whole name.
std::string& StripNamespacePrefix(std::string& out, const char* qualifiedName);
// The values of the node's direct text and CDATA children, in order.
void GetTextContent(const xercesc::DOMNode* node, ZoData& out);

// Children and descendants: each clears the list and returns its size.
size_t GetChildElements(const xercesc::DOMNode* node, std::vector<xercesc::DOMElement*>& list);
size_t GetChildElementsByLocalName(const xercesc::DOMNode* node, const char* localName,
                                   std::vector<xercesc::DOMElement*>& list);
size_t GetElementsByTagName(const xercesc::DOMNode* element, const char* name,
                            std::vector<xercesc::DOMElement*>& list);
size_t GetElementsByTagNameNS(const xercesc::DOMNode* element, const char* localName,
                              const char* namespaceUri, std::vector<xercesc::DOMElement*>& list);
// The one child element of that local name; null for none or several.
xercesc::DOMElement* FindSingleChildElement(const xercesc::DOMNode* node, const char* localName);
// The first child element of that local name whose attribute, with any
// namespace prefix stripped, equals the value.
xercesc::DOMElement* FindChildElementWithAttribute(const xercesc::DOMNode* node,
                                                   const char* localName,
                                                   const char* attributeName, const char* value);

}  // namespace quorvel::xml::dom3
