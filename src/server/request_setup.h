#pragma once
// What must be in place before the first request is served: the XML
// libraries. The application builds its tag engine and fills its action
// registry itself.

namespace quorvel::zaf {
class ActionRegistry;
}

namespace quorvel::server {

// Once per process; later calls do nothing. False when the XML libraries
// cannot start.
bool InstallRequestProcessing();

// Every action folder's kinds into an application's registry, which its
// file factory hands to the files it makes.
void RegisterActionKinds(zaf::ActionRegistry& registry);

}  // namespace quorvel::server
