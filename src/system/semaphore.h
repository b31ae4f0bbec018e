#pragma once
// A counting semaphore with a maximum. Any thread may release it, so the
// services use one of maximum 1 as a lock: WaitForSemaphore(0) tries to take
// it and Release(1) gives it back.
#include "posix/os_types.h"

namespace quorvel {

class Semaphore {
 public:
  Semaphore(int maximumCount, int initialCount);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // False when it already exists or the counts are impossible (maximum
  // below 1, initial count outside 0..maximum).
  bool CreateSemaphore();
  // Adds n units; false (count unchanged) when n < 1 or the count would pass
  // the maximum.
  bool Release(int n);
  // Takes one unit: 0 taken, 2 time-out, 1 failure.
  int WaitForSemaphore(unsigned ms);
  bool DestroySemaphore();

  bool IsCreated() const { return data_.created; }
  int GetCount();

 private:
  OSSEMAPHOREDATA data_;
  int initialCount_;
  int maximumCount_;
};

}  // namespace quorvel
