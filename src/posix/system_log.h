#pragma once
// The system-log half of the server event log: every event is mirrored to
// syslog with the daemon facility.
#include <cstdarg>
#include <string>

#include "system/event_log.h"

namespace quorvel {

// openlog(ident, LOG_PID | LOG_NDELAY, LOG_DAEMON), priorities up to info.
// The ident is copied and kept until the next open. True.
bool OpenSystemEventLogEx(const char* ident);
void CloseSystemEventLogEx();
// Writes "%-10.10s %-8.8s " (category, severity) and the message to syslog;
// the finished line is passed as an argument, never as a format. True.
bool ReportSystemEventEx(TSysEventType type, TSysEventCategory category, const char* format,
                         va_list args) QUORVEL_EVENT_PRINTF(3, 0);

namespace posix {
// The syslog priority (daemon facility included) of a severity: INFO info,
// WARNING warning, ERROR err, FATAL crit; any other info.
int SystemLogPriority(int type);
// The text handed to syslog for a message that is already formatted.
std::string SystemLogLine(int type, int category, const std::string& message);
// Mirrors a message that is already formatted.
void WriteSystemLog(int type, int category, const std::string& message);
}  // namespace posix

}  // namespace quorvel
