#pragma once
// A line of the server event log that clients or a shortage can cause at
// any rate (refused requests, failed accepts, failed TLS handshakes, no
// descriptor left): written at most once per period, each line followed by
// the count of those left out since the last one, so that a flood costs a
// few lines, not the disk.
#include <cstdarg>
#include <mutex>

#include "system/event_log.h"

namespace quorvel {

class RepeatedEvent {
 public:
  static constexpr unsigned kDefaultPeriod = 10000;  // ms

  explicit RepeatedEvent(unsigned periodMilliseconds = kDefaultPeriod);
  RepeatedEvent(const RepeatedEvent&) = delete;
  RepeatedEvent& operator=(const RepeatedEvent&) = delete;

  // Writes the line unless one was written within the period; a line
  // written after some were left out ends with how many.
  void Report(TSysEventType type, TSysEventCategory category, const char* format, ...) QUORVEL_EVENT_PRINTF(4, 5);

 private:
  // Whether a line may be written now; left is how many were not since the
  // last one.
  bool Admit(unsigned& left);

  const unsigned m_period;
  std::mutex m_mutex;
  unsigned m_last = 0;  // tick of the last line written
  bool m_written = false;
  unsigned m_left = 0;
};

}  // namespace quorvel
