/*
 * Builds, walks and deletes action trees that are linked by first-child and next-sibling pointers.
 * Walks climb by the parent pointer instead of keeping a stack, and a root that points at itself
 * ends the climb.
 */
#include "zaf/action_node.h"

#include <vector>

namespace quorvel::zaf {

ActionNode::ActionNode(std::unique_ptr<Action::Specification> spec)
    : specification(std::move(spec)), parent(this) {}

ActionNode::~ActionNode() = default;

ActionNode* ActionNode::EndMarker() {
  static ActionNode marker(nullptr);
  return &marker;
}

void ActionNode::AppendChild(ActionNode* child) {
  child->parent = this;
  child->nextSibling = nullptr;
  if (!firstChild) {
    firstChild = child;
    return;
  }
  ActionNode* last = firstChild;
  while (last->nextSibling) last = last->nextSibling;
  last->nextSibling = child;
}

ActionNode* ActionNode::NextInPreOrder(const ActionNode* top) const {
  if (firstChild) return firstChild;
  const ActionNode* node = this;
  // Stopping at top before its sibling is looked at keeps the walk inside the subtree.
  while (node != top) {
    if (node->nextSibling) return node->nextSibling;
    // Without this the climb would circle on the root forever when top is not an ancestor.
    if (node->IsRoot()) break;
    node = node->parent;
  }
  return nullptr;
}

bool HasContainerChild(const ActionNode* node) {
  return node && node->firstChild && node->firstChild->Spec() && node->firstChild->Spec()->IsContainer();
}

TypeCode NodeTypeCode(const ActionNode* node) {
  return node && node->Spec() ? node->Spec()->GetTypeCode() : 0;
}

void DeleteActionTree(ActionNode* root) {
  if (!root || root->IsEndMarker()) return;
  // Iterative, so that long or deep trees cannot exhaust the stack.
  std::vector<ActionNode*> nodes;
  for (ActionNode* node = root; node; node = node->NextInPreOrder(root)) nodes.push_back(node);
  // Deleting waits until the walk is over, because the walk still reads the links of nodes it has
  // passed.
  for (ActionNode* node : nodes) delete node;
}

ActionNode* NewActionNode(std::unique_ptr<Action::Specification> specification) {
  auto* node = new ActionNode(std::move(specification));
  if (node->specification) node->specification->SetNode(node);
  return node;
}

}  // namespace quorvel::zaf
