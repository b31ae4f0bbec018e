#pragma once
// A worker thread of the application's pool: it holds one request object
// for its whole life and serves queued connections with it, one at a time,
// running the services' idle pass when none comes, until it is asked to
// stop. The pool creates workers through Application::CreateWorkerRequest.
#include <memory>

#include "request/request_thread.h"
#include "system/thread.h"

namespace quorvel {

class ExError;
class Request;

namespace server {

class Worker : public Thread {
 public:
  static constexpr unsigned kIdlePassInterval = 30000;

  // The worker owns its request and binds it to the worker's thread; a
  // worker without one serves nothing (its loop is a subclass's).
  explicit Worker(std::unique_ptr<quorvel::Request> request = nullptr);
  // Serves with a request it does not own, which keeps its own thread
  // facts: for driving one request on the calling thread.
  explicit Worker(quorvel::Request& request);
  ~Worker() override;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The worker loop; runs until the thread is asked to stop; true.
  bool Process() override;
  // One request: read, process, answer, report times, reset.
  void ServeOneRequest();
  void RunIdlePass();

  quorvel::Request* GetRequest() { return request_; }
  // Hands the owned request over, bound to facts of its own.
  std::unique_ptr<quorvel::Request> ReleaseRequest();

  // The worker's position in the pool, set before its thread starts.
  unsigned GetWorkerIndex() const { return facts_.GetWorkerIndex(); }
  void SetWorkerIndex(unsigned index) { facts_.SetWorkerIndex(index); }
  // Set for the few workers that run the services' maintenance at least
  // every 30 seconds even while busy.
  bool GetIdleFlag() const { return idleFlag_; }
  void SetIdleFlag(bool idle) { idleFlag_ = idle; }

  // Seeds the worker's random engine when its thread starts.
  virtual void SeedRandomEngine() { facts_.SeedRandomEngine(); }
  // Clears the request's state; also called before the worker is deleted.
  virtual void Reset();

  // For cancelling long queries: the tick at which the current database
  // query started (0 when none runs), the query time-out in seconds, and
  // the request to cancel it.
  virtual unsigned GetQueryStartTime();
  virtual unsigned GetQueryTimeout();
  virtual void CancelQuery();
  // At a stop of the server: cancels the running database statement, so
  // that the worker ends; the request ends as at any stop.
  virtual void StopQuery();

 private:
  void HandleException(ExError* error, int& code);

  RequestThread facts_;
  std::unique_ptr<quorvel::Request> owned_;
  quorvel::Request* request_;
  unsigned lastIdlePass_;
  bool idleFlag_ = false;
};

}  // namespace server
}  // namespace quorvel
