// The file and directory actions on the server's own disk. Paths arrive
// resolved inside the application's absolute-path prefix; nothing here
// follows a symbolic link out of the tree it was given: enumerations look
// at links with lstat, deletions remove links as links, and recursive
// deletes walk directories through descriptors opened without following.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "request/request.h"
#include "variable/array.h"
#include "zaf/actions/service/file_action.h"
#include "zaf/actions/service/file_errors.h"
#include "zaf/request_access.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

namespace {

constexpr char kSeparator = '/';
// How deep a recursive listing or delete goes; deeper trees are refused
// rather than exhausting the stack.
constexpr int kMaxDepth = 256;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whole-file locks between threads of this process and other processes:
// flock on the client's own open file description serialises against
// other processes and descriptors; the in-process table, keyed by device
// and inode, keeps threads of this process in order as well.
class InProcessLocks {
 public:
  using Key = std::pair<dev_t, ino_t>;

  void Acquire(const Key& key, bool exclusive) {
    std::unique_lock<std::mutex> hold(mutex_);
    State& state = states_[key];
    ++state.users;
    changed_.wait(hold, [&] { return !state.writer && (!exclusive || state.readers == 0); });
    if (exclusive) {
      state.writer = true;
    } else {
      ++state.readers;
    }
  }

  void Release(const Key& key, bool exclusive) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = states_.find(key);
    if (it == states_.end()) return;
    if (exclusive) {
      it->second.writer = false;
    } else {
      --it->second.readers;
    }
    if (--it->second.users == 0) states_.erase(it);
    changed_.notify_all();
  }

 private:
  struct State {
    int users = 0;
    int readers = 0;
    bool writer = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, State> states_;
};

InProcessLocks& Locks() {
  static InProcessLocks locks;
  return locks;
}

class WholeFileLock {
 public:
  WholeFileLock(int fd, bool exclusive) : fd_(fd), exclusive_(exclusive) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    key_ = {info.st_dev, info.st_ino};
    Locks().Acquire(key_, exclusive);
    int rc;
    do {
      rc = ::flock(fd, exclusive ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      Locks().Release(key_, exclusive);
      return;
    }
    held_ = true;
  }
  ~WholeFileLock() {
    if (!held_) return;
    ::flock(fd_, LOCK_UN);
    Locks().Release(key_, exclusive_);
  }
  WholeFileLock(const WholeFileLock&) = delete;
  WholeFileLock& operator=(const WholeFileLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool exclusive_;
  bool held_ = false;
  InProcessLocks::Key key_{};
};

std::string Text(const ZoText& text) { return std::string(text.GetTextEx(), text.GetSize()); }

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void FormatTime(Request* request, time_t when, size_t limit, ZoText& out) {
  out.Clear();
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return;
  if (local.tm_year < 0) {
    const time_t zero = 0;
    if (localtime_r(&zero, &local) == nullptr) return;
  }
  FormatEntryTime(request, local, limit, out);
}

int32_t ClampedSize(off_t size) { return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size); }

FileAction::DirectoryEntry EntryOf(Request* request, const std::string& path, const std::string& name,
                                   const struct stat& info) {
  FileAction::DirectoryEntry entry;
  entry.path = path.c_str();
  entry.type = S_ISDIR(info.st_mode) ? 'D' : 'F';
  entry.hidden = !name.empty() && name[0] == '.';
  entry.size = ClampedSize(info.st_size);
  FormatTime(request, info.st_mtime, 127, entry.info);
  return entry;
}

// A pattern of "*" and "?" for fnmatch: the other characters it treats
// specially stand for themselves.
std::string FnmatchPattern(const std::string& name) {
  std::string pattern;
  for (char c : name) {
    if (c == '[' || c == ']' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The entries a pattern names, in name order; false when nothing matches.
// Without wildcards the pattern names the one entry itself.
bool FindFiles(Request* request, const std::string& pattern, std::vector<FileAction::DirectoryEntry>& out) {
  out.clear();
  if (pattern.empty()) return true;
  ZoText directory, name;
  SplitPath(ZoText(pattern.c_str()), kSeparator, directory, name);
  const std::string dir = Text(directory);
  const std::string leaf = Text(name);
  const std::string prefix = dir.empty() ? "" : (dir.back() == kSeparator ? dir : dir + kSeparator);
  if (!HasWildcards(name)) {
    struct stat info {};
    if (leaf.empty() || leaf == "." || leaf == ".." || ::lstat(pattern.c_str(), &info) != 0) return false;
    out.push_back(EntryOf(request, prefix + leaf, leaf, info));
    return true;
  }
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.empty() ? "." : dir.c_str()));
  if (!listing) return false;
  std::vector<std::string> names;
  const std::string match = FnmatchPattern(leaf);
  while (const dirent* found = ::readdir(listing.get())) {
    const std::string entryName = found->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (::fnmatch(match.c_str(), entryName.c_str(), 0) == 0) names.push_back(entryName);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& entryName : names) {
    struct stat info {};
    if (::lstat((prefix + entryName).c_str(), &info) != 0) continue;
    out.push_back(EntryOf(request, prefix + entryName, entryName, info));
  }
  return !out.empty();
}

// The entries of a directory (or of a pattern as it is).
bool FindEntries(Request* request, const std::string& path, std::vector<FileAction::DirectoryEntry>& out) {
  if (HasWildcards(ZoText(path.c_str()))) return FindFiles(request, path, out);
  out.clear();
  if (!IsDirectory(path)) return false;
  const std::string pattern = path.back() == kSeparator ? path + "*" : path + kSeparator + "*";
  FindFiles(request, pattern, out);
  return true;  // an empty directory lists nothing
}

bool MakeDirectory(const std::string& path, bool createParents) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  if (createParents) {
    ZoText directory, name;
    SplitPath(ZoText(path.c_str()), kSeparator, directory, name);
    if (directory.GetSize() == 0 || !MakeDirectory(Text(directory), true)) return false;
  }
  return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsDirectory(path));
}

// Removes what a directory descriptor holds, walking through descriptors
// opened without following links.
bool EmptyDirectoryAt(int directoryFd, int depth) {
  if (depth > kMaxDepth) return false;
  const int copy = ::dup(directoryFd);
  if (copy < 0) return false;
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(copy));
  if (!listing) {
    ::close(copy);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* found = ::readdir(listing.get())) {
    const std::string name = found->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(directoryFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(info.st_mode)) {
      Descriptor child(::openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.Get() < 0 || !EmptyDirectoryAt(child.Get(), depth + 1)) return false;
      if (::unlinkat(directoryFd, name.c_str(), AT_REMOVEDIR) != 0) return false;
    } else if (::unlinkat(directoryFd, name.c_str(), 0) != 0) {
      return false;
    }
  }
  return true;
}

bool RemoveDirectory(const std::string& path, bool force) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return true;
  // A link to a directory is removed as a link, never descended.
  if (S_ISLNK(info.st_mode)) {
    struct stat target {};
    return ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) && ::unlink(path.c_str()) == 0;
  }
  if (!S_ISDIR(info.st_mode)) return false;
  if (force) {
    Descriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.Get() < 0 || !EmptyDirectoryAt(directory.Get(), 0)) return false;
  }
  return ::rmdir(path.c_str()) == 0;
}

// How often a write starts again when the file it locked was replaced
// meanwhile by another write.
constexpr int kMostReopens = 20;

// A failed write: the code to record and the system's reason (0: none).
struct WriteFailure {
  int code = 0;
  int error = 0;
};

const char* ErrnoName(int error) {
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : "unknown error";
}

// Writes all bytes; the errno of the failure, 0 on success.
int WriteAll(int fd, const ZoText& data) {
  size_t written = 0;
  while (written < data.GetSize()) {
    const ssize_t n = ::write(fd, data.GetTextEx() + written, data.GetSize() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    written += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Whether path still names the file open as fd.
bool StillNames(const std::string& path, int fd) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind(kSeparator);
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() >= 0) ::fsync(fd.Get());
}

// Appends under the file's lock. A write that fails half-way (a full disk,
// a file-size limit) is cut back, so the file keeps its former content; a
// file this write created is removed again.
void AppendInPlace(const std::string& path, const ZoText& data, bool existed, WriteFailure& failure) {
  for (int attempt = 0; attempt < kMostReopens; ++attempt) {
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (file.Get() < 0) {
      failure.code = kErrFileOpen;
      return;
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      failure.code = kErrNoSuchFile;
      return;
    }
    WholeFileLock lock(file.Get(), true);
    if (!lock.Held()) {
      failure.code = kErrFileWriteLock;
      return;
    }
    // A write that replaced the file meanwhile left this one unnamed.
    if (!StillNames(path, file.Get())) continue;
    const off_t before = ::lseek(file.Get(), 0, SEEK_END);
    const int error = WriteAll(file.Get(), data);
    if (error == 0) return;
    if (before >= 0) ::ftruncate(file.Get(), before);
    if (!existed && before == 0) ::unlink(path.c_str());
    failure.code = kErrFileWrite;
    failure.error = error;
    return;
  }
  failure.code = kErrFileWriteLock;
}

// Opens a new file beside path for writing, with a name no other file has.
int CreateBeside(const std::string& path, std::string& temporary) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = path.rfind(kSeparator);
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.tmp", static_cast<int>(::getpid()), counter.fetch_add(1));
    temporary = directory + "." + name + suffix;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives the written file beside it the name path, unless a file of that
// name exists by now; the errno of the failure (EEXIST then), 0 on success.
int PlaceNew(const std::string& temporary, const std::string& path) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a second name, then the
  // first one goes.
  if (::link(temporary.c_str(), path.c_str()) != 0) return errno;
  ::unlink(temporary.c_str());
  return 0;
}

// Writes the whole new content to a file beside path and puts it in
// place at once: readers see the old file or the new one, never a part,
// and a write that fails (a full disk, a file-size limit) leaves the old
// file as it was. With exclusive the file must not exist.
void ReplaceWhole(const std::string& path, const ZoText& data, bool exclusive, WriteFailure& failure) {
  for (int attempt = 0; attempt < kMostReopens; ++attempt) {
    // The file being replaced is locked, so that its readers and other
    // writers keep their order.
    Descriptor current(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (current.Get() < 0 && errno != ENOENT) {
      failure.code = errno == ELOOP ? kErrNoSuchFile : kErrFileOpen;
      return;
    }
    std::unique_ptr<WholeFileLock> lock;
    if (current.Get() >= 0) {
      if (exclusive) {
        failure.code = kErrFileExists;
        return;
      }
      if (::fstat(current.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        failure.code = kErrNoSuchFile;
        return;
      }
      lock = std::make_unique<WholeFileLock>(current.Get(), true);
      if (!lock->Held()) {
        failure.code = kErrFileWriteLock;
        return;
      }
      if (!StillNames(path, current.Get())) continue;
    }
    std::string temporary;
    Descriptor file(CreateBeside(path, temporary));
    if (file.Get() < 0) {
      failure.code = kErrFileOpen;
      failure.error = errno;
      return;
    }
    // The new file keeps the old one's permissions (and its owner, where
    // the server may give it).
    if (current.Get() >= 0) {
      ::fchmod(file.Get(), info.st_mode & 07777);
      if (::fchown(file.Get(), info.st_uid, info.st_gid) != 0) {
        // Only a privileged server can keep another owner.
      }
    }
    int error = WriteAll(file.Get(), data);
    if (error == 0) {
      // A new file never replaces one made meanwhile.
      if (exclusive) {
        error = PlaceNew(temporary, path);
        if (error == EEXIST) {
          ::unlink(temporary.c_str());
          failure.code = kErrFileExists;
          return;
        }
      } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
      }
    }
    if (error != 0) {
      ::unlink(temporary.c_str());
      failure.code = kErrFileWrite;
      failure.error = error;
      return;
    }
    SyncDirectoryOf(path);
    return;
  }
  failure.code = kErrFileWriteLock;
}

}  // namespace

bool ParseRange(const ZoText& range, long size, long& start, long& length) {
  const char* text = std::strchr(range.GetTextEx(), '%');
  if (text == nullptr) return false;
  long a = 0, b = 0;
  char tail = 0;
  if (std::sscanf(text, "%%%ld.%ld", &a, &b) == 2) {
    if (a < 0 || b < 0) return false;
    start = a;
    length = b;
    return true;
  }
  if (std::sscanf(text, "%%%ld.%c", &a, &tail) == 2 && tail == '$') {
    if (a < 0 || a > size) return false;
    start = a;
    length = size - a;
    return true;
  }
  if (std::sscanf(text, "%%$.%ld", &a) == 1) {
    if (a > 0) return false;
    length = std::min(-a, size);
    start = size - length;
    return true;
  }
  return false;
}

void FormatEntryTime(Request* request, const std::tm& time, size_t limit, ZoText& out) {
  out.Clear();
  ZoText format;
  if (request != nullptr) request->GetTimestampFormat(format);
  if (format.GetSize() == 0) return;
  std::string buffer(limit + 1, '\0');
  const size_t n = std::strftime(&buffer[0], buffer.size(), format.GetTextEx(), &time);
  if (n != 0) out.Append(buffer.data(), n);
}

void StoreListing(const std::vector<FileAction::DirectoryEntry>& list, bool withInfo, variable::Array* array) {
  if (array == nullptr) return;
  array->SetDimensions(list.size(), withInfo ? 4 : 1);
  array->SetCell(0, 1, "Name");
  if (withInfo) {
    array->SetCell(0, 2, "Type");
    array->SetCell(0, 3, "Size");
    array->SetCell(0, 4, "Info");
  }
  size_t row = 1;
  for (const FileAction::DirectoryEntry& entry : list) {
    array->SetCell(row, 1, entry.path);
    if (withInfo) {
      const char type[2] = {entry.type, 0};
      ZoText size;
      size.Format("%d", static_cast<int>(entry.size));
      array->SetCell(row, 2, type);
      array->SetCell(row, 3, size);
      array->SetCell(row, 4, entry.info);
    }
    ++row;
  }
}

size_t RootPrefixLength(const ZoText& path, char separator) {
  const char* p = path.GetTextEx();
  const size_t n = path.GetSize();
  if (n >= 2 && p[0] == separator && p[1] == separator) return 2;
  if (n >= 1 && p[0] == separator) return 1;
  if (n >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == separator) return 3;
  return 0;
}

void SplitPath(const ZoText& path, char separator, ZoText& directory, ZoText& name) {
  const std::string text = Text(path);
  const size_t root = RootPrefixLength(path, separator);
  const size_t last = text.rfind(separator);
  if (last != std::string::npos && last >= root) {
    directory = text.substr(0, last).c_str();
    name = text.substr(last + 1).c_str();
  } else if (root != 0 && root != text.size()) {
    directory = text.substr(0, root).c_str();
    name = text.substr(root).c_str();
  } else {
    directory.Clear();
    name = path;
  }
}

bool HasWildcards(const ZoText& text) {
  const std::string value = Text(text);
  return value.find_first_of("*?") != std::string::npos;
}

int FileAction::LocalFileClient::ReadFile(const ZoText& range, ZoText& content) {
  content.Clear();
  const std::string path = Text(fPath);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    RecordError(fRequest, kErrNoSuchFile);
    return kErrFileRead;
  }
  // Non-blocking, so that a file swapped for a pipe cannot hang the open.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    RecordError(fRequest, kErrFileOpen);
    return kErrFileRead;
  }
  WholeFileLock lock(file.Get(), false);
  if (!lock.Held()) {
    RecordError(fRequest, kErrFileReadLock);
    return kErrFileRead;
  }
  const off_t end = ::lseek(file.Get(), 0, SEEK_END);
  const long size = end < 0 ? 0 : static_cast<long>(std::min<off_t>(end, INT32_MAX));
  long start = 0, length = 0;
  if (!ParseRange(range, size, start, length) || length <= 0 || start >= size) return 0;
  length = std::min(length, size - start);
  std::string bytes(static_cast<size_t>(length), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(file.Get(), &bytes[got], bytes.size() - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      RecordError(fRequest, kErrFileRead, std::strerror(errno));
      return kErrFileRead;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != 0) content.Append(bytes.data(), got);
  return 0;
}

int FileAction::LocalFileClient::GetFileInfo(DirectoryEntry& entry) {
  entry.path = fPath;
  if (fPath.GetSize() == 0) return 0;
  const std::string path = Text(fPath);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  const size_t slash = path.rfind(kSeparator);
  entry.hidden = path.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") == 0;
  entry.type = S_ISDIR(info.st_mode) ? 'D' : 'F';
  if (entry.type == 'F') entry.size = ClampedSize(info.st_size);
  FormatTime(fRequest, info.st_mtime, 254, entry.info);
  return 0;
}

int FileAction::LocalFileClient::WriteFile(const ZoText& data, char rule, bool createParents) {
  const std::string path = Text(fPath);
  struct stat info {};
  const bool exists = ::lstat(path.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    RecordError(fRequest, kErrNoSuchFile);
    return kErrFileWrite;
  }
  if (exists && rule == 'e') {
    RecordError(fRequest, kErrFileExists);
    return kErrFileWrite;
  }
  if (!exists && createParents) {
    ZoText directory, name;
    SplitPath(fPath, kSeparator, directory, name);
    if (!MakeDirectory(Text(directory), true)) {
      RecordError(fRequest, kErrCreateDirectory, directory.GetTextEx());
      return kErrFileWrite;
    }
  }
  WriteFailure failure;
  if (rule == 'a') {
    AppendInPlace(path, data, exists, failure);
  } else {
    ReplaceWhole(path, data, rule == 'e', failure);
  }
  if (failure.code == 0) return 0;
  if (failure.error == 0) {
    RecordError(fRequest, failure.code);
  } else {
    // The cause by name, with the file: what an administrator needs to act
    // on a full disk or a file-size limit.
    ZoText detail;
    detail.Format("%s (%s) while writing \"%s\"; %s", std::strerror(failure.error), ErrnoName(failure.error),
                  path.c_str(),
                  exists ? "the file keeps its former content." : "no file was left behind.");
    RecordError(fRequest, failure.code, detail.GetTextEx());
  }
  return kErrFileWrite;
}

int FileAction::LocalFileClient::DeleteFiles(bool allowWildcards, bool errorIfNone) {
  ZoText directory, name;
  SplitPath(fPath, kSeparator, directory, name);
  if (HasWildcards(directory) || (HasWildcards(name) && !allowWildcards)) {
    RecordError(fRequest, kErrWildcardNotAllowed);
    return kErrFileDelete;
  }
  std::vector<DirectoryEntry> entries;
  FindFiles(fRequest, Text(fPath), entries);
  int result = 0;
  int tried = 0;
  int deleted = 0;
  for (const DirectoryEntry& entry : entries) {
    if (entry.type != 'F') continue;
    ++tried;
    struct stat info {};
    const std::string path = Text(entry.path);
    // A link is removed as a link; other special files are left alone.
    const bool removable = ::lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
    if (removable && ::unlink(path.c_str()) != 0) {
      RecordError(fRequest, kErrFilePermission, entry.path.GetTextEx());
      result = kErrFileDelete;
      continue;
    }
    ++deleted;
  }
  if (errorIfNone && tried == 0) {
    RecordError(fRequest, kErrNoSuchFile);
    return kErrFileDelete;
  }
  if (fRequest != nullptr) fRequest->Actions().SetRowsAffected(deleted);
  return result;
}

bool FileAction::LocalFileClient::ListTree(const ZoText& path, unsigned flags, std::vector<DirectoryEntry>& list,
                                           int depth) {
  if (depth > kMaxDepth) return false;
  std::vector<DirectoryEntry> entries;
  if (!FindEntries(fRequest, Text(path), entries)) return false;
  std::vector<ZoText> directories;
  for (DirectoryEntry& entry : entries) {
    if (entry.type != 'D' && (flags & kDirOnly) != 0) continue;
    if (entry.hidden && (flags & kHiddenFiles) == 0) continue;
    // Entries are seen with lstat: a link to a directory is listed as a
    // file and never followed, so a listing cannot loop.
    if ((flags & kRecursively) != 0 && entry.type == 'D') directories.push_back(entry.path);
    list.push_back(std::move(entry));
  }
  for (const ZoText& directory : directories) {
    if (!ListTree(directory, flags, list, depth + 1)) return false;
  }
  return true;
}

int FileAction::LocalFileClient::ListDirectory(int, unsigned flags, variable::Array* array) {
  std::vector<DirectoryEntry> list;
  if (!ListTree(fPath, flags, list, 0)) return kErrListDirectory;
  StoreListing(list, (flags & kFileInfo) != 0, array);
  return 0;
}

int FileAction::LocalFileClient::CreateDirectory(bool createParents) {
  return MakeDirectory(Text(fPath), createParents) ? 0 : kErrCreateDirectory;
}

int FileAction::LocalFileClient::DeleteDirectory(unsigned flags) {
  ZoText directory, name;
  SplitPath(fPath, kSeparator, directory, name);
  if (HasWildcards(directory) || (HasWildcards(name) && (flags & kAllowWildcards) == 0)) {
    RecordError(fRequest, kErrWildcardNotAllowed);
    return kErrDeleteDirectory;
  }
  std::vector<DirectoryEntry> entries;
  FindFiles(fRequest, Text(fPath), entries);
  int result = 0;
  int tried = 0;
  int removed = 0;
  for (const DirectoryEntry& entry : entries) {
    if (entry.type != 'D') continue;
    ++tried;
    if (!RemoveDirectory(Text(entry.path), (flags & kForceNotEmpty) != 0)) {
      RecordError(fRequest, kErrDirectoryNotRemoved, entry.path.GetTextEx());
      result = kErrDeleteDirectory;
      continue;
    }
    ++removed;
  }
  if ((flags & kErrorNotExists) != 0 && tried == 0) {
    RecordError(fRequest, kErrNoSuchFile);
    result = kErrDeleteDirectory;
  }
  if (fRequest != nullptr) fRequest->Actions().SetRowsAffected(removed);
  return result;
}

}  // namespace quorvel::zaf::actions
