#pragma once
// Clock and sleep functions of the POSIX layer.
#include <cstdint>
#include <ctime>

namespace quorvel {

// Milliseconds of CLOCK_MONOTONIC; 0 when it cannot be read.
std::uint64_t MonotonicMilliseconds();

// The absolute CLOCK_MONOTONIC deadline `ms` milliseconds from now, as the
// condition variables of the layer expect it (they wait on that clock, so a
// change of the wall clock neither stretches nor cuts a wait).
void GetAbsoluteTime(unsigned ms, timespec& deadline);

// Sleeps the calling thread for `ms` milliseconds, resuming after signals.
// 0, or -1 when the system refuses the sleep.
int MilliSleep(unsigned ms);

}  // namespace quorvel
