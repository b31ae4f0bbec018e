// The configuration directory and the directories beside it.
#include <string>

#include "config_file/config_file.h"
#include "posix/config_path.h"

namespace quorvel::config_file {

namespace {

constexpr const char* kSiblingWord = "configuration";
constexpr const char* kMiscFilesDirectory = "MiscFiles";

// The configuration directory read with a buffer of that size; empty when
// none is recorded.
std::string ConfigDirectory(int size) {
  std::string buffer(static_cast<size_t>(size), '\0');
  if (!ConfigFile::getPlatformConfigPath(&buffer[0], size)) return std::string();
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// The directory beside the configuration directory: the first
// (case-sensitive) "configuration" in its path replaced by name.
std::string SiblingDirectory(const char* name) {
  std::string directory = ConfigDirectory(1024);
  if (directory.empty()) return directory;
  const size_t at = directory.find(kSiblingWord);
  if (at != std::string::npos) directory.replace(at, std::char_traits<char>::length(kSiblingWord), name);
  return directory;
}

}  // namespace

bool ConfigFile::getPlatformConfigPath(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return false;
  if (!posix::GetPlatformConfigPath(buffer, size)) return false;
  // A value written with the other platform's separators still names the
  // same directory.
  for (char* p = buffer; *p != 0; ++p) {
    if (*p == '\\') *p = '/';
  }
  return true;
}

bool ConfigFile::buildConfigPath(const char* name, ZoText& path) {
  const std::string directory = ConfigDirectory(255);
  if (directory.empty()) return false;
  path = directory.c_str();
  path += name;
  return true;
}

ZoText ConfigFile::buildConfigPath(const ZoText& name) {
  const std::string directory = ConfigDirectory(1024);
  if (directory.empty()) return ZoText();
  ZoText path(directory.c_str());
  path += name;
  return path;
}

ZoText ConfigFile::buildMiscFilesPath(const ZoText& name) {
  const std::string directory = SiblingDirectory(kMiscFilesDirectory);
  if (directory.empty()) return ZoText();
  ZoText path(directory.c_str());
  path += name;
  return path;
}

ZoText ConfigFile::buildPath(const ZoText& directoryName) {
  return ZoText(SiblingDirectory(directoryName.GetTextEx()).c_str());
}

}  // namespace quorvel::config_file
