#pragma once
// The process entry of the server program: reads the command line, opens
// the event log, loads the string catalogue, checks the installation, arms
// the stop signals and hands over to the service branch, the restarter or
// the user-mode run of the server.
namespace quorvel::server {

// Returns the process exit code (see ExitCode in server/command_line.h).
int RunProcess(int argc, char** argv);

// Ends the process at once with exitCode, after closing the event log:
// nothing is freed, since threads that did not stop may still use it.
[[noreturn]] void EndProcessNow(int exitCode);

}  // namespace quorvel::server
