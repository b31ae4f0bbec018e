#include "net/socket_zosp_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "net/socket_error.h"
#include "net/zosp_refusal.h"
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
  if (kept != -1 && m_socket.AdoptSocket(kept, peer)) {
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
  // A server that stopped meanwhile refuses the new connection: the
  // request, which it never read, goes to another server of the list.
  if ((m_address.empty() || !ConnectFresh(m_address, m_port)) && !ConnectToAnotherServer()) return false;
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
  // The server answers only after running the request: the first read of
  // the answer waits before it tries.
  m_answerAwaited = true;
  if (ZospClient::SendZospRequest(request)) return true;
  // A kept connection the server closed refuses the request outright.
  if (!m_reused || request == nullptr || !Reconnect()) return false;
  return ZospClient::SendZospRequest(request);
}

namespace {

// Stands between the answer and the caller's callback: an answer whose
// head says the server refused the request without running it is held
// back (when catching), so that the request can go to another server; the
// refusal's own field never reaches the caller.
struct RefusalCatcher {
  ZospClient::DispatchCallback callback;
  void* userData;
  bool catching = true;
  bool decided = false;  // the first message of the answer was seen
  bool refused = false;
  struct Message {
    unsigned type;
    std::string text;
  };
  std::vector<Message> held;

  void Restart(bool catchAgain) {
    catching = catchAgain;
    decided = refused = false;
    held.clear();
  }

  bool Pass(ZospClient* client, ZospRequest* request, unsigned type, const char* text, unsigned length) {
    return callback == nullptr || callback(client, request, type, text, length, userData);
  }

  static bool Forward(ZospClient* client, ZospRequest* request, unsigned type, const char* text, unsigned length,
                      void* data) {
    auto* self = static_cast<RefusalCatcher*>(data);
    if (!self->decided) {
      self->decided = true;
      if (type == ZOSP_HEADER && IsRefusalHead({text, length})) {
        const std::string head = WithoutRefusalField({text, length});
        if (!self->catching) {
          return self->Pass(client, request, type, head.data(), static_cast<unsigned>(head.size()));
        }
        self->refused = true;
        self->held.push_back({type, head});
        return true;
      }
    }
    if (self->refused && self->catching) {
      self->held.push_back({type, std::string(text, length)});
      return true;
    }
    return self->Pass(client, request, type, text, length);
  }

  // The refusal as it came, for a caller that has no other server.
  bool Replay(ZospClient* client, ZospRequest* request) {
    for (const Message& message : held) {
      if (!Pass(client, request, message.type, message.text.data(), static_cast<unsigned>(message.text.size())))
        return false;
    }
    return true;
  }
};

}  // namespace

bool SocketZospClient::DispatchOnce(DispatchCallback callback, ZospRequest* request, void* userData,
                                    bool nativePaths) {
  bool done = ZospClient::DispatchZospRequests(callback, request, userData, nativePaths);
  // The server closed the kept connection as the request went out and read
  // none of it (it answers every request it reads): the request goes again
  // on a new connection.
  if (!done && m_reused && request != nullptr && PeerClosedUnread() && Reconnect() &&
      ZospClient::SendZospRequest(request)) {
    done = ZospClient::DispatchZospRequests(callback, request, userData, nativePaths);
  }
  return done;
}

bool SocketZospClient::DispatchZospRequests(DispatchCallback callback, ZospRequest* request, void* userData,
                                            bool nativePaths) {
  m_reusable = false;
  RefusalCatcher catcher{callback, userData};
  bool done = DispatchOnce(&RefusalCatcher::Forward, request, &catcher, nativePaths);
  if (catcher.refused) {
    // The server ran nothing of the request (too busy, starting, stopping):
    // it goes once to another server of the list, whose answer, a refusal
    // too, is the answer. The refusing connection is not kept.
    if (request == nullptr || !ConnectToAnotherServer()) return catcher.Replay(this, request);
    RestartTransport();
    if (!SendZospRequest(request)) return catcher.Replay(this, request);
    catcher.Restart(false);
    done = DispatchOnce(&RefusalCatcher::Forward, request, &catcher, nativePaths);
  }
  m_reusable = done && IsValid() && !HasUnreadBytes();
  return done;
}

long SocketZospClient::readFromTransport(void* data, unsigned long length) {
  const unsigned size = length > UINT_MAX ? UINT_MAX : static_cast<unsigned>(length);
  const bool wait = m_answerAwaited;
  m_answerAwaited = false;
  const int got = wait ? m_socket.ReceiveAfterWait(static_cast<char*>(data), size)
                       : m_socket.Receive(static_cast<char*>(data), size, 0);
  m_peerClosed = got == 0;
  return got;
}

long SocketZospClient::writeToTransport(const void* data, unsigned long length) {
  if (length > static_cast<unsigned long>(INT_MAX)) return -1;
  return m_socket.SendNum(static_cast<const char*>(data), static_cast<int>(length));
}

}  // namespace quorvel::net
