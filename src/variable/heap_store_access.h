#pragma once
// One operation's hold on a heap store, and a mutex held only when asked.
// Internal to the store implementation.

#include "system/mutex.h"
#include "variable/key_record.h"
#include "variable/variable_heap_store.h"

namespace quorvel::variable {

// Holds a mutex for its scope when asked to.
class HeldMutex {
public:
  HeldMutex(Mutex& mutex, bool take) : mutex_(take && mutex.Lock() == Mutex::Success ? &mutex : nullptr) {}
  ~HeldMutex() {
    if (mutex_ != nullptr) mutex_->UnLock();
  }
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;

private:
  Mutex* mutex_;
};

// The owner's access and the other threads' form a Dekker pair: the owner
// counts itself in (ownerInside_) and then looks for announced others;
// another thread announces itself (others_) and then waits for the owner's
// count to be 0. Both sides write and then read in one sequentially
// consistent order, so at least one of them sees the other: the owner never
// works without mutexes while another thread is in. The owner reads owner_
// again after counting itself in, and only an announced thread hands the
// store over, so two owners never overlap. An access nested in an owner
// access of the same store on the same thread (a callback, one operation
// calling another) runs as part of it.
class VariableHeapStore::Access {
public:
  explicit Access(VariableHeapStore& store);
  ~Access();
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  // False for the owner's accesses, which take no mutex.
  bool Locked() const { return mode_ == Mode::kShared || mode_ == Mode::kOther; }
  // The key's mutex to give back at the end, when the access took it.
  Mutex* KeyMutex(KeyRecord* record) const { return Locked() ? &record->mutex : nullptr; }

private:
  enum class Mode { kShared, kOwner, kNested, kOther };

  VariableHeapStore& store_;
  Mode mode_ = Mode::kShared;
  // The thread's owner accesses, innermost first.
  const Access* outer_ = nullptr;
  static thread_local const Access* innermost_;
};

}  // namespace quorvel::variable
