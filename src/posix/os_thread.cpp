// POSIX thread functions.
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "posix/os_clock.h"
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
  if (!entry) return -2000;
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
    timespec deadline{};
    GetAbsoluteTime(ms, deadline);
    rc = pthread_clockjoin_np(thread.handle, nullptr, CLOCK_MONOTONIC, &deadline);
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
