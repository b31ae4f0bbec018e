#include "zaf/framework_setup.h"

#include <memory>

#include "request/execution_stack_view.h"
#include "request/request.h"
#include "server/application_file.h"
#include "zaf/action_file.h"
#include "zaf/action_registry.h"
#include "zaf/actions/core_actions.h"
#include "zaf/execution_stack.h"

namespace quorvel::zaf {

namespace {

std::shared_ptr<server::ApplicationFile> MakeFile(int kind) { return std::make_shared<ActionFile>(kind); }

std::unique_ptr<ExecutionStackView> MakeStack(Request& owner) { return std::make_unique<ExecutionStack>(&owner); }

}  // namespace

void InstallActionFramework() {
  actions::RegisterCoreActions(ActionRegistry::Global());
  server::SetApplicationFileFactory(&MakeFile);
  SetExecutionStackFactory(&MakeStack);
}

void UninstallActionFramework() {
  server::SetApplicationFileFactory(nullptr);
  SetExecutionStackFactory(nullptr);
}

}  // namespace quorvel::zaf
