#include "posix/os_clock.h"

#include <cerrno>

#include "system/tick_clock.h"

namespace quorvel {

std::uint64_t MonotonicMilliseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

namespace {
// The reading the tick count starts from; a local static, so that static
// initialisers of other files that read the clock get the same base. One
// millisecond back, so that a reading taken at once is 1, not the 0 that
// means "no reading" (a request started then would run without its limit).
std::uint64_t BaseMilliseconds() {
  static const std::uint64_t base = MonotonicMilliseconds() - 1;
  return base;
}
// Taken before main so that the tick count starts near 0 with the process.
[[maybe_unused]] const std::uint64_t kBaseTakenAtLoad = BaseMilliseconds();
}  // namespace

unsigned GetTickCountEx() {
  const std::uint64_t now = MonotonicMilliseconds();
  if (now == 0) return 0;
  return detail::TickCountFrom(now, BaseMilliseconds());
}

void GetAbsoluteTime(unsigned ms, timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000);
  deadline.tv_nsec = now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    deadline.tv_sec += 1;
  }
}

int MilliSleep(unsigned ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

}  // namespace quorvel
