/*
 * Limits how often an event-log line is written: Report asks Admit, which decides and counts under
 * the mutex, and formats and writes only after the mutex is released.
 */
#include "system/repeated_event.h"

#include <cstdio>
#include <string>

#include "system/tick_clock.h"

namespace quorvel {

RepeatedEvent::RepeatedEvent(unsigned periodMilliseconds) : m_period(periodMilliseconds) {}

bool RepeatedEvent::Admit(unsigned& left) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const unsigned now = GetTickCountEx();
  // Unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 it gives 32.
  if (m_written && now - m_last < m_period) {
    ++m_left;
    return false;
  }
  left = m_left;
  m_left = 0;
  m_last = now;
  m_written = true;
  return true;
}

void RepeatedEvent::Report(TSysEventType type, TSysEventCategory category, const char* format, ...) {
  unsigned left = 0;
  if (!Admit(left)) return;
  va_list args;
  va_start(args, format);
  char line[10240];
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (left == 0) {
    ReportSystemEvent(type, category, "%s", line);
  } else {
    ReportSystemEvent(type, category, "%s (%u more like it since the last such line, not logged)", line, left);
  }
}

}  // namespace quorvel
