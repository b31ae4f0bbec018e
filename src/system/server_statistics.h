#pragma once
// The statistics block: the server's run-time figures in named shared memory
// that a monitor program reads while the server runs. 43 fields of 8 bytes,
// unsigned, little-endian, field i at byte 8 * i.
//
// The block is the POSIX shared-memory object StatisticsBlockName(name)
// (visible as /dev/shm/<configuration name>). The creating server holds an
// exclusive lock on it for its life; a second process started with the same
// name finds the lock taken and keeps a private block instead of overwriting
// the running server's figures.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "system/mutex.h"

namespace quorvel {

// The fields, by index.
namespace stats {
enum Field : int {
  Version = 0,
  ProcessID = 1,
  UpTime = 2,
  ActiveQryThr = 3,
  AvgQryProcTime = 4,
  LstQryProcTime = 5,
  DataSrcCount = 6,
  NumQryServed = 7,
  MinQryProcTime = 8,
  MaxQryProcTime = 9,
  AvgQryReadTime = 10,
  AvgQryWriteTime = 11,
  NumAFRead = 12,
  AvgAFReadTime = 13,
  AvgAFSize = 14,
  QryThrCount = 15,
  RequestQueueSizeMax = 16,
  ActiveDataSrc = 17,
  NumQryKilled = 18,
  TotlZospRdBytes = 19,
  TotlZospRdFiles = 20,
  TotlZospRdTime = 21,
  NumCachedDocs = 22,
  NumCachedIncl = 23,
  NumCachedWsdl = 24,
  ProcessSize = 25,
  HeapSize = 26,
  NumZospBadConn = 27,
  NumUsersShared = 28,
  NumVarsShared = 29,
  NumUsersLocal = 30,
  NumVarsLocal = 31,
  SizeCachedDocs = 32,
  SizeCachedIncl = 33,
  SizeCachedWsdl = 34,
  NumQryErrors = 35,
  VariableStoreSize = 36,
  MaxActiveQryThr = 37,
  QryStartTime = 38,
  QryLapsedTime = 39,
  Heartbeat = 40,
  ExitCode = 41,
  WatcherPid = 42,
};
}  // namespace stats

class ServerStatistics {
 public:
  static constexpr int kFieldCount = 43;
  static constexpr std::size_t kBlockSize = kFieldCount * 8;
  static constexpr std::uint32_t kVersion = 70;
  static constexpr std::uint32_t kInitialExitCode = 2;
  // What GetValue gives without a block or for a bad index.
  static constexpr std::uint32_t kNoValue = 0xFFFFFFFFu;

  ServerStatistics();
  ~ServerStatistics();  // closes the block
  ServerStatistics(const ServerStatistics&) = delete;
  ServerStatistics& operator=(const ServerStatistics&) = delete;

  // Creates the block under the name, zeroed, with Version, ProcessID and
  // ExitCode written, and records the creation time. False (no block, the
  // reason in GetLastError) when the shared object cannot be made or
  // mapped. When another live process owns the name, the block is private
  // to this process (true, IsPublished false, the reason in GetLastError).
  bool Create(const char* name);
  // Unmaps the block and removes the name this process published.
  void Close();
  bool HasBlock() const { return block_.load(std::memory_order_relaxed) != nullptr; }
  // True when the block is the shared object a monitor can open.
  bool IsPublished() const { return published_; }
  const std::string& GetLastError() const { return lastError_; }

  void Increment(int index);
  void Decrement(int index);
  void SetValue(int index, std::uint32_t value);
  // The low 32 bits of the field; kNoValue without a block or for an index
  // outside 0 to 42.
  std::uint32_t GetValue(int index);
  // The index of a field name (any case); -1 for null or an unknown name.
  static int GetIndex(const char* name);
  // The field's name; null outside 0 to 42.
  static const char* GetFieldName(int index);
  std::uint32_t GetValueByName(const char* name);
  // Whole minutes from the creation to now; 0 when now is not later.
  std::uint32_t GetUpTimeMinutes(std::time_t now) const;

  // One more request in progress; MaxActiveQryThr follows ActiveQryThr up.
  void RequestStarted();
  void RecordRequest(std::uint32_t readTime, std::uint32_t processTime, std::uint32_t writeTime,
                     bool killed);
  void RecordAppFileRead(std::uint32_t size, std::uint32_t readTime);
  void SetQueueSizeMax(std::uint32_t value);
  void RecordNetworkFile(std::uint32_t bytes, std::uint32_t milliseconds);
  // Private bytes and working set of the process into ProcessSize and HeapSize.
  void UpdateMemory();
  // Heartbeat = 1; a monitor resets it to see the next tick.
  void Heartbeat();

  // The running average of the count-th value x after the average a, in
  // signed 32-bit arithmetic truncated toward zero.
  static std::uint32_t RunningAverage(std::uint32_t count, std::uint32_t average, std::uint32_t x);

 private:
  // The figures are updated without a lock (only Create and Close take
  // it): the block lives from Create to Close, which the server calls
  // before and after its workers run.
  std::uint64_t Load(int index) const;
  void Store(int index, std::uint64_t value);
  void Add(int index, std::uint64_t value);
  // Adds one; the value before.
  std::uint64_t Count(int index);
  // The running average with the count-th value x.
  void Average(int index, std::uint32_t count, std::uint32_t x);
  // The field becomes x when x is above it.
  void RaiseTo(int index, std::uint64_t x);
  // The field becomes the least processing time recorded.
  void LowerTo(int index, std::uint64_t x);
  bool Fail(std::string message);

  std::atomic<std::uint64_t*> block_{nullptr};
  // The least processing time recorded since Create.
  std::atomic<std::uint64_t> leastProcessTime_{~std::uint64_t{0}};
  std::time_t created_ = 0;
  Mutex mutex_;
  int fd_ = -1;
  bool published_ = false;
  std::string shmName_;
  std::string lastError_;
};

// The POSIX shared-memory name of the block of a configuration name: "/"
// and the name, each "/" in it turned into "_".
std::string StatisticsBlockName(const char* configurationName);

// A monitor's read-only view of a running server's block.
class StatisticsBlockReader {
 public:
  StatisticsBlockReader() = default;
  ~StatisticsBlockReader();
  StatisticsBlockReader(const StatisticsBlockReader&) = delete;
  StatisticsBlockReader& operator=(const StatisticsBlockReader&) = delete;

  // False (reason in GetLastError) when no such block can be opened.
  bool Open(const char* configurationName);  // writable when the user may
  void Close();
  bool IsOpen() const { return block_ != nullptr; }
  // The whole 64-bit field; 0 when closed or outside 0 to 42.
  std::uint64_t Read(int index) const;
  // Sets the heartbeat to 0 to see the next tick; needs write access to
  // the block (the server's user); false otherwise.
  bool ResetHeartbeat();
  const std::string& GetLastError() const { return lastError_; }

 private:
  std::uint64_t* block_ = nullptr;
  bool writable_ = false;
  std::string lastError_;
};

}  // namespace quorvel
