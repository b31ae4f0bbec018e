#pragma once
// Node of an action tree. The root is its own parent; one static end marker
// (no specification, its own parent) stands for "none" and "finished".
#include <memory>

#include "zaf/action.h"

namespace quorvel::zaf {

class ActionNode {
 public:
  explicit ActionNode(std::unique_ptr<Action::Specification> specification);
  ActionNode(const ActionNode&) = delete;
  ActionNode& operator=(const ActionNode&) = delete;
  ~ActionNode();

  static ActionNode* EndMarker();

  bool IsRoot() const { return parent == this; }
  bool IsEndMarker() const { return this == EndMarker(); }
  Action::Specification* Spec() const { return specification.get(); }
  // Appends child as the last child and makes this its parent.
  void AppendChild(ActionNode* child);
  // Pre-order successor within the subtree of top; null after its last node.
  ActionNode* NextInPreOrder(const ActionNode* top) const;

  std::unique_ptr<Action::Specification> specification;
  ActionNode* parent;
  ActionNode* firstChild = nullptr;
  ActionNode* nextSibling = nullptr;
};

// The node's first child exists and is a container.
bool HasContainerChild(const ActionNode* node);
// The type code of a node's specification; 0 for none or a null node.
TypeCode NodeTypeCode(const ActionNode* node);

// Deletes every node (and specification) of the tree below and including root.
void DeleteActionTree(ActionNode* root);

struct ActionTreeDeleter {
  void operator()(ActionNode* root) const { DeleteActionTree(root); }
};
using ActionTreePtr = std::unique_ptr<ActionNode, ActionTreeDeleter>;

// A new node holding specification, its own parent until appended; the
// tree it joins deletes it.
ActionNode* NewActionNode(std::unique_ptr<Action::Specification> specification);

}  // namespace quorvel::zaf
