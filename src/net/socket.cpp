/*
 * Carries one IPv4 stream socket through its life: a descriptor is created or adopted, optionally
 * connected, used for transfers, then closed or merely forgotten. Connect, Select and the transfer
 * calls refuse to work unless both a descriptor and a stored address are present. Transfers try
 * the kernel first and fall back on Select, the one place that waits, which applies the time-out
 * and the optional deadline together. The line and HTTP readers are loops over Receive, so those
 * limits hold for each wait inside them. A failing call leaves its reason in m_lastError, which
 * the next call may overwrite, so it has to be read at once.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/socket_error.h"

namespace quorvel::net {

namespace {

// Serves both as the block size of body reads and as the smallest maximum that ReceiveHTTP takes
// as a real limit.
constexpr size_t kReadBlock = 512;

// Ports are given as texts by settings; anything but a whole number from 0 to
// 65535 is refused rather than wrapped into some other port.
bool ParsePort(const char* text, unsigned short& port) {
  // Null and empty texts succeed with port 0, which CreateSocket reads as "no port asked for".
  port = 0;
  if (text == nullptr || *text == 0) return true;
  // strtol sets errno only on overflow and never clears it, so an old value would look like a
  // failure here.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The end pointer catches trailing text: "80x" stops at the x and is refused, and a text without
  // digits leaves end at its start. "70000" parses but fails the range check.
  if (errno != 0 || end == text || *end != 0 || value < 0 || value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

bool SetNonBlocking(int descriptor) {
  // The current flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
  // alone would drop the others.
  const int flags = fcntl(descriptor, F_GETFL, 0);
  if (flags == -1) return false;
  // Accepted connections usually come non-blocking already.
  return (flags & O_NONBLOCK) != 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != -1;
}

}  // namespace

// The address exists from the start but the descriptor is still -1, so IsOpen stays false until a
// socket is created or adopted.
Socket::Socket() : m_address(std::make_unique<sockaddr_in>()) { m_address->sin_family = AF_INET; }

// Only the descriptor and the address are carried over; time-out, deadline and last error start at
// their defaults. When the source has no address, the copy has none either and IsOpen is false for
// it although it holds the descriptor.
Socket::Socket(const Socket& other) : m_socket(other.m_socket) {
  if (other.m_address != nullptr && other.m_address->sin_family != AF_UNIX) {
    m_address = std::make_unique<sockaddr_in>(*other.m_address);
  }
}

// The result of the adoption is not visible to the caller of a constructor; IsOpen tells whether
// it worked and GetLastError why not.
Socket::Socket(int descriptor, const sockaddr* address, unsigned long length) {
  CreateSocket(descriptor, address, length);
}

Socket::~Socket() { DestroySocket(); }

// Must run directly after the failed system call, before anything else can change errno.
bool Socket::RecordErrno() {
  m_lastError = WinsockErrorFromErrno(errno);
  return false;
}

// The error comes in as a finished number, so the close below cannot overwrite the errno it was
// made from.
void Socket::AbandonSocket(unsigned error) {
  if (m_socket != -1) close(m_socket);
  m_socket = -1;
  m_address.reset();
  m_lastError = error;
}

// Works in two stages: the texts are checked and the address is built before any descriptor
// exists, then the socket is made and, if needed, bound. A failure in either stage leaves the
// object empty with the reason recorded, whereas calling it on an open socket changes nothing but
// the last error.
bool Socket::CreateSocket(int family, const char* address, const char* port) {
  if (IsOpen()) {
    m_lastError = WSAEALREADY;
    return false;
  }
  // The stored address is a 16-byte IPv4 socket address.
  if (family != AF_INET) {
    AbandonSocket(WSAEAFNOSUPPORT);
    return false;
  }
  unsigned short portNumber = 0;
  if (!ParsePort(port, portNumber)) {
    AbandonSocket(WSAEINVAL);
    return false;
  }
  auto bound = std::make_unique<sockaddr_in>();
  bound->sin_family = static_cast<sa_family_t>(family);
  bound->sin_port = htons(portNumber);
  bound->sin_addr.s_addr = htonl(INADDR_ANY);
  // inet_aton takes numeric addresses only, so no name lookup can block here. An empty text keeps
  // the INADDR_ANY set above.
  if (address != nullptr && *address != 0 && inet_aton(address, &bound->sin_addr) == 0) {
    AbandonSocket(WSAEADDRNOTAVAIL);
    return false;
  }
  m_address = std::move(bound);

  // Created non-blocking: every wait is a poll bounded by the time-out.
  m_socket = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_socket == -1) {
    AbandonSocket(WinsockErrorFromErrno(errno));
    return false;
  }
  m_lastError = 0;
  // Bound only when an address or a port is asked for: connect and listen
  // choose a port themselves, and binding port 0 first makes the kernel
  // search its port table past every TIME_WAIT socket, milliseconds per
  // connection under load. The bind's options are set only for the bind
  // (SO_LINGER off is every socket's default anyway).
  if (m_address->sin_addr.s_addr == htonl(INADDR_ANY) && portNumber == 0) return true;
  const int one = 1;
  const linger off{0, 0};
  // SO_REUSEADDR has to be on before bind to have an effect on it. The chain stops at the first
  // failing call, so errno belongs to that call.
  if (setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(m_socket, reinterpret_cast<const sockaddr*>(m_address.get()), sizeof(sockaddr_in)) != 0 ||
      setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0) {
    AbandonSocket(WinsockErrorFromErrno(errno));
    return false;
  }
  return true;
}

// Ownership of the descriptor passes to the object only when this returns true. With a null or
// AF_UNIX address the descriptor is not closed and stays the caller's.
bool Socket::CreateSocket(int descriptor, const sockaddr* address, unsigned long length) {
  if (IsOpen()) {
    m_lastError = WSAEALREADY;
    return false;
  }
  std::unique_ptr<sockaddr_in> copy = AllocSocketAddress(address, static_cast<unsigned>(length));
  if (copy == nullptr) {
    // ResetSocket also clears the last error, so the reason is stored after it.
    ResetSocket();
    m_lastError = address == nullptr ? WSAEFAULT : WSAEAFNOSUPPORT;
    return false;
  }
  m_socket = descriptor;
  m_address = std::move(copy);
  m_lastError = 0;
  // A failure here is only recorded and the adoption stands; Receive and Send ask for MSG_DONTWAIT
  // on each call anyway.
  if (!SetNonBlocking(m_socket)) RecordErrno();
  return true;
}

bool Socket::AdoptSocket(int descriptor, const sockaddr_in& address) {
  if (IsOpen()) {
    m_lastError = WSAEALREADY;
    return false;
  }
  m_socket = descriptor;
  m_address = std::make_unique<sockaddr_in>(address);
  m_lastError = 0;
  return true;
}

std::unique_ptr<sockaddr_in> Socket::AllocSocketAddress(const sockaddr* source, unsigned length) const {
  if (source == nullptr || source->sa_family == AF_UNIX) return nullptr;
  // The block starts zeroed, so a source shorter than 16 bytes leaves zeros behind it. A 28-byte
  // IPv6 address is cut to its first 16 bytes.
  auto copy = std::make_unique<sockaddr_in>();
  // A longer source (an IPv6 address) must not overrun the 16-byte block.
  const size_t n = length == 0 ? sizeof(sockaddr_in) : std::min<size_t>(length, sizeof(sockaddr_in));
  std::memcpy(copy.get(), source, n);
  return copy;
}

// Shutdown ends the connection for every holder of the descriptor, not just this object. On a
// socket that was never connected shutdown fails, so the result is false even though the
// descriptor is closed and the object emptied.
bool Socket::DestroySocket() {
  bool ok = true;
  if (m_socket != -1) {
    if (shutdown(m_socket, SHUT_RDWR) != 0) ok = false;
    if (close(m_socket) != 0) ok = false;
  }
  m_socket = -1;
  m_address.reset();
  m_lastError = 0;
  m_timeout = kDefaultTimeout;
  return ok;
}

// Used when another owner takes over the descriptor; without it the destructor would shut that
// connection down.
void Socket::ResetSocket() {
  m_socket = -1;
  m_address.reset();
  m_lastError = 0;
  m_timeout = kDefaultTimeout;
}

// Starts a non-blocking connect, waits for writability, then asks the socket how the attempt
// ended. A failure leaves the descriptor open, so the caller decides whether to destroy it.
bool Socket::Connect(const char* host, unsigned short port, unsigned timeout) {
  in_addr target{};
  if (host == nullptr || port == 0 || inet_aton(host, &target) == 0) {
    m_lastError = kInvalidTarget;
    return false;
  }
  if (!IsOpen()) {
    m_lastError = WSAENOTSOCK;
    return false;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = target;
  // These errno values mean that the attempt may still be under way, as is usual for a
  // non-blocking socket; an interrupted connect also goes on in the background. Anything else is
  // final.
  if (connect(m_socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 &&
      errno != EINPROGRESS && errno != EAGAIN && errno != EINTR) {
    return RecordErrno();
  }
  if (!Select(timeout == 0 ? kConnectTimeout : timeout, false, true, false)) return false;
  // Here a refused connection also reports writability; its reason is in
  // SO_ERROR.
  int error = 0;
  // Reading SO_ERROR also clears it in the kernel, so it is read once and kept in the local
  // variable.
  socklen_t size = sizeof error;
  if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return RecordErrno();
  if (error != 0) {
    m_lastError = WinsockErrorFromErrno(error);
    return false;
  }
  return true;
}

// Asks only the local kernel and sends nothing, so a peer that vanished silently still counts as
// active.
bool Socket::IsActive() const {
  if (m_socket == -1) return false;
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  return getpeername(m_socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

bool Socket::SetNoDelay() {
  if (m_socket == -1) {
    m_lastError = WSAENOTSOCK;
    return false;
  }
  const int one = 1;
  if (setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return RecordErrno();
  return true;
}

// Waits until the earlier of the given time and the deadline. With 300000 ms asked for and a
// deadline 200 ms away it ends after about 200 ms. A deadline already past still gets one poll
// with no wait, so data that is ready is not missed.
bool Socket::Select(unsigned milliseconds, bool read, bool write, bool except) {
  m_lastError = 0;
  if (!IsOpen()) {
    m_lastError = WSAENOTSOCK;
    return false;
  }
  pollfd entry{};
  entry.fd = m_socket;
  entry.events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0) | (except ? POLLPRI : 0));
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  if (m_hasDeadline && m_deadline < deadline) deadline = m_deadline;
  // Rounded up: a wait never ends before its deadline, so a caller whose
  // deadline is the request's time limit finds that limit reached.
  const auto millisecondsLeft = [&deadline] {
    // Held at 0 or above because a negative time-out makes poll wait without end. With 0.3 ms left
    // the result is 1, not 0.
    return std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
  };
  long long left = millisecondsLeft();
  for (;;) {
    entry.revents = 0;
    // An unsigned count of milliseconds can exceed what poll's int takes; a longer wait is cut
    // into pieces, and the loop goes on while time is left.
    const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready > 0) break;
    if (ready == 0) {
      left = millisecondsLeft();
      if (left > 0) continue;  // poll may wake a little early
      m_lastError = WSAETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return RecordErrno();
    // Recomputed from the fixed deadline, so repeated signals cannot stretch the wait.
    left = millisecondsLeft();
  }
  if ((entry.revents & POLLNVAL) != 0) {
    m_lastError = WSAENOTSOCK;
    return false;
  }
  // Errors and hang-ups count as ready: the next recv or send reports them.
  return true;
}

// Each call first tries at once (never blocking) and waits, bounded by the
// time-out, only when nothing is ready: a busy connection needs no poll.
int Socket::Receive(char* buffer, unsigned size, unsigned flags) {
  if (!IsOpen()) {
    m_lastError = WSAENOTSOCK;
    return -1;
  }
  for (bool waited = false;; waited = true) {
    const ssize_t n = recv(m_socket, buffer, size, static_cast<int>(flags) | MSG_DONTWAIT);
    // Zero is a success here: the peer has closed its side, and callers treat it as the end of the
    // data.
    if (n >= 0) {
      m_lastError = 0;
      return static_cast<int>(n);
    }
    if (errno == EINTR) continue;
    if (waited || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      RecordErrno();
      return -1;
    }
    if (!Select(m_timeout, true, false, false)) return -1;
  }
}

int Socket::ReceiveAfterWait(char* buffer, unsigned size) {
  if (!Select(m_timeout, true, false, false)) return -1;
  return Receive(buffer, size, 0);
}

int Socket::Send(const char* data, unsigned length, unsigned flags) {
  if (!IsOpen()) {
    m_lastError = WSAENOTSOCK;
    return -1;
  }
  for (bool waited = false;; waited = true) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that would
    // by default end the process; the error table reports it as WSAECONNRESET.
    const ssize_t n = send(m_socket, data, length, static_cast<int>(flags) | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      m_lastError = 0;
      return static_cast<int>(n);
    }
    if (errno == EINTR) continue;
    if (waited || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      RecordErrno();
      return -1;
    }
    if (!Select(m_timeout, false, true, false)) return -1;
  }
}

// Repeats send until everything is handed to the kernel. If 1000 bytes are asked for and the first
// send takes 600, the next starts at offset 600 with 400 left. The time-out bounds each wait, not
// the whole transfer; only a deadline does that. After -1 the caller cannot tell how much went
// out.
int Socket::SendNum(const char* data, int length) {
  if (length <= 0) return 0;
  if (!IsOpen()) {
    m_lastError = WSAENOTSOCK;
    return -1;
  }
  int sent = 0;
  while (sent < length) {
    const ssize_t n = send(m_socket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        RecordErrno();
        return -1;
      }
      // The peer's window is full: wait until it takes more.
      if (!Select(m_timeout, false, true, false)) return -1;
      continue;
    }
    if (n == 0) return sent;
    sent += static_cast<int>(n);
  }
  m_lastError = 0;
  return length;
}

// Reads byte by byte because the object has no buffer in which to keep bytes of the next line. Two
// line-end bytes in a row end the line, so a single one inside it is kept as text. For "220
// ok\r\n" 8 bytes arrive, run is 2 and the length is 6. A failure leaves the caller's text
// unchanged.
int Socket::ReceiveFTPLine(ZoText& line) {
  std::string bytes;
  bytes.reserve(kReadBlock);
  size_t run = 0;  // line-end bytes in a row
  for (;;) {
    char c = 0;
    const int n = Receive(&c, 1, 0);
    if (n < 0) return -1;
    if (n == 0) break;
    bytes.push_back(c);
    if (c == '\r' || c == '\n') {
      if (++run == 2) break;
    } else {
      run = 0;
    }
  }
  // Only line-end bytes are dropped, also when the peer closed mid-line.
  const size_t length = bytes.size() - run;
  line = ZoText(bytes.data(), length);
  return static_cast<int>(length);
}

// Collects into a local buffer and assigns the text only at the end, so a failed read leaves it
// unchanged. A close by the peer or a reached limit is no failure: what has arrived is returned,
// and a head may then be incomplete.
int Socket::ReceiveHTTP(ZoText& text, int mode, unsigned maximum) {
  if (!IsOpen()) {
    m_lastError = WSAENOTSOCK;
    return -1;
  }
  // INT_MAX caps the count because the result is an int.
  const size_t limit = maximum < kReadBlock ? static_cast<size_t>(INT_MAX) : std::min<size_t>(maximum, INT_MAX);
  std::string bytes;
  bytes.reserve(kReadBlock);
  if (mode == kReceiveHead) {
    // Line-end states: CR CR, LF LF, CR LF CR LF and their mixes end a head.
    static constexpr int kAfterCr[] = {1, 4, 3, 4};
    static constexpr int kAfterLf[] = {2, 2, 4, 4};
    // State 1 follows a CR, 2 an LF, 3 an LF and CR, and 4 is the end; any other byte returns to
    // 0. CR LF CR LF runs through 1, 2, 3, 4. Reading single bytes leaves the body untouched in
    // the socket.
    int state = 0;
    while (bytes.size() < limit) {
      char c = 0;
      const int n = Receive(&c, 1, 0);
      if (n < 0) return -1;
      if (n == 0) break;
      bytes.push_back(c);
      state = c == '\r' ? kAfterCr[state] : c == '\n' ? kAfterLf[state] : 0;
      if (state == 4) break;
    }
  } else {
    char block[kReadBlock];
    while (bytes.size() < limit) {
      // The request shrinks near the limit so that it is never passed: with a maximum of 1000 the
      // largest reads are 512 and then 488.
      const int n = Receive(block, static_cast<unsigned>(std::min(kReadBlock, limit - bytes.size())), 0);
      if (n < 0) return -1;
      if (n == 0) break;
      bytes.append(block, static_cast<size_t>(n));
    }
  }
  text = ZoText(bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

void Socket::SetDeadline(std::chrono::steady_clock::time_point deadline) {
  m_hasDeadline = true;
  m_deadline = deadline;
}

void Socket::ClearDeadline() { m_hasDeadline = false; }

unsigned Socket::SetReadWriteTimeout(unsigned milliseconds) {
  const unsigned previous = m_timeout;
  m_timeout = milliseconds == 0 ? kDefaultTimeout : milliseconds;
  return previous;
}

// Numeric texts skip the resolver altogether. Otherwise addresses keep the resolver's order and
// repeats are dropped, so results a, b, a give "a:b".
const char* Socket::castToIP(const char* name, ZoText& out, bool all) {
  out = "";
  if (name == nullptr || *name == 0) return nullptr;
  in_addr dotted{};
  if (inet_aton(name, &dotted) != 0) {
    out = name;
    return out.GetTextEx();
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return nullptr;
  std::vector<std::string> seen;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
    seen.emplace_back(text);
    if (!all) break;
  }
  // The list can go now, since seen holds its own copies of the texts.
  freeaddrinfo(found);
  if (seen.empty()) return nullptr;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) out += ":";
    out += seen[i].c_str();
  }
  return out.GetTextEx();
}

// After the family form of CreateSocket this is the requested local address, not the peer's; after
// an adoption it is the address handed in. The text lives in the object and the next call
// overwrites it.
const char* Socket::getAddressAsIP() {
  if (m_socket == -1 || m_address == nullptr) return nullptr;
  if (inet_ntop(AF_INET, &m_address->sin_addr, m_addressText, sizeof m_addressText) == nullptr) {
    RecordErrno();
    return nullptr;
  }
  return m_addressText;
}

}  // namespace quorvel::net
