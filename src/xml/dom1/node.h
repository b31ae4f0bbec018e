#pragma once
// The base of the program's own XML tree: nodes, their children and the
// NodeList view. Every operation takes its document's lock itself (read or
// write) unless the document was made without one.
#include <cstdint>
#include <memory>
#include <vector>

#include "string/zo_data.h"
#include "string/zo_text.h"
#include "xml/dom1/dom_exception.h"

namespace quorvel::xml::dom1 {

class Attr;
class Document;
class Node;
class RWLock;

// Allocation of tree nodes (null when memory runs out); see tree_alloc.h.
template <typename T, typename... Args>
T* NewNode(Args&&... args);

using NodeVector = std::vector<Node*>;

// A view on a node's children or on an element's attributes. It never owns
// the vector, sees later additions to it, and is invalid once the vector is
// freed (the last child removed) or its owner destroyed. A list made while
// the owner had no vector stays empty.
class NodeList {
 public:
  NodeList() = default;
  NodeList(Node* owner, NodeVector* nodes) : fOwner(owner), fNodes(nodes) {}

  unsigned getLength() const;
  Node* item(unsigned index) const;           // null past the end
  Attr* getNamedItem(const ZoText& name) const;  // on an attribute list
  // Replace-or-append of an attribute on an element's attribute list;
  // returns the replaced attribute, which the caller then owns.
  Attr* setNamedItem(Attr* attr);

  Node* getOwner() const { return fOwner; }

 private:
  Node* fOwner = nullptr;
  NodeVector* fNodes = nullptr;
};

class Node {
 public:
  enum NodeType : uint16_t {
    ELEMENT_NODE = 1,
    ATTRIBUTE_NODE = 2,
    TEXT_NODE = 3,
    CDATA_SECTION_NODE = 4,
    PROCESSING_INSTRUCTION_NODE = 7,
    COMMENT_NODE = 8,
    DOCUMENT_NODE = 9,
    DOCUMENT_TYPE_NODE = 10,
  };

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // A copy owned by the given document, without parent; with deep, copies of
  // all descendants too. Holds the write locks of both documents (taken in
  // one fixed order). Null when memory runs out.
  virtual Node* copyInto(Document* document, bool deep) const;
  virtual bool canHaveChild(const Node* child) const;
  // Appends this node's markup; the document's lock must be held.
  virtual void writeMarkup(ZoData& buffer, int depth) const = 0;
  virtual ~Node();
  virtual uint16_t getNodeType() const = 0;
  virtual void getNodeName(ZoText& out) const;
  virtual void getNodeValue(ZoText& out) const;
  virtual void setNodeValue(const ZoText& value);
  virtual NodeList getAttributes() const;
  virtual Document* getOwnerDocument() const { return fOwnerDocument; }
  virtual bool isNamed(const ZoText& name) const;
  virtual Node* cloneNode(bool deep) const;

  Node* insertBefore(Node* newChild, Node* refChild);
  Node* appendChild(Node* newChild) { return insertBefore(newChild, nullptr); }
  // The caller owns the removed child.
  Node* removeChild(Node* oldChild);
  bool hasChildNodes() const;
  Node* getFirstChild() const;
  // Both search the parent's children: walking n siblings this way is
  // quadratic; use getChildNodes or ElementIterator for long lists.
  Node* getNextSibling() const;
  Node* getPreviousSibling() const;
  Node* getParentNode() const;
  NodeList getChildNodes() const;
  // Appends the markup at depth 0 under the read lock; the buffer is not cleared.
  void serialize(ZoData& buffer) const;

  bool isReadOnly() const { return fReadOnly; }
  void setReadOnly(bool readOnly) { fReadOnly = readOnly; }

 protected:
  Node(Document* ownerDocument, bool allowsChildren);

  // A copy of this node alone (no parent, no children) owned by the document.
  virtual Node* shallowCopy(Document* document) const = 0;
  // Appends copies of the children to copy; false when memory ran out.
  bool copyChildrenInto(Node* copy, Document* document) const;
  void deleteChildren();
  void requireWritable() const;
  void requireLockHeld(const char* what) const;
  // Children at depth, in order (the markup of a node's own children).
  void writeChildren(ZoData& buffer, int depth) const;

  Node* fParent = nullptr;
  std::unique_ptr<NodeVector> fChildren;  // null while there are no children
  Document* fOwnerDocument;
  bool fReadOnly = false;
  bool fAllowsChildren;

 private:
  friend RWLock* LockOf(const Node* node);
  friend class Element;
  friend class Document;
};

}  // namespace quorvel::xml::dom1
