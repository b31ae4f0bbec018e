#include "net/socket_zosp_server.h"

#include <climits>

namespace quorvel::net {

SocketZospServer::SocketZospServer(Socket* accepted) : m_socket(*accepted) {
  // Messages leave whole and in lock-step (see SocketZospClient).
  m_socket.SetNoDelay();
}

SocketZospServer::~SocketZospServer() { m_socket.DestroySocket(); }

unsigned SocketZospServer::SetReadWriteTimeout(unsigned milliseconds) {
  return m_socket.SetReadWriteTimeout(milliseconds);
}

long SocketZospServer::readFromTransport(void* data, unsigned long length) {
  const unsigned size = length > UINT_MAX ? UINT_MAX : static_cast<unsigned>(length);
  return m_socket.Receive(static_cast<char*>(data), size, 0);
}

long SocketZospServer::writeToTransport(const void* data, unsigned long length) {
  if (length > INT_MAX) return -1;
  return m_socket.SendNum(static_cast<const char*>(data), static_cast<int>(length));
}

}  // namespace quorvel::net
