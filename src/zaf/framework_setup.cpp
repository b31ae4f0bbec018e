#include "zaf/framework_setup.h"

#include <memory>

#include "request/application_file.h"
#include "request/execution_stack_view.h"
#include "request/request.h"
#include "zaf/action_file.h"
#include "zaf/action_registry.h"
#include "zaf/actions/core_actions.h"
#include "zaf/execution_stack.h"

namespace quorvel::zaf {

namespace {

std::unique_ptr<ExecutionStackView> MakeStack(Request& owner) { return std::make_unique<ExecutionStack>(&owner); }

}  // namespace

std::shared_ptr<ApplicationFile> ActionFileFactory::Create(int kind) {
  return std::make_shared<ActionFile>(kind, keys_);
}

void InstallActionFramework() {
  actions::RegisterCoreActions(ActionRegistry::Global());
  SetExecutionStackFactory(&MakeStack);
}

void UninstallActionFramework() { SetExecutionStackFactory(nullptr); }

}  // namespace quorvel::zaf
