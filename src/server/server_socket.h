#pragma once
// The server's listening socket, with the addresses of the hosts it admits.
#include <memory>

#include "net/socket.h"
#include "string/zo_text.h"

namespace quorvel::server {

class ServerSocket : public net::Socket {
 public:
  // The backlog the socket listens with: the system's largest
  // (/proc/sys/net/core/somaxconn, else SOMAXCONN), so that a burst of
  // connectors' connections after idle waits there instead of being
  // refused.
  static int ListenBacklog();

  ServerSocket() = default;
  ~ServerSocket() override = default;

  using net::Socket::CreateSocket;
  // Empties the admitted hosts, creates and binds the socket as the base
  // does, then listens; false with the Winsock error when any step fails.
  bool CreateSocket(int family, const char* address, const char* port) override;

  // Accepts one waiting connection as a non-blocking socket holding the
  // peer's address; null (the reason in GetLastError) when there is none.
  std::unique_ptr<net::Socket> AcceptConnection();

  // The port the socket is bound to (useful after binding port 0); 0 when closed.
  unsigned short GetLocalPort() const;

  // Dotted IPv4 addresses of every admitted host, joined by ":".
  ZoText& GetValidHosts() { return m_validHosts; }

 private:
  ZoText m_validHosts;
};

}  // namespace quorvel::server
