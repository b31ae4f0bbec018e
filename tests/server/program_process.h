#pragma once
// The server program run as a child process for one test, waiting for a
// condition, and pages fetched with curl. The child is
// killed by its own pid when the test ends, and by the kernel when the test
// process dies first.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/loopback.h"

namespace quorvel::test {

inline bool WaitFor(const std::function<bool()>& condition, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The standard output of a shell command.
inline std::string RunCommand(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
  return output;
}

// The text as one word of a shell command, whatever it holds.
inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// All the text of the files below a directory.
inline std::string ReadTree(const std::string& directory) {
  std::string all;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
    if (entry.is_regular_file()) all += ReadFile(entry.path());
  }
  return all;
}

// One run of the program; its standard output and error go to files (an
// empty name: nowhere). The test's environment, QUORVEL_REGISTRY with it,
// goes to the program, with the "NAME=value" entries of environment put in
// place of those of the same names.
class ServerProgram {
 public:
  ServerProgram(const std::string& program, std::vector<std::string> arguments, const std::string& outFile,
                const std::string& errFile = "", std::vector<std::string> environment = {})
      : out_(outFile), err_(errFile) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> inherited;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      bool replaced = false;
      for (const std::string& own : environment) replaced |= entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
      if (!replaced) inherited.push_back(entry);
    }
    environment.insert(environment.begin(), inherited.begin(), inherited.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string nowhere = "/dev/null";
    const std::string& outPath = out_.empty() ? nowhere : out_;
    const std::string& errPath = err_.empty() ? nowhere : err_;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int null = open(nowhere.c_str(), O_RDWR);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (null < 0 || out < 0 || err < 0) _exit(127);
      dup2(null, 0);
      dup2(out, 1);
      dup2(err, 2);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  // In the foreground with one configuration.
  ServerProgram(const std::string& program, const std::string& configuration, const std::string& outFile)
      : ServerProgram(program, {"-console", "-c", configuration}, outFile) {}
  ~ServerProgram() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ServerProgram(const ServerProgram&) = delete;
  ServerProgram& operator=(const ServerProgram&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }
  bool Ended() {
    int status = 0;
    if (pid_ > 0 && !ended_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    return ended_;
  }
  // The exit status (a byte, or 1000 + the signal), or -1000 when it did not
  // end in time.
  int Wait(int seconds) {
    return WaitFor([this] { return Ended(); }, seconds) ? status_ : -1000;
  }
  // Stops it as an administrator would; its exit code, or -1.
  int Stop() {
    if (pid_ <= 0 || Ended() || kill(pid_, SIGTERM) != 0) return -1;
    const int status = Wait(120);
    return status >= 0 && status < 256 ? status : -1;
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

// Starts the program on `count` ports of 127.0.0.1 that were free a moment
// ago: `start` writes the configuration for them and starts the program.
// Another process may take one of the ports before the program does; the
// program then stops, or runs on without its HTTP listener, so it is started
// again on new ports. Given back once its output shows `ready` (by default:
// it lets user requests in), or as it is when it fails for another reason or
// runs out of time.
inline std::unique_ptr<ServerProgram> StartOnFreePorts(
    int count, const std::function<std::unique_ptr<ServerProgram>(const std::vector<int>& ports)>& start, int seconds,
    const std::string& ready = "User Requests: Starting processing") {
  for (int attempt = 1;; ++attempt) {
    std::unique_ptr<ServerProgram> program = start(FreeLoopbackPorts(count));
    WaitFor([&] { return program->Out().find(ready) != std::string::npos || program->Ended(); }, seconds);
    const std::string out = program->Out();
    const bool portTaken = out.find("Configuration: Cannot use port ") != std::string::npos ||
                           out.find("the port is in use by another program") != std::string::npos;
    if (!portTaken || attempt == 5) return program;
    program->Stop();
  }
}

// Starts program as configuration `name` of configDir on free ports: a
// stanza that serves site over its HTTP listener (extraKeys, lines of
// "KEY=value\n", appended) and a clients.ini through which the listener
// reaches it. base gets the listener's address ("http://127.0.0.1:port").
// launcher: a command line the program is run by (its path and arguments
// follow it), e.g. one that sets up a namespace first; empty: none.
inline std::unique_ptr<ServerProgram> StartSiteServer(const char* program, const std::string& configDir,
                                                      const std::string& name,
                                                      const std::string& site, const std::string& extraKeys,
                                                      const std::string& out, std::string& base,
                                                      const std::vector<std::string>& launcher = {}) {
  return StartOnFreePorts(
      2,
      [&](const std::vector<int>& ports) {
        const int zosp = ports[0], http = ports[1];
        base = "http://127.0.0.1:" + std::to_string(http);
        WriteFile(configDir + "server.ini",
                  "[Quorvel Definitions]\n" + name + "=\n\n[" + name + "]\nLISTENERPORT=" + std::to_string(zosp) +
                      "\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" + std::to_string(http) +
                      "\nHTTPSSWITCH=off\nHTTPDOCUMENTROOT=" + site + "\n" + extraKeys);
        WriteFile(configDir + "clients.ini", "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1," +
                                                 std::to_string(zosp) + "\n");
        if (launcher.empty()) return std::make_unique<ServerProgram>(program, name, out);
        std::vector<std::string> arguments(launcher.begin() + 1, launcher.end());
        arguments.insert(arguments.end(), {program, "-console", "-c", name});
        return std::make_unique<ServerProgram>(launcher[0], arguments, out);
      },
      90);
}

}  // namespace quorvel::test
