#include "net/socket_zosp_server.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <climits>

namespace quorvel::net {

SocketZospServer::SocketZospServer(Socket* accepted) : m_socket(*accepted) {
  // Messages leave whole and in lock-step (see SocketZospClient).
  m_socket.SetNoDelay();
}

SocketZospServer::~SocketZospServer() {
  // Acknowledgements left unread would make the close a reset, which can
  // cut off the end of an answer the connector has not read yet.
  if (GetOwedAcknowledgements() > 0 && IsValid() && m_socket.IsOpen()) CollectArrivedAcknowledgements();
  m_socket.DestroySocket();
}

bool SocketZospServer::CollectArrivedAcknowledgements() {
  size_t following = 0;
  return CollectArrivedAcknowledgements(following);
}

bool SocketZospServer::CollectArrivedAcknowledgements(size_t& following) {
  following = 0;
  const unsigned owed = GetOwedAcknowledgements();
  if (owed == 0) return true;
  int arrived = 0;
  if (!m_socket.IsOpen() || ioctl(m_socket.GetDescriptor(), FIONREAD, &arrived) != 0 || arrived < 0) return false;
  // Whole ones only: a read never waits for the rest of one.
  const unsigned whole = std::min(owed, static_cast<unsigned>(arrived) / kAcknowledgementSize);
  following = static_cast<size_t>(arrived) - whole * kAcknowledgementSize;
  return whole == 0 || ReadOwedAcknowledgements(owed - whole);
}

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
