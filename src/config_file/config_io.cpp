// Reading and writing configuration files on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config_file/config_file.h"
#include "config_file/config_reader.h"
#include "posix/os_file.h"
#include "system/event_log.h"

namespace quorvel::config_file {

namespace {

std::string ErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

// Logs "[<system error text>] <what> <path>".
void LogConfigError(const char* what, int error, const char* path) {
  ReportSystemEvent(EVENT_ERROR, CATEGORY_CONFIG, "[%s] %s %s", ErrorText(error).c_str(), what,
                    path);
}

// An open descriptor, with the whole-file lock it may hold.
class LockedFile {
 public:
  LockedFile() = default;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() { Reset(); }

  bool Open(const char* path, int flags) {
    Reset();
    do {
      m_fd = open(path, flags | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0;
  }
  bool Lock(bool exclusive) {
    m_locked = LockOSFile(m_fd, exclusive);
    return m_locked;
  }
  void Reset() {
    if (m_locked) UnLockOSFile(m_fd);
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_locked = false;
  }
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
  bool m_locked = false;
};

// Reads the whole file into content under a shared lock; logs and returns
// false when it cannot. mtime receives the modification time of what was
// read.
// invalid: the file was read, but its size is none a configuration file has.
bool ReadLockedContent(const char* path, std::string& content, time_t& mtime, bool& invalid) {
  LockedFile file;
  if (!file.Open(path, O_RDONLY)) {
    LogConfigError("could not open file", errno, path);
    return false;
  }
  if (!file.Lock(false)) {
    LogConfigError("could not lock file", errno, path);
    return false;
  }
  struct stat info;
  if (GetFileStatusInfo(path, file.fd(), info) != 0) {
    LogConfigError("cannot retrieve file status data for", errno, path);
    return false;
  }
  if (info.st_size <= 0 || info.st_size > static_cast<off_t>(ConfigFile::kMaxFileSize)) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_CONFIG, "Invalid size (%lld) of the file %s",
                      static_cast<long long>(info.st_size), path);
    invalid = true;
    return false;
  }
  content.assign(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = read(file.fd(), &content[got], content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LogConfigError("could not read file", errno, path);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != content.size()) {
    // Only the part that was read is content; a file cut short while locked
    // was written by someone ignoring the lock.
    ReportSystemEvent(EVENT_ERROR, CATEGORY_CONFIG,
                      "[read %zu of %zu bytes] could not read file %s", got, content.size(), path);
    return false;
  }
  mtime = info.st_mtime;
  return true;
}

// Parses content into stanzas; false on a syntax error.
bool ParseContent(const std::string& content, std::vector<ConfigFile::StanzaPtr>& stanzas) {
  using Reader = ConfigReader;
  Reader reader(content.data(), content.size());
  for (;;) {
    Reader::Token token;
    do {
      token = reader.getToken(false);
    } while (token == Reader::kEndOfLine);
    if (token == Reader::kEndOfFile) return true;
    if (token != Reader::kStanzaName) return false;
    // A name too long to be taken gives a stanza with an empty name.
    const std::string name = reader.text().size() < ConfigFile::kNameLimit ? reader.text() : "";
    if (reader.getToken(false) != Reader::kEndOfLine) return false;

    collect::AttributeList attributes;
    token = reader.getToken(false);
    while (token != Reader::kEndOfLine && token != Reader::kEndOfFile) {
      if (token != Reader::kKey) return false;
      const std::string key = reader.text();
      if (reader.getToken(false) != Reader::kEquals) return false;
      reader.getToken(true);
      // A key too long to be taken could never be looked up: the attribute
      // is dropped rather than filed under another key.
      if (key.size() < ConfigFile::kNameLimit)
        attributes.addAttribute(key.c_str(), reader.text().c_str());
      token = reader.getToken(false);
    }
    stanzas.push_back(std::make_shared<ConfigFile::Stanza>(name.c_str(), attributes));
    if (token == Reader::kEndOfFile) return true;
  }
}

// Directory part and file name part of a path.
void SplitPath(const std::string& path, std::string& directory, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    directory = ".";
    name = path;
  } else {
    directory = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

// A new file beside the target that nobody else uses; removed again unless
// it was renamed over the target.
class TemporaryFile {
 public:
  ~TemporaryFile() {
    if (m_file != nullptr) std::fclose(m_file);
    if (m_fd >= 0) close(m_fd);
    if (!m_path.empty()) unlink(m_path.c_str());
  }

  bool Create(const std::string& directory, const std::string& name) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      m_path = directory + "/." + name + "." + std::to_string(getpid()) + "." +
               std::to_string(counter.fetch_add(1));
      // 0666 less the umask, as a file the writer created itself.
      m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (m_fd >= 0) return true;
      if (errno != EEXIST) break;
    }
    m_path.clear();
    return false;
  }

  FILE* Stream() {
    if (m_file == nullptr && m_fd >= 0) {
      m_file = fdopen(m_fd, "w");
      if (m_file != nullptr) m_fd = -1;
    }
    return m_file;
  }

  // Flushes to disk and closes; false (errno set) when any of it fails.
  bool Finish() {
    if (m_file == nullptr) return false;
    bool ok = std::fflush(m_file) == 0 && fsync(fileno(m_file)) == 0;
    const int error = errno;
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    if (!ok && errno == 0) errno = error;
    return ok;
  }

  // The target now is this file: nothing is left to remove.
  void Committed() { m_path.clear(); }
  int fd() const { return m_file != nullptr ? fileno(m_file) : m_fd; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  int m_fd = -1;
  FILE* m_file = nullptr;
};

// The file that writing replaces: a symbolic link is written through, so an
// administrator's link stays in place.
std::string WriteTarget(const char* path) {
  struct stat info;
  if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
    if (char* real = realpath(path, nullptr)) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return path;
}

}  // namespace

bool ConfigFile::parseConfigFile() {
  std::string content;
  time_t mtime = 0;
  // The file lock is released before the object's mutex is taken: a writer
  // holds the mutex while it waits for the file lock.
  bool invalid = false;
  if (!ReadLockedContent(m_path.GetTextEx(), content, mtime, invalid)) {
    m_contentRejected = invalid;
    return false;
  }
  std::vector<StanzaPtr> stanzas;
  if (!ParseContent(content, stanzas)) {
    m_contentRejected = true;
    return false;
  }
  m_contentRejected = false;
  MutexLock guard(m_mutex);
  m_stanzas.swap(stanzas);
  m_parseTimestamp = mtime;
  return true;
}

bool ConfigFile::IsMissing(const char* path) {
  struct stat info;
  return path == nullptr || *path == 0 || (stat(path, &info) != 0 && (errno == ENOENT || errno == ENOTDIR));
}

time_t ConfigFile::getModificationDate() {
  const char* path = m_path.GetTextEx();
  LockedFile file;
  if (!file.Open(path, O_RDONLY)) {
    LogConfigError("could not open file", errno, path);
    return 0;
  }
  struct stat info;
  if (!file.Lock(false) || GetFileStatusInfo(path, file.fd(), info) != 0) return 0;
  return info.st_mtime;
}

bool ConfigFile::WriteStanzas(const std::vector<StanzaPtr>& stanzas) {
  const std::string target = WriteTarget(m_path.GetTextEx());
  const char* path = target.c_str();
  if (target.empty()) {
    LogConfigError("could not open file", ENOENT, path);
    return false;
  }

  // Checked before anything is touched: a file that cannot be read back
  // would lose the whole configuration at the next reload.
  for (const StanzaPtr& stanza : stanzas) {
    if (!stanza->IsWritable()) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_CONFIG,
                        "[stanza %s holds a name, key or value the file cannot hold] could not "
                        "write file %s",
                        stanza->getName().GetTextEx(), path);
      return false;
    }
  }

  // Lock the file in place; when it was replaced while we waited for the
  // lock, lock the new one instead.
  LockedFile current;
  struct stat old;
  bool exists = false;
  for (int attempt = 0;; ++attempt) {
    if (!current.Open(path, O_RDWR)) {
      if (errno == ENOENT) break;
      LogConfigError("could not open file", errno, path);
      return false;
    }
    if (!current.Lock(true)) {
      LogConfigError("could not lock file", errno, path);
      return false;
    }
    struct stat now;
    if (fstat(current.fd(), &old) != 0) {
      LogConfigError("cannot retrieve file status data for", errno, path);
      return false;
    }
    if (stat(path, &now) == 0 && now.st_dev == old.st_dev && now.st_ino == old.st_ino) {
      exists = true;
      break;
    }
    if (attempt == 100) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_CONFIG,
                        "[replaced while waiting for its lock] could not lock file %s", path);
      return false;
    }
  }

  std::string directory, name;
  SplitPath(target, directory, name);
  TemporaryFile temporary;
  if (!temporary.Create(directory, name)) {
    LogConfigError("could not open file", errno, (directory + "/." + name).c_str());
    return false;
  }
  if (exists) {
    if (fchmod(temporary.fd(), old.st_mode & 07777) != 0) {
      LogConfigError("could not change the mode of the file", errno,
                     temporary.Path().c_str());
      return false;
    }
    struct stat mine;
    if (fstat(temporary.fd(), &mine) == 0 &&
        (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
        fchown(temporary.fd(), old.st_uid, old.st_gid) != 0) {
      // Only the owner's group or root may hand a file over; the content
      // matters more than who owns it.
      ReportSystemEvent(EVENT_WARNING, CATEGORY_CONFIG, "[%s] could not keep the owner of the file %s",
                        ErrorText(errno).c_str(), path);
    }
  }

  FILE* out = temporary.Stream();
  if (out == nullptr) {
    LogConfigError("could not open file", errno, temporary.Path().c_str());
    return false;
  }
  errno = 0;
  for (const StanzaPtr& stanza : stanzas) {
    if (!stanza->saveStanza(out)) {
      LogConfigError("could not write file", errno != 0 ? errno : EIO, path);
      return false;
    }
  }
  if (!temporary.Finish()) {
    LogConfigError("could not write file", errno != 0 ? errno : EIO, path);
    return false;
  }
  if (rename(temporary.Path().c_str(), path) != 0) {
    LogConfigError("could not replace file", errno, path);
    return false;
  }
  temporary.Committed();

  // The rename itself reaches the disk with the directory.
  LockedFile dir;
  if (!dir.Open(directory.c_str(), O_RDONLY | O_DIRECTORY) || fsync(dir.fd()) != 0) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_CONFIG, "[%s] could not flush the directory of %s",
                      ErrorText(errno).c_str(), path);
  }
  return true;
}

bool ConfigFile::writeFile(bool merge, bool) {
  if (!merge) {
    MutexLock guard(m_mutex);
    return WriteStanzas(m_stanzas);
  }
  // Entries that exist only on disk survive: this object is merged into the
  // file as it is now.
  ConfigFile disk(m_path.GetTextEx(), m_directoryName.GetTextEx());
  if (!disk.parseConfigFile()) return false;
  MutexLock guard(m_mutex);
  if (!disk.mergeConfigFiles(*this)) return false;
  return disk.writeFile(false);
}

bool ConfigFile::changeStanzaWithWrite(const char* name, bool) {
  MutexLock guard(m_mutex);
  ConfigFile disk(m_path.GetTextEx(), m_directoryName.GetTextEx());
  if (!disk.parseConfigFile()) return false;
  const StanzaPtr mine = FindStanzaLocked(name);
  if (const StanzaPtr onDisk = disk.getStanza(name)) {
    // Writing the old stanza back as if it were the change would report a
    // success that did not happen.
    if (mine != nullptr && !onDisk->copyAttributeList(*mine)) return false;
    return disk.writeFile(false);
  }
  if (mine != nullptr) {
    const StanzaPtr directory = DirectoryStanzaLocked();
    const StanzaPtr diskDirectory = disk.getStanza(m_directoryName.GetTextEx());
    if (directory == nullptr || diskDirectory == nullptr) return false;
    diskDirectory->mergeStanza(*directory);
    disk.addStanza(std::make_shared<Stanza>(*mine), false);
  }
  return disk.writeFile(false);
}

}  // namespace quorvel::config_file
