#pragma once
// The application log: one text file in the log directory to which
// requests, tags and data sources append tab-separated lines while the
// logging level is above 0. A new file starts every day, and logging turns
// itself off when the log directory's disk is nearly full.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include "string/zo_data.h"
#include "string/zo_text.h"
#include "system/application_log.h"
#include "system/mutex.h"
#include "system/service.h"

namespace quorvel {

class ServerStatistics;
class ServiceRequest;

class LogService : public Service, public ApplicationLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // The bytes available to the caller on the volume of a directory; false
  // when they cannot be had.
  using FreeSpaceProbe = std::function<bool(const char* directory, std::uint64_t& freeBytes)>;

  // At or below this many free bytes logging switches itself off.
  static constexpr std::uint64_t kLowDiskSpace = 5242880;
  // The disk check runs on the first write and then every 9999th.
  static constexpr std::uint32_t kDiskCheckInterval = 10000;

  LogService();
  ~LogService() override;

  // Opens the file when the level is above 0, then makes the guard.
  bool Initialize() override;
  bool Deinitialize() override;

  // True when a file is open afterwards.
  bool Open();
  void Close();
  // Closes the file, gives it the date of today (or yesterday) in its name
  // and opens a fresh one; true when a file is open afterwards.
  bool Rotate(bool yesterday);
  // Appends one entry; with prefix the message becomes a full log line.
  void Write(const ZoData& message, bool prefix, const ZoText* alternative,
             ServiceRequest* request, bool force);
  // An entry that no request writes.
  void Write(const ZoData& message, bool prefix, const ZoText* alternative, bool force) override {
    Write(message, prefix, alternative, nullptr, force);
  }
  // Appends one line of nine tab-separated columns to out: date, time,
  // client address, user reference (as a digest) or the alternative text,
  // thread id, active requests, elapsed milliseconds, an empty column and
  // the message.
  void FormatLogLine(ZoData& out, const ZoData& message, const ZoText* alternative,
                     ServiceRequest* request, bool useUserReference);
  // Appends one HTML table row of the request's debug output to out.
  void FormatDebugRow(ZoData& out, const char* message, ServiceRequest* request);

  int GetLoggingLevel() override;
  void SetLoggingLevel(int level);
  void SetHeader(const char* header);
  void SetFileName(const ZoText& name);
  void SetStatistics(ServerStatistics* statistics);
  // Uses the directory, creating it (one level) when missing; the process's
  // current directory is never changed.
  bool SetLogDirectory(const ZoText& directory);
  ZoText GetLogDirectory();
  // The file's full path (directory and file name).
  ZoText GetLogPath();

  bool GetLogArguments() const { return logArguments_.load(); }
  void SetLogArguments(bool on) { logArguments_.store(on); }

  // A short, non-reversible stand-in for a user reference in log lines; the
  // same reference gives the same text while the process runs.
  ZoText DigestUserReference(const ZoText& reference) const override;

  // Test seams: the wall clock and the free-space query.
  void SetClock(Clock clock);
  void SetFreeSpaceProbe(FreeSpaceProbe probe);
  // statvfs of the directory (the current directory when empty).
  static bool QueryFreeSpace(const char* directory, std::uint64_t& freeBytes);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const;
  };

  bool OpenLocked();
  void CloseLocked();
  bool RotateLocked(bool yesterday);
  bool WriteBytes(const char* bytes, size_t length);
  bool DayChanged();
  std::tm LocalTime(std::time_t seconds) const;

  Mutex lock_{Mutex::Private};
  ZoText header_;
  ZoText directory_;
  ZoText fileName_;
  std::int64_t openedAt_ = 0;
  std::unique_ptr<std::FILE, FileCloser> file_;
  // Read without the lock: every request asks for it several times.
  std::atomic<std::int32_t> level_{0};
  ServerStatistics* statistics_ = nullptr;
  std::uint32_t writeCount_ = 0;
  std::atomic<bool> logArguments_{false};

  bool writeFailed_ = false;
  unsigned char digestKey_[32] = {};
  Clock clock_;
  FreeSpaceProbe freeSpace_;
};

}  // namespace quorvel
