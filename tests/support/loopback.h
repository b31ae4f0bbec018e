#pragma once
// TCP ports of 127.0.0.1 for tests that talk to servers of their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::test {

// A socket bound to a free port of 127.0.0.1, closed with the object. While
// it is bound no other process can take the port.
class LoopbackSocket {
 public:
  // backlog 0: bound only, so connections to the port are refused.
  explicit LoopbackSocket(int backlog = 4) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (backlog > 0 && listen(fd_, backlog) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd_ >= 0) close(fd_);
      throw std::runtime_error("cannot bind a port of 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() { close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on which connections are refused for as long as the object lives.
class RefusingPort : public LoopbackSocket {
 public:
  RefusingPort() : LoopbackSocket(0) {}
};

// A port that was free a moment ago, for a server of another process. Some
// other process may take it before that server does, so the server must
// show that it holds the port itself.
inline int FreeLoopbackPort() { return LoopbackSocket(0).port(); }

// As many different such ports.
inline std::vector<int> FreeLoopbackPorts(int count) {
  std::vector<std::unique_ptr<LoopbackSocket>> held;
  std::vector<int> ports;
  for (int i = 0; i < count; ++i) {
    held.push_back(std::make_unique<LoopbackSocket>(0));
    ports.push_back(held.back()->port());
  }
  return ports;
}

// True when something accepts a connection on the port.
inline bool PortAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace quorvel::test
