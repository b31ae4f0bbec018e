#pragma once
// A real Apache (Debian's apache2, event MPM) for one test: a private
// configuration in a directory of the test's (ServerRoot, pid file, error
// log, run-time files), listening on a free port of 127.0.0.1, started in
// the foreground and stopped by its own process id. Run by root, its
// children take the user www-data, so the files they read must be readable
// by that user.
#include <dlfcn.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "support/file_text.h"
#include "support/loopback.h"

namespace quorvel::test {

inline constexpr const char kApacheProgram[] = "/usr/sbin/apache2";
inline constexpr const char kApacheModules[] = "/usr/lib/apache2/modules";

extern "C" void __asan_init() __attribute__((weak));

// What Apache's environment needs for modules built like this program: in a
// build with AddressSanitizer, its run-time must be loaded first, so that
// Apache (not built with it) can load the module; the leak check stays off
// in Apache, whose memory pools live until its processes end. Empty in
// other builds.
inline std::vector<std::string> SanitizerEnvironment() {
  Dl_info runtime{};
  if (&__asan_init == nullptr || ::dladdr(reinterpret_cast<void*>(&__asan_init), &runtime) == 0 ||
      runtime.dli_fname == nullptr)
    return {};
  return {std::string("LD_PRELOAD=") + runtime.dli_fname, "ASAN_OPTIONS=detect_leaks=0"};
}

class ApachePeer {
 public:
  // dir: where the configuration, logs and run-time files go; directives:
  // what the test adds to the base configuration (modules, document root,
  // locations).
  ApachePeer(std::string dir, std::string directives) : dir_(std::move(dir)), directives_(std::move(directives)) {}
  ~ApachePeer() { Stop(); }
  ApachePeer(const ApachePeer&) = delete;
  ApachePeer& operator=(const ApachePeer&) = delete;

  // The configuration for a port: the base (event MPM, a few threads,
  // authorization core) and the test's directives.
  std::string Configuration(int port) const {
    std::string conf = "ServerRoot \"" + dir_ + "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port) +
                       "\nPidFile \"" + dir_ + "/httpd.pid\"\nErrorLog \"" + dir_ +
                       "/error.log\"\nLogLevel info\nDefaultRuntimeDir \"" + dir_ + "\"\n";
    conf += Module("mpm_event_module", "mod_mpm_event.so") + Module("authz_core_module", "mod_authz_core.so");
    conf +=
        "StartServers 1\nServerLimit 2\nThreadsPerChild 8\nMinSpareThreads 4\nMaxSpareThreads 16\n"
        "MaxRequestWorkers 16\nTimeout 60\n<Directory />\n  AllowOverride None\n</Directory>\n";
    if (geteuid() == 0) conf += "User www-data\nGroup www-data\n";
    return conf + directives_ + "\n";
  }

  // LoadModule for one of Debian's modules.
  static std::string Module(const std::string& name, const std::string& file) {
    return "LoadModule " + name + " " + kApacheModules + "/" + file + "\n";
  }

  // Writes the configuration and runs Apache's own check of it: its exit
  // status (0: accepted) and, in output, what it said.
  int CheckConfiguration(std::string& output) const {
    WriteFile(ConfPath(), Configuration(FreeLoopbackPort()));
    std::string command = "env ";
    for (const std::string& setting : SanitizerEnvironment()) command += "'" + setting + "' ";
    output = RunCommand(command + kApacheProgram + " -t -f '" + ConfPath() + "' 2>&1; echo \"status=$?\"");
    const size_t at = output.rfind("status=");
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + 7);
  }

  // Starts Apache and waits until it serves; another process may take the
  // port first, and Apache is then started again on another one.
  bool Start(int seconds = 60) {
    for (int attempt = 1; attempt <= 5; ++attempt) {
      port_ = FreeLoopbackPort();
      WriteFile(ConfPath(), Configuration(port_));
      WriteFile(ErrorLogPath(), "");
      program_ = std::make_unique<ServerProgram>(kApacheProgram,
                                                 std::vector<std::string>{"-f", ConfPath(), "-DFOREGROUND"},
                                                 dir_ + "/stdout", dir_ + "/stderr", SanitizerEnvironment());
      WaitFor([&] { return ErrorLog().find("resuming normal operations") != std::string::npos || program_->Ended(); },
              seconds);
      if (ErrorLog().find("resuming normal operations") != std::string::npos && !program_->Ended()) return true;
      const std::string said = ErrorLog() + program_->Err();
      program_->Stop();
      if (said.find("Address already in use") == std::string::npos) return false;
    }
    return false;
  }

  // Stops Apache as an administrator would (TERM to the parent); its exit
  // status, or -1 when it was not running.
  int Stop() {
    if (program_ == nullptr) return -1;
    const int status = program_->Stop();
    program_.reset();
    return status;
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ConfPath() const { return dir_ + "/httpd.conf"; }
  std::string ErrorLogPath() const { return dir_ + "/error.log"; }
  std::string ErrorLog() const { return ReadFile(ErrorLogPath()); }
  // What Apache wrote before its error log was open.
  std::string Err() const { return program_ != nullptr ? program_->Err() : ""; }

 private:
  std::string dir_;
  std::string directives_;
  std::unique_ptr<ServerProgram> program_;
  int port_ = 0;
};

}  // namespace quorvel::test
