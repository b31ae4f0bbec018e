/*
 * Holds a document type as one piece of text that doubles as its node name; a shallow copy carries
 * over that text alone.
 */
#include "xml/dom1/document_type.h"

#include "xml/dom1/tree_alloc.h"

namespace quorvel::xml::dom1 {

DocumentType::DocumentType(Document* document, const ZoText& name) : Node(document, true), fName(name) {}

bool DocumentType::canHaveChild(const Node* child) const { return Node::canHaveChild(child); }

void DocumentType::getNodeName(ZoText& out) const { out = fName; }

Node* DocumentType::shallowCopy(Document* document) const { return NewNode<DocumentType>(document, fName); }

}  // namespace quorvel::xml::dom1
