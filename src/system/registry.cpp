/*
 * Keeps named string values under backslash-separated key paths in one text file and lets a
 * process query and edit them. Load parses the file into a flat list of keys, each with its full
 * path; nesting exists only through comparing path prefixes. The public methods bring paths and
 * names to one canonical form before they compare them. Changes touch memory alone until Save
 * writes the whole list back. EditRegistry runs lock, Load, change and Save in that order, so that
 * edits from several processes follow one another.
 */
#include "system/registry.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "posix/os_file.h"

namespace quorvel::system {

namespace {

constexpr const char* kMachinePrefix = "HKEY_LOCAL_MACHINE\\";

// The size test is needed because only a.size() characters are compared: without it "Path" would
// equal "PathX".
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  // A string of nothing but blanks must stop here, since substr would throw on npos.
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// The canonical form of a key path: no hive prefix, no separators at the
// ends. Empty for a null path.
std::string KeyPath(const char* key) {
  if (!key) return std::string();
  std::string path = Trim(key);
  // The prefix counts only with its backslash, so "HKEY_LOCAL_MACHINE\SOFTWARE\A\" becomes
  // "SOFTWARE\A", while a bare "HKEY_LOCAL_MACHINE" stays as an ordinary path.
  if (path.size() >= strlen(kMachinePrefix) &&
      strncasecmp(path.c_str(), kMachinePrefix, strlen(kMachinePrefix)) == 0)
    path.erase(0, strlen(kMachinePrefix));
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// Null, "@" and "" all mean the unnamed value, which is held in memory under an empty name; Save
// turns it back into "@".
std::string ValueName(const char* name) {
  if (!name || strcmp(name, "@") == 0) return std::string();
  return name;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// True when child lies below parent.
bool IsBelow(const std::string& child, const std::string& parent) {
  // The separator test keeps "A\BC" from counting as below "A\B", and the size test asks for at
  // least one character after the separator.
  return child.size() > parent.size() + 1 && child[parent.size()] == '\\' &&
         strncasecmp(child.c_str(), parent.c_str(), parent.size()) == 0;
}

// Reads errno, so call it before anything else can change the error.
std::string SystemError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + strerror(errno);
}

}  // namespace

std::string Registry::GetRegistryFilePath() {
  const char* fromEnvironment = getenv(kRegistryEnvironmentVariable);
  return fromEnvironment && *fromEnvironment ? fromEnvironment : kDefaultRegistryFile;
}

Registry::Registry() : Registry(GetRegistryFilePath()) {}

Registry::Registry(std::string path) : path_(std::move(path)) {}

// The constant false lets callers record the reason and leave in one statement.
bool Registry::Fail(std::string message) {
  lastError_ = std::move(message);
  return false;
}

bool Registry::Load() {
  keys_.clear();
  lastError_.clear();
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // A missing file is accepted so that the first edit can create it.
    if (errno == ENOENT) return true;
    return Fail(SystemError("Cannot open the registry file", path_));
  }
  // Parsed into a local list that reaches keys_ only at the end, so an early return leaves the
  // registry empty, not half filled.
  std::vector<Key> keys;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // The stream is binary, so a file with CRLF line ends still has its carriage return here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string text = Trim(line);
    // Comments are not kept in memory, so a later Save writes the file without them.
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text[0] == '[') {
      if (text.back() != ']')
        return Fail("Registry file " + path_ + ", line " + std::to_string(number) + ": a key lacks its closing ']'");
      // A lone "[" has already failed the test for the closing bracket, so text holds at least two
      // characters and size() - 2 cannot wrap.
      const std::string path = KeyPath(text.substr(1, text.size() - 2).c_str());
      if (path.empty())
        return Fail("Registry file " + path_ + ", line " + std::to_string(number) + ": empty key");
      keys.push_back(Key{path, {}});
      continue;
    }
    // The first "=" splits the line, so data may contain more of them: "Path=/a=b" gives the name
    // "Path" and the data "/a=b". An unnamed value has to be written as "@=data", because a line
    // that begins with "=" is refused.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
      return Fail("Registry file " + path_ + ", line " + std::to_string(number) + ": expected name=value");
    if (keys.empty())
      return Fail("Registry file " + path_ + ", line " + std::to_string(number) + ": value before any key");
    keys.back().values.push_back(
        Value{ValueName(Trim(text.substr(0, eq)).c_str()), Trim(text.substr(eq + 1))});
  }
  // The loop ends alike at the end of the file and on a read error; only bad() tells a truncated
  // read from a complete one.
  if (in.bad()) return Fail(SystemError("Cannot read the registry file", path_));
  keys_ = std::move(keys);
  return true;
}

bool Registry::Save() {
  lastError_.clear();
  std::string content = "; Registry of the Quorvel server: keys below HKEY_LOCAL_MACHINE.\n";
  for (const Key& key : keys_) {
    content += "[" + key.path + "]\n";
    for (const Value& value : key.values)
      content += (value.name.empty() ? std::string("@") : value.name) + "=" + value.data + "\n";
  }
  // The temporary file lies in the same directory because rename cannot cross file systems, and
  // the process id keeps two processes from writing to the same one.
  const std::string temporary = path_ + ".tmp." + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SystemError("Cannot create", temporary));
  const char* data = content.data();
  size_t left = content.size();
  bool ok = true;
  // write may take only part of the data, so the loop moves on by what was accepted. An
  // interrupted call is repeated, and a result of 0 counts as failure so that the loop cannot
  // spin.
  while (ok && left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (!ok) Fail(SystemError("Cannot write", temporary));
  // Flushed before the rename, so that a crash cannot leave the final name on data that never
  // reached the disk.
  if (ok && fsync(fd) != 0) ok = Fail(SystemError("Cannot flush", temporary));
  // The descriptor is closed on failure too, but a close error is reported only when nothing
  // failed earlier, which keeps the first reason.
  if (close(fd) != 0 && ok) ok = Fail(SystemError("Cannot close", temporary));
  if (ok && rename(temporary.c_str(), path_.c_str()) != 0)
    ok = Fail(SystemError("Cannot replace the registry file", path_));
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// Expects a path already in KeyPath form and returns the first match. The pointer goes into keys_,
// so adding or removing keys invalidates it.
Registry::Key* Registry::FindKey(const std::string& path) {
  for (Key& key : keys_)
    if (SameText(key.path, path)) return &key;
  return nullptr;
}

const Registry::Key* Registry::FindKey(const std::string& path) const {
  return const_cast<Registry*>(this)->FindKey(path);
}

bool Registry::KeyExists(const char* key) const {
  const std::string path = KeyPath(key);
  if (path.empty()) return false;
  // A key needs no stanza of its own: with only [A\B\C] in the file, "A\B" exists here, although
  // GetValue finds no values under it.
  for (const Key& k : keys_)
    if (SameText(k.path, path) || IsBelow(k.path, path)) return true;
  return false;
}

// On failure value keeps what the caller had in it.
bool Registry::GetValue(const char* key, const char* name, std::string& value) const {
  const Key* k = FindKey(KeyPath(key));
  if (!k) return false;
  const std::string wanted = ValueName(name);
  for (const Value& v : k->values) {
    if (SameText(v.name, wanted)) {
      value = v.data;
      return true;
    }
  }
  return false;
}

bool Registry::GetNumber(const char* key, const char* name, std::uint32_t& value) const {
  std::string text;
  if (!GetValue(key, name, text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 takes the radix from the prefix, so "0x1F" gives 31.
  const unsigned long long n = strtoull(text.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the result, hence the separate test for it. The test
  // of end refuses trailing text such as "10ms".
  if (errno != 0 || *end != '\0' || text[0] == '-' || n > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(n);
  return true;
}

std::vector<std::string> Registry::GetSubKeyNames(const char* key) const {
  std::vector<std::string> names;
  const std::string path = KeyPath(key);
  for (const Key& k : keys_) {
    if (!IsBelow(k.path, path)) continue;
    // Cuts the path down to the one component after the parent. Below "A", the keys "A\B\C" and
    // "A\b" both give that name, and it is listed once, in the spelling met first.
    std::string name = k.path.substr(path.size() + 1);
    name = name.substr(0, name.find('\\'));
    bool seen = false;
    for (const std::string& n : names) seen = seen || SameText(n, name);
    if (!seen) names.push_back(name);
  }
  return names;
}

bool Registry::CreateKey(const char* key) {
  const std::string path = KeyPath(key);
  // A bracket or line break in the path would spoil the stanza line that Save writes. A key that
  // exists already is a success and keeps its values.
  if (path.empty() || HasLineBreak(path) || path.find_first_of("[]") != std::string::npos)
    return Fail("Not a usable registry key: \"" + std::string(key ? key : "") + "\"");
  if (!FindKey(path)) keys_.push_back(Key{path, {}});
  return true;
}

bool Registry::SetValue(const char* key, const char* name, const char* value) {
  const std::string valueName = ValueName(name);
  const std::string data = value ? value : "";
  // Each refused form would read back differently: "=" would split the line too early, a leading
  // ";", "#" or "[" would make it a comment or a key, and Load trims blanks at the ends.
  if (HasLineBreak(valueName) || valueName.find('=') != std::string::npos ||
      valueName != Trim(valueName) ||
      (!valueName.empty() && (valueName[0] == ';' || valueName[0] == '#' || valueName[0] == '[')))
    return Fail("Not a usable registry value name: \"" + valueName + "\"");
  if (HasLineBreak(data) || data != Trim(data))
    return Fail("A registry value cannot hold line breaks or blanks at its ends: \"" + valueName + "\"");
  // Runs after the checks, so that a refused value leaves no new empty key behind. Its success
  // also guarantees that FindKey below does not return null.
  if (!CreateKey(key)) return false;
  Key* k = FindKey(KeyPath(key));
  for (Value& v : k->values) {
    if (SameText(v.name, valueName)) {
      v.data = data;
      return true;
    }
  }
  k->values.push_back(Value{valueName, data});
  return true;
}

bool Registry::SetNumber(const char* key, const char* name, std::uint32_t value) {
  return SetValue(key, name, std::to_string(value).c_str());
}

bool Registry::DeleteValue(const char* key, const char* name) {
  Key* k = FindKey(KeyPath(key));
  if (!k) return Fail("No registry key " + KeyPath(key));
  const std::string wanted = ValueName(name);
  for (auto it = k->values.begin(); it != k->values.end(); ++it) {
    if (SameText(it->name, wanted)) {
      k->values.erase(it);
      return true;
    }
  }
  return Fail("No registry value \"" + wanted + "\" under " + KeyPath(key));
}

bool Registry::DeleteKey(const char* key) {
  const std::string path = KeyPath(key);
  if (path.empty()) return Fail("No registry key given");
  const size_t before = keys_.size();
  std::vector<Key> kept;
  // The survivors are moved into a new list that replaces keys_ at once; an unchanged count then
  // means that nothing matched.
  for (Key& k : keys_)
    if (!SameText(k.path, path) && !IsBelow(k.path, path)) kept.push_back(std::move(k));
  keys_ = std::move(kept);
  if (keys_.size() == before) return Fail("No registry key " + path);
  return true;
}

// Loads the file afresh on each call and takes no lock: Save replaces the file by rename, so a
// reader gets either the old content or the new.
bool ReadRegistryValue(const char* key, const char* name, std::string& value) {
  Registry registry;
  return registry.Load() && registry.GetValue(key, name, value);
}

namespace {
// An exclusive lock on "<registry file>.lock" for one edit.
class EditLock {
 public:
  // The lock has its own file because Save renames a new file over the registry; a lock on the
  // registry file itself would stay with the replaced one.
  explicit EditLock(const std::string& registryPath) : path_(registryPath + ".lock") {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = SystemError("Cannot open the registry lock file", path_);
    } else if (!LockOSFile(fd_, true)) {
      error_ = SystemError("Cannot lock the registry lock file", path_);
    } else {
      locked_ = true;
    }
  }
  ~EditLock() {
    if (locked_) UnLockOSFile(fd_);
    if (fd_ >= 0) close(fd_);
  }
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;
  bool IsLocked() const { return locked_; }
  const std::string& GetError() const { return error_; }

 private:
  std::string path_;
  std::string error_;
  int fd_ = -1;
  bool locked_ = false;
};

bool Report(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}
}  // namespace

bool EditRegistry(const std::function<bool(Registry&)>& change, std::string* error) {
  Registry registry;
  // Taken before Load and held until the return, past Save. Locking later would let two processes
  // load the same state and the second overwrite the first one's change.
  EditLock lock(registry.GetPath());
  if (!lock.IsLocked()) return Report(error, lock.GetError());
  if (!registry.Load()) return Report(error, registry.GetLastError());
  // Nothing is saved when change returns false. The reason is what the registry recorded last, so
  // it is empty if change refused without a failed operation.
  if (!change(registry)) return Report(error, registry.GetLastError());
  if (!registry.Save()) return Report(error, registry.GetLastError());
  return true;
}

bool WriteRegistryValue(const char* key, const char* name, const char* value, std::string* error) {
  return EditRegistry([&](Registry& r) { return r.SetValue(key, name, value); }, error);
}

bool CreateRegistryKey(const char* key, std::string* error) {
  return EditRegistry([&](Registry& r) { return r.CreateKey(key); }, error);
}

bool DeleteRegistryKey(const char* key, std::string* error) {
  return EditRegistry([&](Registry& r) { return r.DeleteKey(key); }, error);
}

}  // namespace quorvel::system
