/*
 * Declares a node type whose content is two strings, built through NewNode or by Document rather
 * than by a public constructor, so that creation can answer null when memory runs out.
 */
#pragma once

#include "xml/dom1/node.h"

namespace quorvel::xml::dom1 {

class ProcessingInstruction : public Node {
 public:
  bool canHaveChild(const Node* child) const override;
  void writeMarkup(ZoData& buffer, int depth) const override;
  uint16_t getNodeType() const override { return PROCESSING_INSTRUCTION_NODE; }
  void getNodeName(ZoText& out) const override;  // the target
  void getNodeValue(ZoText& out) const override;  // the data
  void setNodeValue(const ZoText& value) override;

 protected:
  Node* shallowCopy(Document* document) const override;

 private:
  // NewNode calls the private constructor, so it has to be a friend.
  template <typename T, typename... Args>
  friend T* NewNode(Args&&... args);
  friend class Document;
  ProcessingInstruction(Document* document, const ZoText& target, const ZoText& data);
  ZoText fTarget;
  ZoText fData;
};

}  // namespace quorvel::xml::dom1
