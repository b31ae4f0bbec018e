#pragma once

#include "xml/dom1/node.h"

namespace quorvel::xml::dom1 {

// The name holds everything written between "<!DOCTYPE " and " >", such as
// a name followed by a system identifier. Parsed documents have none.
class DocumentType : public Node {
 public:
  DocumentType(Document* document, const ZoText& name);

  bool canHaveChild(const Node* child) const override;
  void writeMarkup(ZoData& buffer, int depth) const override;
  uint16_t getNodeType() const override { return DOCUMENT_TYPE_NODE; }
  void getNodeName(ZoText& out) const override;

 protected:
  Node* shallowCopy(Document* document) const override;

 private:
  ZoText fName;
};

}  // namespace quorvel::xml::dom1
