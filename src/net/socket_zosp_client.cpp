#include "net/socket_zosp_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "net/socket_error.h"
#include "system/tick_clock.h"

namespace quorvel::net {

namespace {

// The process's idle connections, most recently used last.
class KeptConnections {
 public:
  struct Entry {
    int descriptor;
    sockaddr_in peer;
    std::string address;
    unsigned short port;
    unsigned since;
  };

  // A live connection to address:port, or -1.
  int Take(const std::string& address, unsigned short port, sockaddr_in& peer) {
    for (;;) {
      Entry entry{};
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        size_t i = m_entries.size();
        while (i > 0 && (m_entries[i - 1].port != port || m_entries[i - 1].address != address)) --i;
        if (i == 0) return -1;
        entry = std::move(m_entries[i - 1]);
        m_entries.erase(m_entries.begin() + static_cast<long>(i - 1));
      }
      if (GetTickCountEx() - entry.since <= SocketZospClient::kKeptIdleLimit && IsQuiet(entry.descriptor)) {
        peer = entry.peer;
        return entry.descriptor;
      }
      close(entry.descriptor);
    }
  }

  void Put(int descriptor, const sockaddr_in& peer, const std::string& address, unsigned short port) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_entries.size() < SocketZospClient::kKeptMaximum) {
        m_entries.push_back(Entry{descriptor, peer, address, port, GetTickCountEx()});
        return;
      }
    }
    close(descriptor);
  }

  void CloseAll() {
    std::vector<Entry> entries;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      entries.swap(m_entries);
    }
    for (const Entry& entry : entries) close(entry.descriptor);
  }

 private:
  // An idle connection has nothing to read: readable means the server
  // closed it (or broke the protocol).
  static bool IsQuiet(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    return poll(&entry, 1, 0) == 0;
  }

  std::mutex m_mutex;
  std::vector<Entry> m_entries;
};

KeptConnections& Kept() {
  static KeptConnections* kept = new KeptConnections;  // outlives every client
  return *kept;
}

}  // namespace

SocketZospClient::~SocketZospClient() {
  if (m_reusable && m_socket.IsOpen() && m_socket.GetAddress() != nullptr) {
    Kept().Put(m_socket.GetDescriptor(), *m_socket.GetAddress(), m_address, m_port);
    m_socket.ResetSocket();
    return;
  }
  m_socket.DestroySocket();
}

void SocketZospClient::CloseKeptConnections() { Kept().CloseAll(); }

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
  m_reusable = false;
  m_reused = false;
  m_address = address.GetTextEx();
  m_port = static_cast<unsigned short>(number);
  sockaddr_in peer{};
  const int kept = Kept().Take(m_address, m_port, peer);
  if (kept != -1 && m_socket.CreateSocket(kept, reinterpret_cast<const sockaddr*>(&peer), sizeof peer)) {
    m_reused = true;
    m_socket.SetReadWriteTimeout(m_timeout);
    SetConnected(address.GetTextEx(), port);
    return true;
  }
  if (kept != -1) close(kept);
  if (!ConnectFresh(m_address, m_port)) return false;
  SetConnected(address.GetTextEx(), port);
  return true;
}

bool SocketZospClient::ConnectFresh(const std::string& address, unsigned short port) {
  if (m_socket.IsOpen()) m_socket.DestroySocket();
  m_reused = false;
  if (m_socket.CreateSocket(AF_INET, "", "") && m_socket.Connect(address.c_str(), port, kConnectTimeout) &&
      m_socket.IsActive()) {
    // A socket destroyed after an earlier failed attempt came back with the
    // default time-out.
    m_socket.SetReadWriteTimeout(m_timeout);
    // Every message is flushed whole and answered before the next one; a
    // message's last piece must not wait for the acknowledgement of its first.
    m_socket.SetNoDelay();
    return true;
  }
  m_socket.DestroySocket();
  return false;
}

bool SocketZospClient::Reconnect() {
  if (m_address.empty() || !ConnectFresh(m_address, m_port)) return false;
  RestartTransport();
  return true;
}

bool SocketZospClient::PeerClosedUnread() const {
  if (GetTotalRead() != 0) return false;
  const unsigned error = m_socket.GetLastError();
  return m_peerClosed || error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN;
}

bool SocketZospClient::SendZospRequest(ZospRequest* request) {
  m_reusable = false;
  m_peerClosed = false;
  if (ZospClient::SendZospRequest(request)) return true;
  // A kept connection the server closed refuses the request outright.
  if (!m_reused || request == nullptr || !Reconnect()) return false;
  return ZospClient::SendZospRequest(request);
}

bool SocketZospClient::DispatchZospRequests(DispatchCallback callback, ZospRequest* request, void* userData,
                                            bool nativePaths) {
  m_reusable = false;
  bool done = ZospClient::DispatchZospRequests(callback, request, userData, nativePaths);
  // The server closed the kept connection as the request went out and read
  // none of it (it answers every request it reads): the request goes again
  // on a new connection.
  if (!done && m_reused && request != nullptr && PeerClosedUnread() && Reconnect() &&
      ZospClient::SendZospRequest(request)) {
    done = ZospClient::DispatchZospRequests(callback, request, userData, nativePaths);
  }
  m_reusable = done && IsValid() && !HasUnreadBytes();
  return done;
}

long SocketZospClient::readFromTransport(void* data, unsigned long length) {
  const unsigned size = length > UINT_MAX ? UINT_MAX : static_cast<unsigned>(length);
  const int got = m_socket.Receive(static_cast<char*>(data), size, 0);
  m_peerClosed = got == 0;
  return got;
}

long SocketZospClient::writeToTransport(const void* data, unsigned long length) {
  if (length > static_cast<unsigned long>(INT_MAX)) return -1;
  return m_socket.SendNum(static_cast<const char*>(data), static_cast<int>(length));
}

}  // namespace quorvel::net
