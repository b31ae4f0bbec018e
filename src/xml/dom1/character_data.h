/*
 * Declares the nodes that carry text. A common base stores the text and handles access to it,
 * while the derived classes supply the node type, the markup and the copy. Their constructors are
 * protected, so nodes come from NewNode, which Document's create methods call.
 */
#pragma once

#include "xml/dom1/node.h"

namespace quorvel::xml::dom1 {

class CharacterData : public Node {
 public:
  void getNodeValue(ZoText& out) const override;
  void setNodeValue(const ZoText& value) override;
  // Extends the text under a single write lock, where reading and setting it again would let
  // another thread in between.
  void appendData(const ZoText& data);

 protected:
  CharacterData(Document* document, const ZoText& data);
  ZoText fData;
};

class Text : public CharacterData {
 public:
  void writeMarkup(ZoData& buffer, int depth) const override;
  uint16_t getNodeType() const override { return TEXT_NODE; }
  void getNodeName(ZoText& out) const override;

 protected:
  friend class Document;
  // NewNode constructs the object itself and so needs access to the protected constructor.
  template <typename T, typename... Args>
  friend T* NewNode(Args&&... args);
  Text(Document* document, const ZoText& data) : CharacterData(document, data) {}
  Node* shallowCopy(Document* document) const override;
};

// Inherits getNodeName from Text and so also answers "#text"; only getNodeType tells the two
// apart.
class CDATASection : public Text {
 public:
  void writeMarkup(ZoData& buffer, int depth) const override;
  uint16_t getNodeType() const override { return CDATA_SECTION_NODE; }

 protected:
  friend class Document;
  template <typename T, typename... Args>
  friend T* NewNode(Args&&... args);
  CDATASection(Document* document, const ZoText& data) : Text(document, data) {}
  Node* shallowCopy(Document* document) const override;
};

class Comment : public CharacterData {
 public:
  void writeMarkup(ZoData& buffer, int depth) const override;
  uint16_t getNodeType() const override { return COMMENT_NODE; }
  void getNodeName(ZoText& out) const override;

 protected:
  friend class Document;
  template <typename T, typename... Args>
  friend T* NewNode(Args&&... args);
  Comment(Document* document, const ZoText& data) : CharacterData(document, data) {}
  Node* shallowCopy(Document* document) const override;
};

}  // namespace quorvel::xml::dom1
