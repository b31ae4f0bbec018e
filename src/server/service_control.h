#pragma once
// The service side of the process: installing and removing the service,
// running as a service, the restarter (-r) and the stop requests. The
// service control manager is the stand-in of server/service_table.h; a
// service runs in the foreground, SIGTERM (and SIGINT) being its stop
// control. Restarting a crashed server is the supervisor's job.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "server/command_line.h"
#include "server/service_table.h"
#include "system/event.h"
#include "system/event_log.h"

namespace quorvel {
class Application;
}

namespace quorvel::server {

// Service control codes.
enum ServiceControlCode : int {
  kControlStop = 1,
  kControlPause = 2,
  kControlContinue = 3,
  kControlInterrogate = 4,
  kControlShutdown = 5,
};

class ServiceControl {
 public:
  // pauseMs is the wait after each installation message (3000 ms).
  ServiceControl(ProcessOptions& options, ServiceTable& table, unsigned pauseMs = 3000);
  ~ServiceControl();
  ServiceControl(const ServiceControl&) = delete;
  ServiceControl& operator=(const ServiceControl&) = delete;

  // The service-mode branch: the installation commands, or the service
  // itself. Returns the process exit code.
  int RunServiceDispatcher();
  int InstallService();
  int RemoveService();
  // The service main routine; returns the exit code (1 when the server
  // could not start).
  int ServiceMain();
  void ServiceControlHandler(int control);
  bool ReportServiceStatus(ServiceState state, int win32ExitCode, int specificExitCode, int checkPoint,
                           int waitHint);
  // -r: stops and starts the installed service named by the configuration.
  int RestartService();

  ServiceState GetCurrentState() const { return state_; }
  bool IsShared() const { return shared_; }

 private:
  void Pause() const;
  // Reports why a command ends, pauses and gives the exit code.
  int Refuse(TSysEventType type, TSysEventCategory category, const std::string& message) const;
  // The service name that follows the -c at that argument; false (reported)
  // when none does.
  bool TakeServiceNameAfter(std::size_t option);
  // The start of -install and -remove: the console's event log, and a
  // service name (false, reported, when there is none).
  bool BeginInstallCommand();
  // The state once it is no longer "stop pending" or can no longer be read.
  ServiceState WaitWhileStopPending(const char* name);
  bool CreateStopEvent();
  void SignalStop();
  void CloseStopEvent();
  std::unique_ptr<Application> CreateServer() const;
  bool CreateServicesKeyEntry();
  void CreateEventSource();
  void DeleteServicesKeyEntry();
  void DeleteEventSource();

  ProcessOptions& options_;
  ServiceTable& table_;
  unsigned pauseMs_;
  bool shared_ = false;
  std::atomic<ServiceState> state_{kServiceStopped};
  Event stopEvent_{true, false};
  std::atomic<bool> stopAsked_{false};  // a stop that came before the event
  std::mutex reportMutex_;
  std::mutex eventMutex_;  // the stop event between the signal thread and its end
};

}  // namespace quorvel::server
