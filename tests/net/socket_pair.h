#pragma once
// A connected TCP pair on 127.0.0.1 made of net::Socket objects: a listener
// bound to a free port, a client that connected to it, and the accepted end.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>

#include "net/socket.h"

namespace quorvel::test {

inline unsigned short LocalPort(int descriptor) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  return ntohs(address.sin_port);
}

struct SocketPair {
  net::Socket listener;
  net::Socket client;
  std::unique_ptr<net::Socket> server;
  unsigned short port = 0;

  SocketPair() {
    if (!listener.CreateSocket(AF_INET, "127.0.0.1", "0") || listen(listener.GetDescriptor(), 8) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = LocalPort(listener.GetDescriptor());
    if (!client.CreateSocket(AF_INET, "", "") || !client.Connect("127.0.0.1", port, 2000)) {
      throw std::runtime_error("cannot connect to the test listener");
    }
    if (!listener.IsSocketReadable(2000)) throw std::runtime_error("nothing to accept");
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int fd = accept(listener.GetDescriptor(), reinterpret_cast<sockaddr*>(&peer), &size);
    if (fd < 0) throw std::runtime_error("accept failed");
    server = std::make_unique<net::Socket>(fd, reinterpret_cast<sockaddr*>(&peer), size);
  }
};

}  // namespace quorvel::test
