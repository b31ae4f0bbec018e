#pragma once
// The server end of a ZOSP connection over an accepted TCP socket. The
// object owns the connection: destroying it shuts the socket down.
#include "net/socket.h"
#include "net/zosp_server.h"

namespace quorvel::net {

class SocketZospServer : public ZospServer {
 public:
  // Shares the accepted socket's descriptor; the caller then forgets it
  // (Socket::ResetSocket) so that only this object closes it.
  explicit SocketZospServer(Socket* accepted);
  // Reads the acknowledgements still owed that have arrived before closing
  // (a close with bytes unread resets the connection); it never waits.
  ~SocketZospServer() override;

  unsigned SetReadWriteTimeout(unsigned milliseconds) override;
  bool CollectArrivedAcknowledgements() override;
  // The same, telling how many bytes arrived after the acknowledgements
  // read (the start of the connector's next request).
  bool CollectArrivedAcknowledgements(size_t& following);
  Socket& GetSocket() { return m_socket; }

 protected:
  long readFromTransport(void* data, unsigned long length) override;
  long writeToTransport(const void* data, unsigned long length) override;

 private:
  Socket m_socket;
};

}  // namespace quorvel::net
