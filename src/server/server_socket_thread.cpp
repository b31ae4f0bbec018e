#include "server/server_socket_thread.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "net/socket_error.h"
#include "net/socket_zosp_server.h"
#include "system/event_log.h"
#include "system/tick_clock.h"

namespace quorvel::server {

namespace {

constexpr size_t kLongestHostName = 512;
constexpr unsigned kFailureNap = 100;  // ms after a wait or accept that failed outright
constexpr unsigned kStopWait = 3 * ServerSocketThread::kPollInterval;
constexpr int kEventsPerWait = 64;

const char kQueueFull[] = "Request Queue: The maximum value has been reached for the running configuration.";

}  // namespace

ServerSocketThread::ServerSocketThread() : m_mutex(Mutex::Private), m_semaphore(kSemaphoreMaximum, 0) {}

ServerSocketThread::~ServerSocketThread() {
  // The loop reads members: it must have left before they go.
  if (IsRunning()) {
    SetStopRequested(true);
    WaitForThread(kStopWait);
  }
  m_queue.clear();
  m_kept.clear();
  if (m_epoll != -1) close(m_epoll);
  m_socket.DestroySocket();
  if (m_semaphore.IsCreated()) m_semaphore.DestroySemaphore();
  m_mutex.DestroyMutex();
}

int ServerSocketThread::StartListener(int family, const char* address, const char* port) {
  if (GetState() != kCreated) return -1;
  if (!m_socket.CreateSocket(family, address, port)) return static_cast<int>(m_socket.GetLastError());
  if (!m_semaphore.IsCreated() && !m_semaphore.CreateSemaphore()) return -1;
  // One wait covers new connections and the kept ones.
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event listening{};
  listening.events = EPOLLIN;
  listening.data.fd = m_socket.GetDescriptor();
  if (epoll == -1 || epoll_ctl(epoll, EPOLL_CTL_ADD, listening.data.fd, &listening) != 0) {
    const int error = errno;
    if (epoll != -1) close(epoll);
    m_socket.DestroySocket();
    return static_cast<int>(net::WinsockErrorFromErrno(error));
  }
  MutexLock lock(m_mutex);
  m_epoll = epoll;
  return 0;
}

int ServerSocketThread::GetState() {
  MutexLock lock(m_mutex);
  return m_state;
}

void ServerSocketThread::SetValidHosts(const char* hosts) {
  MutexLock lock(m_mutex);
  m_pendingHosts = hosts != nullptr ? hosts : "";
  m_hostsPending = true;
}

void ServerSocketThread::SetQueueLimit(unsigned limit) {
  MutexLock lock(m_mutex);
  m_queueLimit = limit;
}

unsigned ServerSocketThread::GetQueueLimit() {
  MutexLock lock(m_mutex);
  return m_queueLimit;
}

unsigned ServerSocketThread::GetQueueMaximum() {
  MutexLock lock(m_mutex);
  return m_queueMaximum;
}

size_t ServerSocketThread::GetQueueLength() {
  MutexLock lock(m_mutex);
  return m_queue.size();
}

size_t ServerSocketThread::GetKeptCount() {
  MutexLock lock(m_mutex);
  return m_kept.size();
}

void ServerSocketThread::SetConnectionLimits(const net::ZospLimits& limits) {
  MutexLock lock(m_mutex);
  m_limits = limits;
}

void ServerSocketThread::SetConnectionTimeout(unsigned milliseconds) {
  MutexLock lock(m_mutex);
  m_connectionTimeout = milliseconds;
}

bool ServerSocketThread::IsHostAdmitted(const ZoText& validHosts, const char* address) {
  if (address == nullptr || *address == 0) return false;
  const char* cursor = validHosts.GetTextEx();
  const size_t length = std::strlen(address);
  while (*cursor != 0) {
    const char* stop = std::strchr(cursor, ':');
    const size_t n = stop != nullptr ? static_cast<size_t>(stop - cursor) : std::strlen(cursor);
    if (n == length && std::strncmp(cursor, address, n) == 0) return true;
    if (stop == nullptr) break;
    cursor = stop + 1;
  }
  return false;
}

void ServerSocketThread::ApplyPendingHosts() {
  ZoText pending;
  {
    MutexLock lock(m_mutex);
    if (!m_hostsPending) return;
    pending = m_pendingHosts;
    m_pendingHosts = "";
    m_hostsPending = false;
  }
  // Names are resolved here, once per change, outside the mutex.
  std::list<ZoText> elements;
  pending.Tokenizer(":", false, elements);
  ZoText hosts;
  for (const ZoText& element : elements) {
    if (element.GetSize() >= kLongestHostName) continue;
    ZoText addresses;
    if (net::Socket::castToIP(element.GetTextEx(), addresses, true) == nullptr) continue;
    if (hosts.GetSize() > 0) hosts += ":";
    hosts += addresses;
  }
  m_socket.GetValidHosts() = hosts;
}

bool ServerSocketThread::Process() {
  {
    MutexLock lock(m_mutex);
    m_state = kAccepting;
  }
  const int listening = m_socket.GetDescriptor();
  while (!IsStopRequested()) {
    epoll_event events[kEventsPerWait];
    const int ready = epoll_wait(m_epoll, events, kEventsPerWait, static_cast<int>(kPollInterval));
    const int waitError = errno;
    ApplyPendingHosts();
    if (ready < 0 && waitError != EINTR) Sleep(kFailureNap);
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.fd == listening) {
        AcceptOne();
      } else {
        WakeKept(events[i].data.fd, events[i].events);
      }
    }
    if (GetTickCountEx() - m_lastIdleSweep >= kPollInterval) CloseIdleKept();
  }
  MutexLock lock(m_mutex);
  m_state = kStopped;
  return true;
}

void ServerSocketThread::AcceptOne() {
  std::unique_ptr<net::Socket> connection = m_socket.AcceptConnection();
  const unsigned acceptError = m_socket.GetLastError();
  if (connection == nullptr) {
    ReportAcceptFailure(acceptError);
    return;
  }
  const char* address = connection->getAddressAsIP();
  if (!IsHostAdmitted(m_socket.GetValidHosts(), address)) {
    const std::string peer = address != nullptr ? address : "";
    connection.reset();  // closed without a byte
    Refuse(peer.c_str());
    return;
  }
  QueueConnection(std::move(connection));
}

void ServerSocketThread::KeepConnection(std::unique_ptr<net::ZospServer> connection) {
  auto* server = dynamic_cast<net::SocketZospServer*>(connection.get());
  if (server == nullptr) return;
  const int descriptor = server->GetSocket().GetDescriptor();
  if (descriptor == -1) return;
  server->PrepareNextRequest();
  MutexLock lock(m_mutex);
  if (m_state == kStopped || m_epoll == -1) return;  // closed as it goes
  // Watched once: the next readiness takes it out of the watch until it is
  // kept again.
  epoll_event watch{};
  watch.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  watch.data.fd = descriptor;
  if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, descriptor, &watch) != 0 &&
      (errno != ENOENT || epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &watch) != 0)) {
    return;  // cannot be watched: closed
  }
  m_kept[descriptor] = Kept{std::move(connection), GetTickCountEx()};
}

void ServerSocketThread::WakeKept(int descriptor, unsigned events) {
  std::unique_ptr<net::ZospServer> server;
  {
    MutexLock lock(m_mutex);
    const auto found = m_kept.find(descriptor);
    if (found == m_kept.end()) return;
    server = std::move(found->second.server);
    m_kept.erase(found);
  }
  if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
    // A connector that closes its idle connection sent no request: it
    // goes without counting as a bad connection.
    char byte = 0;
    if (recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
  }
  // A host taken off the valid hosts meanwhile sends nothing more.
  auto* socketServer = static_cast<net::SocketZospServer*>(server.get());
  if (!IsHostAdmitted(m_socket.GetValidHosts(), socketServer->GetSocket().getAddressAsIP())) return;
  QueueServer(std::move(server));
}

void ServerSocketThread::CloseIdleKept() {
  const unsigned now = GetTickCountEx();
  m_lastIdleSweep = now;
  std::vector<std::unique_ptr<net::ZospServer>> idle;
  {
    MutexLock lock(m_mutex);
    for (auto it = m_kept.begin(); it != m_kept.end();) {
      if (now - it->second.since > m_connectionTimeout) {
        idle.push_back(std::move(it->second.server));
        it = m_kept.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Closing a descriptor also takes it out of the watch.
}

void ServerSocketThread::Refuse(const char* address) {
  const unsigned now = GetTickCountEx();
  if (m_warned && now - m_lastWarning <= kWarningInterval) return;
  ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                    "Security: A connection attempt was made by an unauthorized client (%s). This error will be "
                    "reported once every %d minutes.",
                    address, kWarningMinutes);
  m_warned = true;
  m_lastWarning = now;
}

void ServerSocketThread::ReportAcceptFailure(unsigned error) {
  // A peer that gave up before being accepted, or a spurious wake-up.
  if (error == net::WSAEWOULDBLOCK || error == net::WSAEINTR || error == net::WSAECONNABORTED) return;
  // Running out of descriptors would otherwise spin: nap, and say so now and then.
  const unsigned now = GetTickCountEx();
  if (!m_acceptReported || now - m_lastAcceptReport > kWarningInterval) {
    const int code = net::ErrnoFromWinsockError(error);
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Listener: Cannot accept a connection (%u: %s)", error,
                      code != 0 ? std::strerror(code) : "unknown error");
    m_acceptReported = true;
    m_lastAcceptReport = now;
  }
  Sleep(kFailureNap);
}

bool ServerSocketThread::QueueIsFull() const { return m_queueLimit != 0 && m_queue.size() >= m_queueLimit; }

void ServerSocketThread::QueueConnection(std::unique_ptr<net::Socket> accepted) {
  net::ZospLimits limits;
  unsigned timeout = 0;
  bool full = false;
  {
    MutexLock lock(m_mutex);
    full = QueueIsFull();
    limits = m_limits;
    timeout = m_connectionTimeout;
  }
  if (full) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, kQueueFull);
    return;  // the accepted socket closes as it goes
  }
  auto server = std::make_unique<net::SocketZospServer>(accepted.get());
  server->SetReadWriteTimeout(timeout);
  server->SetLimits(limits);
  accepted->ResetSocket();
  accepted.reset();
  QueueServer(std::move(server));
}

void ServerSocketThread::QueueServer(std::unique_ptr<net::ZospServer> server) {
  std::unique_ptr<net::ZospServer> refused;
  {
    MutexLock lock(m_mutex);
    if (QueueIsFull()) {
      refused = std::move(server);
    } else {
      const size_t waiting = m_queue.size();
      m_queue.push_back(std::move(server));
      // A connection that no worker could be told about would be stranded.
      if (m_semaphore.Release(1)) {
        m_queueMaximum = std::max(m_queueMaximum, static_cast<unsigned>(waiting));
      } else {
        refused = std::move(m_queue.back());
        m_queue.pop_back();
      }
    }
  }
  if (refused != nullptr) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, kQueueFull);
    refused.reset();  // closes the connection once
  }
}

std::unique_ptr<net::ZospServer> ServerSocketThread::GetNextConnection(unsigned timeout) {
  if (GetState() == kStopped) return nullptr;
  if (m_semaphore.WaitForSemaphore(timeout) != 0) return nullptr;
  MutexLock lock(m_mutex);
  if (m_queue.empty()) return nullptr;
  std::unique_ptr<net::ZospServer> connection = std::move(m_queue.front());
  m_queue.pop_front();
  return connection;
}

bool ServerSocketThread::StopListener(int waiters) {
  std::deque<std::unique_ptr<net::ZospServer>> stranded;
  std::unordered_map<int, Kept> kept;
  {
    MutexLock lock(m_mutex);
    if (m_state != kStopped) return false;
    stranded.swap(m_queue);
    kept.swap(m_kept);
  }
  m_socket.DestroySocket();
  stranded.clear();  // no worker takes them any more: close them
  kept.clear();
  for (int i = 0; i < waiters; ++i) m_semaphore.Release(1);
  // The semaphore itself stays until destruction: a woken worker may still
  // be on its way out of the wait.
  return true;
}

}  // namespace quorvel::server
