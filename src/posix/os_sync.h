#pragma once
// Helpers shared by the POSIX events and semaphores.
#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "posix/os_clock.h"
#include "posix/os_types.h"

namespace quorvel::posix {

// A condition variable that times its waits on CLOCK_MONOTONIC.
bool InitMonotonicCond(pthread_cond_t* cond);

// The condition variable (monotonic) and mutex an event or semaphore waits
// on; on failure neither is left made.
bool InitWaitPair(pthread_cond_t* cond, pthread_mutex_t* mutex);
void DestroyWaitPair(pthread_cond_t* cond, pthread_mutex_t* mutex);

// Waits on `cond` until `ready()` holds, for at most `ms` milliseconds
// (INFINITE: without limit). The caller holds `mutex`. Results as the event
// waits: 0 ready, 2 timed out, 1 failure of the wait.
template <typename Ready>
int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, unsigned ms, Ready ready) {
  if (ms == INFINITE) {
    while (!ready()) {
      if (pthread_cond_wait(cond, mutex) != 0) return 1;
    }
    return 0;
  }
  timespec deadline{};
  GetAbsoluteTime(ms, deadline);
  while (!ready()) {
    const int rc = pthread_cond_timedwait(cond, mutex, &deadline);
    // A signal that coincides with the time-out still counts.
    if (rc == ETIMEDOUT) return ready() ? 0 : 2;
    if (rc != 0) return 1;
  }
  return 0;
}

}  // namespace quorvel::posix
