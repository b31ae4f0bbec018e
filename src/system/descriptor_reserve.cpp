#include "system/descriptor_reserve.h"

#include <dirent.h>
#include <sys/resource.h>

namespace quorvel {

namespace {

// How often the descriptors are counted while the process is near its
// limit, and how often at all.
constexpr auto kNearInterval = std::chrono::milliseconds(20);
constexpr auto kFarInterval = std::chrono::seconds(1);

}  // namespace

size_t DescriptorReserve::CountOpen() const {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return m_limit;  // none left even for this
  size_t count = 0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  // The directory's own descriptor is counted, and is gone again.
  return count > 0 ? count - 1 : 0;
}

bool DescriptorReserve::Allows(size_t held) {
  const auto now = Clock::now();
  const bool fresh = m_counted != Clock::time_point{};
  const auto since = now - m_counted;
  if (!fresh || since >= kFarInterval) {
    rlimit limit{};
    m_limit = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                  ? static_cast<size_t>(limit.rlim_cur)
                  : 0;
  }
  if (m_limit == 0) return true;  // no limit to keep to
  const auto needed = [&](size_t open) { return open + 1 + held + m_reserve; };
  // Connections taken since the count hold a descriptor each.
  size_t estimate = m_open + (held > m_heldAtCount ? held - m_heldAtCount : 0);
  const bool near = needed(estimate) > m_limit - m_limit / 4;
  if (!fresh || since >= kFarInterval || (near && since >= kNearInterval)) {
    m_open = CountOpen();
    m_heldAtCount = held;
    m_counted = now;
    estimate = m_open;
  }
  return needed(estimate) <= m_limit;
}

}  // namespace quorvel
