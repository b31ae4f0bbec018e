#pragma once
// Registers the control-flow, assignment, presentation and script actions,
// and the element names of kinds whose builders other folders bring (they
// load as pending actions until those register).
namespace quorvel::zaf {
class ActionRegistry;
}

namespace quorvel::zaf::actions {

void RegisterCoreActions(ActionRegistry& registry);

}  // namespace quorvel::zaf::actions
