#pragma once
// Registers the service actions: mail, web calls, files and directories,
// command-line programs and external libraries.
namespace quorvel::zaf {
class ActionRegistry;
}

namespace quorvel::zaf::actions {

void RegisterServiceActions(ActionRegistry& registry);

}  // namespace quorvel::zaf::actions
