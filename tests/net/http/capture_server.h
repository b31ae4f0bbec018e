#pragma once
// A plain HTTP server on 127.0.0.1 that keeps every request it receives
// (head and body, as the bytes came) and answers each with "captured":
// the place a redirection must not reach, or may reach only with less.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace quorvel::test {

class CaptureServer {
 public:
  CaptureServer() : listener_(16) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~CaptureServer() {
    stop_ = true;
    thread_.join();
  }
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  int Port() const { return listener_.port(); }
  std::string Url(const std::string& path = "/") const { return listener_.Url(path); }

  // The requests received so far, whole.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Every byte received so far, for "never arrived" checks.
  std::string All() {
    std::string all;
    for (const std::string& request : Requests()) all += request;
    return all;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd entry{listener_.fd(), POLLIN, 0};
      if (poll(&entry, 1, 50) != 1) continue;
      const int fd = accept(listener_.fd(), nullptr, nullptr);
      if (fd < 0) continue;
      const std::string request = Read(fd);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\ncaptured";
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      shutdown(fd, SHUT_WR);
      close(fd);
    }
  }

  // The head, then as many body bytes as its Content-Length says.
  static std::string Read(int fd) {
    std::string bytes;
    char block[4096];
    size_t wanted = std::string::npos;
    while (bytes.size() < wanted) {
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, 5000) != 1) break;
      const ssize_t n = recv(fd, block, sizeof block, 0);
      if (n <= 0) break;
      bytes.append(block, static_cast<size_t>(n));
      const size_t end = bytes.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      size_t length = 0;
      for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
        const size_t at = bytes.find(name);
        if (at != std::string::npos && at < end) length = std::strtoul(bytes.c_str() + at + 18, nullptr, 10);
      }
      wanted = end + 4 + length;
    }
    return bytes;
  }

  LoopbackSocket listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace quorvel::test
