/*
 * Plays the part of a service control manager with two stores: registry keys describe the
 * installed services, and a status file per service names the process running it and its state.
 * The running service writes that file through ReportStatus and deletes it through RemoveStatus;
 * other processes read it to query or signal the service. A file counts only while the recorded
 * process is alive, so a crash reads as stopped without any cleanup. Failures are kept as a code
 * and a text in the object, to be read right after the failed call.
 */
#include "server/service_table.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "posix/config_path.h"
#include "server/command_line.h"
#include "system/registry.h"

namespace quorvel::server {

namespace {

std::string ServiceKey(const char* name) { return std::string(kServiceTableKey) + "\\" + name; }

// The name becomes one part of a registry key, so separators, line ends and brackets are refused
// along with null and empty names.
bool ValidServiceName(const char* name) {
  return name && *name && std::strpbrk(name, "\\/\r\n[]") == nullptr;
}

// The kernel's start time of a process (clock ticks since boot); 0 when it
// does not exist. Together with the pid it names one process, so a reused
// pid never counts as the service.
unsigned long long ProcessStartTime(long pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  // The command name in parentheses may hold blanks: count from its end.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the blank after it. In "7 (a b) S 1" the parenthesis is at 6, so at
  // becomes 8, the "S". Each pass of the loop then moves one field on, 19 passes in all, to field
  // 22.
  std::size_t at = close + 2;  // field 3
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  return std::strtoull(stat.c_str() + at, nullptr, 10);
}

// The process and state a status file records; false when the file is
// missing or names no live process.
bool ReadStatusFile(const std::string& path, pid_t& pid, ServiceState& state) {
  std::ifstream in(path);
  long recordedPid = 0;
  int recordedState = 0;
  unsigned long long started = 0;
  if (!(in >> recordedPid >> recordedState >> started)) return false;
  // Tested before the cast below, so a damaged file cannot yield a value outside the enumeration's
  // range.
  if (recordedState < kServiceStopped || recordedState > kServiceRunning) return false;
  // The test for 0 is needed because ProcessStartTime gives 0 for a missing process, which would
  // otherwise match a recorded 0. The outputs are set only after this last check.
  if (started == 0 || ProcessStartTime(recordedPid) != started) return false;
  pid = static_cast<pid_t>(recordedPid);
  state = static_cast<ServiceState>(recordedState);
  return true;
}

}  // namespace

// The result ends in a slash, because StatusPath appends the file name directly. It is empty when
// the path cannot be found.
std::string ConfigurationDirectory() {
  char buffer[1024];
  if (!posix::GetPlatformConfigPath(buffer, sizeof buffer)) return std::string();
  std::string directory = buffer;
  for (char& c : directory)
    if (c == '\\') c = '/';
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

ServiceTable::ServiceTable() = default;

// The directory is used as given, so it needs its own trailing slash: "run/" leads to "run/pid.Q".
// Marking it known prevents the configuration lookup.
ServiceTable::ServiceTable(std::string statusDirectory)
    : statusDirectory_(std::move(statusDirectory)), statusDirectoryKnown_(true) {}

// Returns false so that callers can record the error and leave in one statement. Successful calls
// do not clear an earlier error.
bool ServiceTable::Fail(int error, std::string text) {
  lastError_ = error;
  lastErrorText_ = std::move(text);
  return false;
}

// The code is added in hexadecimal: a code of 26 with the text "Failed" gives "Failed (0x1a)".
std::string ServiceTable::GetLastErrorText() const {
  if (lastErrorText_.empty()) return std::string();
  char number[16];
  std::snprintf(number, sizeof number, "%x", static_cast<unsigned>(lastError_));
  return lastErrorText_ + " (0x" + number + ")";
}

// The lookup happens once, on first need, and an empty result is kept as well, so later calls fail
// without trying again.
bool ServiceTable::HasStatusDirectory() {
  if (!statusDirectoryKnown_) {
    statusDirectory_ = ConfigurationDirectory();
    statusDirectoryKnown_ = true;
  }
  if (statusDirectory_.empty())
    return Fail(kErrorOpenFailed, "The configuration directory is not recorded");
  return true;
}

std::string ServiceTable::StatusPath(const char* name) const {
  return statusDirectory_ + "pid." + (name ? name : "");
}

// Keeps nothing open; it only proves that the registry can be loaded. The other methods load it
// themselves and so see changes made in between.
bool ServiceTable::Open() {
  system::Registry registry;
  if (!registry.Load()) return Fail(kErrorAccessDenied, registry.GetLastError());
  return true;
}

bool ServiceTable::ServiceExists(const char* name) {
  if (!ValidServiceName(name)) return Fail(kErrorInvalidName, "The service name is invalid");
  system::Registry registry;
  if (!registry.Load()) return Fail(kErrorAccessDenied, registry.GetLastError());
  if (!registry.KeyExists(ServiceKey(name).c_str()))
    return Fail(kErrorServiceDoesNotExist, "The specified service does not exist as an installed service.");
  return true;
}

bool ServiceTable::CreateService(const char* name, const std::string& commandLine, bool shared) {
  if (!ValidServiceName(name)) return Fail(kErrorInvalidName, "The service name is invalid");
  bool exists = false;
  std::string error;
  const std::string key = ServiceKey(name);
  // The existence test and the creation share one edit. The flag is needed because a false result
  // could also mean that a value was refused or the save failed.
  const bool saved = system::EditRegistry(
      [&](system::Registry& r) {
        if (r.KeyExists(key.c_str())) {
          exists = true;
          return false;
        }
        return r.CreateKey(key.c_str()) && r.SetValue(key.c_str(), "DisplayName", name) &&
               r.SetValue(key.c_str(), "ImagePath", commandLine.c_str()) &&
               r.SetNumber(key.c_str(), "Type", shared ? 0x20 : 0x10) &&
               r.SetNumber(key.c_str(), "Start", 2) && r.SetNumber(key.c_str(), "ErrorControl", 1) &&
               r.SetValue(key.c_str(), "DependOnService", "LanmanWorkstation") &&
               r.SetValue(key.c_str(), "ObjectName", "LocalSystem");
      },
      &error);
  if (exists) return Fail(kErrorServiceExists, "The specified service already exists.");
  if (!saved) return Fail(kErrorAccessDenied, error);
  return true;
}

bool ServiceTable::DeleteService(const char* name) {
  if (!ValidServiceName(name)) return Fail(kErrorInvalidName, "The service name is invalid");
  bool missing = false;
  std::string error;
  const std::string key = ServiceKey(name);
  const bool saved = system::EditRegistry(
      [&](system::Registry& r) {
        if (!r.KeyExists(key.c_str())) {
          missing = true;
          return false;
        }
        return r.DeleteKey(key.c_str());
      },
      &error);
  if (missing) return Fail(kErrorServiceDoesNotExist, "The specified service does not exist as an installed service.");
  if (!saved) return Fail(kErrorAccessDenied, error);
  return true;
}

// An invalid name or a missing value gives an empty string, which StartService turns into an
// error.
std::string ServiceTable::GetCommandLine(const char* name) {
  std::string commandLine;
  if (!ValidServiceName(name)) return commandLine;
  system::ReadRegistryValue(ServiceKey(name).c_str(), "ImagePath", commandLine);
  return commandLine;
}

// A missing or outdated status file is a valid answer, stopped, with true returned. False means
// only that the status directory is unknown.
bool ServiceTable::QueryServiceStatus(const char* name, ServiceState& state) {
  state = kServiceStopped;
  if (!HasStatusDirectory()) return false;
  pid_t pid = 0;
  if (!ReadStatusFile(StatusPath(name), pid, state)) state = kServiceStopped;
  return true;
}

bool ServiceTable::ControlStop(const char* name) {
  if (!HasStatusDirectory()) return false;
  pid_t pid = 0;
  ServiceState state = kServiceStopped;
  if (!ReadStatusFile(StatusPath(name), pid, state) || state == kServiceStopped)
    return Fail(kErrorServiceNotActive, "The service has not been started.");
  if (kill(pid, SIGTERM) != 0)
    return Fail(kErrorAccessDenied, std::string("Cannot send the stop signal: ") + std::strerror(errno));
  // The control manager answers once the service took the control: wait a
  // little for it to leave the running state.
  for (int i = 0; i < 30 && QueryServiceStatus(name, state) && state == kServiceRunning; ++i) usleep(100 * 1000);
  // True means that the signal was sent, not that the service ended: after 30 waits of 100 ms,
  // about 3 seconds, it may still be running.
  return true;
}

bool ServiceTable::StartService(const char* name) {
  ServiceState state = kServiceStopped;
  if (!QueryServiceStatus(name, state)) return false;
  if (state != kServiceStopped) return Fail(kErrorServiceAlreadyRunning, "An instance of the service is already running.");
  const std::string commandLine = GetCommandLine(name);
  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  if (arguments.empty()) return Fail(kErrorServiceDoesNotExist, "The service has no command line recorded.");
  // Everything the child needs is prepared before fork: after it only
  // calls that are safe in a child of a threaded process remain.
  std::vector<char*> argv;
  // The pointers lead into the strings of arguments, which must stay unchanged until execv has
  // used them.
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return Fail(kErrorAccessDenied, std::string("Cannot start a process: ") + std::strerror(errno));
  if (child == 0) {
    // A session of its own, and a grandchild that nobody has to wait for.
    setsid();
    // The first child leaves at once, also when this fork fails, so the service process is handed
    // to the system for reaping and the caller waits only briefly.
    if (fork() != 0) _exit(0);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execv(argv[0], argv.data());
    // Reached only when execv fails. The caller cannot see this code, since it waits for the first
    // child.
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Tells only that the launch was set off; whether the service came up shows later in its status
  // file.
  return true;
}

// The data goes to a second file that is then renamed over the real one, so a reader finds either
// the old or the new status complete. The process recorded is the caller's own.
bool ServiceTable::ReportStatus(const char* name, ServiceState state) {
  if (!HasStatusDirectory()) return false;
  const std::string path = StatusPath(name);
  const std::string temporary = path + ".new";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) return Fail(kErrorAccessDenied, "Cannot write " + temporary + ": " + std::strerror(errno));
  const bool written = std::fprintf(file, "%ld\n%d\n%llu\n", static_cast<long>(getpid()), static_cast<int>(state),
                                    ProcessStartTime(getpid())) > 0;
  // Buffered data may reach the disk only here, so a full disk can show up as a failed close after
  // a good fprintf.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first, because the remove below may change errno.
    const int error = errno;
    std::remove(temporary.c_str());
    return Fail(kErrorAccessDenied, "Cannot write " + path + ": " + std::strerror(error));
  }
  return true;
}

// A file that is already gone counts as success, so stopped can be reported twice or before any
// status was written.
bool ServiceTable::RemoveStatus(const char* name) {
  if (!HasStatusDirectory()) return false;
  if (std::remove(StatusPath(name).c_str()) != 0 && errno != ENOENT)
    return Fail(kErrorAccessDenied, "Cannot remove " + StatusPath(name) + ": " + std::strerror(errno));
  return true;
}

}  // namespace quorvel::server
