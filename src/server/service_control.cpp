/*
 * Turns the service-mode arguments into an installation, a removal, or a run of the server inside
 * this process. RunServiceDispatcher settles options_.serviceName first, and the registry keys,
 * status reports and messages of those commands then use it. During a run ServiceMain owns the
 * server object, moves state_ from start pending to stopped and publishes the steps through the
 * service table. Stop requests may arrive on another thread: ServiceControlHandler only sets a
 * flag and signals the stop event, while ServiceMain does the shutdown. The event is created,
 * signalled and destroyed under eventMutex_, and status reports are serialized by reportMutex_.
 */
#include "server/service_control.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "server/application.h"
#include "server/process_entry.h"
#include "server/server_application.h"
#include "system/event_log.h"
#include "system/registry.h"

namespace quorvel::server {

namespace {

std::string ServicesEntryKey(const std::string& name) { return std::string(system::kServicesKey) + "\\" + name; }

std::string EventSourceKey(const std::string& name) { return std::string(system::kEventLogKey) + "\\" + name; }

void Nap(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An empty argument counts as a plain one, so the dispatcher treats it like a name and not like an
// unknown option.
bool StartsLikeOption(const std::string& argument) {
  return !argument.empty() && (argument[0] == '-' || argument[0] == '/');
}

}  // namespace

ServiceControl::ServiceControl(ProcessOptions& options, ServiceTable& table, unsigned pauseMs)
    : options_(options), table_(table), pauseMs_(pauseMs) {}

// Also runs after an install or remove command, where no event was ever created, so DestroyEvent
// has to accept that case.
ServiceControl::~ServiceControl() { CloseStopEvent(); }

bool ServiceControl::CreateStopEvent() {
  std::lock_guard<std::mutex> lock(eventMutex_);
  return stopEvent_.CreateEvent();
}

// Does nothing before the event is created or after it is closed. An early stop is not lost,
// because stopAsked_ keeps it until ServiceMain has its event.
void ServiceControl::SignalStop() {
  std::lock_guard<std::mutex> lock(eventMutex_);
  if (stopEvent_.IsCreated()) stopEvent_.SetEvent();
}

void ServiceControl::CloseStopEvent() {
  std::lock_guard<std::mutex> lock(eventMutex_);
  stopEvent_.DestroyEvent();
}

void ServiceControl::Pause() const { Nap(pauseMs_); }

// A refused command still ends with the normal exit code, so only the event log tells it from a
// successful one. The text goes through "%s" because it can hold a service name or system error
// with a percent sign in it.
int ServiceControl::Refuse(TSysEventType type, TSysEventCategory category, const std::string& message) const {
  ReportSystemEvent(type, category, "%s", message.c_str());
  Pause();
  return kExitNormal;
}

// With the arguments {program, -c, Q} and option 1, the test is 2 >= 3 and "Q" is taken; with
// {program, -c} it is 2 >= 2 and the command is refused. Longer names are cut to kMaxNameLength.
bool ServiceControl::TakeServiceNameAfter(std::size_t option) {
  const std::vector<std::string>& args = options_.arguments;
  if (option + 1 >= args.size()) {
    Refuse(EVENT_WARNING, CATEGORY_INSTALL, "You have to enter a service name after the -c option");
    return false;
  }
  options_.serviceName = args[option + 1].substr(0, kMaxNameLength);
  return true;
}

bool ServiceControl::BeginInstallCommand() {
  // The log normally stays where the process opened it.
  if (options_.installConsole && !IsSystemEventLogOpen())
    OpenSystemEventLog(nullptr, options_.configurationName.c_str());
  // Catches calls such as "-install Q" or a bare "-installshared", for which the dispatcher leaves
  // serviceName as it found it.
  if (!options_.serviceName.empty()) return true;
  Refuse(EVENT_WARNING, CATEGORY_INSTALL, "You have to enter -c and a service name after the -install option");
  return false;
}

// There is no time limit. A service process that dies while stopping ends the wait, since its
// status file then names no live process and reads as stopped. A failed query also gives stopped,
// because QueryServiceStatus sets that value before it can fail.
ServiceState ServiceControl::WaitWhileStopPending(const char* name) {
  ServiceState state = kServiceStopPending;
  while (table_.QueryServiceStatus(name, state) && state == kServiceStopPending) Nap(1000);
  return state;
}

std::unique_ptr<Application> ServiceControl::CreateServer() const {
  return std::make_unique<Main>(Application::kDefaultConfigurationFile, options_.configurationName.c_str(),
                                options_.programPath.c_str());
}

int ServiceControl::RunServiceDispatcher() {
  const std::vector<std::string>& args = options_.arguments;
  const std::size_t count = args.size();
  // Handles "-install -c Q" and its relatives: the name is taken from args[3] before args[1] is
  // examined, so the commands below find it already set.
  if (count > 2 && IsOption(args[2], "c") && !TakeServiceNameAfter(2)) return kExitNormal;
  if (count > 1 && StartsLikeOption(args[1])) {
    if (IsOption(args[1], "install") || IsOption(args[1], "remove")) {
      // A bare -install or -remove acts on the service named like the configuration.
      if (count == 2) options_.serviceName = options_.configurationName;
      return IsOption(args[1], "install") ? InstallService() : RemoveService();
    }
    if (IsOption(args[1], "installshared")) {
      // Has to be set before InstallService, which passes it on to CreateService.
      shared_ = true;
      return InstallService();
    }
    if (!IsOption(args[1], "c"))
      return Refuse(EVENT_WARNING, CATEGORY_INSTALL, "This is not an available command line option");
    if (!TakeServiceNameAfter(1)) return kExitNormal;
  } else {
    // Without a leading option the arguments are positional and the service name is the second
    // after the program. When it is absent the name is empty, which ServiceExists rejects, so the
    // start below fails.
    options_.serviceName = count > 2 ? args[2].substr(0, kMaxNameLength) : std::string();
  }

  // The dispatcher: the service must be installed and not running yet.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Both values start afresh on each attempt. A service that was still stopping on the first
    // attempt can therefore pass on the second, after the pause.
    ServiceState running = kServiceStopped;
    int error = 0;
    if (!table_.ServiceExists(options_.serviceName.c_str()))
      error = table_.GetLastError();
    else if (!table_.QueryServiceStatus(options_.serviceName.c_str(), running))
      error = table_.GetLastError();
    else if (running != kServiceStopped)
      error = kErrorServiceAlreadyRunning;
    // ServiceMain runs at most once, since its exit code is returned whatever the outcome; only
    // the checks before it are repeated.
    if (error == 0) return ServiceMain();
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                      "There was a problem starting the '%s' Service, attempt #%d. Error code: %d.",
                      options_.serviceName.c_str(), attempt, error);
    Pause();
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "StartServiceCtrlDispatcher failed.");
  }
  return kExitNormal;
}

// The service entry comes first, so a name already in use ends the command before the server's
// configuration or the other registry keys are touched.
int ServiceControl::InstallService() {
  if (!BeginInstallCommand()) return kExitNormal;
  const std::string& name = options_.serviceName;
  if (options_.programPath.empty())
    return Refuse(EVENT_ERROR, CATEGORY_START, "Unable to find the application path");
  // The quotes are meant to keep a path with blanks in one argument when StartService splits the
  // line. The -c puts the started process on the dispatcher's run branch: its args[1] is -c and
  // its args[2] the name.
  const std::string commandLine = "\"" + options_.programPath + "\" -c \"" + name + "\"";
  if (!table_.Open())
    return Refuse(EVENT_ERROR, CATEGORY_INSTALL, "OpenSCManager failed - " + table_.GetLastErrorText());
  if (!table_.CreateService(name.c_str(), commandLine, shared_))
    return Refuse(EVENT_ERROR, CATEGORY_INSTALL, "CreateService failed - " + table_.GetLastErrorText());
  ReportSystemEvent(EVENT_INFO, CATEGORY_INSTALL, "%s service installed", name.c_str());
  Pause();
  // A start and stop of the server writes its configuration with every
  // default.
  std::unique_ptr<Application> server = CreateServer();
  // The service entry is already recorded at this point and stays; the two registry keys below are
  // not written.
  if (!server->Initialize()) {
    server.reset();
    ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "Could not initialize ZeltoApp");
    return kExitInitializeFailed;
  }
  server->Shutdown();
  server.reset();
  // Failures of this step and the next are reported but do not change the exit code, as the
  // service itself is installed.
  CreateServicesKeyEntry();
  CreateEventSource();
  return kExitNormal;
}

bool ServiceControl::CreateServicesKeyEntry() {
  if (system::CreateRegistryKey(ServicesEntryKey(options_.serviceName).c_str())) return true;
  ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "Can't create the Quorvel service entry in the registry");
  Pause();
  return false;
}

// Two flags separate the outcomes: created tells whether the key could be made, saved whether the
// whole edit succeeded. A value that cannot be set is only reported, and the lambda still returns
// true, so the key is kept with the values that were accepted.
void ServiceControl::CreateEventSource() {
  const std::string key = EventSourceKey(options_.serviceName);
  const std::string path = options_.programPath.substr(0, 255);
  if (path.empty()) ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "Unable to read the path to the executable");
  bool created = false;
  std::string error;
  const bool saved = system::EditRegistry(
      [&](system::Registry& registry) {
        if (!registry.CreateKey(key.c_str())) return false;
        created = true;
        if (!registry.SetValue(key.c_str(), system::kEventMessageFileValue, path.c_str()))
          ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "Can't set the EventMessageFile entry");
        if (!registry.SetValue(key.c_str(), system::kCategoryMessageFileValue, path.c_str()))
          ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "Can't set the CategoryMessageFile entry");
        if (!registry.SetNumber(key.c_str(), system::kTypesSupportedValue, 7))
          ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "Can't set the TypesSupported entry");
        if (!registry.SetNumber(key.c_str(), system::kCategoryCountValue, 6))
          ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "Can't set the CategoryCount entry");
        return true;
      },
      &error);
  // Also reached when the edit ended before the lambda ran; error then may hold the reason, and is
  // printed only when it has text.
  if (!created) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "Can't create the EventLog source entry for %s in the registry",
                      options_.serviceName.c_str());
    if (!error.empty()) ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "%s", error.c_str());
    Pause();
    return;
  }
  if (!saved) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL,
                      "Can't close the registry key used for the event logging. Event Viewer may show Quorvel "
                      "Server events incorrectly.");
    ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "%s", error.c_str());
  }
}

int ServiceControl::RemoveService() {
  if (!BeginInstallCommand()) return kExitNormal;
  const std::string& name = options_.serviceName;
  if (!table_.Open())
    return Refuse(EVENT_ERROR, CATEGORY_INSTALL, "OpenSCManager failed - " + table_.GetLastErrorText());
  // Checked before the stop, so that a leftover status file without an installed service leads to
  // no signal.
  if (!table_.ServiceExists(name.c_str()))
    return Refuse(EVENT_ERROR, CATEGORY_INSTALL, "OpenService failed - " + table_.GetLastErrorText());
  // False when the service is not running, which is no obstacle: the removal simply goes on.
  if (table_.ControlStop(name.c_str())) {
    ReportSystemEvent(EVENT_INFO, CATEGORY_INSTALL, "Stopping %s", name.c_str());
    const ServiceState state = WaitWhileStopPending(name.c_str());
    // If the service is still running when ControlStop gives up waiting, the wait returns running
    // at once and "failed to stop" is printed. The entry is deleted in either case.
    std::printf(state == kServiceStopped ? "%s stopped" : "%s failed to stop", name.c_str());
    std::fflush(stdout);
  }
  if (!table_.DeleteService(name.c_str()))
    return Refuse(EVENT_ERROR, CATEGORY_INSTALL, "DeleteService failed - " + table_.GetLastErrorText());
  ReportSystemEvent(EVENT_INFO, CATEGORY_INSTALL, "%s service removed", name.c_str());
  Pause();
  DeleteServicesKeyEntry();
  DeleteEventSource();
  return kExitNormal;
}

// Because the key is created when absent, a missing entry is not an error here, unlike in
// DeleteEventSource.
void ServiceControl::DeleteServicesKeyEntry() {
  const std::string key = ServicesEntryKey(options_.serviceName);
  std::string error;
  if (!system::EditRegistry([&](system::Registry& registry) {
        // Opened, created when missing, then deleted.
        return registry.CreateKey(key.c_str()) && registry.DeleteKey(key.c_str());
      },
                            &error)) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "Can't open the Quorvel %s service entry in the registry",
                      options_.serviceName.c_str());
    if (!error.empty()) ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "%s", error.c_str());
    Pause();
  }
}

void ServiceControl::DeleteEventSource() {
  const std::string key = EventSourceKey(options_.serviceName);
  bool found = false;
  std::string error;
  // The lambda records whether the key was there, since a false result alone could mean a missing
  // key or a failed deletion, and the two get different messages.
  const bool deleted = system::EditRegistry(
      [&](system::Registry& registry) {
        found = registry.KeyExists(key.c_str());
        return found && registry.DeleteKey(key.c_str());
      },
      &error);
  if (!found) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "Can't find the EventLog registry key for the %s service",
                      options_.serviceName.c_str());
    Pause();
  } else if (!deleted) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "Can't delete the EventLog registry key for the %s service",
                      options_.serviceName.c_str());
    if (!error.empty()) ReportSystemEvent(EVENT_ERROR, CATEGORY_INSTALL, "%s", error.c_str());
    Pause();
  }
}

// Stopped is expressed by removing the status file, which readers take as stopped; other states
// are written to it.
bool ServiceControl::ReportServiceStatus(ServiceState state, int win32ExitCode, int specificExitCode,
                                         int checkPoint, int waitHint) {
  // The stand-in records the state; codes, check point and hint have no
  // reader here.
  static_cast<void>(win32ExitCode);
  static_cast<void>(specificExitCode);
  static_cast<void>(checkPoint);
  static_cast<void>(waitHint);
  // The control handler and ServiceMain may report at the same moment, and ReportStatus writes
  // through one fixed temporary name per service, so two writers would mix their data.
  std::lock_guard<std::mutex> lock(reportMutex_);
  const bool reported = state == kServiceStopped ? table_.RemoveStatus(options_.serviceName.c_str())
                                                 : table_.ReportStatus(options_.serviceName.c_str(), state);
  if (!reported) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Cannot report the service status: %s",
                      table_.GetLastErrorText().c_str());
    // A service whose state cannot be published asks itself to stop. This takes eventMutex_ while
    // reportMutex_ is held, so no code may report a status while holding eventMutex_.
    SignalStop();
  }
  return reported;
}

void ServiceControl::ServiceControlHandler(int control) {
  switch (control) {
    case kControlStop:
      // The flag is set before the event is signalled, and ServiceMain creates the event before it
      // reads the flag. Whichever side comes first, the stop is seen by one of them.
      stopAsked_ = true;
      state_ = kServiceStopPending;
      ReportServiceStatus(state_, 0, 0, 1, 60000);
      SignalStop();
      break;
    case kControlShutdown:
      break;
    default:  // pause, continue, interrogate: the state as it is
      ReportServiceStatus(state_, 0, 0, 1, 0);
      break;
  }
}

int ServiceControl::ServiceMain() {
  state_ = kServiceStartPending;
  // The order matters: start pending is published before the event is made, and a failure at any
  // of the three steps ends in the same cleanup.
  if (!ReportServiceStatus(state_, 0, 0, 1, 3000) || !CreateStopEvent() ||
      !ReportServiceStatus(state_, 0, 0, 2, 1000)) {
    CloseStopEvent();
    state_ = kServiceStopped;
    ReportServiceStatus(state_, kErrorAccessDenied, 0, 0, 0);
    return kExitNormal;
  }
  if (stopAsked_) SignalStop();
  std::unique_ptr<Application> server = CreateServer();
  if (server->StartNewThread() != 0) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Cannot start the application thread");
    CloseStopEvent();
    state_ = kServiceStopped;
    ReportServiceStatus(state_, kErrorServiceSpecific, 1, 0, 0);
    return kExitInitializeFailed;
  }
  // Running is reported only once the server has started; a start that
  // failed is reported as a stopped service and a failed process.
  int checkPoint = 3;
  Application::StartState started = Application::StartState::Pending;
  while ((started = server->WaitForStartup(1000)) == Application::StartState::Pending) {
    // The stop event is not waited on during startup, so a stop is handed to the server here and
    // repeated each round until the start is over.
    if (stopAsked_) server->RequestStop();
    ReportServiceStatus(state_, 0, 0, checkPoint++, 3000);
  }
  if (started == Application::StartState::Failed) {
    // The thread uses the server object, so it has to end before the object is freed.
    server->WaitForThread(INFINITE);
    server.reset();
    CloseStopEvent();
    state_ = kServiceStopped;
    ReportServiceStatus(state_, kErrorServiceSpecific, 1, 0, 0);
    return kExitInitializeFailed;
  }
  // A stop that came during startup still takes effect: the event is already signalled, so the
  // wait below ends at once.
  state_ = kServiceRunning;
  if (!ReportServiceStatus(state_, 0, 0, 3, 1000)) SignalStop();

  // Waits for the stop control; a server thread that ended by itself ends
  // the service as well.
  while (stopEvent_.WaitForEvent(1000) == Event::TimedOut && server->IsRunning()) {
  }

  state_ = kServiceStopPending;
  ReportServiceStatus(state_, 0, 0, 2, 90000);
  server->RequestStop();
  const Application::EndState end = server->WaitForEnd();
  if (end != Application::EndState::Clean) {
    // What still runs uses the application object and its services: the
    // service is reported stopped and the process ends without freeing them.
    CloseStopEvent();
    state_ = kServiceStopped;
    // Has to come before EndProcessNow, otherwise the status file would remain behind.
    ReportServiceStatus(state_, 0, 0, 0, 0);
    EndProcessNow(end == Application::EndState::ThreadsLeftRunning ? kExitNormal : kExitInitializeFailed);
  }
  // The server is freed before stopped is reported, so a command waiting in WaitWhileStopPending
  // goes on only once the application is gone.
  server.reset();
  ReportServiceStatus(state_, 0, 0, 3, 3000);
  ReportServiceStatus(state_, 0, 0, 4, 5000);
  CloseStopEvent();
  state_ = kServiceStopped;
  ReportServiceStatus(state_, 0, 0, 0, 0);
  return kExitNormal;
}

// Works on configurationName, not serviceName. An unreadable registry or a service that is not
// installed ends it quietly with the normal code.
int ServiceControl::RestartService() {
  const char* name = options_.configurationName.c_str();
  if (!table_.Open() || !table_.ServiceExists(name)) return kExitNormal;
  if (table_.ControlStop(name)) WaitWhileStopPending(name);
  // The pause applies even when nothing was running. StartService then checks the state again and
  // refuses if the old process is still there.
  Nap(10000);
  if (!table_.StartService(name))
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Cannot start the '%s' service: %s", name,
                      table_.GetLastErrorText().c_str());
  return kExitNormal;
}

}  // namespace quorvel::server
