#pragma once
// Start-up of the action framework: the server's resource cache gets its
// application-file objects from here, and every request its execution
// stack. Called once, before the first request is served.

namespace quorvel::zaf {

void InstallActionFramework();
void UninstallActionFramework();

}  // namespace quorvel::zaf
