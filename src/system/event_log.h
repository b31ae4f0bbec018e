#pragma once
// The server event log: one process-wide log for the server's own events.
// Every call appends one line to the log stream (the file events.log, or the
// standard output) and mirrors the event to the system log.
#include <cstdarg>
#include <ctime>
#include <string>

#if defined(__GNUC__)
#define QUORVEL_EVENT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUORVEL_EVENT_PRINTF(fmt, args)
#endif

namespace quorvel {

// Severity.
enum TSysEventType : int {
  EVENT_INFO = 0,
  EVENT_WARNING = 1,
  EVENT_ERROR = 2,
  EVENT_FATAL = 3,
};

// Category.
enum TSysEventCategory : int {
  CATEGORY_START = 0,
  CATEGORY_RUNTIME = 1,
  CATEGORY_VERSION = 2,
  CATEGORY_EXCEPTION = 4,
  CATEGORY_INSTALL = 5,
  CATEGORY_CONFIG = 6,
  CATEGORY_DEBUG = 7,
  CATEGORY_RESOURCE = 8,
  CATEGORY_STOP = 9,
};

// The words written into a line; "UNKNOWN" outside the tables.
const char* GetSystemEventCategoryText(int category);
const char* GetSystemEventTypeText(int type);

// Opens the log stream: the file at path in append mode (created when
// missing), or the standard output for a null or empty path. With a source
// name, the system log is opened under that name too. False when a stream
// is already open or the file cannot be opened.
bool OpenSystemEventLog(const char* path, const char* sourceName);

// Appends one line (see FormatSystemEventHead; the message is printf-style,
// at most 10240 characters) and mirrors the event to the system log. True
// when the line was written or no stream is open; false when the write
// failed. Any thread may call it at any time; lines never interleave.
bool ReportSystemEvent(TSysEventType type, TSysEventCategory category, const char* format, ...)
    QUORVEL_EVENT_PRINTF(3, 4);
bool VReportSystemEvent(TSysEventType type, TSysEventCategory category, const char* format,
                        va_list args) QUORVEL_EVENT_PRINTF(3, 0);

// Closes the log stream (never the standard output) and the system log.
// False when no stream is open or the file could not be closed cleanly.
bool CloseSystemEventLog();

bool IsSystemEventLogOpen();
// The path the log was opened with; empty for the standard output.
std::string GetSystemEventLogPath();

// The head of a log line: "[%5u] %04u-%02u-%02u %02u:%02u:%02u %-10.10s %-8.8s "
// with the process id, the local date and time (all fields 0 when localTime
// is null: the year shows as 1900, the month as 1), the category and the
// severity word.
std::string FormatSystemEventHead(unsigned processId, const std::tm* localTime, int category,
                                  int type);

// The message of a printf-style format, cut at 10240 characters; empty for a
// null format.
std::string FormatSystemEventMessage(const char* format, va_list args) QUORVEL_EVENT_PRINTF(1, 0);

}  // namespace quorvel
