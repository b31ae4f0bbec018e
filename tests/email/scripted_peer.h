#pragma once
// A mail server stand-in on 127.0.0.1 for protocol corner cases that real
// servers never produce: it accepts one connection on a free port and runs
// a script against it on its own thread.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "support/loopback.h"

namespace quorvel::email::test {

class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {}

  void Send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // The next CR LF line (with its line end), or what is left at the end of
  // the connection; waits at most 5 s.
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (Wait() && ::recv(fd_, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n' && line.size() >= 2 && line[line.size() - 2] == '\r') break;
    }
    received += line;
    return line;
  }

  // Bytes up to and including the given end mark.
  std::string ReadUntil(const std::string& mark) {
    std::string data;
    char c = 0;
    while (data.size() < mark.size() || data.compare(data.size() - mark.size(), mark.size(), mark) != 0) {
      if (!Wait() || ::recv(fd_, &c, 1, 0) != 1) break;
      data += c;
    }
    received += data;
    return data;
  }

  // True when the client closed the connection (or sent nothing more)
  // within the time.
  bool ClosedByClient(int milliseconds = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return false;
    char c = 0;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Everything the client sent.
  std::string received;

 private:
  bool Wait() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 5000) > 0;
  }
  int fd_;
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<void(PeerConnection&)> script)
      : listener_(1), port_(std::to_string(listener_.port())) {
    thread_ = std::thread([this, script] {
      pollfd p{listener_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return;
      const int fd = ::accept(listener_.fd(), nullptr, nullptr);
      if (fd < 0) return;
      PeerConnection connection(fd);
      script(connection);
      received_ = connection.received;
      connection.Close();
    });
  }

  ~ScriptedPeer() { Join(); }

  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const char* port() const { return port_.c_str(); }

  // Waits for the script to end; then everything the client sent.
  const std::string& Received() {
    Join();
    return received_;
  }

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  quorvel::test::LoopbackSocket listener_;
  std::string port_;
  std::thread thread_;
  std::string received_;
};

}  // namespace quorvel::email::test
