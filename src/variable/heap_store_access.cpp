#include "variable/heap_store_access.h"

#include <chrono>
#include <thread>

namespace quorvel::variable {

namespace {

// One address per live thread: it names the owner of a store.
const void* ThreadToken() {
  static thread_local char token;
  return &token;
}

// How another thread waits for the owner to leave: a few turns given up,
// then short sleeps (the owner is inside one operation, not a request).
constexpr unsigned kYieldTurns = 64;
constexpr std::chrono::microseconds kOwnerWaitSleep{50};

}  // namespace

thread_local const VariableHeapStore::Access* VariableHeapStore::Access::innermost_ = nullptr;

VariableHeapStore::Access::Access(VariableHeapStore& store) : store_(store) {
  if (store.use_ != Use::kOwnerThread) return;
  for (const Access* access = innermost_; access != nullptr; access = access->outer_) {
    if (&access->store_ == &store) {
      mode_ = Mode::kNested;
      return;
    }
  }
  const void* self = ThreadToken();
  const void* owner = store.owner_.load(std::memory_order_acquire);
  if (owner == nullptr && store.owner_.compare_exchange_strong(owner, self)) owner = self;
  if (owner == self) {
    store.ownerInside_.fetch_add(1, std::memory_order_seq_cst);
    if (store.others_.load(std::memory_order_seq_cst) == 0 && store.owner_.load(std::memory_order_seq_cst) == self) {
      mode_ = Mode::kOwner;
      outer_ = innermost_;
      innermost_ = this;
      if (store.othersRun_.load(std::memory_order_relaxed) != 0) store.othersRun_.store(0, std::memory_order_relaxed);
      return;
    }
    // Others are in or waiting: the owner takes the mutexes as they do.
    store.ownerInside_.fetch_sub(1, std::memory_order_release);
  }
  mode_ = Mode::kOther;
  store.others_.fetch_add(1, std::memory_order_seq_cst);
  for (unsigned turn = 0; store.ownerInside_.load(std::memory_order_seq_cst) != 0; ++turn) {
    if (turn < kYieldTurns)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(kOwnerWaitSleep);
  }
}

VariableHeapStore::Access::~Access() {
  switch (mode_) {
    case Mode::kOwner:
      innermost_ = outer_;
      store_.ownerInside_.fetch_sub(1, std::memory_order_release);
      break;
    case Mode::kOther:
      // A store that only other threads use goes to the last of them.
      if (store_.othersRun_.fetch_add(1, std::memory_order_relaxed) + 1 >= kHandOverRun) {
        store_.othersRun_.store(0, std::memory_order_relaxed);
        store_.owner_.store(ThreadToken(), std::memory_order_seq_cst);
      }
      store_.others_.fetch_sub(1, std::memory_order_seq_cst);
      break;
    case Mode::kShared:
    case Mode::kNested:
      break;
  }
}

}  // namespace quorvel::variable
