#include "net/socket_zosp_client.h"

#include <sys/socket.h>

#include <climits>
#include <cstdlib>

namespace quorvel::net {

SocketZospClient::~SocketZospClient() { m_socket.DestroySocket(); }

unsigned SocketZospClient::SetReadWriteTimeout(unsigned milliseconds) {
  m_timeout = milliseconds;
  return m_socket.SetReadWriteTimeout(milliseconds);
}

bool SocketZospClient::connectToServer(const char* host, const char* port) {
  ZoText address;
  if (Socket::castToIP(host, address, false) == nullptr) return false;
  const long number = port != nullptr && *port != 0 ? std::strtol(port, nullptr, 10) : 0;
  if (number <= 0 || number > USHRT_MAX) return false;
  if (m_socket.IsOpen()) m_socket.DestroySocket();
  if (m_socket.CreateSocket(AF_INET, "", "") &&
      m_socket.Connect(address.GetTextEx(), static_cast<unsigned short>(number), kConnectTimeout) &&
      m_socket.IsActive()) {
    // A socket destroyed after an earlier failed attempt came back with the
    // default time-out.
    m_socket.SetReadWriteTimeout(m_timeout);
    // Every message is flushed whole and answered before the next one; a
    // message's last piece must not wait for the acknowledgement of its first.
    m_socket.SetNoDelay();
    SetConnected(address.GetTextEx(), port);
    return true;
  }
  m_socket.DestroySocket();
  return false;
}

long SocketZospClient::readFromTransport(void* data, unsigned long length) {
  const unsigned size = length > UINT_MAX ? UINT_MAX : static_cast<unsigned>(length);
  return m_socket.Receive(static_cast<char*>(data), size, 0);
}

long SocketZospClient::writeToTransport(const void* data, unsigned long length) {
  if (length > static_cast<unsigned long>(INT_MAX)) return -1;
  return m_socket.SendNum(static_cast<const char*>(data), static_cast<int>(length));
}

}  // namespace quorvel::net
