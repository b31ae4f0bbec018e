#include "system/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "posix/system_log.h"
#include "string/zo_text.h"
#include "system/mutex.h"
#include "system/thread.h"

namespace quorvel {

namespace {

// Process-wide state. Built on first use, so that static initialisers of
// other files may already log; never destroyed, so that threads still
// logging while the process exits find it intact.
struct EventLogState {
  Mutex evtLogCS{Mutex::Private};  // serialises open, close and each write
  int fd = -1;                     // the log stream, or -1
  std::string evtLogFileName;      // empty for the standard output
};

EventLogState& State() {
  static auto* state = new EventLogState;
  return *state;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const char* GetSystemEventCategoryText(int category) {
  switch (category) {
    case CATEGORY_START: return "START";
    case CATEGORY_RUNTIME: return "RUNTIME";
    case CATEGORY_VERSION: return "VERSION";
    case CATEGORY_EXCEPTION: return "EXCEPTION";
    case CATEGORY_INSTALL: return "INSTALL";
    case CATEGORY_CONFIG: return "CONFIG";
    case CATEGORY_DEBUG: return "DEBUG";
    case CATEGORY_RESOURCE: return "RESOURCE";
    case CATEGORY_STOP: return "STOP";
    default: return "UNKNOWN";
  }
}

const char* GetSystemEventTypeText(int type) {
  switch (type) {
    case EVENT_INFO: return "INFO";
    case EVENT_WARNING: return "WARNING";
    case EVENT_ERROR: return "ERROR";
    case EVENT_FATAL: return "FATAL";
    default: return "UNKNOWN";
  }
}

std::string FormatSystemEventHead(unsigned processId, const std::tm* localTime, int category,
                                  int type) {
  std::tm t{};
  if (localTime) t = *localTime;
  char head[96];
  snprintf(head, sizeof head, "[%5u] %04u-%02u-%02u %02u:%02u:%02u %-10.10s %-8.8s ", processId,
           static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
           static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
           static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec),
           GetSystemEventCategoryText(category), GetSystemEventTypeText(type));
  return head;
}

std::string FormatSystemEventMessage(const char* format, va_list args) {
  ZoText message;
  message.VArgFormat(format, args);
  return std::string(message.GetTextEx(), message.GetSize());
}

bool OpenSystemEventLog(const char* path, const char* sourceName) {
  EventLogState& state = State();
  MutexLock hold(state.evtLogCS);
  if (state.fd >= 0) return false;
  // A system log that cannot be opened does not stop the opening.
  if (sourceName) OpenSystemEventLogEx(sourceName);
  if (path && *path) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    state.fd = fd;
    state.evtLogFileName = path;
  } else {
    state.fd = STDOUT_FILENO;
    state.evtLogFileName.clear();
  }
  return true;
}

bool VReportSystemEvent(TSysEventType type, TSysEventCategory category, const char* format,
                        va_list args) {
  bool written = true;
  EventLogState& state = State();
  // Formatting happens outside the lock; only the write of one whole line
  // happens under it.
  std::tm now{};
  const time_t seconds = time(nullptr);
  const bool haveTime = seconds != static_cast<time_t>(-1) && localtime_r(&seconds, &now);
  std::string line = FormatSystemEventHead(GetCurrentProcessID(), haveTime ? &now : nullptr,
                                           category, type);
  const std::string message = FormatSystemEventMessage(format, args);
  line += message;
  line += '\n';
  {
    MutexLock hold(state.evtLogCS);
    if (state.fd >= 0) written = WriteAll(state.fd, line.data(), line.size());
  }
  // The mirror is written outside the lock, in every case.
  posix::WriteSystemLog(type, category, message);
  return written;
}

bool ReportSystemEvent(TSysEventType type, TSysEventCategory category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool written = VReportSystemEvent(type, category, format, args);
  va_end(args);
  return written;
}

bool CloseSystemEventLog() {
  EventLogState& state = State();
  MutexLock hold(state.evtLogCS);
  if (state.fd < 0) return false;
  CloseSystemEventLogEx();
  bool closed = true;
  // The standard output is not ours to close. A failed close still releases
  // the descriptor on Linux, so the stream is forgotten either way.
  if (!state.evtLogFileName.empty()) closed = close(state.fd) == 0;
  state.fd = -1;
  state.evtLogFileName.clear();
  return closed;
}

bool IsSystemEventLogOpen() {
  EventLogState& state = State();
  MutexLock hold(state.evtLogCS);
  return state.fd >= 0;
}

std::string GetSystemEventLogPath() {
  EventLogState& state = State();
  MutexLock hold(state.evtLogCS);
  return state.evtLogFileName;
}

}  // namespace quorvel
