/*
 * Creates action files of the requested kind, passing each the factory's registry and key source.
 */
#include "zaf/framework_setup.h"

#include <memory>

#include "request/application_file.h"
#include "zaf/action_file.h"

namespace quorvel::zaf {

std::shared_ptr<ApplicationFile> ActionFileFactory::Create(int kind) {
  return std::make_shared<ActionFile>(kind, actions_, keys_);
}

}  // namespace quorvel::zaf
