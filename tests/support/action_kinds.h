#pragma once
// The action kinds as start-up registers them into an application's
// registry, for the action files that tests make without a file factory.
#include "server/request_setup.h"
#include "zaf/action_registry.h"

namespace quorvel::test {

inline const zaf::ActionRegistry& ActionKinds() {
  static const zaf::ActionRegistry* const kinds = [] {
    auto* made = new zaf::ActionRegistry;
    server::RegisterActionKinds(*made);
    return made;
  }();
  return *kinds;
}

}  // namespace quorvel::test
