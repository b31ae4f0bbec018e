#pragma once
// What must be in place before the first request is served: the XML
// libraries, the tag engine with the built-in tags, the passes of the
// results generator, and the action framework with its application files
// and execution stacks.

namespace quorvel::server {

// Once per process; later calls do nothing. False when the XML libraries
// cannot start.
bool InstallRequestProcessing();

// The action framework and every action folder's kinds in the action
// registry (InstallRequestProcessing calls it; tests that run actions
// without the rest call it directly). Repeating it changes nothing.
void InstallActions();

}  // namespace quorvel::server
