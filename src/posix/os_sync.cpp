/*
 * Pairs a condition variable with its mutex for timed waits, measured on the monotonic clock so
 * that setting the wall clock does not stretch or cut them.
 */
#include "posix/os_sync.h"

#include <ctime>

namespace quorvel::posix {

bool InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  const bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
                  pthread_cond_init(cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}

bool InitWaitPair(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  if (!InitMonotonicCond(cond)) return false;
  if (pthread_mutex_init(mutex, nullptr) != 0) {
    // The condition variable already exists here and would leak.
    pthread_cond_destroy(cond);
    return false;
  }
  return true;
}

void DestroyWaitPair(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  pthread_cond_destroy(cond);
  pthread_mutex_destroy(mutex);
}

}  // namespace quorvel::posix
