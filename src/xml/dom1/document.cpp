/*
 * Creates the nodes of a tree, finds its root element and decides what may stand at the top level.
 * The create methods pass this document to NewNode as the owner, but do not insert the new node.
 * Copying makes a separate document with its own lock rather than a node in an existing one.
 */
#include "xml/dom1/document.h"

#include "xml/dom1/character_data.h"
#include "xml/dom1/element.h"
#include "xml/dom1/processing_instruction.h"
#include "xml/dom1/tree_alloc.h"
#include "xml/dom1/tree_lock.h"

namespace quorvel::xml::dom1 {

// The base gets this before fNoLock and fLock are constructed, so Node's constructor must not use
// the lock.
Document::Document(bool noLock) : Node(this, true), fNoLock(noLock) {}

Document::~Document() {
  // Children first, under the lock, so that each element finds its
  // document's lock held; the lock itself goes with the members.
  TreeWriteLock lock(this);
  deleteChildren();
}

Element* Document::createElement(const ZoText& tagName) { return NewNode<Element>(this, tagName); }

Text* Document::createTextNode(const ZoText& data) { return NewNode<Text>(this, data); }

CDATASection* Document::createCDATASection(const ZoText& data) { return NewNode<CDATASection>(this, data); }

Comment* Document::createComment(const ZoText& data) { return NewNode<Comment>(this, data); }

ProcessingInstruction* Document::createProcessingInstruction(const ZoText& target, const ZoText& data) {
  return NewNode<ProcessingInstruction>(this, target, data);
}

Element* Document::getDocumentElement() const {
  TreeReadLock lock(this);
  if (!fChildren) return nullptr;
  for (Node* child : *fChildren) {
    if (child->getNodeType() == ELEMENT_NODE) return static_cast<Element*>(child);
  }
  return nullptr;
}

bool Document::canHaveChild(const Node* child) const {
  if (!child || !fAllowsChildren) return false;
  switch (child->getNodeType()) {
    case PROCESSING_INSTRUCTION_NODE:
    case COMMENT_NODE:
    case DOCUMENT_TYPE_NODE:
      return true;
    case ELEMENT_NODE: {
      // At most one root element is allowed. Accepting the present root itself lets it be moved
      // among the top-level nodes, while text falls to the default and is refused.
      const Element* root = getDocumentElement();
      return !root || root == child;
    }
    default:
      return false;
  }
}

Node* Document::shallowCopy(Document*) const { return NewNode<Document>(fNoLock); }

Node* Document::copyInto(Document*, bool deep) const {
  // A document is copied into a new document of its own.
  TreeWriteLock lock(this);
  // Owned here until complete, so a failed child copy destroys the partial document and the caller
  // gets null.
  std::unique_ptr<Node> copy(shallowCopy(nullptr));
  if (!copy) return nullptr;
  auto* document = static_cast<Document*>(copy.get());
  if (deep && !copyChildrenInto(document, document)) return nullptr;
  return copy.release();
}

}  // namespace quorvel::xml::dom1
