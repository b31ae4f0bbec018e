#include "server/server_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "net/socket_error.h"

namespace quorvel::server {

bool ServerSocket::CreateSocket(int family, const char* address, const char* port) {
  m_validHosts = "";
  if (!net::Socket::CreateSocket(family, address, port)) return false;
  if (listen(GetDescriptor(), ListenBacklog()) != 0) {
    AbandonSocket(net::WinsockErrorFromErrno(errno));
    return false;
  }
  return true;
}

int ServerSocket::ListenBacklog() {
  int backlog = SOMAXCONN;
  if (FILE* limit = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    int system = 0;
    if (std::fscanf(limit, "%d", &system) == 1 && system > backlog) backlog = system;
    std::fclose(limit);
  }
  return backlog;
}

std::unique_ptr<net::Socket> ServerSocket::AcceptConnection() {
  if (!IsOpen()) {
    SetLastError(net::WSAENOTSOCK);
    return nullptr;
  }
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  const int descriptor =
      accept4(GetDescriptor(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (descriptor < 0) {
    RecordErrno();
    return nullptr;
  }
  auto connection = std::make_unique<net::Socket>(descriptor, reinterpret_cast<sockaddr*>(&peer), size);
  if (!connection->IsOpen()) {
    // Not adopted: nobody else would close it.
    SetLastError(connection->GetLastError());
    close(descriptor);
    return nullptr;
  }
  return connection;
}

unsigned short ServerSocket::GetLocalPort() const {
  if (GetDescriptor() == -1) return 0;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (getsockname(GetDescriptor(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) return 0;
  return ntohs(bound.sin_port);
}

}  // namespace quorvel::server
