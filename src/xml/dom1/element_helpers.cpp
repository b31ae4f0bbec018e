/*
 * Finds child elements, reads their text and appends new ones through the public operations of
 * Node and Document. FindChildElement, GetElementText and FindElementByAttribute hold the read
 * lock for a whole walk, and the locks taken by getChildNodes and item nest inside it. Reading
 * joins text and CDATA children into one string and then converts line ends. Building goes the
 * other way and splits a value into text and CDATA nodes that join again to the kept bytes.
 */
#include "xml/dom1/element_helpers.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "string/ascii_class.h"
#include "xml/dom1/character_data.h"
#include "xml/dom1/document.h"
#include "xml/dom1/tree_lock.h"

namespace quorvel::xml::dom1 {

namespace {

bool IsElement(const Node* node) { return node && node->getNodeType() == Node::ELEMENT_NODE; }

// The document's "Version" attribute as a hexadecimal number; 0 when it is
// missing or is not one.
unsigned long DocumentVersion(const Node* node) {
  const Document* document = node->getOwnerDocument();
  const Element* root = document ? document->getDocumentElement() : nullptr;
  if (!root) return 0;
  ZoText attribute;
  root->getAttributeValue("Version", attribute);
  std::string digits(attribute.GetTextEx());
  const size_t first = digits.find_first_not_of(" \t");
  if (first == std::string::npos) return 0;
  digits = digits.substr(first, digits.find_last_not_of(" \t") - first + 1);
  // Both "0x2000001" and "2000001" give 0x2000001; a bare "0x" keeps its x and ends as 0 below.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  if (digits.empty() || digits.size() > 16) return 0;
  // strtoul stops at the first bad character and would read "20z" as 0x20, so each character is
  // checked first.
  for (char c : digits) {
    if (AsciiHexValue(c) < 0) return 0;
  }
  return std::strtoul(digits.c_str(), nullptr, 16);
}

constexpr unsigned long kCarriageReturnsAreBreaks = 0x2000001;

// Bytes that a text node carries as they are; any other asks for CDATA.
bool IsPlain(unsigned char c) {
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (alnum || c == ' ' || c == '.' || c == '_' || c == '\n') return true;
  if (c == '"' || c == '&' || c == '\'' || c == '<' || c == '>') return false;
  // TAB, CR, DEL and the bytes of multi-byte UTF-8 characters fail here and so ask for CDATA.
  return c > 0x20 && c < 0x7F;  // the other ASCII punctuation
}

bool IsDropped(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Collects a run of bytes and decides at flush which kind of node it becomes. A run of spaces
// alone becomes CDATA, because the parser drops blank data that stands alone in an element outside
// CDATA. NUL is dropped beforehand, so c_str() hands over the whole run.
class ContentGatherer {
 public:
  ContentGatherer(Document* document, Element* element) : fDocument(document), fElement(element) {}

  void add(unsigned char c) {
    fContent += static_cast<char>(c);
    fAllBlank = fAllBlank && c == ' ';
    fNeedsCData = fNeedsCData || !IsPlain(c);
  }

  // The content so far; forced makes it a CDATA section even when empty.
  void flush(bool forced) {
    if (forced || fNeedsCData || fAllBlank) {
      if (forced || !fContent.empty()) append(fDocument->createCDATASection(fContent.c_str()));
    } else if (!fContent.empty()) {
      append(fDocument->createTextNode(fContent.c_str()));
    }
    fContent.clear();
    fAllBlank = true;
    fNeedsCData = false;
  }

  void appendText(const char* text) { append(fDocument->createTextNode(text)); }

 private:
  void append(Node* node) {
    if (!node) throw DOMException(DOMException::NO_MEMORY_ERR);
    // Until appendChild succeeds no parent owns the node, so held deletes it if the call throws.
    std::unique_ptr<Node> held(node);
    fElement->appendChild(node);
    held.release();
  }

  Document* fDocument;
  Element* fElement;
  std::string fContent;
  bool fAllBlank = true;
  bool fNeedsCData = false;
};

}  // namespace

Element* FindChildElement(Node* parent, const ZoText& name) {
  if (!IsElement(parent)) return nullptr;
  TreeReadLock lock(parent);
  const NodeList children = parent->getChildNodes();
  for (unsigned i = 0, n = children.getLength(); i < n; ++i) {
    Node* child = children.item(i);
    if (child->isNamed(name)) return static_cast<Element*>(child);
  }
  return nullptr;
}

bool GetChildElementText(Node* parent, const ZoText& name, ZoText& out) {
  out.Clear();
  Element* child = FindChildElement(parent, name);
  if (!child) return false;
  // True tells that the child exists, not that it has text: an empty child gives true and an empty
  // out.
  GetElementText(child, out);
  return true;
}

void GetElementText(Node* element, ZoData& out) {
  out.Clear();
  if (!element) return;
  TreeReadLock lock(element);
  std::string text;
  bool found = false;
  const NodeList children = element->getChildNodes();
  for (unsigned i = 0, n = children.getLength(); i < n; ++i) {
    const Node* child = children.item(i);
    const auto type = child->getNodeType();
    if (type == Node::COMMENT_NODE || type == Node::PROCESSING_INSTRUCTION_NODE) continue;
    // Children "ab", a comment, "cd", an element and "f" read as "abcd".
    if (type != Node::TEXT_NODE && type != Node::CDATA_SECTION_NODE) break;
    ZoText data;
    child->getNodeValue(data);
    text.append(data.GetTextEx(), data.GetUsableDataSize());
    found = true;
  }
  if (!found) return;

  const bool crIsBreak = DocumentVersion(element) == kCarriageReturnsAreBreaks;
  std::string converted;
  converted.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\r' && crIsBreak) c = '\n';
    // "a\nb" comes out as "a\r\nb". So does "a\rb" when crIsBreak has turned its CR into LF;
    // otherwise that CR stays alone.
    if (c == '\n') converted += '\r';
    converted += c;
  }
  if (!converted.empty()) out.SetEqualTo(converted.data(), converted.size());
}

ElementIterator::ElementIterator(Node* parent, const ZoText& name)
    : fParent(parent), fChildren(parent ? parent->getChildNodes() : NodeList()), fName(name) {}

ElementIterator::~ElementIterator() = default;

Element* ElementIterator::First() {
  fPosition = 0;
  return Next();
}

Element* ElementIterator::Next() {
  TreeReadLock lock(fParent);
  const bool any = fName.Equals("*", 1, true);
  for (unsigned n = fChildren.getLength(); fPosition < n;) {
    // The position moves on before the test, so the next call resumes behind the returned child.
    // It is an index: with children A, B, C, removing A after it was returned shifts B to 0, and
    // the next call looks at C.
    Node* child = fChildren.item(fPosition++);
    if (IsElement(child) && (any || child->isNamed(fName))) return static_cast<Element*>(child);
  }
  return nullptr;
}

Element* FindElementByAttribute(Node* start, const ZoText& attributeName, const ZoText& value) {
  if (!IsElement(start)) return nullptr;
  TreeReadLock lock(start);
  auto* element = static_cast<Element*>(start);
  ZoText found;
  if (element->hasAttribute(attributeName)) {
    element->getAttributeValue(attributeName, found);
    if (found.Equals(value)) return element;
  }
  const NodeList children = element->getChildNodes();
  for (unsigned i = 0, n = children.getLength(); i < n; ++i) {
    if (Element* match = FindElementByAttribute(children.item(i), attributeName, value)) return match;
  }
  return nullptr;
}

Element* AppendTextElement(Document* document, Node* parent, const ZoText& name, const ZoData& value) {
  if (!document || !parent) return nullptr;
  std::unique_ptr<Element> created(document->createElement(name));
  if (!created) return nullptr;
  Element* element = created.get();
  // If this throws, created still deletes the element; afterwards the parent owns it, and the
  // caller only borrows the returned pointer.
  parent->appendChild(element);
  created.release();

  // Control bytes go first, so that dropping one cannot make a "]]>".
  std::string bytes;
  const char* data = value.GetData();
  for (size_t i = 0, n = value.GetUsableDataSize(); data && i < n; ++i) {
    if (!IsDropped(static_cast<unsigned char>(data[i]))) bytes += data[i];
  }
  if (bytes.empty()) return element;

  ContentGatherer content(document, element);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // compare cuts its range at the end of the string, so the last bytes need no bounds check.
    // "a]]>b" becomes CDATA "a", text "]]" and CDATA ">b", none of which holds a full "]]>".
    if (bytes.compare(i, 3, "]]>") == 0) {
      content.flush(true);
      content.appendText("]]");
      i += 1;  // the loop's step brings us to ">", which starts the next part
      continue;
    }
    content.add(static_cast<unsigned char>(bytes[i]));
  }
  content.flush(false);
  return element;
}

}  // namespace quorvel::xml::dom1
