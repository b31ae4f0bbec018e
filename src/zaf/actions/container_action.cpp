/*
 * Runs a body in order: control that comes back from a child goes to its next sibling, and after
 * the last child to the parent, or to the end marker at the root.
 */
#include "zaf/actions/container_action.h"

#include "zaf/action_node.h"

namespace quorvel::zaf::actions {

ActionNode* ContainerAction::Specification::GetNextNode(ActionNode* previous, Request*, bool&, ZoText&,
                                                        ZoText&) const {
  ActionNode* self = fNode;
  if (!self) return ActionNode::EndMarker();
  const bool previousIsChild = previous && !previous->IsRoot() && previous->parent == self;
  ActionNode* next = previousIsChild ? previous->nextSibling : self->firstChild;
  if (next) return next;
  return self->IsRoot() ? ActionNode::EndMarker() : self->parent;
}

}  // namespace quorvel::zaf::actions
