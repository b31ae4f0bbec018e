// The application thread's main loop, the run phases, the tick and the
// worker pool.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "data_source/data_source_service.h"
#include "email/email_service.h"
#include "meta_object/service/meta_object_service.h"
#include "net/http_requester.h"
#include "request/request.h"
#include "request/request_error_codes.h"
#include "server/application.h"
#include "server/application_registry.h"
#include "server/cron.h"
#include "server/logging_service.h"
#include "server/resource_service.h"
#include "system/event_log.h"
#include "system/exceptions.h"
#include "system/tick_clock.h"
#include "variable/variable_store_service.h"
#include "web_service/web_service.h"

namespace quorvel {

namespace {

// Reads the monotonic clock, so a change of the system time while the server stops neither
// stretches nor cuts the shutdown time.
long long SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the stop keeps back from the threads' wait for its own end: the
// second save of the variables and the services' de-initialisation.
constexpr unsigned kMostStopReserve = 2000;  // ms

}  // namespace

// Starts the shutdown clock and then raises the stop flag, so whoever sees the flag finds a start
// time too. The exchange succeeds only while the stamp is 0, so a repeated request does not extend
// the time. The added 1 keeps a real stamp apart from 0, which means that no stop was asked for.
void Application::RequestStop() {
  long long none = 0;
  stopAskedAt_.compare_exchange_strong(none, SteadyMilliseconds() + 1);
  SetStopRequested(true);
}

// Before a stop is asked for, this is the whole shutdown time. Afterwards the 1 added here cancels
// the 1 in the stamp: with a time-out of 60000 and 45000 ms gone, 15000 is left. The comparison
// comes before the subtraction because the unsigned result must not wrap below zero.
unsigned Application::GetStopTimeLeft() const {
  const unsigned timeout = shutdownTimeout_.load();
  const long long asked = stopAskedAt_.load();
  if (asked == 0) return timeout;
  const long long elapsed = SteadyMilliseconds() + 1 - asked;
  return elapsed >= timeout ? 0u : static_cast<unsigned>(timeout - elapsed);
}

// The reserve is a quarter of the shutdown time, but at most 2000 ms: a time-out of 4000 keeps
// back 1000, one of 60000 keeps back 2000. Once no more than the reserve is left, the result is 0
// and threads are no longer waited for.
unsigned Application::GetThreadWaitLeft() const {
  const unsigned reserve = std::min(kMostStopReserve, shutdownTimeout_.load() / 4);
  const unsigned left = GetStopTimeLeft();
  return left > reserve ? left - reserve : 0;
}

void Application::BeginStop() {
  // Process comes here on every pass while a stop is requested; the exchange lets only the first
  // call through, so the variables are saved here once.
  if (stopping_.exchange(true)) return;
  long long none = 0;
  // Covers a stop that begins without RequestStop, as when Tick returns false. A stamp that
  // RequestStop has already set stays as it is.
  stopAskedAt_.compare_exchange_strong(none, SteadyMilliseconds() + 1);
  // A worker that never returns must not cost the variables: they are
  // saved before anything waits for one.
  SaveVariableStores();
}

Application::EndState Application::WaitForEnd() {
  for (;;) {
    // Waiting in slices of 100 ms lets the loop look at the deadline between them. When the thread
    // has ended, the flag that StopWorkers raises decides between the two results.
    if (WaitForThread(100) == Thread::Ended) {
      return threadsLeftRunning_.load() ? EndState::ThreadsLeftRunning : EndState::Clean;
    }
    // As long as no stop is asked for there is no deadline, and the loop waits for as long as the
    // thread runs.
    if (stopAskedAt_.load() != 0 && GetStopTimeLeft() == 0) {
      ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP,
                        "Shutdown: The stop did not end within the shutdown time (SHUTDOWNTIMEOUT, %u seconds); the "
                        "process ends without freeing what still runs",
                        shutdownTimeout_.load() / 1000);
      return EndState::StopOverdue;
    }
  }
}

bool Application::Process() {
  try {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (!Initialize()) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                        "Startup: Can't initialize Quorvel Server. See the previous error for details.");
      // The state is stored before the event is set, so that a thread woken by the event reads the
      // outcome and not the earlier value. The successful start below keeps the same order.
      startState_ = StartState::Failed;
      startupDone_.SetEvent();
      return false;
    }
    startState_ = StartState::Started;
    startupDone_.SetEvent();

    for (unsigned pass = 0;;) {
      // Step sees stopping_, not the stop request. The pass that first notices a request only
      // calls BeginStop, and the next Step acts on it. From then on each pass skips the tick and
      // the pause, so the remaining phases follow without the one-second delay.
      const RunPhase phase = Step(stopping_);
      if (phase == kPhaseStopped) break;
      const unsigned begin = GetTickCountEx();
      if (IsStopRequested()) {
        BeginStop();
        continue;
      }
      const bool goOn = Tick(pass);
      ++pass;
      if (!goOn) {
        BeginStop();
        continue;
      }
      if (phase == kPhaseStarting) continue;
      // The pause fills the pass up to about a second, measured from after Step: a tick of 300 ms
      // is followed by a sleep of 700. Tick relies on this rhythm when it counts passes as
      // seconds.
      const unsigned elapsed = GetTickCountEx() - begin;
      // The pause ends early when a stop is asked for.
      if (elapsed < 1000) Sleep(1000 - elapsed);
    }

    if (!Shutdown()) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_STOP,
                        "Can't clean up after Quorvel Server. See the previous error for details.");
      return false;
    }
    succeeded_ = true;
    return true;
  } catch (ExOSException* e) {
    ReportSystemEvent(EVENT_FATAL, CATEGORY_RUNTIME,
                      "An unrecoverable OS exception has been caught in the Main Application Thread");
    throw;
  }
}

// Moves the run phase on by at most one step per call and returns the phase reached. The stopping
// argument is looked at only in kPhaseRunning, so a stop asked for during start-up first goes
// through the remaining start-up phases. CheckRunPhase reads the same phase to decide which
// requests may pass.
RunPhase Application::Step(bool stopping) {
  ZoText userAgent;
  ZoText from;
  switch (runPhase_.load()) {
    case kPhaseStarting:
      GetHttpIdentity(nullptr, userAgent, from);
      startupRequester_->SetUrl(startupUrl_.GetTextEx());
      startupRequester_->SetUserAgent(userAgent.GetTextEx());
      // An empty URL and a failed send both skip kPhaseStartupUrl, since there is no answer to
      // wait for. Neither keeps the server from starting.
      if (startupUrl_.GetSize() == 0 || startupRequester_->SendRequest() < 0) {
        runPhase_ = kPhaseStartingUsers;
        startupRequester_->DecrementActiveCount();
        // Records that the requester's active count has been given back, so that the shutdown
        // branch takes it again exactly when it was released.
        startupRequesterIdle_ = true;
        startupRequester_->Close();
        if (startupUrl_.GetSize() == 0)
          ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Startup URL: Skipped empty URL");
        else
          ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Startup URL: Error sending %s", startupUrl_.GetTextEx());
      } else {
        runPhase_ = kPhaseStartupUrl;
        urlSentTick_ = GetTickCountEx();
        ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Startup URL: Sent %s, waiting for %d seconds",
                          startupUrl_.GetTextEx(), static_cast<int>(startStopTimeout_ / 1000));
      }
      break;
    case kPhaseStartupUrl: {
      ZoData answer;
      const bool received = startupRequester_->ReadResponse(answer, 1, false, 0) == 0;
      // A time-out of 0 waits for the answer without limit. The unsigned difference of the ticks
      // stays right when the tick counter wraps between sending and now. Running out of time is
      // only logged, and the start goes on.
      if (received || (startStopTimeout_ != 0 && GetTickCountEx() - urlSentTick_ > startStopTimeout_)) {
        runPhase_ = kPhaseStartingUsers;
        startupRequester_->DecrementActiveCount();
        startupRequesterIdle_ = true;
        startupRequester_->Close();
        if (received)
          ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Startup URL: Received");
        else
          ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Startup URL: Timed out");
      }
      break;
    }
    case kPhaseStartingUsers:
      // This must run before the phase changes: in kPhaseStartingUsers CheckRunPhase admits only
      // requests that match an application's start-up URL. Setting kPhaseRunning afterwards opens
      // the server to the other requests.
      appRegistry_->RunStartupURLs();
      ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "User Requests: Starting processing");
      runPhase_ = kPhaseRunning;
      break;
    case kPhaseRunning:
      if (!stopping) break;
      ReportSystemEvent(EVENT_INFO, CATEGORY_STOP, "User Requests: Stopped processing");
      // The requester is used once more for the shutdown URL, so the active count given up after
      // start-up is taken back first.
      if (startupRequesterIdle_) startupRequester_->IncrementActiveCount();
      startupRequesterIdle_ = false;
      GetHttpIdentity(nullptr, userAgent, from);
      startupRequester_->SetUrl(shutdownUrl_.GetTextEx());
      startupRequester_->SetUserAgent(userAgent.GetTextEx());
      if (shutdownUrl_.GetSize() == 0) {
        runPhase_ = kPhaseStopping;
        startupRequester_->Close();
        ReportSystemEvent(EVENT_INFO, CATEGORY_STOP, "Shutdown URL: Skipped empty URL");
      } else if (startupRequester_->SendRequest() < 0) {
        runPhase_ = kPhaseStopping;
        startupRequester_->Close();
        ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP, "Shutdown URL: Error sending %s", shutdownUrl_.GetTextEx());
      } else {
        runPhase_ = kPhaseShutdownUrl;
        urlSentTick_ = GetTickCountEx();
        ReportSystemEvent(EVENT_INFO, CATEGORY_STOP, "Shutdown URL: %s, waiting for %d seconds",
                          shutdownUrl_.GetTextEx(), static_cast<int>(startStopTimeout_ / 1000));
      }
      break;
    case kPhaseShutdownUrl: {
      ZoData answer;
      const bool received = startupRequester_->ReadResponse(answer, 1, false, 0) == 0;
      // Same rule as for the start-up URL: an answer or an expired time-out ends the wait, and 0
      // means no time-out.
      if (received || (startStopTimeout_ != 0 && GetTickCountEx() - urlSentTick_ > startStopTimeout_)) {
        runPhase_ = kPhaseStopping;
        startupRequester_->Close();
        if (received)
          ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Shutdown URL: Received");
        else
          ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Shutdown URL: Timed out");
      }
      break;
    }
    case kPhaseStopping:
      runPhase_ = kPhaseStopped;
      break;
    case kPhaseStopped:
      break;
  }
  return runPhase_.load();
}

bool Application::Tick(unsigned count) {
  CancelLongQueries();
  // With about one pass a second this is true every 30 seconds. Pass 0 only sets the signal; at
  // pass 30 a signal that is still set shows that no worker took it in RunServiceMaintenance.
  if (count % 30 == 0) {
    // No worker was idle since the last signal: the variables expire here
    // all the same, so that a busy server does not keep every user.
    if (count > 0 && maintenanceEvent_.WaitForEvent(0) == Event::Signalled) variableStore_->Maintenance();
    maintenanceEvent_.SetEvent();
  }
  return true;
}

// Runs once per tick, so a query may exceed its limit by about a second before it is cancelled.
// The mutex is held for the whole walk, cancelling included, so the list must not be locked again
// from within it.
void Application::CancelLongQueries() {
  MutexLock lock(runningMutex_);
  const unsigned now = GetTickCountEx();
  for (Request* request : runningRequests_) {
    const unsigned started = request->GetQueryStartTime();
    // A start time of 0 marks a request with no query to measure.
    if (started == 0) continue;
    // A time-out of 0 means the request has no limit.
    const unsigned long long limit = static_cast<unsigned long long>(request->GetQueryTimeout()) * 1000u;
    // The time-out is in seconds and the ticks are in milliseconds: with a time-out of 30, a query
    // started at tick 1000 is left alone at 31000 and cancelled at 31001. The product is formed in
    // 64 bits so that a large time-out does not wrap into a short one.
    if (limit != 0 && limit < now - started) request->CancelQuery();
  }
}

bool Application::RunServiceMaintenance() {
  // The wait consumes the signal: one worker per signal runs the hooks.
  if (maintenanceEvent_.WaitForEvent(0) != Event::Signalled) return false;
  dataSources_->Maintenance();
  variableStore_->Maintenance();
  metaObjectService_->Maintenance();
  emailService_->Maintenance();
  resourceService_->Maintenance();
  logService_->Maintenance();
  webService_->Maintenance();
  return true;
}

// Decides by run phase whether a request may be served. The error code has a meaning only when the
// result is false: kPhaseStartingUsers sets it before it knows the answer, and the accepting
// branches may leave it untouched.
bool Application::CheckRunPhase(const char* documentText, int& errorCode) {
  const char* text = documentText ? documentText : "";
  switch (runPhase_.load()) {
    case kPhaseStarting:
      errorCode = kErrorStartingUp;
      return false;
    case kPhaseStartupUrl:
      // The request's text is looked for inside the configured URL, not the other way round: a URL
      // ending in /admin/start lets a request for /admin/start pass.
      if (startupUrl_.GetSize() == 0 || std::strstr(startupUrl_.GetTextEx(), text)) return true;
      errorCode = kErrorStartingUp;
      return false;
    case kPhaseStartingUsers:
      // Only the applications' start-up URLs pass.
      errorCode = kErrorStartingUp;
      return appRegistry_->IsStartupRequest(text);
    case kPhaseRunning:
      return true;
    case kPhaseShutdownUrl:
      if (shutdownUrl_.GetSize() == 0 || std::strstr(shutdownUrl_.GetTextEx(), text)) return true;
      errorCode = kErrorShuttingDown;
      return false;
    case kPhaseStopping:
    case kPhaseStopped:
      break;
  }
  errorCode = kErrorNotServing;
  return false;
}

void Application::StartWorkers() {
  const unsigned n = workerCount_;
  // One fifth of the workers, but at least 1, counted down in the loop. The idle flag goes to
  // workers that find m above 1, thus to one fewer than m: with 20 workers m is 4 and workers 0, 1
  // and 2 get it; with 8 workers m is 1 and none does.
  unsigned m = n / 5 > 0 ? n / 5 : 1;
  for (unsigned i = 0; i < n; ++i) {
    std::unique_ptr<server::Worker> worker(CreateWorkerRequest());
    if (!worker) {
      // A failure ends the loop but not the start: the workers already running stay, and the last
      // message reports how many there are.
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Worker Threads: Cannot create worker %u", i);
      break;
    }
    worker->SetWorkerIndex(i);
    worker->SetIdleFlag(m > 1);
    // The move on the next line empties the smart pointer, so the plain pointer is kept to start
    // the worker. The list owns it before its thread runs, and pop_back frees it if the start
    // fails.
    server::Worker* started = worker.get();
    workers_.push_back(std::move(worker));
    if (started->StartNewThread() != 0) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Worker Threads: Cannot start worker %u", i);
      workers_.pop_back();
      break;
    }
    if (statistics_) statistics_->Increment(stats::QryThrCount);
    started->SeedRandomEngine();
    if (m > 0) --m;
  }
  ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Worker Threads: %d", static_cast<int>(workers_.size()));
}

void Application::StartScheduler(bool reload) {
  ZoText crontab;
  GetSetting("crontabFile", crontab);
  if (crontab.GetSize() == 0) return;
  ZoText userAgent;
  ZoText from;
  GetHttpIdentity(nullptr, userAgent, from);
  // A scheduler that runs already takes the new file at its next check.
  if (scheduler_) {
    // Without reload, a second call leaves the running scheduler as it is.
    if (reload) scheduler_->SetConfig(crontab.GetTextEx(), userAgent.GetTextEx(), from.GetTextEx());
    return;
  }
  auto scheduler = std::make_unique<cron::Cron>(fetchHost_, cron::Cron::kPeriod, crontab.GetTextEx(),
                                                userAgent.GetTextEx(), from.GetTextEx());
  if (scheduler->StartNewThread() != 0) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Crontab: Cannot start the Cron Thread");
    return;
  }
  // Kept only once its thread runs. After a failed start scheduler_ is still empty, so a later
  // call tries again.
  scheduler_ = std::move(scheduler);
}

// Works in two rounds: every worker is told to stop before the first is waited for, so they wind
// down side by side.
void Application::StopWorkers() {
  for (auto& worker : workers_) {
    worker->SetStopRequested(true);
    // A statement still running is cancelled, so that its worker ends.
    worker->StopQuery();
  }
  // The workers stop together: each one is waited for only as long as is
  // left of one shutdown time.
  while (!workers_.empty()) {
    std::unique_ptr<server::Worker> worker = std::move(workers_.front());
    workers_.erase(workers_.begin());
    // With a time-out of 60000 and the stop just asked for, the first worker gets up to 58000 ms.
    // If it takes 50000, the next has 8000 left, and once the time is used up the others are only
    // checked.
    if (worker->WaitForThread(GetThreadWaitLeft()) != Thread::Ended) {
      // Not suspended, not killed: it is logged and keeps its object, since
      // it still runs in it, and nothing it may use is freed after it.
      ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP,
                        "Shutdown: Worker thread %u did not stop within the shutdown time (SHUTDOWNTIMEOUT, %u "
                        "seconds) and is left running",
                        worker->GetWorkerIndex(), shutdownTimeout_.load() / 1000);
      // Makes WaitForEnd report ThreadsLeftRunning instead of a clean end.
      threadsLeftRunning_ = true;
      if (statistics_) statistics_->Decrement(stats::QryThrCount);
      static_cast<void>(worker.release());
      continue;
    }
    if (statistics_) statistics_->Decrement(stats::QryThrCount);
    worker->Reset();
  }
  if (GetRunningRequestCount() != 0)
    ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP, "Shutdown: Quorvel Server was not able to stop all worker threads");
  if (statistics_) {
    statistics_->SetValue(stats::ActiveQryThr, 0);
    statistics_->SetValue(stats::QryThrCount, 0);
  }
}

}  // namespace quorvel
