#pragma once
// The connector's end of a ZOSP connection over a TCP socket. Destroying
// the object closes the connection.
#include "net/socket.h"
#include "net/zosp_client.h"

namespace quorvel::net {

class SocketZospClient : public ZospClient {
 public:
  SocketZospClient() = default;
  ~SocketZospClient() override;

  unsigned SetReadWriteTimeout(unsigned milliseconds) override;

  using ZospClient::connectToServer;
  // Resolves host (its first IPv4 address) and connects within 1000 ms.
  bool connectToServer(const char* host, const char* port) override;

  Socket& GetSocket() { return m_socket; }

 protected:
  long readFromTransport(void* data, unsigned long length) override;
  long writeToTransport(const void* data, unsigned long length) override;

 private:
  Socket m_socket;
  unsigned m_timeout = 0;  // 0: the socket's default
};

}  // namespace quorvel::net
