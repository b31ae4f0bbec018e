// POSIX half of Mutex.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "system/mutex.h"

namespace quorvel {

namespace {
constexpr size_t kSharedBlockSize = 64;
static_assert(sizeof(pthread_mutex_t) <= kSharedBlockSize, "mutex does not fit its block");
}  // namespace

void Mutex::InitMutexData() { std::memset(&data_, 0, sizeof data_); }

void Mutex::CleanUpMutexData() { std::memset(&data_, 0, sizeof data_); }

unsigned Mutex::GetLockCount() const {
  if (!data_.lock || mode_ == Shared) return 0;
  auto& guard = const_cast<pthread_mutex_t&>(data_.guard);
  pthread_mutex_lock(&guard);
  const unsigned count = data_.count;
  pthread_mutex_unlock(&guard);
  return count;
}

// Private mode: a guard around count and owner, and the lock that is held.

int Mutex::Make_P() {
  data_.count = 0;
  data_.owner = 0;
  if (pthread_mutex_init(&data_.guard, nullptr) != 0) return CannotMake;
  auto* lock = new (std::nothrow) pthread_mutex_t;
  if (!lock) {
    pthread_mutex_destroy(&data_.guard);
    return CannotMake;
  }
  if (pthread_mutex_init(lock, nullptr) != 0) {
    delete lock;
    pthread_mutex_destroy(&data_.guard);
    return CannotMake;
  }
  data_.lock = lock;
  return Success;
}

int Mutex::Destroy_P() {
  if (!data_.lock) return NotMade;
  pthread_mutex_lock(&data_.guard);
  const bool held = data_.count > 0;
  pthread_mutex_unlock(&data_.guard);
  // Freeing a held lock would pull it from under its owner; keep it.
  if (held) return NotMade;
  pthread_mutex_destroy(data_.lock);
  delete data_.lock;
  pthread_mutex_destroy(&data_.guard);
  CleanUpMutexData();
  return Success;
}

int Mutex::Lock_P() {
  if (!data_.lock) return NotMade;
  const pthread_t self = pthread_self();
  pthread_mutex_lock(&data_.guard);
  const bool mine = data_.count > 0 && pthread_equal(data_.owner, self);
  pthread_mutex_unlock(&data_.guard);
  // The guard is never held while blocking on the lock.
  if (!mine) pthread_mutex_lock(data_.lock);
  pthread_mutex_lock(&data_.guard);
  if (data_.count++ == 0) data_.owner = self;
  pthread_mutex_unlock(&data_.guard);
  return Success;
}

int Mutex::TryLock_P() {
  if (!data_.lock) return NotMade;
  const pthread_t self = pthread_self();
  pthread_mutex_lock(&data_.guard);
  const bool mine = data_.count > 0 && pthread_equal(data_.owner, self);
  pthread_mutex_unlock(&data_.guard);
  if (!mine && pthread_mutex_trylock(data_.lock) != 0) return NotMade;
  pthread_mutex_lock(&data_.guard);
  if (data_.count++ == 0) data_.owner = self;
  pthread_mutex_unlock(&data_.guard);
  return Success;
}

int Mutex::UnLock_P() {
  if (!data_.lock) return NotMade;
  pthread_mutex_lock(&data_.guard);
  // Only the owner may unlock, and never below zero.
  if (data_.count == 0 || !pthread_equal(data_.owner, pthread_self())) {
    pthread_mutex_unlock(&data_.guard);
    return NotMade;
  }
  if (--data_.count == 0) {
    data_.owner = 0;
    pthread_mutex_unlock(&data_.guard);
    pthread_mutex_unlock(data_.lock);
  } else {
    pthread_mutex_unlock(&data_.guard);
  }
  return Success;
}

// Shared mode: the lock lives in a shared anonymous mapping, so processes
// forked after it was made use the same lock. It is process-shared (so it
// excludes across processes at all), recursive (the kernel thread id is the
// owner, which differs between a parent and its fork, unlike pthread_t) and
// robust (a process that dies holding it does not block the others forever).

int Mutex::Make_S() {
  void* block = mmap(nullptr, kSharedBlockSize, PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return NotMade;
  pthread_mutexattr_t attr;
  bool ok = pthread_mutexattr_init(&attr) == 0;
  ok = ok && pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
       pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
       pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
       pthread_mutex_init(static_cast<pthread_mutex_t*>(block), &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  if (!ok) {
    munmap(block, kSharedBlockSize);
    return CannotMake;
  }
  data_.count = 0;
  data_.owner = 0;
  data_.lock = static_cast<pthread_mutex_t*>(block);
  return Success;
}

int Mutex::Destroy_S() {
  if (!data_.lock) return NotMade;
  // Other processes may still use the lock: only this process's mapping is
  // dropped; the lock goes away with the last mapping (it holds no other
  // resource).
  munmap(data_.lock, kSharedBlockSize);
  CleanUpMutexData();
  return Success;
}

namespace {
// A lock whose previous owner died is taken over and made usable again.
int Recover(pthread_mutex_t* lock, int rc) {
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(lock);
  return rc;
}
}  // namespace

int Mutex::Lock_S() {
  if (!data_.lock) return NotMade;
  return Recover(data_.lock, pthread_mutex_lock(data_.lock)) == 0 ? Success : NotMade;
}

int Mutex::TryLock_S() {
  if (!data_.lock) return NotMade;
  return Recover(data_.lock, pthread_mutex_trylock(data_.lock)) == 0 ? Success : NotMade;
}

int Mutex::UnLock_S() {
  if (!data_.lock) return NotMade;
  return pthread_mutex_unlock(data_.lock) == 0 ? Success : NotMade;
}

}  // namespace quorvel
