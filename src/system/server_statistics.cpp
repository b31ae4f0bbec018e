/*
 * Publishes a server's running figures as 64-bit fields in a named shared memory block and lets a
 * monitor in another process read them. Create maps the block, shared when it wins the lock on the
 * name and private otherwise, and Close unmaps it and removes a name it owns. In between, the
 * recording methods update fields by atomic operations without the mutex, which only Create and
 * Close take. StatisticsBlockReader finds the block through the same name function and can clear
 * the heartbeat that the server sets.
 */
#include "system/server_statistics.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "string/ascii_compare.h"
#include "system/process_memory.h"

namespace quorvel {
namespace {

// A name's position is its field's index in the block, since GetIndex returns it for use in
// GetValue; the order must therefore match the constants in stats.
const char* const kFieldNames[ServerStatistics::kFieldCount] = {
    "Version",        "ProcessID",      "UpTime",          "ActiveQryThr",
    "AvgQryProcTime", "LstQryProcTime", "DataSrcCount",    "NumQryServed",
    "MinQryProcTime", "MaxQryProcTime", "AvgQryReadTime",  "AvgQryWriteTime",
    "NumAFRead",      "AvgAFReadTime",  "AvgAFSize",       "QryThrCount",
    "RequestQueueSizeMax", "ActiveDataSrc", "NumQryKilled", "TotlZospRdBytes",
    "TotlZospRdFiles", "TotlZospRdTime", "NumCachedDocs",  "NumCachedIncl",
    "NumCachedWsdl",  "ProcessSize",    "HeapSize",        "NumZospBadConn",
    "NumUsersShared", "NumVarsShared",  "NumUsersLocal",   "NumVarsLocal",
    "SizeCachedDocs", "SizeCachedIncl", "SizeCachedWsdl",  "NumQryErrors",
    "VariableStoreSize", "MaxActiveQryThr", "QryStartTime", "QryLapsedTime",
    "Heartbeat",      "ExitCode",       "WatcherPid",
};

bool ValidIndex(int index) { return index >= 0 && index < ServerStatistics::kFieldCount; }

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace

// Server and monitor must both build the name here to meet at the same block. Only the leading
// slash may stay in a shared memory name, so "a/b" becomes "/a_b"; null gives just "/".
std::string StatisticsBlockName(const char* configurationName) {
  std::string name = "/";
  name += configurationName ? configurationName : "";
  for (std::size_t i = 1; i < name.size(); ++i)
    if (name[i] == '/') name[i] = '_';
  return name;
}

ServerStatistics::ServerStatistics() : mutex_(Mutex::Private) {}

ServerStatistics::~ServerStatistics() {
  // Close takes the mutex, so it has to come before the mutex is destroyed.
  Close();
  mutex_.DestroyMutex();
}

bool ServerStatistics::Fail(std::string message) {
  lastError_ = std::move(message);
  return false;
}

bool ServerStatistics::Create(const char* name) {
  MutexLock lock(mutex_);
  // Close locks mutex_ again on this thread, so the mutex has to be one that its holder may take
  // twice.
  Close();
  lastError_.clear();
  if (!name || !*name) return Fail("Statistics block: no name given");
  const std::string shmName = StatisticsBlockName(name);
  // Readable by monitors of other users; only the server writes.
  const int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SystemError("Statistics block: cannot open shared memory " + shmName, errno));

  void* view = MAP_FAILED;
  // The kernel drops this lock when its holder ends, even by a crash, so a refused lock means a
  // live holder and not just a leftover name.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error != EWOULDBLOCK) return Fail(SystemError("Statistics block: cannot lock " + shmName, error));
    // Another running server publishes under this name: leave its figures
    // alone and count privately.
    view = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (view == MAP_FAILED) return Fail(SystemError("Statistics block: cannot map private memory", errno));
    // Create still returns true in this case; the message is a notice, and published_ stays false.
    lastError_ = "Statistics block: " + shmName +
                 " belongs to another running server; this process keeps its figures private";
  } else {
    // The name was free or left by a server that ended without closing it.
    // Sized, not emptied first: a monitor still mapping an old block would
    // fault on a page that vanished.
    if (fchmod(fd, 0644) != 0 || ftruncate(fd, static_cast<off_t>(kBlockSize)) != 0) {
      const int error = errno;
      // The lock is held here, so the name being removed belongs to this process.
      shm_unlink(shmName.c_str());
      close(fd);
      return Fail(SystemError("Statistics block: cannot size shared memory " + shmName, error));
    }
    view = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
      const int error = errno;
      shm_unlink(shmName.c_str());
      close(fd);
      return Fail(SystemError("Statistics block: cannot map shared memory " + shmName, error));
    }
    fd_ = fd;  // kept open: the lock marks the name as taken
    shmName_ = shmName;
    published_ = true;
  }
  // A block taken over still holds the figures of the server before, so it is cleared before
  // block_ makes it available to updates.
  std::memset(view, 0, kBlockSize);
  // All ones lies above any 32-bit time, so the first request is certain to lower it.
  leastProcessTime_.store(~std::uint64_t{0});
  block_.store(static_cast<std::uint64_t*>(view));
  Store(stats::Version, kVersion);
  Store(stats::ExitCode, kInitialExitCode);
  Store(stats::ProcessID, static_cast<std::uint64_t>(getpid()));
  created_ = std::time(nullptr);
  return true;
}

void ServerStatistics::Close() {
  MutexLock lock(mutex_);
  // The exchange makes a second Close harmless, as it finds null. Updates take no lock, so they
  // must have ended before the block is unmapped.
  if (std::uint64_t* block = block_.exchange(nullptr)) munmap(block, kBlockSize);
  // A private block has no descriptor and therefore no name to remove; the name belongs to the
  // other server.
  if (fd_ >= 0) {
    // Removed while still locked, so no newcomer takes over a dying name.
    shm_unlink(shmName_.c_str());
    close(fd_);
    fd_ = -1;
  }
  published_ = false;
  shmName_.clear();
}

// Each field is written with one 8-byte atomic operation, so that a
// monitor reading without a lock never sees half of one, and the workers
// update the figures of their requests without a lock.
std::uint64_t ServerStatistics::Load(int index) const {
  return __atomic_load_n(&block_.load(std::memory_order_relaxed)[index], __ATOMIC_RELAXED);
}

void ServerStatistics::Store(int index, std::uint64_t value) {
  __atomic_store_n(&block_.load(std::memory_order_relaxed)[index], value, __ATOMIC_RELAXED);
}

void ServerStatistics::Add(int index, std::uint64_t value) {
  __atomic_fetch_add(&block_.load(std::memory_order_relaxed)[index], value, __ATOMIC_RELAXED);
}

// Returns the value before the increment, which gives each caller a number of its own even when
// several threads count at once.
std::uint64_t ServerStatistics::Count(int index) {
  return __atomic_fetch_add(&block_.load(std::memory_order_relaxed)[index], 1, __ATOMIC_RELAXED);
}

void ServerStatistics::Average(int index, std::uint32_t count, std::uint32_t x) {
  std::uint64_t* field = &block_.load(std::memory_order_relaxed)[index];
  std::uint64_t average = __atomic_load_n(field, __ATOMIC_RELAXED);
  // A failed exchange loads the current field into average, so the next turn computes the mean
  // from the newer value and no thread's contribution is lost.
  while (!__atomic_compare_exchange_n(field, &average,
                                      RunningAverage(count, static_cast<std::uint32_t>(average), x), true,
                                      __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

void ServerStatistics::RaiseTo(int index, std::uint64_t x) {
  std::uint64_t* field = &block_.load(std::memory_order_relaxed)[index];
  std::uint64_t bound = __atomic_load_n(field, __ATOMIC_RELAXED);
  // Ends when the field already holds x or more, or when the exchange succeeds; a failed exchange
  // refreshes bound, so a higher value from another thread is not overwritten.
  while (x > bound && !__atomic_compare_exchange_n(field, &bound, x, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

// leastProcessTime_ backs a single field, so this method serves only the minimum process time.
// With times 40 and then 25, the field goes from 0 to 40 to 25.
void ServerStatistics::LowerTo(int index, std::uint64_t x) {
  std::uint64_t least = leastProcessTime_.load();
  while (x < least && !leastProcessTime_.compare_exchange_weak(least, x)) {
  }
  // The field's 0 means "none yet" before the first value, so it cannot
  // be lowered in place: it follows the least value seen until it holds it.
  std::uint64_t* field = &block_.load(std::memory_order_relaxed)[index];
  std::uint64_t shown = __atomic_load_n(field, __ATOMIC_RELAXED);
  for (;;) {
    // Read again on each turn, so that a thread that was held up writes the current minimum and
    // not the larger one it brought.
    least = leastProcessTime_.load();
    if (shown == least ||
        __atomic_compare_exchange_n(field, &shown, least, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
      return;
  }
}

void ServerStatistics::Increment(int index) {
  if (HasBlock() && ValidIndex(index)) Add(index, 1);
}

void ServerStatistics::Decrement(int index) {
  // Adding all ones subtracts 1 modulo 2^64: 5 becomes 4, and 0 would wrap to the largest value.
  if (HasBlock() && ValidIndex(index)) Add(index, ~std::uint64_t{0});
}

void ServerStatistics::SetValue(int index, std::uint32_t value) {
  if (HasBlock() && ValidIndex(index)) Store(index, value);
}

std::uint32_t ServerStatistics::GetValue(int index) {
  if (!HasBlock() || !ValidIndex(index)) return kNoValue;
  // Only the low 32 bits are returned, so a total of 2^32 + 5 reads as 5 here;
  // StatisticsBlockReader::Read gives all 64.
  return static_cast<std::uint32_t>(Load(index));
}

int ServerStatistics::GetIndex(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kFieldCount; ++i)
    if (_stricmp(name, kFieldNames[i]) == 0) return i;
  return -1;
}

const char* ServerStatistics::GetFieldName(int index) {
  return ValidIndex(index) ? kFieldNames[index] : nullptr;
}

// An unknown name gives the index -1, which GetValue answers with kNoValue.
std::uint32_t ServerStatistics::GetValueByName(const char* name) { return GetValue(GetIndex(name)); }

std::uint32_t ServerStatistics::GetUpTimeMinutes(std::time_t now) const {
  // Also covers a system clock set back to before the start, which would otherwise give a huge
  // unsigned result.
  if (now <= created_) return 0;
  return static_cast<std::uint32_t>((now - created_) / 60);
}

// count is the number of values already in the average. With count 3, average 10 and x 18, the
// difference 8 over 4 gives a step of 2 and a new average of 12.
std::uint32_t ServerStatistics::RunningAverage(std::uint32_t count, std::uint32_t average,
                                               std::uint32_t x) {
  // Differences wrap like the 32-bit original; the quotient is taken in 64
  // bits so that no count makes it overflow.
  const auto difference = static_cast<std::int32_t>(x - average);
  const auto divisor = static_cast<std::int32_t>(count + 1);
  // After 2^32 - 1 values the divisor wraps to 0: keep the average.
  if (divisor == 0) return average;
  const std::int64_t step = static_cast<std::int64_t>(difference) / divisor;
  // A negative step works through unsigned wrap: count 2, average 10 and x 4 give -6 / 3 = -2, and
  // the sum is 8.
  return static_cast<std::uint32_t>(step) + average;
}

void ServerStatistics::RequestStarted() {
  if (!HasBlock()) return;
  // The peak uses the number this request got from the counter; a second read could miss a peak
  // that another thread has already lowered.
  const std::uint64_t active = Count(stats::ActiveQryThr) + 1;
  RaiseTo(stats::MaxActiveQryThr, active);
}

void ServerStatistics::RecordRequest(std::uint32_t readTime, std::uint32_t processTime,
                                     std::uint32_t writeTime, bool killed) {
  if (!HasBlock()) return;
  // Each request takes its own place in the count; the averages take its
  // value at that place.
  const auto n = static_cast<std::uint32_t>(Count(stats::NumQryServed));
  if (killed) Add(stats::NumQryKilled, 1);
  Average(stats::AvgQryReadTime, n, readTime);
  Average(stats::AvgQryProcTime, n, processTime);
  Average(stats::AvgQryWriteTime, n, writeTime);
  Store(stats::LstQryProcTime, processTime);
  LowerTo(stats::MinQryProcTime, processTime);
  RaiseTo(stats::MaxQryProcTime, processTime);
}

void ServerStatistics::RecordAppFileRead(std::uint32_t size, std::uint32_t readTime) {
  if (!HasBlock()) return;
  const auto n = static_cast<std::uint32_t>(Count(stats::NumAFRead));
  Average(stats::AvgAFSize, n, size);
  Average(stats::AvgAFReadTime, n, readTime);
}

void ServerStatistics::SetQueueSizeMax(std::uint32_t value) { SetValue(stats::RequestQueueSizeMax, value); }

void ServerStatistics::RecordNetworkFile(std::uint32_t bytes, std::uint32_t milliseconds) {
  if (!HasBlock()) return;
  Add(stats::TotlZospRdFiles, 1);
  Add(stats::TotlZospRdBytes, bytes);
  Add(stats::TotlZospRdTime, milliseconds);
}

void ServerStatistics::UpdateMemory() {
  // Read outside the lock: it opens a file of the kernel.
  const std::uint64_t privateBytes = GetProcessPrivateBytes();
  const std::uint64_t workingSet = GetProcessWorkingSet();
  if (!HasBlock()) return;
  Store(stats::ProcessSize, privateBytes);
  Store(stats::HeapSize, workingSet);
}

void ServerStatistics::Heartbeat() {
  // The server only ever sets 1 and ResetHeartbeat sets 0, so a monitor that still finds 0 some
  // time after its reset knows that no beat came in between.
  if (HasBlock()) Store(stats::Heartbeat, 1);
}

StatisticsBlockReader::~StatisticsBlockReader() { Close(); }

bool StatisticsBlockReader::Open(const char* configurationName) {
  Close();
  lastError_.clear();
  const std::string shmName = StatisticsBlockName(configurationName);
  writable_ = true;
  // Write access is tried first because ResetHeartbeat needs it. Create gives the block mode 0644,
  // so a monitor of another ordinary user falls back to reading only.
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0 && errno == EACCES) {
    writable_ = false;
    fd = shm_open(shmName.c_str(), O_RDONLY | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    lastError_ = SystemError("Statistics block: cannot open " + shmName, errno);
    return false;
  }
  struct stat info {};
  // Touching a mapped page beyond the end of the object raises a bus error, so a short one is
  // refused, including a block whose server has created but not yet sized it.
  if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(ServerStatistics::kBlockSize)) {
    lastError_ = "Statistics block: " + shmName + " is not a statistics block";
    close(fd);
    return false;
  }
  void* view = mmap(nullptr, ServerStatistics::kBlockSize, writable_ ? PROT_READ | PROT_WRITE : PROT_READ,
                    MAP_SHARED, fd, 0);
  // Saved before close, which may overwrite the error of mmap.
  const int error = errno;
  close(fd);  // the mapping stays valid
  if (view == MAP_FAILED) {
    lastError_ = SystemError("Statistics block: cannot map " + shmName, error);
    return false;
  }
  block_ = static_cast<std::uint64_t*>(view);
  return true;
}

void StatisticsBlockReader::Close() {
  if (block_) munmap(block_, ServerStatistics::kBlockSize);
  block_ = nullptr;
  writable_ = false;
}

std::uint64_t StatisticsBlockReader::Read(int index) const {
  // A closed reader or an index out of range gives 0, which looks the same as a field that holds
  // 0.
  if (!block_ || !ValidIndex(index)) return 0;
  return __atomic_load_n(&block_[index], __ATOMIC_RELAXED);
}

bool StatisticsBlockReader::ResetHeartbeat() {
  // A store through a read-only mapping would crash the monitor, hence the test of writable_.
  if (!block_ || !writable_) return false;
  __atomic_store_n(&block_[stats::Heartbeat], 0, __ATOMIC_RELAXED);
  return true;
}

}  // namespace quorvel
