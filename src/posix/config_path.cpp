#include "posix/config_path.h"

#include <pwd.h>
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
  void operator()(FILE* f) const { fclose(f); }
};

bool HomeOfUser(const char* user, std::string& home) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return false;
  home = found->pw_dir;
  return true;
}
}  // namespace

bool ConfigPathFromInstallDirectory(std::string dir, char* buffer, int size) {
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (!buffer || static_cast<long>(dir.size()) + 15 >= static_cast<long>(size) - 2) return false;
  snprintf(buffer, static_cast<size_t>(size), "%s%s", dir.c_str(), kConfigurationSuffix);
  return true;
}

bool ConfigPathFromRegistryValue(const std::string& value, char* buffer, int size) {
  if (!buffer || value.empty() || static_cast<long>(value.size()) > static_cast<long>(size) - 3)
    return false;
  snprintf(buffer, static_cast<size_t>(size), "%s/", value.c_str());
  return true;
}

bool ReadInstallDirectoryFromProfile(const std::string& home, std::string& dir) {
  std::unique_ptr<FILE, FileCloser> file(fopen((home + "/.profile").c_str(), "re"));
  if (!file) file.reset(fopen((home + "/.cshrc").c_str(), "re"));
  if (!file) return false;
  // Lines are read in pieces of at most 4096 bytes; the name is looked for
  // in each piece.
  char piece[4096];
  while (fgets(piece, sizeof piece, file.get())) {
    const char* name = strstr(piece, kPathEnvironmentVariable);
    if (!name) continue;
    const char* start = name + strlen(kPathEnvironmentVariable);
    if (*start != '\0') ++start;  // the "=" of an export, the blank of a setenv
    dir.assign(start);
    if (!dir.empty() && dir.back() == '\n') dir.pop_back();
    return true;
  }
  return false;
}

bool GetPlatformConfigPath(char* buffer, int size) {
  if (const char* fromEnvironment = getenv(kPathEnvironmentVariable))
    return ConfigPathFromInstallDirectory(fromEnvironment, buffer, size);
  std::string value;
  if (system::ReadRegistryValue(system::kConfigurationKey, system::kPathValue, value) &&
      ConfigPathFromRegistryValue(value, buffer, size))
    return true;
  std::string home, dir;
  if (HomeOfUser(kInstallUser, home) && ReadInstallDirectoryFromProfile(home, dir))
    return ConfigPathFromInstallDirectory(dir, buffer, size);
  return false;
}

}  // namespace quorvel::posix
