/*
 * Steers a run once through a group: it enters the first child, and when that child comes back, or
 * a Break arrives, it leaves to the group's parent.
 */
#include "zaf/actions/group_action.h"

#include "zaf/action_node.h"

namespace quorvel::zaf::actions {

ActionNode* GroupAction::Specification::GetNextNode(ActionNode* previous, Request*, bool&, ZoText&,
                                                    ZoText&) const {
  if (!fNode) return ActionNode::EndMarker();
  if (NodeTypeCode(previous) == kTypeBreak) return fNode->parent;
  if (previous && !previous->IsRoot() && previous->parent == fNode) return fNode->parent;
  return fNode->firstChild ? fNode->firstChild : fNode->parent;
}

bool GroupAction::Specification::ValidateStructure(ActionFile&) { return HasContainerChild(fNode); }

}  // namespace quorvel::zaf::actions
