/*
 * Appends log entries to one shared file and formats lines and HTML debug rows into buffers of the
 * caller. An entry passes the level check, opens the file if needed, goes through the periodic
 * disk check, is formatted, written and flushed, and after that the calendar day is compared,
 * which may rotate the file. File, names, clock and counters are shared under lock_; OpenLocked,
 * CloseLocked, RotateLocked, WriteBytes and DayChanged expect the caller to hold it. User
 * references reach a line as keyed digests, computed with per-thread state and no lock.
 */
#include "server/logging_service.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <string>
#include <vector>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "codec/encode_decode.h"
#include "request/service_request.h"
#include "system/event_log.h"
#include "system/file_path.h"
#include "system/server_statistics.h"
#include "system/tick_clock.h"

namespace quorvel {

namespace {

constexpr const char* kDiskWarning = "Warning: Available disk space is getting low. Logging is off.\n";
constexpr const char* kDebugCell = "<td style=\"vertical-align:text-top;font-weight:bold;white-space:nowrap;\">";
constexpr size_t kDigestCharacters = 12;

// Appends bytes to a buffer that may be a text (which keeps its terminator)
// or plain data.
void AppendBytes(ZoData& out, const char* bytes, size_t length) {
  if (length == 0) return;
  if (auto* text = dynamic_cast<ZoText*>(&out)) {
    text->Append(bytes, length);
  } else {
    // Replacing zero bytes at the end of the data amounts to an append.
    out.Replace(out.GetDataSize(), 0, bytes, length);
  }
}

// Renames without ever replacing an existing file: a plain rename would
// silently overwrite an earlier rotated log of the same name.
bool RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // EINVAL and ENOSYS mean that the flag or the call is not supported, so the fallback is tried.
  // Another error, such as EEXIST for a taken name, is final, and its errno is left for the caller
  // to report.
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without the no-replace flag: link, then unlink.
  if (link(from, to) != 0) return false;
  if (unlink(from) != 0) {
    // The file had two names at this point; dropping the new one leaves it under its old name, as
    // if nothing had been tried.
    unlink(to);
    return false;
  }
  return true;
}

}  // namespace

void LogService::FileCloser::operator()(std::FILE* file) const {
  if (file) std::fclose(file);
}

// digestKey_ is set here and afterwards just read, which is why DigestUserReference can use it
// without lock_.
LogService::LogService() {
  // A key of this process for the user-reference digests, so that a
  // digest cannot be looked up from guessed references.
  if (RAND_bytes(digestKey_, sizeof digestKey_) != 1) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START,
                      "Logging Service: No random key for user-reference digests; using the process clock");
    const auto seed = std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid();
    std::memcpy(digestKey_, &seed, sizeof seed);
  }
}

LogService::~LogService() = default;

bool LogService::Initialize() {
  bool on;
  {
    MutexLock hold(lock_);
    on = level_ > 0;
  }
  // Open takes lock_ itself, so the level is read in a scope of its own first. A failed open does
  // not stop the service from starting: Write tries again with the next entry.
  if (on) Open();
  return Service::Initialize();
}

bool LogService::Deinitialize() {
  // This does not bar later entries: a Write that passes the level check opens the file again.
  Close();
  return Service::Deinitialize();
}

void LogService::SetClock(Clock clock) {
  MutexLock hold(lock_);
  clock_ = std::move(clock);
}

void LogService::SetFreeSpaceProbe(FreeSpaceProbe probe) {
  MutexLock hold(lock_);
  freeSpace_ = std::move(probe);
}

bool LogService::QueryFreeSpace(const char* directory, std::uint64_t& freeBytes) {
  struct statvfs info;
  if (statvfs(directory && *directory ? directory : ".", &info) != 0) return false;
  // f_bavail counts blocks of f_frsize bytes, and the cast makes the product 64 bits wide. For
  // example, 1280 blocks of 4096 bytes are 5242880, exactly kLowDiskSpace, which already switches
  // logging off.
  freeBytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  return true;
}

std::tm LogService::LocalTime(std::time_t seconds) const {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

bool LogService::Open() {
  MutexLock hold(lock_);
  return OpenLocked();
}

// Needs lock_ held. An open file is kept as it is, and without a file name there is nothing to
// open.
bool LogService::OpenLocked() {
  if (file_) return true;
  if (fileName_.GetSize() == 0) return false;
  ZoText path = directory_;
  system::AppendPath(path, fileName_.GetTextEx());
  // Append mode keeps what an existing file holds, which matters after a restart or a failed
  // rename; "e" closes the descriptor on exec, so child programs do not inherit it.
  std::FILE* file = std::fopen(path.GetTextEx(), "ae");
  if (!file) return false;
  file_.reset(file);
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // DayChanged compares against this time, so it has to be renewed with each newly opened file.
  openedAt_ = seconds;
  if (header_.GetSize() > 0) {
    const std::tm local = LocalTime(seconds);
    char stamp[64];
    const size_t n = std::strftime(stamp, sizeof stamp, "%m/%d/%Y\t%H:%M:%S\t", &local);
    ZoText line(stamp, n);
    line += header_;
    line += '\n';
    WriteBytes(line.GetTextEx(), line.GetSize());
  }
  return true;
}

void LogService::Close() {
  MutexLock hold(lock_);
  CloseLocked();
}

void LogService::CloseLocked() { file_.reset(); }

bool LogService::WriteBytes(const char* bytes, size_t length) {
  // file_ must be open. The flush hands each entry to the system at once instead of leaving it in
  // the stdio buffer.
  const bool ok = std::fwrite(bytes, 1, length, file_.get()) == length && std::fflush(file_.get()) == 0;
  if (!ok && !writeFailed_) {
    // Said once per run of failures, or a full disk would flood the event log.
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Logging Service: Cannot write to %s%s%s: %s",
                      directory_.GetTextEx(), directory_.GetSize() ? "/" : "", fileName_.GetTextEx(),
                      std::strerror(errno));
  }
  // A success clears the flag, so the next failure is reported again.
  writeFailed_ = !ok;
  return ok;
}

bool LogService::Rotate(bool yesterday) {
  MutexLock hold(lock_);
  return RotateLocked(yesterday);
}

bool LogService::RotateLocked(bool yesterday) {
  // With no file open there is nothing to rotate, and a later Write opens one when it needs it.
  if (!file_) return true;
  // The file is closed before the rename; a stream left open would go on writing into the renamed
  // file.
  CloseLocked();
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The daily rotation runs after midnight, but the entries belong to the day before: at 00:00:05
  // on 7 November the name gets 06-11.
  if (yesterday) seconds -= 86400;
  const std::tm local = LocalTime(seconds);
  char date[32];
  std::strftime(date, sizeof date, "%d-%m-%Y", &local);

  ZoText path = directory_;
  system::AppendPath(path, fileName_.GetTextEx());
  // The extension is looked for in the file name only, never in a
  // directory name.
  const char* text = path.GetTextEx();
  const char* slash = std::strrchr(text, '/');
  const char* dot = std::strrchr(slash ? slash + 1 : text, '.');
  // "/logs.d/app.txt" splits into "/logs.d/app" and ".txt" and becomes
  // "/logs.d/app_06-11-1994.txt"; "/logs.d/app" has no extension and takes the date at its end.
  const size_t baseLength = dot ? static_cast<size_t>(dot - text) : path.GetSize();
  const ZoText base(text, baseLength);
  const ZoText extension(dot ? dot : "");

  ZoText target;
  target.Format("%s_%s%s", base.GetTextEx(), date, extension.GetTextEx());
  bool renamed = RenameNoReplace(path.GetTextEx(), target.GetTextEx());
  // Further rotations with the same date get _1 to _10. Once those are taken too, the rename
  // counts as failed.
  for (int n = 1; !renamed && n <= 10; ++n) {
    target.Format("%s_%s_%d%s", base.GetTextEx(), date, n, extension.GetTextEx());
    renamed = RenameNoReplace(path.GetTextEx(), target.GetTextEx());
  }
  // ENOENT is normal here: after a change of directory, the new one may hold no file of this name
  // yet.
  if (!renamed && errno != ENOENT) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "Logging Service: Cannot rename %s for the new day (%s); logging goes on in it",
                      path.GetTextEx(), std::strerror(errno));
  }
  // After a failed rename this opens the old file again and appends to it, so its entries are
  // kept.
  return OpenLocked();
}

bool LogService::DayChanged() {
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  const std::tm today = LocalTime(std::chrono::system_clock::to_time_t(now));
  const std::tm opened = LocalTime(static_cast<std::time_t>(openedAt_));
  // The day of the year alone would match again a year later, so the year is compared as well.
  return today.tm_yday != opened.tm_yday || today.tm_year != opened.tm_year;
}

void LogService::Write(const ZoData& message, bool prefix, const ZoText* alternative,
                       ServiceRequest* request, bool force) {
  const size_t length = message.GetUsableDataSize();
  if (length == 0 || (level_.load(std::memory_order_relaxed) == 0 && !force)) return;
  MutexLock hold(lock_);
  // The level is tested again because another thread may have set it to 0 while this one waited
  // for lock_. The first test spares the lock when logging is off.
  if (level_.load(std::memory_order_relaxed) == 0 && !force) return;
  if (file_ || OpenLocked()) {
    ZoText line;
    // The first entry checks and leaves the count at 2; entry 9999 leaves it at 10000, so entry
    // 10000 checks again.
    if (writeCount_ == 0 || writeCount_ >= kDiskCheckInterval) {
      writeCount_ = 1;
      std::uint64_t freeBytes = 0;
      const char* directory = directory_.GetTextEx();
      const bool known = freeSpace_ ? freeSpace_(directory, freeBytes) : QueryFreeSpace(directory, freeBytes);
      // Free space that cannot be determined counts as too little. Entries written with force
      // still get through after the level drops to 0.
      if (!known || freeBytes <= kLowDiskSpace) {
        ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Not enough disk space for logging");
        line = kDiskWarning;
        level_ = 0;
      }
    }
    // FormatLogLine takes lock_ again on this thread, so lock_ has to allow that. It appends to
    // line, which keeps a disk warning in front of the entry.
    if (prefix) FormatLogLine(line, message, alternative, request, true);
    if (line.GetSize() > 0) {
      WriteBytes(line.GetTextEx(), line.GetSize());
    } else {
      WriteBytes(message.GetData(), length);
    }
    ++writeCount_;
  }
  // The day is checked after the write, so the entry that first notices the new day still lands in
  // the old file.
  if (file_ && openedAt_ != 0 && DayChanged()) RotateLocked(true);
}

namespace {

// HMAC-SHA-256 under one key, keyed once per thread: the one-shot HMAC call
// looks the algorithms up and derives the key's pads anew every time.
class ThreadMac {
 public:
  ~ThreadMac() {
    // Both calls accept null, so an object that was never keyed needs no test.
    EVP_MAC_CTX_free(context_);
    EVP_MAC_free(mac_);
  }
  // False when the library refuses; digest then holds nothing.
  bool Digest(const unsigned char* key, size_t keyLength, const unsigned char* data, size_t length,
              unsigned char* digest, size_t& digestLength) {
    digestLength = 0;
    // After a failed Key there is no context and key_ is empty, so the next call sets the key up
    // again.
    const bool sameKey = context_ != nullptr && key_.size() == keyLength &&
                         std::memcmp(key_.data(), key, keyLength) == 0;
    if (!sameKey && !Key(key, keyLength)) return false;
    // A null key starts over with the key already set.
    if (sameKey && EVP_MAC_init(context_, nullptr, 0, nullptr) != 1) return false;
    // digest must have room for EVP_MAX_MD_SIZE bytes, since that is the size the library is told.
    return EVP_MAC_update(context_, data, length) == 1 &&
           EVP_MAC_final(context_, digest, &digestLength, EVP_MAX_MD_SIZE) == 1;
  }

 private:
  bool Key(const unsigned char* key, size_t keyLength) {
    // Cleared first and filled again only on success, so that key_ never names a key the context
    // does not hold.
    key_.clear();
    if (mac_ == nullptr) mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac_ == nullptr) return false;
    EVP_MAC_CTX_free(context_);
    context_ = EVP_MAC_CTX_new(mac_);
    // A writable array because the parameter constructor takes a non-const pointer; the length 0
    // passed with it makes the library measure the string.
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digestName, 0),
                                 OSSL_PARAM_construct_end()};
    if (context_ == nullptr || EVP_MAC_init(context_, key, keyLength, params) != 1) {
      EVP_MAC_CTX_free(context_);
      context_ = nullptr;
      return false;
    }
    key_.assign(key, key + keyLength);
    return true;
  }

  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* context_ = nullptr;
  std::vector<unsigned char> key_;
};

}  // namespace

ZoText LogService::DigestUserReference(const ZoText& reference) const {
  if (reference.GetSize() == 0) return ZoText();
  // A request writes several lines for one user: its digest is made once.
  thread_local struct {
    // The cache belongs to the thread, not to the object, so it keeps the key too: another
    // LogService with a different key must not get this digest.
    unsigned char key[sizeof digestKey_] = {};
    std::string reference;
    ZoText digest;
    ThreadMac mac;
  } last;
  // The stored copy ends at the first zero byte. A reference that contains one therefore differs
  // in size and is computed anew rather than matched by its beginning.
  if (last.reference.size() == reference.GetSize() && last.reference == reference.GetTextEx() &&
      std::memcmp(last.key, digestKey_, sizeof digestKey_) == 0) {
    return last.digest;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t digestLength = 0;
  if (!last.mac.Digest(digestKey_, sizeof digestKey_, reinterpret_cast<const unsigned char*>(reference.GetTextEx()),
                       reference.GetSize(), digest, digestLength)) {
    // The failure text is not cached, so the next line tries again.
    return ZoText("-");
  }
  static const char kHex[] = "0123456789abcdef";
  ZoText out;
  // Each byte gives two characters, so the 12 characters come from the first 6 bytes; a byte 0x3f
  // becomes "3f".
  for (size_t i = 0; i < kDigestCharacters / 2 && i < digestLength; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  std::memcpy(last.key, digestKey_, sizeof digestKey_);
  last.reference = reference.GetTextEx();
  last.digest = out;
  return out;
}

void LogService::FormatLogLine(ZoData& out, const ZoData& message, const ZoText* alternative,
                               ServiceRequest* request, bool useUserReference) {
  // The reference may need the user-key templates evaluated, which can
  // write log lines of their own: it is had before the log is locked.
  ZoText reference;
  if (request && useUserReference) request->GetUserReference(reference);
  MutexLock hold(lock_);
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  const std::tm local = LocalTime(std::chrono::system_clock::to_time_t(now));
  // Printed without leading zeros: 7 milliseconds past 08:49:37 appear as "08:49:37.7".
  const long milliseconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  ZoText line;
  line.Format("%02d/%02d/%d\t%02d:%02d:%02d.%ld\t", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
              local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
  if (request) {
    ZoText address;
    request->GetRequestAttribute(kAttributeClientIp, address);
    line += address;
  }
  // The tabs are written whether or not a column has a value, so the columns after it keep their
  // places.
  line += '\t';
  // A request whose user reference is empty leaves this column empty; the alternative text is not
  // used in its place.
  if (request && useUserReference) {
    line += DigestUserReference(reference);
  } else if (alternative && alternative->GetSize() > 0) {
    line += *alternative;
  }
  line += '\t';
  if (request) line.AppendFormat("%ld", request->GetThreadId());
  line += '\t';
  if (statistics_ && statistics_->HasBlock()) line.AppendFormat("%u", statistics_->GetValue(3));
  line += '\t';
  unsigned start = 0;
  if (request && request->GetTimer("ELAPSED", &start)) {
    // Unsigned subtraction survives a wrap of the tick count: a start of 4294967290 and a present
    // count of 5 give 11.
    line.AppendFormat("%u", static_cast<unsigned>(GetTickCountEx() - start));
  }
  line += "\t\t";
  line.Append(message.GetData(), message.GetUsableDataSize());
  line += '\n';
  AppendBytes(out, line.GetTextEx(), line.GetSize());
}

void LogService::FormatDebugRow(ZoData& out, const char* message, ServiceRequest* request) {
  MutexLock hold(lock_);
  ZoText copy(message ? message : "");
  // Encoded before the row's own tags are added, so markup in the message shows as text while the
  // row's tags stay intact.
  codec::EncodeDecode(&copy).Encode(codec::EncodeDecode::kHtml);
  ZoText row("\n<tr>");
  const char* text = copy.GetTextEx();
  // A leading "[...]" goes into the first cell: "[Tag] text" gives restAt 5, with "[Tag]" there
  // and the remainder in the last cell. Without a closing bracket the first cell is empty and the
  // whole text goes last.
  const char* close = text[0] == '[' ? std::strchr(text, ']') : nullptr;
  size_t restAt = 0;
  if (close) {
    restAt = static_cast<size_t>(close - text) + 1;
    row += kDebugCell;
    row.Append(text, restAt);
    row += "</td>";
  } else {
    row += "<td></td>";
  }
  unsigned start = 0;
  // Without a request or its timer the start is 0, so the cell shows the plain tick count.
  if (request && !request->GetTimer("ELAPSED", &start)) start = 0;
  row += kDebugCell;
  row.AppendFormat("[%u]", static_cast<unsigned>(GetTickCountEx() - start));
  row += "</td><td>";
  ZoText rest(text + restAt, copy.GetSize() - restAt);
  rest.TrimSpaces(true);
  row += rest;
  row += "</td></tr>";
  AppendBytes(out, row.GetTextEx(), row.GetSize());
}

int LogService::GetLoggingLevel() { return level_.load(std::memory_order_relaxed); }

void LogService::SetLoggingLevel(int level) {
  MutexLock hold(lock_);
  // Setting 0 leaves an open file open; a level above 0 also turns logging back on after the disk
  // check switched it off.
  level_ = level;
}

void LogService::SetHeader(const char* header) {
  MutexLock hold(lock_);
  header_ = header ? header : "";
}

void LogService::SetFileName(const ZoText& name) {
  MutexLock hold(lock_);
  // An open file goes on being written under its old name until it is closed; the new name counts
  // from the next open.
  fileName_ = name;
}

void LogService::SetStatistics(ServerStatistics* statistics) {
  MutexLock hold(lock_);
  // The pointer is borrowed: the object must outlive its use here or be replaced with null first.
  statistics_ = statistics;
}

ZoText LogService::GetLogDirectory() {
  MutexLock hold(lock_);
  return directory_;
}

ZoText LogService::GetLogPath() {
  MutexLock hold(lock_);
  ZoText path = directory_;
  system::AppendPath(path, fileName_.GetTextEx());
  return path;
}

bool LogService::SetLogDirectory(const ZoText& directory) {
  if (directory.GetSize() == 0) return false;
  // The directory is checked and made by its path; the process's current
  // directory belongs to the whole process and is left alone.
  const char* path = directory.GetTextEx();
  struct stat info;
  const bool usable = stat(path, &info) == 0 && S_ISDIR(info.st_mode) && access(path, X_OK) == 0;
  // A path that exists but is no directory, or cannot be searched, fails in mkdir too, so it takes
  // the same error path as one that cannot be created.
  if (!usable && mkdir(path, 0777) != 0) {
    // Saved because the first report may change errno before the second one uses it.
    const int error = errno;
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Set Log Directory failed");
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Logging Service: log directory %s: %s", path,
                      std::strerror(error));
    MutexLock hold(lock_);
    directory_.Clear();
    return false;
  }
  MutexLock hold(lock_);
  // Paths name different directories when only their letter case differs.
  if (directory_.Equals(directory, true)) return true;
  directory_ = directory;
  // directory_ is already the new one, so this closes the old file under its plain name and gives
  // the date to a file of that name found in the new directory. With no file open it does nothing
  // and returns true.
  return RotateLocked(false);
}

}  // namespace quorvel
