#pragma once
// Start-up of the action framework: the server's resource cache gets its
// application-file objects from here, and every request its execution
// stack, and the registry its core action kinds. Called before the first
// request is served (server::InstallActions adds the other folders' kinds).

namespace quorvel::zaf {

void InstallActionFramework();
void UninstallActionFramework();

}  // namespace quorvel::zaf
