#pragma once
// The millisecond tick clock that every time-out of the system is measured on.
#include <cstdint>

namespace quorvel {

// Milliseconds since the process started, on a monotonic clock, as an
// unsigned 32-bit count that wraps after about 49.7 days. Compare readings
// only through unsigned 32-bit differences: `GetTickCountEx() - start`.
// 0 when the clock cannot be read.
unsigned GetTickCountEx();

namespace detail {
// The tick count for a monotonic reading, both in milliseconds.
inline unsigned TickCountFrom(std::uint64_t nowMs, std::uint64_t baseMs) {
  return static_cast<unsigned>(nowMs - baseMs);
}
}  // namespace detail

}  // namespace quorvel
