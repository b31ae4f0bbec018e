#pragma once
// The one TCP socket class of the system. The descriptor is non-blocking and
// every blocking step is a poll bounded by the per-socket time-out, so no
// network call can hold a thread for longer than that. Failures are return
// values with the reason kept as a Winsock error number; nothing is thrown.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "string/zo_text.h"

namespace quorvel::net {

class Socket {
 public:
  static constexpr unsigned kDefaultTimeout = 300000;  // ms
  static constexpr unsigned kConnectTimeout = 3000;    // ms, Connect with 0
  // The last error of a Connect given something that is no dotted IPv4
  // address or port 0 (EINVAL, not a Winsock number).
  static constexpr unsigned kInvalidTarget = 22;

  // Modes of ReceiveHTTP.
  enum : int { kReceiveBody = 0, kReceiveHead = 2 };

  Socket();
  // Shares the descriptor: the code that copies decides which object closes
  // it (the other one forgets it with ResetSocket).
  Socket(const Socket& other);
  // Adopts a descriptor (an accepted connection) with the peer's address.
  Socket(int descriptor, const sockaddr* address, unsigned long length);
  virtual ~Socket();
  Socket& operator=(const Socket&) = delete;

  // Creates a non-blocking stream socket of family; when an address or a
  // port is given, with SO_REUSEADDR on and SO_LINGER off, bound to
  // address:port (INADDR_ANY or port 0 for an empty text); otherwise
  // connect or listen choose.
  virtual bool CreateSocket(int family, const char* address, const char* port);
  // Adopts an existing descriptor; length 0 means a 16-byte address.
  bool CreateSocket(int descriptor, const sockaddr* address, unsigned long length);
  // Adopts a descriptor that a Socket set up before (non-blocking already,
  // such as a kept connection), without asking the kernel again.
  bool AdoptSocket(int descriptor, const sockaddr_in& address);

  // A 16-byte copy of length bytes (16 when 0, never more than 16) of source;
  // null for a null source or one of family AF_UNIX.
  std::unique_ptr<sockaddr_in> AllocSocketAddress(const sockaddr* source, unsigned length) const;

  // Shuts down and closes the descriptor; true when both succeeded (or there
  // was none). The object is empty afterwards, with the default time-out.
  bool DestroySocket();
  // Forgets the descriptor without closing it.
  void ResetSocket();

  // host: a dotted IPv4 address (resolve names with castToIP first); needs
  // a descriptor from CreateSocket. timeout 0 means kConnectTimeout.
  bool Connect(const char* host, unsigned short port, unsigned timeout);
  bool IsActive() const;
  // TCP_NODELAY: each write leaves at once instead of waiting for the peer to
  // acknowledge earlier data; for protocols that write whole messages.
  bool SetNoDelay();

  // Waits up to ms for the requested readiness; false with WSAETIMEDOUT when
  // nothing became ready.
  bool Select(unsigned milliseconds, bool read, bool write, bool except);
  bool IsSocketReadable(unsigned milliseconds) { return Select(milliseconds, true, false, false); }

  // One recv, after waiting for readability when nothing is there yet: its
  // result (0 when the peer closed), or -1.
  int Receive(char* buffer, unsigned size, unsigned flags);
  // Receive for a read that is expected to wait (the peer was just asked
  // something): waits for readability first instead of trying at once.
  int ReceiveAfterWait(char* buffer, unsigned size);
  // One send, after waiting for writability when the socket takes nothing
  // yet: its result, or -1.
  int Send(const char* data, unsigned length, unsigned flags);
  // Sends all length bytes: length, -1 on a failure or time-out, or the
  // count sent so far when send returned 0.
  int SendNum(const char* data, int length);

  // One reply line without its two line-end bytes; its length or -1.
  int ReceiveFTPLine(ZoText& line);
  // Mode kReceiveHead: an HTTP head up to its empty line; other modes: all
  // until the peer closes. maximum < 512 means no limit. Bytes read or -1.
  int ReceiveHTTP(ZoText& text, int mode, unsigned maximum);

  // 0 means kDefaultTimeout; returns the previous value.
  unsigned SetReadWriteTimeout(unsigned milliseconds);
  unsigned GetReadWriteTimeout() const { return m_timeout; }
  // Bounds every later wait (connect, send, receive) by a point in time as
  // well as by the time-out, so that a series of waits cannot outlast it;
  // a wait it cuts ends as a time-out. It stays set, also when the socket
  // is destroyed and created again, until cleared.
  void SetDeadline(std::chrono::steady_clock::time_point deadline);
  void ClearDeadline();

  // Clears out; a dotted address is copied unchanged, a name is resolved to
  // its first IPv4 address or, with all, to every one joined by ":". Null for
  // a null or empty name or one that does not resolve; else out's characters.
  static const char* castToIP(const char* name, ZoText& out, bool all);

  // The dotted form of the stored address; null without descriptor or address.
  const char* getAddressAsIP();

  bool IsOpen() const { return m_socket != -1 && m_address != nullptr; }
  int GetDescriptor() const { return m_socket; }
  unsigned GetLastError() const { return m_lastError; }
  const sockaddr_in* GetAddress() const { return m_address.get(); }

 protected:
  // Records errno as the last error; returns false for convenient tails.
  bool RecordErrno();
  void SetLastError(unsigned error) { m_lastError = error; }
  // Closes a descriptor made by CreateSocket that could not be set up.
  void AbandonSocket(unsigned error);

 private:
  int m_socket = -1;
  std::unique_ptr<sockaddr_in> m_address;
  unsigned m_lastError = 0;
  unsigned m_timeout = kDefaultTimeout;
  bool m_hasDeadline = false;
  std::chrono::steady_clock::time_point m_deadline{};
  char m_addressText[INET_ADDRSTRLEN] = {};
};

}  // namespace quorvel::net
