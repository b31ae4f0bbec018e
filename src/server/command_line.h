#pragma once
// The command line of the server program: the argument table, the option
// loop and the usage text.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::server {

inline constexpr const char* kDefaultConfigurationName = "Quorvel Server 7";
inline constexpr std::size_t kMaxProgramPath = 511;
inline constexpr std::size_t kMaxNameLength = 255;
// Room for the program path, 48 arguments and the closing null entry.
inline constexpr std::size_t kArgumentTableSize = 50;
inline constexpr std::size_t kMaxArguments = kArgumentTableSize - 2;
inline constexpr unsigned kDefaultWatchdogTimeout = 360;

// Process exit codes.
enum ExitCode : int {
  kExitNormal = 0,
  kExitInitializeFailed = 1,  // the server could not be initialised
  kExitUsage = 2,
  kExitNoDefaultName = -1,
  kExitNotInstalled = -2,
  kExitNoConfigurationDirectory = -3,
  kExitNoEventLog = -4,
};

// The process-wide state of the entry code.
struct ProcessOptions {
  std::string programPath;
  // Entry 0 is the program path, then the arguments in order.
  std::vector<std::string> arguments;
  std::string configurationName;
  std::string serviceName;
  bool userMode = false;
  bool consoleOutput = false;
  bool restart = false;
  bool installConsole = true;
  unsigned watchdogTimeout = kDefaultWatchdogTimeout;
};

// Splits a command line the way the program's own entry does: blanks and
// tabs separate arguments, a double quote starts or ends a quoted argument
// (also in the middle of an unquoted one), and there is no escape.
std::vector<std::string> SplitCommandLine(const std::string& line);

// True when the argument is the option name after a "-" or "/", compared
// without regard to case.
bool IsOption(const std::string& argument, const char* name);

// What the option loop decided.
enum class OptionOutcome {
  Continue,       // go on with the start
  Usage,          // -? or -h: print the usage text, exit code 2
  NoDefaultName,  // -install without a default name: exit code -1
};

// The option loop over options.arguments (from entry 1). readDefaultName
// reads the default configuration name that -install uses; false when it
// is not recorded or empty.
OptionOutcome ParseOptions(ProcessOptions& options,
                           const std::function<bool(std::string&)>& readDefaultName);

// The usage text, as printed for -? and -h.
std::string UsageText(const std::string& programPath);

}  // namespace quorvel::server
