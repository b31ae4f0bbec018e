// POSIX half of Event: a condition variable, a mutex and the two flags.
#include <cstring>

#include "posix/os_sync.h"
#include "system/event.h"

namespace quorvel {

void Event::InitEventData() {
  std::memset(&data_.cond, 0, sizeof data_.cond);
  std::memset(&data_.mutex, 0, sizeof data_.mutex);
  // With created false, setting, resetting and waiting fail until CreateEvent has succeeded.
  data_.signalled = false;
  data_.manualReset = false;
  data_.created = false;
}

void Event::CleanUpEventData() {}

bool Event::CreateEvent() {
  if (data_.created) return false;
  if (!posix::InitWaitPair(&data_.cond, &data_.mutex)) return false;
  // Set only once the pair exists, so a failed creation can be tried again.
  data_.created = true;
  return true;
}

bool Event::DestroyEvent() {
  if (data_.created) {
    // Clearing the flag makes a second call skip the pair, which must not be destroyed twice; the
    // result is true either way.
    data_.created = false;
    posix::DestroyWaitPair(&data_.cond, &data_.mutex);
  }
  return true;
}

bool Event::SetEvent() {
  if (!data_.created || pthread_mutex_lock(&data_.mutex) != 0) return false;
  data_.signalled = true;
  // A manual event stays signalled, so every waiter may go on and all are woken. An automatic one
  // lets a single waiter through, so waking one is enough.
  const int rc = data_.manualReset ? pthread_cond_broadcast(&data_.cond)
                                   : pthread_cond_signal(&data_.cond);
  return pthread_mutex_unlock(&data_.mutex) == 0 && rc == 0;
}

bool Event::ResetEvent() {
  if (!data_.created || pthread_mutex_lock(&data_.mutex) != 0) return false;
  // A manual event stays signalled until this runs, since waiting does not clear it.
  data_.signalled = false;
  return pthread_mutex_unlock(&data_.mutex) == 0;
}

int Event::WaitForEvent(unsigned ms) {
  if (!data_.created || pthread_mutex_lock(&data_.mutex) != 0) return Failed;
  // The flag is read under the mutex that SetEvent holds while changing it.
  int result = posix::WaitUntil(&data_.cond, &data_.mutex, ms, [this] { return data_.signalled; });
  // The one waiter of an automatic event consumes the signal.
  if (result == Signalled && !data_.manualReset) data_.signalled = false;
  if (pthread_mutex_unlock(&data_.mutex) != 0) result = Failed;
  return result;
}

}  // namespace quorvel
