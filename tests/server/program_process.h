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

#include "core/server_test_environment.h"
#include "support/loopback.h"

namespace quorvel::test {

inline bool WaitFor(const std::function<bool()>& condition, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

// All the text of the files below a directory.
inline std::string ReadTree(const std::string& directory) {
  std::string all;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
    if (entry.is_regular_file()) all += ReadFile(entry.path().string());
  }
  return all;
}

// The program in the foreground with one configuration; its standard output
// goes to a file.
class ServerProgram {
 public:
  ServerProgram(const std::string& program, const std::string& configuration, const std::string& outFile)
      : out_(outFile) {
    std::vector<std::string> args = {program, "-console", "-c", configuration};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_RDWR);
      if (out < 0 || null < 0) _exit(127);
      dup2(null, 0);
      dup2(out, 1);
      dup2(null, 2);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~ServerProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ServerProgram(const ServerProgram&) = delete;
  ServerProgram& operator=(const ServerProgram&) = delete;

  bool Started() const { return pid_ > 0; }
  std::string Out() const { return ReadFile(out_); }
  // Stops it as an administrator would; its exit code, or -1.
  int Stop() {
    int status = -1;
    if (pid_ > 0 && kill(pid_, SIGTERM) == 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

}  // namespace quorvel::test
