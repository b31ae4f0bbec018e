/*
 * Implements elements and the attributes they own. Attributes sit in a separate vector of raw
 * pointers that is created with the first one, so a null fAttributes means none. Public access
 * takes the tree lock and then searches through findAttribute, which takes none itself. Changes go
 * through setAttributeNode, which keeps names unique and passes ownership of a replaced attribute
 * back.
 */
#include "xml/dom1/element.h"

#include <algorithm>
#include <new>

#include "xml/dom1/document.h"
#include "xml/dom1/tree_alloc.h"
#include "xml/dom1/tree_lock.h"

namespace quorvel::xml::dom1 {

// ---- Attr -----------------------------------------------------------------------

Attr::Attr(Document* document, const ZoText& name, const ZoText& value)
    : Node(document, false), fName(name), fValue(value) {}

void Attr::getNodeName(ZoText& out) const { out = fName; }

void Attr::getNodeValue(ZoText& out) const {
  TreeReadLock lock(this);
  out = fValue;
}

void Attr::setNodeValue(const ZoText& value) {
  TreeWriteLock lock(this);
  fValue = value;
}

Node* Attr::shallowCopy(Document* document) const { return NewNode<Attr>(document, fName, fValue); }

// ---- Element --------------------------------------------------------------------

Element::Element(Document* document, const ZoText& tagName) : Node(document, true), fTagName(tagName) {}

Element::~Element() {
  // Whoever destroys an element writes to its document: hold the lock.
  TreeWriteLock lock(this);
  if (fAttributes) {
    // The vector holds plain pointers, so resetting it would not destroy the attributes.
    for (Node* attr : *fAttributes) delete attr;
    fAttributes.reset();
  }
  deleteChildren();
}

// Attributes, documents and document types are refused as children; attributes are attached
// through setAttributeNode instead.
bool Element::canHaveChild(const Node* child) const {
  if (!child || !fAllowsChildren) return false;
  switch (child->getNodeType()) {
    case ELEMENT_NODE:
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
    case PROCESSING_INSTRUCTION_NODE:
    case COMMENT_NODE:
      return true;
    default:
      return false;
  }
}

void Element::getNodeName(ZoText& out) const { out = fTagName; }

bool Element::isNamed(const ZoText& name) const { return fTagName.Equals(name); }

NodeList Element::getAttributes() const {
  TreeReadLock lock(this);
  // The list gets a null vector when no attribute was ever set.
  return NodeList(const_cast<Element*>(this), fAttributes.get());
}

Attr* Element::findAttribute(const ZoText& name) const {
  if (!fAttributes) return nullptr;
  for (Node* node : *fAttributes) {
    auto* attr = static_cast<Attr*>(node);
    if (attr->fName.Equals(name)) return attr;
  }
  return nullptr;
}

bool Element::isLastChild() const {
  // An element with a parent is in that parent's child list, so the list is not empty and back()
  // is valid.
  return fParent && fParent->fChildren && fParent->fChildren->back() == this;
}

bool Element::hasAttribute(const ZoText& name) const {
  TreeReadLock lock(this);
  return findAttribute(name) != nullptr;
}

void Element::getAttributeValue(const ZoText& name, ZoText& out) const {
  TreeReadLock lock(this);
  out.Clear();
  if (const Attr* attr = findAttribute(name)) out = attr->fValue;
}

Attr* Element::getAttributeNode(const ZoText& name) const {
  TreeReadLock lock(this);
  return findAttribute(name);
}

bool Element::getAttribute(const ZoText& name, const ZoText& expected) const {
  TreeReadLock lock(this);
  const Attr* attr = findAttribute(name);
  return attr && attr->fValue.Equals(expected);
}

void Element::setAttribute(const ZoText& name, const ZoText& value) {
  TreeWriteLock lock(this);
  requireWritable();
  std::unique_ptr<Attr> attr(NewNode<Attr>(fOwnerDocument, name, value));
  if (!attr) throw DOMException(DOMException::NO_MEMORY_ERR);
  // The order settles ownership: if this call throws, attr still frees the new attribute; once it
  // returns, the element owns it and release gives it up. The old attribute of that name, if any,
  // dies with replaced.
  std::unique_ptr<Attr> replaced(setAttributeNode(attr.get()));
  attr.release();
}

// The element owns attr once this returns normally; after an exception it still belongs to the
// caller.
Attr* Element::setAttributeNode(Attr* attr) {
  TreeWriteLock lock(this);
  requireWritable();
  if (!attr) return nullptr;
  try {
    if (!fAttributes) fAttributes = std::make_unique<NodeVector>();
    NodeVector& attrs = *fAttributes;
    // Storing an attribute it already holds must not hand it back for deletion.
    if (std::find(attrs.begin(), attrs.end(), attr) != attrs.end()) return nullptr;
    // Reusing the slot keeps the order: setting "B" on a, b, c gives a, B, c and returns the old
    // b.
    for (Node*& slot : attrs) {
      auto* old = static_cast<Attr*>(slot);
      if (old->fName.Equals(attr->fName)) {
        slot = attr;
        return old;
      }
    }
    attrs.push_back(attr);
  } catch (const std::bad_alloc&) {
    // Drops a vector created just now for an attribute that could not be stored, so the element is
    // as before.
    if (fAttributes && fAttributes->empty()) fAttributes.reset();
    throw DOMException(DOMException::NO_MEMORY_ERR);
  }
  return nullptr;
}

// Copies the tag name and the attributes but no children. On failure the partial copy is destroyed
// together with the attributes it has received.
Node* Element::shallowCopy(Document* document) const {
  std::unique_ptr<Element> copy(NewNode<Element>(document, fTagName));
  if (!copy) return nullptr;
  if (fAttributes) {
    try {
      copy->fAttributes = std::make_unique<NodeVector>();
      // Reserving up front confines allocation failure of the vector to this block; later, a
      // throwing push_back would leak the fresh attribute.
      copy->fAttributes->reserve(fAttributes->size());
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    for (const Node* node : *fAttributes) {
      auto* attr = static_cast<const Attr*>(node);
      Attr* attrCopy = NewNode<Attr>(document, attr->fName, attr->fValue);
      if (!attrCopy) return nullptr;
      copy->fAttributes->push_back(attrCopy);  // reserved: cannot throw
    }
  }
  return copy.release();
}

}  // namespace quorvel::xml::dom1
