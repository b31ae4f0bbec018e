/*
 * Mirrors server events to syslog. An event's severity becomes a priority, its category and
 * severity become fixed-width columns before the text, and the result goes out as one line.
 * Opening and closing the log share one lock, which also guards the stored ident.
 */
#include "posix/system_log.h"

#include <syslog.h>

#include <mutex>

namespace quorvel {

namespace {
// openlog keeps the pointer it is given.
std::mutex identGuard;
std::string ident;
}  // namespace

namespace posix {

int SystemLogPriority(int type) {
  switch (type) {
    case EVENT_WARNING:
      return LOG_DAEMON | LOG_WARNING;
    case EVENT_ERROR:
      return LOG_DAEMON | LOG_ERR;
    case EVENT_FATAL:
      return LOG_DAEMON | LOG_CRIT;
    default:
      return LOG_DAEMON | LOG_INFO;
  }
}

std::string SystemLogLine(int type, int category, const std::string& message) {
  char head[32];
  // Each column is both padded and cut, so the head is 10 + 1 + 8 + 1 = 20 characters and fits the
  // buffer.
  snprintf(head, sizeof head, "%-10.10s %-8.8s ", GetSystemEventCategoryText(category),
           GetSystemEventTypeText(type));
  return head + message;
}

void WriteSystemLog(int type, int category, const std::string& message) {
  syslog(SystemLogPriority(type), "%s", SystemLogLine(type, category, message).c_str());
}

}  // namespace posix

bool OpenSystemEventLogEx(const char* name) {
  std::lock_guard<std::mutex> hold(identGuard);
  // Closed before ident changes, since the assignment may free the text syslog still points to.
  closelog();
  ident = name ? name : "";
  openlog(ident.empty() ? nullptr : ident.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
  setlogmask(LOG_UPTO(LOG_INFO));
  return true;
}

void CloseSystemEventLogEx() {
  std::lock_guard<std::mutex> hold(identGuard);
  closelog();
}

bool ReportSystemEventEx(TSysEventType type, TSysEventCategory category, const char* format,
                         va_list args) {
  posix::WriteSystemLog(type, category, FormatSystemEventMessage(format, args));
  return true;
}

}  // namespace quorvel
