/*
 * Holds a target and its data as one tree node: the data is read and replaced under the document's
 * lock, while the target, which no method here changes after construction, is read without it.
 */
#include "xml/dom1/processing_instruction.h"

#include "xml/dom1/tree_alloc.h"
#include "xml/dom1/tree_lock.h"

namespace quorvel::xml::dom1 {

ProcessingInstruction::ProcessingInstruction(Document* document, const ZoText& target, const ZoText& data)
    : Node(document, true), fTarget(target), fData(data) {}

bool ProcessingInstruction::canHaveChild(const Node* child) const { return Node::canHaveChild(child); }

void ProcessingInstruction::getNodeName(ZoText& out) const { out = fTarget; }

void ProcessingInstruction::getNodeValue(ZoText& out) const {
  TreeReadLock lock(this);
  out = fData;
}

void ProcessingInstruction::setNodeValue(const ZoText& value) {
  TreeWriteLock lock(this);
  requireWritable();
  fData = value;
}

Node* ProcessingInstruction::shallowCopy(Document* document) const {
  // Takes no lock of its own, so fData is read under whatever hold the caller has.
  return NewNode<ProcessingInstruction>(document, fTarget, fData);
}

}  // namespace quorvel::xml::dom1
