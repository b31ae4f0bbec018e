#pragma once
// The stand-in for the service control manager. The installed services are
// keys of the registry stand-in, where the control manager keeps them:
//
//   [SYSTEM\CurrentControlSet\Services\<name>]
//   DisplayName=<name>
//   ImagePath="<program>" -c "<name>"
//   Type=16 (own process) or 32 (shared process)
//   Start=2, ErrorControl=1, DependOnService=LanmanWorkstation,
//   ObjectName=LocalSystem
//
// A running service reports its state into the file "pid.<name>" in the
// configuration directory: its process id, the state and the process's
// start time (so that a reused process id never counts), one per line. The stop control is SIGTERM to that process; starting runs
// the recorded command line as a process of its own session.
#include <string>

namespace quorvel::server {

enum ServiceState : int {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
};

// Error numbers as the control manager gives them.
enum ServiceError : int {
  kErrorSuccess = 0,
  kErrorAccessDenied = 5,
  kErrorInvalidName = 123,
  kErrorServiceAlreadyRunning = 1056,
  kErrorServiceDoesNotExist = 1060,
  kErrorServiceNotActive = 1062,
  kErrorServiceSpecific = 1066,
  kErrorServiceExists = 1073,
  kErrorOpenFailed = 110,
};

inline constexpr const char* kServiceTableKey = "SYSTEM\\CurrentControlSet\\Services";

class ServiceTable {
 public:
  // Status files in the configuration directory.
  ServiceTable();
  // Status files in the given directory (ending in "/").
  explicit ServiceTable(std::string statusDirectory);

  // What went wrong last, with the number the control manager would give.
  int GetLastError() const { return lastError_; }
  // "<text> (0x<number>)", the form the installation messages show.
  std::string GetLastErrorText() const;

  // OpenSCManager: checks that the table can be read.
  bool Open();
  bool ServiceExists(const char* name);
  // Fails with kErrorServiceExists for a name already taken.
  bool CreateService(const char* name, const std::string& commandLine, bool shared);
  bool DeleteService(const char* name);
  std::string GetCommandLine(const char* name);

  // The state of the service; stopped when no process of it runs.
  bool QueryServiceStatus(const char* name, ServiceState& state);
  // Sends the stop control; false (kErrorServiceNotActive) when the service
  // does not run.
  bool ControlStop(const char* name);
  // Starts the recorded command line without waiting for it.
  bool StartService(const char* name);

  // Written by the service process itself.
  bool ReportStatus(const char* name, ServiceState state);
  bool RemoveStatus(const char* name);
  std::string StatusPath(const char* name) const;

 private:
  bool Fail(int error, std::string text);
  bool HasStatusDirectory();

  std::string statusDirectory_;
  bool statusDirectoryKnown_ = false;
  int lastError_ = 0;
  std::string lastErrorText_;
};

// The configuration directory, ending in "/"; empty when none is recorded.
std::string ConfigurationDirectory();

}  // namespace quorvel::server
