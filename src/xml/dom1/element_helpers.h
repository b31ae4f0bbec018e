#pragma once
// How application files, class files, actions and tag packages read and
// build elements. Each function takes the document's lock itself.
#include "string/zo_data.h"
#include "string/zo_text.h"
#include "xml/dom1/element.h"

namespace quorvel::xml::dom1 {

// The first child element of parent with that name (case ignored); null
// unless parent is an element with children.
Element* FindChildElement(Node* parent, const ZoText& name);

// The text of the named child element (GetElementText); false, with out
// empty, when there is no such child.
bool GetChildElementText(Node* parent, const ZoText& name, ZoText& out);

// The element's text with CR LF line ends. The text is every text and CDATA
// child up to the first child element; comments and processing instructions
// in between are skipped, so a text they split reads whole. Out is replaced.
void GetElementText(Node* element, ZoData& out);

// The element's children with one tag name, or all of them for "*". It sees
// the children vector as it was when made: one made before the parent had
// children yields nothing, and removing the last child ends its validity.
class ElementIterator {
 public:
  ElementIterator(Node* parent, const ZoText& name);
  ~ElementIterator();
  ElementIterator(const ElementIterator&) = delete;
  ElementIterator& operator=(const ElementIterator&) = delete;

  Element* First();
  Element* Next();

 private:
  Node* fParent;
  NodeList fChildren;
  ZoText fName;
  unsigned fPosition = 0;
};

// Depth first, in document order from start itself: the first element
// whose attribute equals value (case ignored); null when none does.
Element* FindElementByAttribute(Node* start, const ZoText& attributeName, const ZoText& value);

// Appends an element holding value to parent: a text node, or a CDATA
// section where the value has markup characters, bytes from 0x80 up, or only
// blanks; control bytes other than TAB, LF and CR are dropped. Null when
// the element cannot be created.
Element* AppendTextElement(Document* document, Node* parent, const ZoText& name, const ZoData& value);

}  // namespace quorvel::xml::dom1
