#pragma once
// A one-connection server on 127.0.0.1 that reads a request head, answers
// with fixed bytes and closes: replies no real server would send (broken
// chunked bodies and the like).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/loopback.h"

namespace quorvel::test {

class CannedReplyServer {
 public:
  explicit CannedReplyServer(std::string reply) : reply_(std::move(reply)) {
    thread_ = std::thread([this] { Serve(); });
  }

  ~CannedReplyServer() { Finish(); }

  CannedReplyServer(const CannedReplyServer&) = delete;
  CannedReplyServer& operator=(const CannedReplyServer&) = delete;

  int Port() const { return listener_.port(); }
  std::string Url(const std::string& path = "/") const { return listener_.Url(path); }
  // The request as received, once the exchange is over.
  const std::string& Request() {
    Finish();
    return request_;
  }

 private:
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }

  void Serve() {
    pollfd entry{listener_.fd(), POLLIN, 0};
    if (poll(&entry, 1, 10000) != 1) return;  // nobody came
    const int fd = accept(listener_.fd(), nullptr, nullptr);
    if (fd < 0) return;
    char block[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, 5000) != 1) break;
      const ssize_t n = recv(fd, block, sizeof block, 0);
      if (n <= 0) break;
      request_.append(block, static_cast<size_t>(n));
    }
    size_t sent = 0;
    while (sent < reply_.size()) {
      const ssize_t n = send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
  }

  std::string reply_;
  std::string request_;
  LoopbackSocket listener_;
  std::thread thread_;
};

}  // namespace quorvel::test
