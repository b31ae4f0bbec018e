// Semaphore on a condition variable: POSIX semaphores have no maximum.
#include <cstring>

#include "posix/os_sync.h"
#include "system/semaphore.h"

namespace quorvel {

// The two numbers are only stored here; CreateSemaphore checks them.
Semaphore::Semaphore(int maximumCount, int initialCount)
    : initialCount_(initialCount), maximumCount_(maximumCount) {
  std::memset(&data_, 0, sizeof data_);
}

Semaphore::~Semaphore() = default;

bool Semaphore::CreateSemaphore() {
  if (data_.created) return false;
  // A start at 0 is allowed, as is one at the maximum, but the maximum must be at least 1.
  if (maximumCount_ < 1 || initialCount_ < 0 || initialCount_ > maximumCount_) return false;
  if (!posix::InitWaitPair(&data_.cond, &data_.mutex)) return false;
  data_.count = initialCount_;
  data_.created = true;
  return true;
}

bool Semaphore::DestroySemaphore() {
  if (data_.created) {
    data_.created = false;
    posix::DestroyWaitPair(&data_.cond, &data_.mutex);
  }
  return true;
}

bool Semaphore::Release(int n) {
  if (!data_.created || n < 1) return false;
  if (pthread_mutex_lock(&data_.mutex) != 0) return false;
  // All n units are added or none. With maximum 5 and count 3, releasing 2 passes (3 <= 3) and
  // releasing 3 fails (3 <= 2), leaving the count at 3.
  bool ok = data_.count <= static_cast<long>(maximumCount_) - n;
  if (ok) {
    data_.count += n;
    // One unit can serve one waiter; several units may serve several, so all are woken to check
    // the count.
    ok = (n == 1 ? pthread_cond_signal(&data_.cond) : pthread_cond_broadcast(&data_.cond)) == 0;
  }
  return pthread_mutex_unlock(&data_.mutex) == 0 && ok;
}

int Semaphore::WaitForSemaphore(unsigned ms) {
  if (!data_.created || pthread_mutex_lock(&data_.mutex) != 0) return 1;
  int result = posix::WaitUntil(&data_.cond, &data_.mutex, ms, [this] { return data_.count > 0; });
  // The unit is taken before the mutex is released, so two waiters cannot take the same one.
  if (result == 0) --data_.count;
  if (pthread_mutex_unlock(&data_.mutex) != 0) result = 1;
  return result;
}

int Semaphore::GetCount() {
  if (!data_.created || pthread_mutex_lock(&data_.mutex) != 0) return 0;
  // The count may change as soon as the mutex is released, so the result is only a snapshot.
  const int count = static_cast<int>(data_.count);
  pthread_mutex_unlock(&data_.mutex);
  return count;
}

}  // namespace quorvel
