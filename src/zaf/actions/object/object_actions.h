#pragma once
// Registers the object actions: object creation, method calls and the
// object collection loop.
namespace quorvel::zaf {
class ActionRegistry;
}

namespace quorvel::zaf::actions {

void RegisterObjectActions(ActionRegistry& registry);

}  // namespace quorvel::zaf::actions
