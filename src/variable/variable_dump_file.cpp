// The variable dump file of the shared store: written whole beside the old
// one and renamed over it, read back at start-up, set aside when it cannot
// be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "system/event_log.h"
#include "variable/dump_stream.h"
#include "variable/variable_store_service.h"

namespace quorvel {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The most ".bad" names tried before the last one is reused.
constexpr int kMostSetAside = 100;

std::string Reason() { return std::strerror(errno); }

// Makes the directory (one level) unless it exists.
bool EnsureDirectory(const char* directory) {
  struct stat info {};
  if (stat(directory, &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  return mkdir(directory, 0700) == 0 || errno == EEXIST;
}

// Writes the file's data and the rename to the disk, so that a crash
// after the save leaves either the old dump or the new one.
bool SyncDirectory(const char* directory) {
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Moves an unreadable dump out of the way under a name that no other file
// has; false (errno set) when it cannot be moved.
bool SetAside(const std::string& path, std::string& moved) {
  struct stat info {};
  for (int i = 0; i < kMostSetAside; ++i) {
    moved = path + ".bad" + (i == 0 ? std::string() : "." + std::to_string(i));
    if (lstat(moved.c_str(), &info) != 0) break;
  }
  return std::rename(path.c_str(), moved.c_str()) == 0;
}

}  // namespace

void VariableStoreService::SetDumpPassPhrase(const ZoText& passPhrase) {
  MutexLock lock(dumpMutex_);
  dumpPassPhrase_ = passPhrase;
}

void VariableStoreService::GetDumpPath(ZoText& out, const char* directory, const char* name) {
  out.Format("%s/%s.dump", directory, name);
}

bool VariableStoreService::SaveDump(const char* directory, const char* name) {
  if (sharedStore_->CanDump() != 1 || directory == nullptr || name == nullptr) return false;
  MutexLock lock(dumpMutex_);
  if (!EnsureDirectory(directory)) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Cannot create %s: %s", directory, Reason().c_str());
    return false;
  }
  ZoText path;
  GetDumpPath(path, directory, name);
  const std::string temporary = std::string(path.GetTextEx()) + ".tmp";
  // A temporary file left by a save that was cut off goes first.
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Cannot open %s: %s", temporary.c_str(), Reason().c_str());
    return false;
  }
  // The variables are the users' own: only the server's account reads them.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  FilePtr file(fd >= 0 ? fdopen(fd, "wb") : nullptr);
  if (file == nullptr) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Cannot open %s: %s", temporary.c_str(), Reason().c_str());
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    return false;
  }

  variable::VariableHeapStore::DumpOmissions omitted;
  std::string failure;
  {
    variable::DumpStream stream(file.get(), true, dumpPassPhrase_);
    if (!sharedStore_->WriteDump(stream, &omitted) || !stream.Flush()) failure = stream.GetError();
  }
  if (failure.empty() && (std::fflush(file.get()) != 0 || fsync(fileno(file.get())) != 0)) failure = Reason();
  if (std::fclose(file.release()) != 0 && failure.empty()) failure = Reason();
  if (failure.empty() && std::rename(temporary.c_str(), path.GetTextEx()) != 0) failure = Reason();
  if (!failure.empty()) {
    // The previous dump stays as it was.
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Variable cache: Cannot write %s: %s", path.GetTextEx(),
                      failure.c_str());
    unlink(temporary.c_str());
    return false;
  }
  if (!SyncDirectory(directory))
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Variable cache: Cannot flush the folder %s: %s",
                      directory, Reason().c_str());
  if (omitted.unreadable > 0)
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "Variable cache: %zu keys were not saved: they hold a line feed or more than %zu characters",
                      omitted.unreadable, variable::kMaxUserReference);
  if (omitted.busy > 0)
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "Variable cache: %zu keys were not saved: requests held them for more than %u seconds",
                      omitted.busy, variable::VariableHeapStore::kBusyKeyWaitMs / 1000);
  return true;
}

bool VariableStoreService::RestoreDump(const char* directory, const char* name) {
  if (sharedStore_->CanDump() != 1 || directory == nullptr || name == nullptr) return false;
  MutexLock lock(dumpMutex_);
  ZoText path;
  GetDumpPath(path, directory, name);
  FilePtr file(std::fopen(path.GetTextEx(), "rbe"));
  if (file == nullptr) {
    // No dump is the usual first start; any other reason is reported.
    if (errno != ENOENT)
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Cannot open %s: %s", path.GetTextEx(), Reason().c_str());
    return false;
  }
  std::string failure;
  {
    variable::DumpStream stream(file.get(), true, dumpPassPhrase_);
    if (sharedStore_->ReadDump(stream)) {
      ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Variable cache: Restored %d keys from %s",
                        sharedStore_->CountKeys(), path.GetTextEx());
      return true;
    }
    failure = stream.GetError();
  }
  file.reset();
  PurgeQuietly(*sharedStore_);
  ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Could not load variable cache from disk.");
  std::string moved;
  if (SetAside(path.GetTextEx(), moved))
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Variable cache: %s cannot be read (%s); it was kept as %s",
                      path.GetTextEx(), failure.c_str(), moved.c_str());
  else
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Variable cache: %s cannot be read (%s) nor moved aside: %s",
                      path.GetTextEx(), failure.c_str(), Reason().c_str());
  return false;
}

}  // namespace quorvel
