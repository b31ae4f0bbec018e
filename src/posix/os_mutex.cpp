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
  return __atomic_load_n(&data_.count, __ATOMIC_RELAXED);
}

// Private mode: the lock that is held, and its owner and count, which only
// the thread that holds the lock writes. Another thread reads the owner as
// someone else (or nobody) and waits on the lock; only the holder finds
// itself there, so a re-entry costs no system lock at all and a first entry
// one lock call.

int Mutex::Make_P() {
  data_.count = 0;
  data_.owner = 0;
  auto* lock = new (std::nothrow) pthread_mutex_t;
  if (!lock) return CannotMake;
  if (pthread_mutex_init(lock, nullptr) != 0) {
    delete lock;
    return CannotMake;
  }
  data_.lock = lock;
  return Success;
}

int Mutex::Destroy_P() {
  if (!data_.lock) return NotMade;
  const bool held = __atomic_load_n(&data_.count, __ATOMIC_RELAXED) > 0;
  // Freeing a held lock would pull it from under its owner; keep it.
  if (held) return NotMade;
  pthread_mutex_destroy(data_.lock);
  delete data_.lock;
  CleanUpMutexData();
  return Success;
}

namespace {
bool HeldBy(const OSMUTEXDATA& data, pthread_t self) {
  return pthread_equal(__atomic_load_n(&data.owner, __ATOMIC_RELAXED), self) != 0;
}
}  // namespace

int Mutex::Lock_P() {
  if (!data_.lock) return NotMade;
  const pthread_t self = pthread_self();
  if (!HeldBy(data_, self)) {
    pthread_mutex_lock(data_.lock);
    __atomic_store_n(&data_.owner, self, __ATOMIC_RELAXED);
  }
  __atomic_add_fetch(&data_.count, 1u, __ATOMIC_RELAXED);
  return Success;
}

int Mutex::TryLock_P() {
  if (!data_.lock) return NotMade;
  const pthread_t self = pthread_self();
  if (!HeldBy(data_, self)) {
    if (pthread_mutex_trylock(data_.lock) != 0) return NotMade;
    __atomic_store_n(&data_.owner, self, __ATOMIC_RELAXED);
  }
  __atomic_add_fetch(&data_.count, 1u, __ATOMIC_RELAXED);
  return Success;
}

int Mutex::UnLock_P() {
  if (!data_.lock) return NotMade;
  // Only the owner may unlock, and never below zero.
  if (!HeldBy(data_, pthread_self()) || __atomic_load_n(&data_.count, __ATOMIC_RELAXED) == 0) return NotMade;
  if (__atomic_sub_fetch(&data_.count, 1u, __ATOMIC_RELAXED) == 0) {
    __atomic_store_n(&data_.owner, pthread_t{}, __ATOMIC_RELAXED);
    pthread_mutex_unlock(data_.lock);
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
