#include "system/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "posix/os_clock.h"
#include "posix/os_types.h"
#include "system/event_log.h"

namespace quorvel {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the kernel waits on the word itself");

uint32_t WakeWord::Wait(unsigned ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const uint32_t bits = word_.load();
    if (bits != 0) return bits;
    timespec relative{};
    timespec* limit = nullptr;
    if (ms != INFINITE) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (left <= 0) return word_.load();
      relative.tv_sec = static_cast<time_t>(left / 1000000000);
      relative.tv_nsec = static_cast<long>(left % 1000000000);
      limit = &relative;
    }
    // Returns at once when the word is no longer 0; EINTR and spurious
    // wake-ups go round the loop.
    if (syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, 0u, limit, nullptr, 0) != 0 &&
        errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
      // A kernel without the call would make this loop spin: it naps
      // instead, and says so once.
      const int error = errno;
      static std::atomic<bool> reported{false};
      if (!reported.exchange(true))
        ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Threads: Cannot wait on a futex (%d: %s); idle threads poll",
                          error, std::strerror(error));
      MilliSleep(1);
    }
  }
}

void WakeWord::Wake(const void* key) {
  syscall(SYS_futex, const_cast<void*>(key), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace quorvel
