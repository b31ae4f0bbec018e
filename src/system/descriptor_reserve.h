#pragma once
// Whether a listener may take one more connection and still leave the
// process descriptors to spare: the connections it holds must still be
// able to open their files, spill their answers and reach their peers, and
// the process its logs and data sources. A listener that may not leaves
// new connections waiting in the backlog until descriptors are free again.
#include <chrono>
#include <cstddef>

namespace quorvel {

class DescriptorReserve {
 public:
  // reserve: the descriptors kept free beyond one spare per connection held.
  explicit DescriptorReserve(unsigned reserve = kDefaultReserve) : m_reserve(reserve) {}

  static constexpr unsigned kDefaultReserve = 32;

  // Whether one more connection may be taken while held are open: the new
  // one, a spare for each connection held and the reserve must fit under
  // the limit of open files. Counts the descriptors in use only when the
  // last count, with the connections taken since, comes near the limit.
  bool Allows(size_t held);
  // The descriptors in use and the limit, as last counted.
  size_t InUse() const { return m_open; }
  size_t Limit() const { return m_limit; }

 private:
  using Clock = std::chrono::steady_clock;
  // The descriptors the process has open (its own directory's entries);
  // the limit when they cannot be counted.
  size_t CountOpen() const;

  const unsigned m_reserve;
  size_t m_limit = 0;
  size_t m_open = 0;          // at the last count
  size_t m_heldAtCount = 0;   // connections held then
  Clock::time_point m_counted{};
};

}  // namespace quorvel
