#pragma once
// What a request needs of the worker thread that serves it: whether the
// thread is asked to stop, its id, its position in the pool and its random
// engine. The worker owns these and hands them to its request; a request
// served outside a worker has its own, on no thread.
#include <random>

#include "system/thread.h"

namespace quorvel {

class RequestThread {
 public:
  RequestThread() = default;
  explicit RequestThread(const Thread* thread) : thread_(thread) {}
  RequestThread(const RequestThread&) = delete;
  RequestThread& operator=(const RequestThread&) = delete;

  bool IsStopRequested() const { return thread_ != nullptr && thread_->IsStopRequested(); }
  // The worker thread's id; the calling thread's before the worker runs.
  long GetThreadId() const;
  unsigned GetWorkerIndex() const { return workerIndex_; }
  void SetWorkerIndex(unsigned index) { workerIndex_ = index; }
  std::mt19937& GetRandomEngine() { return randomEngine_; }
  // Seeds the random engine from the time and the thread's id.
  void SeedRandomEngine();

 private:
  const Thread* thread_ = nullptr;
  unsigned workerIndex_ = 0;
  std::mt19937 randomEngine_{5489u};
};

}  // namespace quorvel
