#pragma once
// A word one thread sleeps on until others set bits in it: a worker's idle
// wait, ended by the work handed to it or by a stop. Only the owning thread
// waits on it, and it clears the word before each wait.
#include <atomic>
#include <cstdint>

namespace quorvel {

class WakeWord {
 public:
  enum : uint32_t { kGiven = 1u, kStop = 2u };

  // The owner, before a wait: forgets the bits of earlier wake-ups.
  void Clear() { word_.store(0); }
  // The owner: the bits set since Clear, waiting up to ms (INFINITE: no
  // limit) for one; 0 when the time ran out first.
  uint32_t Wait(unsigned ms);
  uint32_t Peek() const { return word_.load(); }
  // Sets bits without waking the owner; Wake does that. Split so that the
  // bits can be set under a lock and the system call made after it.
  void Set(uint32_t bits) { word_.fetch_or(bits); }
  // The key Wake takes: the word's address, valid to pass to Wake even once
  // the word is gone (the kernel only compares it, and a waiter that wakes
  // for nothing waits again).
  const void* Key() const { return &word_; }
  static void Wake(const void* key);
  void Post(uint32_t bits) {
    Set(bits);
    Wake(Key());
  }

 private:
  std::atomic<uint32_t> word_{0};
};

}  // namespace quorvel
