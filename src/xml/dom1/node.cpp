/*
 * Keeps the tree's structure: a node owns its children through a vector of pointers, and each
 * child points back to its parent. insertBefore and removeChild change both sides together. They
 * lock first and may call one another with the lock held, so locks have to nest. Copying runs from
 * cloneNode through copyInto and copyChildrenInto, which recurse down the tree; markup runs from
 * serialize through writeMarkup and writeChildren, which rely on a lock already held.
 */
#include "xml/dom1/node.h"

#include <algorithm>
#include <new>

#include "xml/dom1/contract.h"
#include "xml/dom1/document.h"
#include "xml/dom1/element.h"
#include "xml/dom1/tree_lock.h"

namespace quorvel::xml::dom1 {

// ---- NodeList -----------------------------------------------------------------

unsigned NodeList::getLength() const {
  TreeReadLock lock(fOwner);
  return fNodes ? static_cast<unsigned>(fNodes->size()) : 0;
}

Node* NodeList::item(unsigned index) const {
  TreeReadLock lock(fOwner);
  if (!fNodes || index >= fNodes->size()) return nullptr;
  return (*fNodes)[index];
}

Attr* NodeList::getNamedItem(const ZoText& name) const {
  TreeReadLock lock(fOwner);
  if (!fNodes) return nullptr;
  for (Node* node : *fNodes) {
    if (node->getNodeType() != Node::ATTRIBUTE_NODE) continue;
    auto* attr = static_cast<Attr*>(node);
    if (attr->fName.Equals(name)) return attr;
  }
  return nullptr;
}

Attr* NodeList::setNamedItem(Attr* attr) {
  // Only an element's attribute list takes attributes.
  if (!fOwner || fOwner->getNodeType() != Node::ELEMENT_NODE) {
    throw DOMException(DOMException::HIERARCHY_REQUEST_ERR);
  }
  auto* element = static_cast<Element*>(fOwner);
  {
    TreeReadLock lock(fOwner);
    // A list made before the element had attributes has no vector and passes. The read lock ends
    // with this block, before setAttributeNode changes the element.
    if (fNodes && fNodes != element->fAttributes.get()) {
      throw DOMException(DOMException::HIERARCHY_REQUEST_ERR);
    }
  }
  return element->setAttributeNode(attr);
}

// ---- Node -----------------------------------------------------------------------

Node::Node(Document* ownerDocument, bool allowsChildren)
    : fOwnerDocument(ownerDocument), fAllowsChildren(allowsChildren) {}

// Deletes the whole subtree. This destructor does not touch the parent, so a node still in a tree
// must be taken out with removeChild first.
Node::~Node() {
  if (fChildren) {
    TreeWriteLock lock(this);
    deleteChildren();
  }
}

void Node::deleteChildren() {
  if (!fChildren) return;
  std::unique_ptr<NodeVector> children = std::move(fChildren);
  for (Node* child : *children) {
    child->fParent = nullptr;
    delete child;
  }
}

void Node::requireWritable() const {
  if (fReadOnly) throw DOMException(DOMException::NO_MODIFICATION_ALLOWED_ERR);
}

void Node::requireLockHeld(const char* what) const {
  const RWLock* lock = LockOf(this);
  // This asks whether the lock has any holder, not whether the caller is one; a document without a
  // lock passes.
  if (lock && !lock->hasReaders() && !lock->hasWriters()) ContractBroken(what);
}

bool Node::canHaveChild(const Node* child) const {
  return child && fAllowsChildren && child->getNodeType() != DOCUMENT_NODE;
}

void Node::getNodeName(ZoText& out) const { out.Clear(); }

void Node::getNodeValue(ZoText& out) const { out.Clear(); }

void Node::setNodeValue(const ZoText&) {}

NodeList Node::getAttributes() const { return NodeList(); }

// FindChildElement casts to Element on a true answer, so only elements may give one.
bool Node::isNamed(const ZoText&) const { return false; }

// The checks run before any change, so a refused insertion leaves both parents' children as they
// were. A child that has another parent is moved, not copied, and a null refChild appends.
Node* Node::insertBefore(Node* newChild, Node* refChild) {
  TreeWriteLock lock(this);
  if (!newChild || !canHaveChild(newChild)) throw DOMException(DOMException::HIERARCHY_REQUEST_ERR);
  requireWritable();
  std::unique_ptr<NodeVector> fresh;
  if (!fChildren) {
    fresh.reset(new (std::nothrow) NodeVector);
    if (!fresh) throw DOMException(DOMException::NO_MEMORY_ERR);
  }
  if (newChild->fOwnerDocument != fOwnerDocument) throw DOMException(DOMException::WRONG_DOCUMENT_ERR);
  // Inserting a node below itself would close a cycle that walks up or down the tree never leave.
  for (const Node* up = this; up; up = up->fParent) {
    if (up == newChild) throw DOMException(DOMException::HIERARCHY_REQUEST_ERR);
  }
  NodeVector& children = fChildren ? *fChildren : *fresh;
  if (refChild && std::find(children.begin(), children.end(), refChild) == children.end()) {
    throw DOMException(DOMException::NOT_FOUND_ERR);
  }

  if (newChild->fParent == this) {
    // A move within the same vector: it never grows, so nothing can fail.
    if (refChild == newChild) return newChild;
    // Erasing shifts the later children, so refChild is looked up afterwards: moving A before C in
    // A, B, C gives B, C and then B, A, C.
    children.erase(std::find(children.begin(), children.end(), newChild));
    auto at = refChild ? std::find(children.begin(), children.end(), refChild) : children.end();
    children.insert(at, newChild);
    return newChild;
  }

  // Room first, so that a failure leaves the old parent untouched; it grows
  // by doubling, or appending n children would copy the vector n times.
  try {
    // From an empty vector the capacity goes to 4, 8, 16, and the insert below always finds room
    // without allocating.
    if (children.size() == children.capacity()) children.reserve(std::max<size_t>(4, 2 * children.capacity()));
  } catch (const std::bad_alloc&) {
    throw DOMException(DOMException::NO_MEMORY_ERR);
  }
  // This throws when the old parent is read-only, at a point where the new parent has not taken
  // the child yet.
  if (newChild->fParent) newChild->fParent->removeChild(newChild);
  if (fresh) fChildren = std::move(fresh);
  auto at = refChild ? std::find(fChildren->begin(), fChildren->end(), refChild) : fChildren->end();
  fChildren->insert(at, newChild);
  newChild->fParent = this;
  return newChild;
}

Node* Node::removeChild(Node* oldChild) {
  TreeWriteLock lock(this);
  requireWritable();
  if (!oldChild || !fChildren) throw DOMException(DOMException::NOT_FOUND_ERR);
  auto at = std::find(fChildren->begin(), fChildren->end(), oldChild);
  if (at == fChildren->end()) throw DOMException(DOMException::NOT_FOUND_ERR);
  fChildren->erase(at);
  // Element::writeMarkup picks the short " />" form by this pointer being null, so an empty vector
  // must not stay behind.
  if (fChildren->empty()) fChildren.reset();
  oldChild->fParent = nullptr;
  return oldChild;
}

bool Node::hasChildNodes() const {
  TreeReadLock lock(this);
  return fChildren && !fChildren->empty();
}

Node* Node::getFirstChild() const {
  TreeReadLock lock(this);
  return fChildren && !fChildren->empty() ? fChildren->front() : nullptr;
}

Node* Node::getNextSibling() const {
  TreeReadLock lock(this);
  if (!fParent || !fParent->fChildren) return nullptr;
  const NodeVector& siblings = *fParent->fChildren;
  auto at = std::find(siblings.begin(), siblings.end(), this);
  if (at == siblings.end() || ++at == siblings.end()) return nullptr;
  return *at;
}

Node* Node::getPreviousSibling() const {
  TreeReadLock lock(this);
  if (!fParent || !fParent->fChildren) return nullptr;
  const NodeVector& siblings = *fParent->fChildren;
  auto at = std::find(siblings.begin(), siblings.end(), this);
  if (at == siblings.end() || at == siblings.begin()) return nullptr;
  return *(at - 1);
}

Node* Node::getParentNode() const {
  TreeReadLock lock(this);
  return fParent;
}

NodeList Node::getChildNodes() const {
  TreeReadLock lock(this);
  return NodeList(const_cast<Node*>(this), fChildren.get());
}

void Node::serialize(ZoData& buffer) const {
  TreeReadLock lock(this);
  writeMarkup(buffer, 0);
}

Node* Node::cloneNode(bool deep) const {
  // copyInto takes write locks; with only a read lock held here, it would have to upgrade it.
  TreeWriteLock lock(this);
  return copyInto(fOwnerDocument, deep);
}

Node* Node::copyInto(Document* document, bool deep) const {
  if (!document) return nullptr;
  TreeWriteLockPair locks(fOwnerDocument, document);
  std::unique_ptr<Node> copy(shallowCopy(document));
  if (!copy) return nullptr;
  // On failure copy deletes the partial subtree, and being declared after locks, it does so before
  // they are released.
  if (deep && !copyChildrenInto(copy.get(), document)) return nullptr;
  return copy.release();
}

bool Node::copyChildrenInto(Node* copy, Document* document) const {
  if (RWLock* lock = LockOf(this); lock && !lock->isWriter()) {
    ContractBroken("children copied without the document's write lock");
  }
  if (!fChildren) return true;
  for (const Node* child : *fChildren) {
    std::unique_ptr<Node> childCopy(child->copyInto(document, true));
    if (!childCopy) return false;
    // childCopy keeps ownership until appendChild returns, so a throw frees it. It was made for
    // the same document as copy, which insertBefore demands.
    copy->appendChild(childCopy.get());
    childCopy.release();
  }
  return true;
}

// Takes no lock, so the caller must hold it. The depth goes to each child unchanged; the caller
// picks the children's level.
void Node::writeChildren(ZoData& buffer, int depth) const {
  if (!fChildren) return;
  for (const Node* child : *fChildren) child->writeMarkup(buffer, depth);
}

}  // namespace quorvel::xml::dom1
