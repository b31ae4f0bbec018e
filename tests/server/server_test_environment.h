#pragma once
// A private installation for one test: a registry file recording a
// configuration directory "<tmp>/configuration" and the Services key, the
// event log in "<tmp>/events.log". Files are read and written with
// support/file_text.h.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "system/event_log.h"

namespace quorvel::test {

class ServerTestEnvironment {
 public:
  explicit ServerTestEnvironment(bool openLog = true) {
    configDir_ = dir_.str() + "/configuration/";
    std::filesystem::create_directories(configDir_);
    WriteFile(dir_.file("registry.ini"),
              "[SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Configuration]\n"
              "Path=" + dir_.str() + "/configuration\n"
              "[SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Services]\n"
              "@=Quorvel Server 7\n");
    setenv("QUORVEL_REGISTRY", dir_.file("registry.ini").c_str(), 1);
    unsetenv("QUORVEL_PATH");
    if (openLog) OpenSystemEventLog(LogPath().c_str(), nullptr);
  }
  ~ServerTestEnvironment() {
    if (IsSystemEventLogOpen() && GetSystemEventLogPath() == LogPath()) CloseSystemEventLog();
  }

  const TempDir& dir() const { return dir_; }
  std::string Root() const { return dir_.str(); }
  std::string ConfigDir() const { return configDir_; }
  std::string ConfigFile(const std::string& name) const { return configDir_ + name; }
  std::string LogPath() const { return dir_.file("events.log"); }
  std::string RegistryPath() const { return dir_.file("registry.ini"); }
  std::string Log() const { return ReadFile(LogPath()); }
  // A configuration name of this test process only (the statistics block
  // is named after it).
  static std::string UniqueName(const char* what) { return std::string(what) + " " + std::to_string(getpid()); }

 private:
  TempDir dir_;
  std::string configDir_;
};

}  // namespace quorvel::test
