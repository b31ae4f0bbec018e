#pragma once
// Re-entrant lock. Construction is separate from making the OS lock: the
// owner makes it (constructor with a mode, or CreateMutex) and may destroy
// it early (Destroy/DestroyMutex); the destructor releases whatever is left.
#include "posix/os_types.h"

namespace quorvel {

class Mutex {
 public:
  enum MutexMode : int {
    Private = 0,  // a lock within the process
    Shared = 1,   // a lock shared with processes forked after it was made
  };

  // Results of Lock, TryLock, UnLock, Destroy and of making the lock.
  enum : int { Success = 0, NotMade = 1, CannotMake = 2 };

  Mutex();                         // private mode, nothing made
  explicit Mutex(MutexMode mode);  // makes the lock at once
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Stores the mode and makes the lock; false when it cannot be made or is
  // already made.
  bool CreateMutex(MutexMode mode = Private);

  int Lock();     // waits as long as it takes; re-entrant for the owner
  int TryLock();  // 0 when entered, 1 when busy (another owner) or not made
  int UnLock();   // leaves once; 1 when not made or the caller is no owner

  int Destroy();  // 0, or 1 when there was nothing (or it is still held)
  int Release();  // frees further resources of the lock: none left here
  bool DestroyMutex();

  MutexMode GetMode() const { return mode_; }
  bool IsMade() const { return data_.lock != nullptr; }
  // Nesting depth of the current owner (private mode), 0 when free.
  unsigned GetLockCount() const;

 private:
  void InitMutexData();
  void CleanUpMutexData();
  int Make();
  int Make_P();
  int Make_S();
  int Destroy_P();
  int Destroy_S();
  int Lock_P();
  int Lock_S();
  int TryLock_P();
  int TryLock_S();
  int UnLock_P();
  int UnLock_S();

  MutexMode mode_;
  OSMUTEXDATA data_;
};

// Holds a Mutex for one scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : mutex_(mutex), locked_(mutex.Lock() == 0) {}
  ~MutexLock() {
    if (locked_) mutex_.UnLock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  bool IsLocked() const { return locked_; }

 private:
  Mutex& mutex_;
  bool locked_;
};

}  // namespace quorvel
