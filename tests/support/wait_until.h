#pragma once
// Polls a condition instead of sleeping a fixed time.
#include <chrono>
#include <thread>

namespace quorvel::test {

// Whether cond held within ms milliseconds (checked every 10 ms).
template <typename Cond>
bool WaitUntil(Cond cond, int ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quorvel::test
