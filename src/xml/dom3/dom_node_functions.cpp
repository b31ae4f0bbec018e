/*
 * Builds and reads DOM trees for callers that hold narrow strings, converting to UTF-16 on the way
 * in and back on the way out. The append functions look up the owning document by climbing from
 * the given node, make the new node there and hang it last among the children; the tree owns what
 * they return. The reading functions replace the caller's string, buffer or list, and treat a null
 * node as having no content. Lists hold plain pointers into the tree, which are good only while
 * those elements exist.
 */
#include "xml/dom3/dom_node_functions.h"

#include <cstring>

#include <xercesc/dom/DOMCDATASection.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/util/XMLString.hpp>

#include "xml/dom3/transcode.h"

namespace quorvel::xml::dom3 {

namespace {

// Climbs the parents instead of asking for the owner document, because a document node has no
// owner of its own and must be found too. A node in a detached subtree or a fragment reaches no
// document, so the append functions return null for it and add nothing.
xercesc::DOMDocument* DocumentOf(xercesc::DOMNode* node) {
  for (xercesc::DOMNode* n = node; n != nullptr; n = n->getParentNode())
    if (n->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE) return static_cast<xercesc::DOMDocument*>(n);
  return nullptr;
}

bool IsElement(const xercesc::DOMNode* node) {
  return node != nullptr && node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE;
}

// A null string counts as empty. This matters for local names: an element made with createElement,
// as in AppendElement, has a null local name, so it matches an empty wanted name and no other.
bool SameText(const XMLCh* a, const XMLCh* b) {
  return xercesc::XMLString::equals(a != nullptr ? a : u"", b != nullptr ? b : u"");
}

// The DOM's node list is live and shifts as the tree changes; the copy stays fixed, so a caller
// can move or remove elements while going through it. The cast holds because the tag name searches
// return elements alone. Callers clear the list first, since the size returned is that of the
// whole list.
size_t CopyList(const xercesc::DOMNodeList* nodes, std::vector<xercesc::DOMElement*>& list) {
  for (XMLSize_t i = 0; nodes != nullptr && i < nodes->getLength(); ++i)
    list.push_back(static_cast<xercesc::DOMElement*>(nodes->item(i)));
  return list.size();
}

std::string& Narrow(const xercesc::DOMNode* node, const XMLCh* text, std::string& out) {
  out = TranscodeToNarrow(node, text);
  return out;
}

}  // namespace

// The name is checked by createElement, which throws on an invalid one before anything is
// appended, so the tree is left unchanged.
xercesc::DOMElement* AppendElement(xercesc::DOMNode* node, const char* name) {
  xercesc::DOMDocument* document = DocumentOf(node);
  if (document == nullptr || name == nullptr) return nullptr;
  xercesc::DOMElement* element = document->createElement(XmlText(name).Get());
  node->appendChild(element);
  return element;
}

xercesc::DOMElement* AppendElementNS(xercesc::DOMNode* node, const char* qualifiedName,
                                     const char* namespaceUri, const char* prefix) {
  // Without a namespace the element is made by the plain call and the prefix argument is ignored.
  if (namespaceUri == nullptr || *namespaceUri == 0) return AppendElement(node, qualifiedName);
  xercesc::DOMDocument* document = DocumentOf(node);
  if (document == nullptr || qualifiedName == nullptr) return nullptr;
  xercesc::DOMElement* element =
      document->createElementNS(XmlText(namespaceUri).Get(), XmlText(qualifiedName).Get());
  // Replaces a prefix already in the qualified name: "a:Item" with prefix "b" becomes "b:Item". It
  // needs the namespace set above, as the DOM refuses a prefix on an element without one.
  if (prefix != nullptr && *prefix != 0) element->setPrefix(XmlText(prefix).Get());
  node->appendChild(element);
  return element;
}

// A null text still adds a text node, an empty one; null comes back only when the node has no
// document.
xercesc::DOMNode* AppendTextNode(xercesc::DOMNode* node, const char* text) {
  xercesc::DOMDocument* document = DocumentOf(node);
  if (document == nullptr) return nullptr;
  return node->appendChild(document->createTextNode(XmlText(text != nullptr ? text : "").Get()));
}

xercesc::DOMNode* AppendCDATASection(xercesc::DOMNode* node, const char* text) {
  xercesc::DOMDocument* document = DocumentOf(node);
  if (document == nullptr) return nullptr;
  return node->appendChild(document->createCDATASection(XmlText(text != nullptr ? text : "").Get()));
}

// When no element could be made, the text is dropped and null is returned.
xercesc::DOMElement* AppendElementWithText(xercesc::DOMNode* node, const char* name,
                                           const char* text) {
  xercesc::DOMElement* element = AppendElement(node, name);
  if (element != nullptr) AppendTextNode(element, text);
  return element;
}

xercesc::DOMElement* AppendElementWithCDATA(xercesc::DOMNode* node, const char* name,
                                            const char* text) {
  xercesc::DOMElement* element = AppendElement(node, name);
  if (element != nullptr) AppendCDATASection(element, text);
  return element;
}

// A null value gives an element without children, while an empty value gives one with an empty
// text node.
xercesc::DOMElement* AppendElementWithValue(xercesc::DOMNode* node, const char* name,
                                            const char* value) {
  if (name == nullptr) return nullptr;
  if (value == nullptr) return AppendElement(node, name);
  // One blank, at sign, quote or angle bracket anywhere in the value selects CDATA: "New York" and
  // "a@b" go into a section, "Paris" becomes plain text. An ampersand alone does not.
  if (std::strpbrk(value, " @'\"<>") != nullptr) return AppendElementWithCDATA(node, name, value);
  return AppendElementWithText(node, name, value);
}

// Nodes other than elements are passed over without a report; an ID already there is overwritten.
void SetIdAttribute(xercesc::DOMNode* node, const char* value) {
  if (!IsElement(node)) return;
  static_cast<xercesc::DOMElement*>(node)->setAttribute(u"ID", XmlText(value != nullptr ? value : "").Get());
}

// The DOM gives elements and documents no value of their own; the text inside an element comes
// from GetTextContent.
std::string& GetNodeValue(const xercesc::DOMNode* node, std::string& out) {
  return Narrow(node, node != nullptr ? node->getNodeValue() : nullptr, out);
}

// An absent attribute reads as empty, because getAttribute returns an empty string for it, so the
// caller cannot tell it from one that is present but empty.
std::string& GetAttributeValue(const xercesc::DOMNode* node, std::string& out, const char* name) {
  if (!IsElement(node) || name == nullptr) {
    out.clear();
    return out;
  }
  return Narrow(node, static_cast<const xercesc::DOMElement*>(node)->getAttribute(XmlText(name).Get()),
                out);
}

std::string& GetLocalName(const xercesc::DOMNode* node, std::string& out) {
  return Narrow(node, node != nullptr ? node->getLocalName() : nullptr, out);
}

std::string& GetNamespaceURI(const xercesc::DOMNode* node, std::string& out) {
  return Narrow(node, node != nullptr ? node->getNamespaceURI() : nullptr, out);
}

std::string& GetPrefix(const xercesc::DOMNode* node, std::string& out) {
  return Narrow(node, node != nullptr ? node->getPrefix() : nullptr, out);
}

// Cuts at the first colon: "xsd:string" gives "string", "a:b:c" gives "b:c", and a name without a
// colon is copied whole. Null gives an empty string.
std::string& StripNamespacePrefix(std::string& out, const char* qualifiedName) {
  const char* name = qualifiedName != nullptr ? qualifiedName : "";
  const char* colon = std::strchr(name, ':');
  out = colon != nullptr ? colon + 1 : name;
  return out;
}

// Joins the text and CDATA pieces that are direct children. An element holding "x", then a child
// element holding "y", then "z" gives "xz", as text inside child elements is left out.
void GetTextContent(const xercesc::DOMNode* node, ZoData& out) {
  out.Clear();
  if (node == nullptr) return;
  for (const xercesc::DOMNode* child = node->getFirstChild(); child != nullptr;
       child = child->getNextSibling()) {
    const auto type = child->getNodeType();
    if (type != xercesc::DOMNode::TEXT_NODE && type != xercesc::DOMNode::CDATA_SECTION_NODE) continue;
    const std::string text = TranscodeToNarrow(child, child->getNodeValue());
    AppendBytes(out, text.data(), text.size());
  }
}

// Looks one level down, in document order; text, comments and other kinds of node between the
// elements are skipped.
size_t GetChildElements(const xercesc::DOMNode* node, std::vector<xercesc::DOMElement*>& list) {
  list.clear();
  for (xercesc::DOMNode* child = node != nullptr ? node->getFirstChild() : nullptr; child != nullptr;
       child = child->getNextSibling())
    if (IsElement(child)) list.push_back(static_cast<xercesc::DOMElement*>(child));
  return list.size();
}

// Compares names without their prefix and ignores the namespace, so "a:Item" and "b:Item" both
// match "Item" even when their prefixes stand for different namespaces.
size_t GetChildElementsByLocalName(const xercesc::DOMNode* node, const char* localName,
                                   std::vector<xercesc::DOMElement*>& list) {
  list.clear();
  const XmlText wanted(localName != nullptr ? localName : "");
  for (xercesc::DOMNode* child = node != nullptr ? node->getFirstChild() : nullptr; child != nullptr;
       child = child->getNextSibling())
    if (IsElement(child) && SameText(child->getLocalName(), wanted.Get()))
      list.push_back(static_cast<xercesc::DOMElement*>(child));
  return list.size();
}

// Searches all levels below the node, not the node itself. The name is compared with the full tag
// name, prefix included, so "Item" does not find "a:Item". Nodes that are neither element nor
// document give an empty list.
size_t GetElementsByTagName(const xercesc::DOMNode* element, const char* name,
                            std::vector<xercesc::DOMElement*>& list) {
  list.clear();
  if (element == nullptr || name == nullptr) return 0;
  const XmlText wanted(name);
  if (IsElement(element))
    return CopyList(static_cast<const xercesc::DOMElement*>(element)->getElementsByTagName(wanted.Get()),
                    list);
  if (element->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE)
    return CopyList(static_cast<const xercesc::DOMDocument*>(element)->getElementsByTagName(wanted.Get()),
                    list);
  return 0;
}

size_t GetElementsByTagNameNS(const xercesc::DOMNode* element, const char* localName,
                              const char* namespaceUri, std::vector<xercesc::DOMElement*>& list) {
  // Without a namespace the search falls back to full tag names, so here a prefixed element is
  // found by its prefixed name, not by its local one.
  if (namespaceUri == nullptr || *namespaceUri == 0)
    return GetElementsByTagName(element, localName, list);
  list.clear();
  if (element == nullptr || localName == nullptr) return 0;
  const XmlText uri(namespaceUri);
  const XmlText wanted(localName);
  if (IsElement(element))
    return CopyList(static_cast<const xercesc::DOMElement*>(element)->getElementsByTagNameNS(
                        uri.Get(), wanted.Get()),
                    list);
  if (element->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE)
    return CopyList(static_cast<const xercesc::DOMDocument*>(element)->getElementsByTagNameNS(
                        uri.Get(), wanted.Get()),
                    list);
  return 0;
}

// Null means none or more than one: a caller that needs exactly one child gets no arbitrary pick
// among duplicates.
xercesc::DOMElement* FindSingleChildElement(const xercesc::DOMNode* node, const char* localName) {
  std::vector<xercesc::DOMElement*> list;
  return GetChildElementsByLocalName(node, localName, list) == 1 ? list.front() : nullptr;
}

// Returns the first match in document order. The prefix is cut from the attribute but not from the
// wanted value: "Order" matches both "tns:Order" and "Order", while a wanted "tns:Order" matches
// neither.
xercesc::DOMElement* FindChildElementWithAttribute(const xercesc::DOMNode* node,
                                                   const char* localName,
                                                   const char* attributeName, const char* value) {
  if (node == nullptr || attributeName == nullptr) return nullptr;
  const XmlText wanted(localName != nullptr ? localName : "");
  const std::string wantedValue = value != nullptr ? value : "";
  for (xercesc::DOMNode* child = node->getFirstChild(); child != nullptr;
       child = child->getNextSibling()) {
    if (!IsElement(child) || !SameText(child->getLocalName(), wanted.Get())) continue;
    std::string attribute;
    std::string stripped;
    // A missing attribute reads as empty here, so a null or empty wanted value also matches a
    // child that lacks the attribute.
    GetAttributeValue(child, attribute, attributeName);
    if (StripNamespacePrefix(stripped, attribute.c_str()) == wantedValue)
      return static_cast<xercesc::DOMElement*>(child);
  }
  return nullptr;
}

}  // namespace quorvel::xml::dom3
