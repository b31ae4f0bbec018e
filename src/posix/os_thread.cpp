// POSIX thread functions.
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "resource/error_codes.h"
#include "system/thread.h"

namespace quorvel {

namespace {

// Handed to the new thread; the creator waits until the thread has read it
// and published its id, so the block can live on the creator's stack.
struct StartBlock {
  ThreadRoutine entry;
  void* argument;
  unsigned threadId;
  sem_t ready;
};

void* Trampoline(void* p) {
  auto* start = static_cast<StartBlock*>(p);
  const ThreadRoutine entry = start->entry;
  void* const argument = start->argument;
  start->threadId = static_cast<unsigned>(gettid());
  sem_post(&start->ready);
  entry(argument);
  return nullptr;
}

}  // namespace

int CreateNewThread(ThreadRoutine entry, void* argument, unsigned& threadId, OSTHREADDATA& thread) {
  threadId = 0;
  thread.valid = false;
  if (!entry) return kErrInvalidParameter;
  StartBlock start{entry, argument, 0, {}};
  if (sem_init(&start.ready, 0, 0) != 0) return -1;
  const int rc = pthread_create(&thread.handle, nullptr, Trampoline, &start);
  if (rc != 0) {
    sem_destroy(&start.ready);
    return rc == EINVAL ? -2000 : -1;
  }
  while (sem_wait(&start.ready) != 0 && errno == EINTR) {
  }
  sem_destroy(&start.ready);
  thread.valid = true;
  threadId = start.threadId;
  return 0;
}

int JoinThread(OSTHREADDATA& thread, unsigned ms) {
  if (!thread.valid) return 1;
  int rc;
  if (ms == INFINITE) {
    rc = pthread_join(thread.handle, nullptr);
  } else {
    // Callers join once the routine has signalled its end, so the wall
    // clock's deadline (all this call takes) cannot stretch a real wait.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_nsec -= 1000000000L;
      deadline.tv_sec += 1;
    }
    rc = pthread_timedjoin_np(thread.handle, nullptr, &deadline);
  }
  if (rc == ETIMEDOUT) return 2;
  if (rc != 0) return 1;
  thread.valid = false;
  return 0;
}

void DisposeThread(OSTHREADDATA& thread) {
  if (!thread.valid) return;
  pthread_detach(thread.handle);
  thread.valid = false;
}

int GetCurrentThread(unsigned& id) {
  id = static_cast<unsigned>(gettid());
  return 0;
}

unsigned GetCurrentProcessID() { return static_cast<unsigned>(getpid()); }

}  // namespace quorvel
