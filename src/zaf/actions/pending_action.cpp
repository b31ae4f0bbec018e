/*
 * Stands in for action types that are not available, using the plain base generator and a log
 * label that names the type.
 */
#include "zaf/actions/pending_action.h"

#include "zaf/action_node.h"

namespace quorvel::zaf::actions {

std::unique_ptr<Action::Generator> PendingAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource* connection) const {
  return std::make_unique<Action::Generator>(request, this, connection, nullptr);
}

bool PendingAction::Specification::ValidateStructure(ActionFile& file) {
  // These types hold their body in a container child, so that is checked here; other codes get the
  // base check.
  if (fCode == kTypeObjectLoop || fCode == kTypeInsertGroup || fCode == kTypeSearchGroup) {
    return HasContainerChild(fNode);
  }
  return Action::Specification::ValidateStructure(file);
}

void PendingAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Results Action] ";
  detail.Format("(action type '%s' is not available)", TypeCodeText(fCode).GetTextEx());
}

}  // namespace quorvel::zaf::actions
