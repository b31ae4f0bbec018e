#pragma once
// What the application's worker pool needs of a worker: a thread that owns
// one request object and serves queued connections with it, one at a time,
// until it is asked to stop. The request object of the request subsystem
// implements it; the pool creates workers through
// Application::CreateWorkerRequest and never looks further inside.
#include "system/thread.h"

namespace quorvel {

class Worker : public Thread {
 public:
  Worker() = default;
  ~Worker() override = default;

  // The worker's position in the pool, set before its thread starts.
  unsigned GetWorkerIndex() const { return workerIndex_; }
  void SetWorkerIndex(unsigned index) { workerIndex_ = index; }
  // Set for the few workers that run the services' maintenance at least
  // every 30 seconds even while busy.
  bool GetIdleFlag() const { return idleFlag_; }
  void SetIdleFlag(bool idle) { idleFlag_ = idle; }

  // Seeds the worker's own random generator when its thread starts.
  virtual void SeedRandomEngine() {}
  // Clears all per-request state; also called before the worker is deleted.
  virtual void Reset() {}

  // For cancelling long queries: the tick at which the current database
  // query started (0 when none runs), the query time-out in seconds, and
  // the request to cancel it.
  virtual unsigned GetQueryStartTime() { return 0; }
  virtual unsigned GetQueryTimeout() { return 0; }
  virtual void CancelQuery() {}
  // At a stop of the server: cancels the running database statement, so
  // that the worker ends; the request ends as at any stop.
  virtual void StopQuery() {}

 private:
  unsigned workerIndex_ = 0;
  bool idleFlag_ = false;
};

}  // namespace quorvel
