/*
 * Tries the possible sources of the configuration directory in a fixed order and writes the first
 * answer into the caller's buffer. Each source has its own rule function, which checks the length
 * before it writes, so a refused path leaves the buffer as it was. A set environment variable or a
 * found profile line settles the result, even when its path does not fit, while a registry value
 * that is refused lets the search go on.
 */
#include "posix/config_path.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "system/registry.h"

namespace quorvel::posix {

namespace {
struct FileCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so fclose gets no null from a failed
  // fopen.
  void operator()(FILE* f) const { fclose(f); }
};

bool HomeOfUser(const char* user, std::string& home) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user is no error to getpwnam_r: it returns 0 and leaves found null, so both are
  // tested.
  if (getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return false;
  // pw_dir points into the local buffer, so the text is copied out before that goes.
  home = found->pw_dir;
  return true;
}
}  // namespace

bool ConfigPathFromInstallDirectory(std::string dir, char* buffer, int size) {
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  // 15 is the length of "/Configuration/". With size 100 a directory of 82 characters passes (97 <
  // 98) and one of 83 is refused.
  if (!buffer || static_cast<long>(dir.size()) + 15 >= static_cast<long>(size) - 2) return false;
  snprintf(buffer, static_cast<size_t>(size), "%s%s", dir.c_str(), kConfigurationSuffix);
  return true;
}

bool ConfigPathFromRegistryValue(const std::string& value, char* buffer, int size) {
  // With size 10 the longest value is 7 characters; with "/" and the terminator it takes 9 bytes.
  if (!buffer || value.empty() || static_cast<long>(value.size()) > static_cast<long>(size) - 3)
    return false;
  snprintf(buffer, static_cast<size_t>(size), "%s/", value.c_str());
  return true;
}

bool ReadInstallDirectoryFromProfile(const std::string& home, std::string& dir) {
  std::unique_ptr<FILE, FileCloser> file(fopen((home + "/.profile").c_str(), "re"));
  // The second file is opened only when the first cannot be, not when the first lacks the name.
  if (!file) file.reset(fopen((home + "/.cshrc").c_str(), "re"));
  if (!file) return false;
  // Lines are read in pieces of at most 4096 bytes; the name is looked for
  // in each piece.
  char piece[4096];
  while (fgets(piece, sizeof piece, file.get())) {
    const char* name = strstr(piece, kPathEnvironmentVariable);
    if (!name) continue;
    const char* start = name + strlen(kPathEnvironmentVariable);
    // "export QUORVEL_PATH=/opt/q" gives "/opt/q". At the terminator start stays put, so it never
    // leaves the piece.
    if (*start != '\0') ++start;  // the "=" of an export, the blank of a setenv
    dir.assign(start);
    if (!dir.empty() && dir.back() == '\n') dir.pop_back();
    return true;
  }
  return false;
}

bool ConfigPathBesideFile(const std::string& file, char* buffer, int size) {
  const size_t slash = file.rfind('/');
  if (!buffer || slash == std::string::npos) return false;
  // The substring keeps its slash, so "/opt/q/bin" leads to "/opt/q/configuration".
  const std::string directory = file.substr(0, slash + 1) + kDefaultConfigurationDirectory;
  struct stat info;
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (static_cast<long>(directory.size()) + 1 >= static_cast<long>(size)) return false;
  snprintf(buffer, static_cast<size_t>(size), "%s/", directory.c_str());
  return true;
}

std::string RunningFilePath() {
  Dl_info info{};
  // The function's own address tells the loader which module holds this code. A relative name is
  // passed over, as it depends on the current directory.
  if (dladdr(reinterpret_cast<void*>(&RunningFilePath), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    return info.dli_fname;
  }
  // The program itself (its name may have been given relative to a
  // directory it has left).
  char path[4096];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

bool GetPlatformConfigPath(char* buffer, int size) {
  if (const char* fromEnvironment = getenv(kPathEnvironmentVariable))
    return ConfigPathFromInstallDirectory(fromEnvironment, buffer, size);
  std::string value;
  // A value that is present but empty or too long counts as missing, and the profile is tried
  // next.
  if (system::ReadRegistryValue(system::kConfigurationKey, system::kPathValue, value) &&
      ConfigPathFromRegistryValue(value, buffer, size))
    return true;
  std::string home, dir;
  if (HomeOfUser(kInstallUser, home) && ReadInstallDirectoryFromProfile(home, dir))
    return ConfigPathFromInstallDirectory(dir, buffer, size);
  return ConfigPathBesideFile(RunningFilePath(), buffer, size);
}

}  // namespace quorvel::posix
