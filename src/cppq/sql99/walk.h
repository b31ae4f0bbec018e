#pragma once
// The visiting protocol shared by the nodes' Accept operations.
#include "cppq/sql99/visitor.h"

namespace quorvel::cppq::sql99 {

// Enter, the node's sequence, Leave; when Enter answers false neither the
// sequence nor Leave reaches the visitor.
template <class Node, class Sequence>
void Walk(Visitor& visitor, const Node& node, Sequence&& sequence) {
  if (!visitor.Enter(node)) return;
  sequence();
  visitor.Leave(node);
}

// Enter and Leave of a node with nothing between them.
template <class Node>
void WalkLeaf(Visitor& visitor, const Node& node) {
  if (visitor.Enter(node)) visitor.Leave(node);
}

}  // namespace quorvel::cppq::sql99
