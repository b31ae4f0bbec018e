#include "server/process_entry.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "config_file/config_file.h"
#include "posix/config_path.h"
#include "resource/string_tables.h"
#include "server/application.h"
#include "server/command_line.h"
#include "server/server_application.h"
#include "server/service_control.h"
#include "server/service_table.h"
#include "server/shutdown_signals.h"
#include "system/event_log.h"
#include "system/registry.h"

namespace quorvel::server {

namespace {

std::string ReadProgramPath() {
  char path[kMaxProgramPath + 1];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<std::size_t>(n));
}

bool ReadDefaultName(std::string& name) {
  return system::ReadRegistryValue(system::kServicesKey, system::kDefaultValueName, name) && !name.empty();
}

// The user-mode run's application, for the signal thread's stop; guarded
// between that thread and the object's end.
std::mutex g_applicationLock;
Application* g_application = nullptr;

void Wait(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The user-mode run: the server on its own thread until it ends.
int RunUserMode(ProcessOptions& options, std::atomic<bool>& stopAsked) {
  auto server = std::make_unique<Main>(Application::kDefaultConfigurationFile, options.configurationName.c_str(),
                                       options.programPath.c_str());
  {
    std::lock_guard<std::mutex> lock(g_applicationLock);
    g_application = server.get();
  }
  if (server->StartNewThread() != 0) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Cannot start the application thread");
    std::lock_guard<std::mutex> lock(g_applicationLock);
    g_application = nullptr;
    return kExitInitializeFailed;
  }
  // A stop asked while the object did not exist yet still counts.
  if (stopAsked) server->RequestStop();
  const Application::EndState end = server->WaitForEnd();
  if (end != Application::EndState::Clean) {
    // What still runs uses the application object and its services.
    EndProcessNow(end == Application::EndState::ThreadsLeftRunning && server->HasSucceeded() ? kExitNormal
                                                                                               : kExitInitializeFailed);
  }
  const bool succeeded = server->HasSucceeded();
  const bool started = server->WaitForStartup(0) == Application::StartState::Started;
  {
    std::lock_guard<std::mutex> lock(g_applicationLock);
    g_application = nullptr;
  }
  server.reset();
  if (!started) return kExitInitializeFailed;
  return succeeded ? kExitNormal : kExitInitializeFailed;
}

}  // namespace

void EndProcessNow(int exitCode) {
  ReportSystemEvent(EVENT_INFO, CATEGORY_STOP, "Shutdown: The process ends with threads still running");
  CloseSystemEventLog();
  std::fflush(nullptr);
  _exit(exitCode);
}

int RunProcess(int argc, char** argv) {
  // A file-size limit (ulimit -f, systemd's LimitFSIZE=) must not end the
  // process: a write past it fails with EFBIG, which every writer reports
  // as it reports a full disk.
  signal(SIGXFSZ, SIG_IGN);
  ProcessOptions options;
  options.programPath = ReadProgramPath();
  if (argc < 1) argc = 1;
  if (static_cast<std::size_t>(argc - 1) > kMaxArguments) {
    std::fprintf(stderr, "Too many arguments: at most %zu are accepted.\n", kMaxArguments);
    std::fputs(UsageText(options.programPath).c_str(), stderr);
    return kExitUsage;
  }
  options.arguments.push_back(options.programPath);
  for (int i = 1; i < argc; ++i) options.arguments.emplace_back(argv[i]);

  switch (ParseOptions(options, ReadDefaultName)) {
    case OptionOutcome::Usage:
      std::fputs(UsageText(options.programPath).c_str(), stderr);
      return kExitUsage;
    case OptionOutcome::NoDefaultName:
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                        "The default name for Quorvel Server hasn't been set. Terminating...");
      // No log is open yet: say it where the administrator typed the command.
      std::fputs("The default name for Quorvel Server hasn't been set. Terminating...\n", stderr);
      return kExitNoDefaultName;
    case OptionOutcome::Continue:
      break;
  }
  if (options.configurationName.empty()) options.configurationName = kDefaultConfigurationName;

  if (options.consoleOutput) {
    if (!OpenSystemEventLog(nullptr, options.configurationName.c_str())) return kExitNoEventLog;
  } else {
    ZoText path;
    if (!config_file::ConfigFile::buildConfigPath("events.log", path)) {
      // No log can be open without the directory: say it where the
      // administrator started the program.
      const std::string program = posix::RunningFilePath();
      std::fprintf(stderr,
                   "No configuration directory: set %s to the installation directory, the value \"%s\" of [%s] in "
                   "%s, or create %s%s/\n",
                   posix::kPathEnvironmentVariable, system::kPathValue, system::kConfigurationKey,
                   system::Registry::GetRegistryFilePath().c_str(), program.substr(0, program.rfind('/') + 1).c_str(),
                   posix::kDefaultConfigurationDirectory);
      return kExitNoConfigurationDirectory;
    }
    if (!OpenSystemEventLog(path.GetTextEx(), options.configurationName.c_str())) return kExitNoEventLog;
    ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Starting Quorvel Server Process");
  }
  LoadStringResources();

  int exitCode = kExitNormal;
  system::Registry registry;
  if (!registry.Load() || !registry.KeyExists(system::kServicesKey)) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Quorvel is not installed on this machine");
    if (!registry.GetLastError().empty())
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "%s", registry.GetLastError().c_str());
    Wait(3000);
    exitCode = kExitNotInstalled;
  } else {
    // Peers that go away must not end the process; sockets report it.
    signal(SIGPIPE, SIG_IGN);
    ServiceTable table;
    ServiceControl control(options, table);
    std::atomic<bool> stopAsked{false};
    const bool serviceMode = !options.userMode;
    ShutdownSignals signals;
    const bool armed = signals.Start(options.consoleOutput, [&](int signal) {
      if (serviceMode) {
        ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Received shutdown signal");
        control.ServiceControlHandler(kControlStop);
        return;
      }
      // SIGHUP stands for the closed console window.
      ReportSystemEvent(EVENT_INFO, signal == SIGHUP ? CATEGORY_STOP : CATEGORY_RUNTIME, "Received shutdown signal");
      stopAsked = true;
      std::lock_guard<std::mutex> lock(g_applicationLock);
      if (g_application != nullptr) g_application->RequestStop();
    });
    if (!armed) ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "Cannot watch for the stop signals");

    if (serviceMode)
      exitCode = control.RunServiceDispatcher();
    else if (options.restart)
      exitCode = control.RestartService();
    else
      exitCode = RunUserMode(options, stopAsked);
    signals.Stop();
  }

  CloseSystemEventLog();
  UnloadStringResources();
  return exitCode;
}

}  // namespace quorvel::server
