/*
 * Gives the walk the end marker whatever node came before, and leaves isReturn and both names
 * untouched, so nothing is pushed or loaded.
 */
#include "zaf/actions/stop_action.h"

#include "zaf/action_node.h"

namespace quorvel::zaf::actions {

ActionNode* StopAction::Specification::GetNextNode(ActionNode*, Request*, bool&, ZoText&, ZoText&) const {
  return ActionNode::EndMarker();
}

void StopAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Return Action] ";
  detail.Clear();
}

}  // namespace quorvel::zaf::actions
