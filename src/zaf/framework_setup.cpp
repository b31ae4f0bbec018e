#include "zaf/framework_setup.h"

#include <memory>

#include "request/application_file.h"
#include "zaf/action_file.h"
#include "zaf/action_registry.h"
#include "zaf/actions/core_actions.h"

namespace quorvel::zaf {

std::shared_ptr<ApplicationFile> ActionFileFactory::Create(int kind) {
  return std::make_shared<ActionFile>(kind, keys_);
}

void InstallActionFramework() {
  actions::RegisterCoreActions(ActionRegistry::Global());
}

}  // namespace quorvel::zaf
