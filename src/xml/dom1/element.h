#pragma once
// Elements and their attributes. Attribute names compare without regard to
// ASCII letter case; attributes keep the order in which names were first set.
#include "xml/dom1/node.h"

namespace quorvel::xml::dom1 {

class Attr : public Node {
 public:
  Attr(Document* document, const ZoText& name, const ZoText& value);

  void writeMarkup(ZoData& buffer, int depth) const override;
  uint16_t getNodeType() const override { return ATTRIBUTE_NODE; }
  void getNodeName(ZoText& out) const override;
  void getNodeValue(ZoText& out) const override;
  void setNodeValue(const ZoText& value) override;

 protected:
  Node* shallowCopy(Document* document) const override;

 private:
  friend class Element;
  friend class NodeList;
  ZoText fName;
  ZoText fValue;
};

class Element : public Node {
 public:
  // Destroys attributes and children under the document's write lock.
  ~Element() override;

  bool canHaveChild(const Node* child) const override;
  void writeMarkup(ZoData& buffer, int depth) const override;
  uint16_t getNodeType() const override { return ELEMENT_NODE; }
  void getNodeName(ZoText& out) const override;
  NodeList getAttributes() const override;
  bool isNamed(const ZoText& name) const override;
  virtual bool hasAttribute(const ZoText& name) const;
  // The value of the named attribute; empty when there is none.
  virtual void getAttributeValue(const ZoText& name, ZoText& out) const;

  void setAttribute(const ZoText& name, const ZoText& value);
  // Replaces an attribute of the same name in its place (the caller then
  // owns the returned old one) or appends; null when nothing was replaced.
  Attr* setAttributeNode(Attr* attr);
  Attr* getAttributeNode(const ZoText& name) const;
  // True when the attribute is there and equals expected, ignoring case
  // (flags written as words: "True", "False").
  bool getAttribute(const ZoText& name, const ZoText& expected) const;

  // The tag name; it never changes after creation.
  const ZoText& getTagName() const { return fTagName; }

 protected:
  Node* shallowCopy(Document* document) const override;

 private:
  template <typename T, typename... Args>
  friend T* NewNode(Args&&... args);
  friend class Document;
  friend class NodeList;
  Element(Document* document, const ZoText& tagName);
  Attr* findAttribute(const ZoText& name) const;  // lock held by the caller
  bool isLastChild() const;                      // lock held by the caller

  ZoText fTagName;
  std::unique_ptr<NodeVector> fAttributes;  // owns the Attr objects
};

}  // namespace quorvel::xml::dom1
