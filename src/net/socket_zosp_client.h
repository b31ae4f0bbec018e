#pragma once
// The connector's end of a ZOSP connection over a TCP socket. A connection
// whose exchange ended cleanly is kept for the next request to the same
// server instead of being closed: the server reads the next request from
// it. One that the server has closed meanwhile is noticed before use, or,
// when it closed just as the request went out, the request is sent again
// on a new connection before anything of its answer came. A server that
// refuses a request without running it (busy, starting, stopping) has it
// sent once to another server of the list.
#include <string>

#include "net/socket.h"
#include "net/zosp_client.h"

namespace quorvel::net {

class SocketZospClient : public ZospClient {
 public:
  // ms: a kept connection idle longer is closed rather than used (the
  // server's own limit for idle connections is longer).
  static constexpr unsigned kKeptIdleLimit = 10000;
  // The most idle connections the process keeps.
  static constexpr size_t kKeptMaximum = 256;

  SocketZospClient() = default;
  // Keeps the connection for the next request when its exchange ended
  // cleanly; closes it otherwise.
  ~SocketZospClient() override;

  unsigned SetReadWriteTimeout(unsigned milliseconds) override;

  using ZospClient::connectToServer;
  // Resolves host (its first IPv4 address) and takes a kept connection to
  // it, or connects within 1000 ms.
  bool connectToServer(const char* host, const char* port) override;
  bool SendZospRequest(ZospRequest* request) override;
  bool DispatchZospRequests(DispatchCallback callback, ZospRequest* request, void* userData,
                            bool nativePaths) override;

  Socket& GetSocket() { return m_socket; }
  // Whether the connection in use was kept from an earlier request.
  bool IsReused() const { return m_reused; }

  // Closes every kept connection of the process.
  static void CloseKeptConnections();

 protected:
  long readFromTransport(void* data, unsigned long length) override;
  long writeToTransport(const void* data, unsigned long length) override;

 private:
  bool ConnectFresh(const std::string& address, unsigned short port);
  // After a kept connection failed before any of the answer came: whether
  // the server had closed it (rather than being slow or refusing).
  bool PeerClosedUnread() const;
  // A new connection to the same server (or, when it refuses, another one)
  // for a request that a kept one could not carry.
  bool Reconnect();
  // One answer, also through a new connection when the kept one had been
  // closed before the request was read.
  bool DispatchOnce(DispatchCallback callback, ZospRequest* request, void* userData, bool nativePaths);

  Socket m_socket;
  unsigned m_timeout = 0;  // 0: the socket's default
  std::string m_address;   // dotted, of the connection in use
  unsigned short m_port = 0;
  bool m_reused = false;
  bool m_reusable = false;  // the exchange ended cleanly
  bool m_peerClosed = false;  // the last read found the connection closed
  bool m_answerAwaited = false;  // a request went out and nothing was read since
};

}  // namespace quorvel::net
