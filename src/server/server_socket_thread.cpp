#include "server/server_socket_thread.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <string>
#include <thread>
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
constexpr unsigned kDescriptorWait = 50;  // ms between looks while descriptors are short

const char kQueueFull[] = "Request Queue: The maximum value has been reached for the running configuration.";

// The descriptor of a queued connection, taken out of its object; -1 when
// it has none.
int TakeDescriptor(std::unique_ptr<net::ZospServer> server) {
  auto* socketServer = dynamic_cast<net::SocketZospServer*>(server.get());
  if (socketServer == nullptr) return -1;
  const int descriptor = socketServer->GetSocket().GetDescriptor();
  socketServer->GetSocket().ResetSocket();
  return descriptor;
}

// Whether a connector sent something on an idle connection (rather than
// nothing, or closing it).
bool HasRequestWaiting(int descriptor) {
  char byte = 0;
  return recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// Whether a kept connection holds a request: the acknowledgements of its
// last answer that arrived after the worker let it go are read first, so
// that only bytes beyond them count as a request.
bool HasRequestAfterAcknowledgements(net::ZospServer& server, int descriptor) {
  auto* socketServer = dynamic_cast<net::SocketZospServer*>(&server);
  if (socketServer != nullptr && server.GetOwedAcknowledgements() > 0) {
    size_t following = 0;
    if (!socketServer->CollectArrivedAcknowledgements(following)) return false;  // closed or broken
    if (following == 0) return false;
  }
  return HasRequestWaiting(descriptor);
}

}  // namespace

ServerSocketThread::ServerSocketThread() : m_mutex(Mutex::Private) {}

ServerSocketThread::~ServerSocketThread() {
  // The loop reads members: it must have left before they go.
  if (IsRunning()) {
    SetStopRequested(true);
    WaitForThread(kStopWait);
  }
  m_queue.clear();
  m_kept.clear();
  CloseLingering(true);
  if (m_epoll != -1) close(m_epoll);
  m_socket.DestroySocket();
  m_mutex.DestroyMutex();
}

int ServerSocketThread::StartListener(int family, const char* address, const char* port) {
  if (GetState() != kCreated) return -1;
  if (!m_socket.CreateSocket(family, address, port)) return static_cast<int>(m_socket.GetLastError());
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

unsigned ServerSocketThread::GetQueueMaximum() { return m_queueMaximum.load(std::memory_order_relaxed); }

size_t ServerSocketThread::GetQueueLength() {
  MutexLock lock(m_mutex);
  return m_queue.size();
}

size_t ServerSocketThread::GetIdleCount() {
  MutexLock lock(m_mutex);
  return m_idle.size();
}

size_t ServerSocketThread::GetKeptCount() {
  MutexLock lock(m_mutex);
  return m_kept.size();
}

size_t ServerSocketThread::GetLingeringCount() { return m_lingering.size(); }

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
    // While descriptors are short the listener looks again soon.
    const int wait = static_cast<int>(m_acceptPaused ? kDescriptorWait : static_cast<unsigned>(kPollInterval));
    const int ready = epoll_wait(m_epoll, events, kEventsPerWait, wait);
    if (m_acceptPaused) DescriptorsAllowAccepting();
    const int waitError = errno;
    ApplyPendingHosts();
    if (ready < 0 && waitError != EINTR) Sleep(kFailureNap);
    for (int i = 0; i < ready; ++i) {
      const int descriptor = events[i].data.fd;
      if (descriptor == listening) {
        AcceptOne();
      } else if (m_lingering.count(descriptor) != 0) {
        DrainLingering(descriptor);
      } else {
        WakeKept(descriptor, events[i].events);
      }
    }
    if (GetTickCountEx() - m_lastIdleSweep >= kPollInterval) {
      ExpireWaiting();
      CloseIdleKept();
      CloseLingering(false);
      WakeForIdlePass();
    }
  }
  MutexLock lock(m_mutex);
  m_state = kStopped;
  return true;
}

bool ServerSocketThread::DescriptorsAllowAccepting() {
  size_t held = 0;
  {
    MutexLock lock(m_mutex);
    held = m_queue.size() + m_kept.size();
  }
  const bool allowed = m_descriptors.Allows(held + m_lingering.size());
  if (allowed == !m_acceptPaused) return allowed;
  // Level-triggered: a socket left in the watch would wake the loop at once.
  epoll_event watch{};
  watch.events = allowed ? static_cast<uint32_t>(EPOLLIN) : 0u;
  watch.data.fd = m_socket.GetDescriptor();
  epoll_ctl(m_epoll, EPOLL_CTL_MOD, watch.data.fd, &watch);
  m_acceptPaused = !allowed;
  if (!allowed) {
    m_descriptorShortage.Report(EVENT_WARNING, CATEGORY_RUNTIME,
                                "Listener: %zu of the %zu file descriptors are in use; new connections wait until "
                                "some are free (raise the limit of open files: ulimit -n, systemd LimitNOFILE=)",
                                m_descriptors.InUse(), m_descriptors.Limit());
  }
  return allowed;
}

void ServerSocketThread::AcceptOne() {
  // Out of descriptors the connections held could not be served.
  if (!DescriptorsAllowAccepting()) return;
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
  {
    MutexLock lock(m_mutex);
    if (m_state == kStopped || m_epoll == -1) return;  // closed as it goes
    // Listed before it is watched, so that its first readiness finds it;
    // nothing wakes it before the watch below.
    m_kept[descriptor] = Kept{std::move(connection), GetTickCountEx()};
    ++m_arming;
  }
  // Watched once: the next readiness takes it out of the watch until it is
  // kept again. The system call runs outside the queue's mutex, which every
  // worker and the listener take per request.
  epoll_event watch{};
  watch.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  watch.data.fd = descriptor;
  const bool watched = epoll_ctl(m_epoll, EPOLL_CTL_MOD, descriptor, &watch) == 0 ||
                       (errno == ENOENT && epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &watch) == 0);
  std::unique_ptr<net::ZospServer> unwatched;
  MutexLock lock(m_mutex);
  --m_arming;
  if (watched) return;
  // Cannot be watched: closed (unless the stop took it meanwhile).
  const auto found = m_kept.find(descriptor);
  if (found != m_kept.end()) {
    unwatched = std::move(found->second.server);
    m_kept.erase(found);
  }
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
  if (server->GetOwedAcknowledgements() > 0) {
    // Acknowledgements of the last answer that came after the worker let
    // the connection go: read here, so that only a request wakes a worker
    // (one that owes bytes of an acknowledgement still goes to the worker,
    // whose read waits for the rest).
    size_t following = 0;
    if (!socketServer->CollectArrivedAcknowledgements(following)) return;  // no acknowledgement: closed
    if (following == 0) {
      KeepConnection(std::move(server));
      return;
    }
  }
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
  m_refusedHosts.Report(EVENT_WARNING, CATEGORY_RUNTIME,
                        "Security: A connection attempt was made by an unauthorized client (%s). This error will be "
                        "reported once every %d minutes.",
                        address, kWarningMinutes);
}

void ServerSocketThread::ReportAcceptFailure(unsigned error) {
  // A peer that gave up before being accepted, or a spurious wake-up.
  if (error == net::WSAEWOULDBLOCK || error == net::WSAEINTR || error == net::WSAECONNABORTED) return;
  // Running out of descriptors would otherwise spin: nap, and say so now and then.
  const int code = net::ErrnoFromWinsockError(error);
  m_acceptFailures.Report(EVENT_ERROR, CATEGORY_RUNTIME, "Listener: Cannot accept a connection (%u: %s)", error,
                          code != 0 ? std::strerror(code) : "unknown error");
  Sleep(kFailureNap);
}

bool ServerSocketThread::QueueIsFull() const {
  return (m_queueLimit != 0 && m_queue.size() >= m_queueLimit) || m_queue.size() >= kMostQueued;
}

void ServerSocketThread::ReportQueueFull() { m_queueFull.Report(EVENT_ERROR, CATEGORY_RUNTIME, "%s", kQueueFull); }

void ServerSocketThread::RefuseConnection(int descriptor, net::RefusalKind kind) {
  if (descriptor == -1) return;
  if (m_lingering.size() >= kMostLingering) {
    close(descriptor);
    return;
  }
  // A new or idle connection has room for the few hundred bytes at once;
  // one that has not is closed as before.
  const std::string answer = net::RefusalAnswer(kind);
  const ssize_t sent = send(descriptor, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  epoll_event watch{};
  watch.events = EPOLLIN | EPOLLRDHUP;
  watch.data.fd = descriptor;
  if (sent != static_cast<ssize_t>(answer.size()) || shutdown(descriptor, SHUT_WR) != 0 ||
      (epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &watch) != 0 &&
       (errno != EEXIST || epoll_ctl(m_epoll, EPOLL_CTL_MOD, descriptor, &watch) != 0))) {
    close(descriptor);
    return;
  }
  m_lingering[descriptor] = GetTickCountEx();
}

void ServerSocketThread::DrainLingering(int descriptor) {
  char dropped[16384];
  for (;;) {
    const ssize_t n = recv(descriptor, dropped, sizeof dropped, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    break;  // the connector closed it (or it broke): it ends here
  }
  close(descriptor);
  m_lingering.erase(descriptor);
}

void ServerSocketThread::CloseLingering(bool all) {
  const unsigned now = GetTickCountEx();
  for (auto it = m_lingering.begin(); it != m_lingering.end();) {
    if (all || now - it->second > kLingerTime) {
      close(it->first);
      it = m_lingering.erase(it);
    } else {
      ++it;
    }
  }
}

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
    ReportQueueFull();
    // The connector may send the request to another server.
    const int descriptor = accepted->GetDescriptor();
    accepted->ResetSocket();
    RefuseConnection(descriptor, net::RefusalKind::kBusy);
    return;
  }
  auto server = std::make_unique<net::SocketZospServer>(accepted.get());
  server->SetReadWriteTimeout(timeout);
  server->SetLimits(limits);
  accepted->ResetSocket();
  accepted.reset();
  QueueServer(std::move(server));
}

bool ServerSocketThread::PlaceLocked(std::unique_ptr<net::ZospServer>& server, const void*& wake, bool beyondLimit) {
  if (!m_idle.empty()) {
    wake = GiveLocked(m_idle.end() - 1, std::move(server));
    return true;
  }
  if (beyondLimit ? m_queue.size() >= kMostQueued : QueueIsFull()) return false;
  const size_t waiting = m_queue.size();
  m_queue.push_back(std::move(server));
  m_queueMaximum.store(std::max(m_queueMaximum.load(), static_cast<unsigned>(waiting)));
  return true;
}

void ServerSocketThread::QueueServer(std::unique_ptr<net::ZospServer> server) {
  const void* wake = nullptr;
  bool placed = false;
  {
    MutexLock lock(m_mutex);
    placed = PlaceLocked(server, wake);
  }
  if (wake != nullptr) WakeWord::Wake(wake);
  if (placed) return;
  ReportQueueFull();
  RefuseConnection(TakeDescriptor(std::move(server)), net::RefusalKind::kBusy);
}

bool ServerSocketThread::OfferConnection(std::unique_ptr<net::ZospServer>& server, net::RefusalKind& refusal) {
  const void* wake = nullptr;
  bool placed = false;
  {
    MutexLock lock(m_mutex);
    // Checked and placed under one lock: a stop takes the queue only once
    // the state says stopped.
    if (m_state == kStopped) {
      refusal = net::RefusalKind::kStopping;
      return false;
    }
    server->SetLimits(m_limits);
    placed = PlaceLocked(server, wake, true);
  }
  if (wake != nullptr) WakeWord::Wake(wake);
  if (placed) return true;
  ReportQueueFull();
  refusal = net::RefusalKind::kBusy;
  return false;
}

void ServerSocketThread::ExpireWaiting() {
  std::vector<std::unique_ptr<net::ZospServer>> expired;
  {
    MutexLock lock(m_mutex);
    if (m_queue.empty()) return;
    const unsigned now = GetTickCountEx();
    for (auto it = m_queue.begin(); it != m_queue.end();) {
      if ((*it)->WaitExpired(now)) {
        expired.push_back(std::move(*it));
        it = m_queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Let go outside the mutex: each answers its browser as it goes.
}

const void* ServerSocketThread::GiveLocked(std::vector<IdleWaiter*>::iterator waiter,
                                           std::unique_ptr<net::ZospServer> server) {
  IdleWaiter* given = *waiter;
  m_idle.erase(waiter);
  given->given = std::move(server);
  // From here the waiter may return without the mutex: only the key is
  // used after it.
  given->word->Set(WakeWord::kGiven);
  return given->word->Key();
}

void ServerSocketThread::WakeForIdlePass() {
  const void* wake = nullptr;
  {
    MutexLock lock(m_mutex);
    for (auto it = m_idle.end(); it != m_idle.begin();) {
      --it;
      if (!(*it)->timed) {
        wake = GiveLocked(it, nullptr);
        break;
      }
    }
  }
  if (wake != nullptr) WakeWord::Wake(wake);
}

std::unique_ptr<net::ZospServer> ServerSocketThread::GetNextConnection(unsigned timeout) {
  // A worker sleeps on its thread's own word, which a stop of the thread
  // also sets; other callers on one of their own.
  Thread* self = Thread::Current();
  WakeWord own;
  IdleWaiter waiter{self != nullptr ? &self->GetWakeWord() : &own, timeout != INFINITE, nullptr};
  waiter.word->Clear();
  bool stopped = false;
  {
    MutexLock lock(m_mutex);
    stopped = m_state == kStopped;
    if (!stopped) {
      if (!m_queue.empty()) {
        std::unique_ptr<net::ZospServer> connection = std::move(m_queue.front());
        m_queue.pop_front();
        return connection;
      }
      // A stop asked before the word was cleared is seen here, one asked
      // afterwards sets the word.
      if (timeout == 0 || (self != nullptr && self->IsStopRequested())) return nullptr;
      m_idle.push_back(&waiter);
    }
  }
  if (stopped) {
    // A worker waiting without a time-out sleeps until its own stop rather
    // than coming back at once, round and round, until the server stops it.
    if (self != nullptr && timeout == INFINITE) {
      while (!self->IsStopRequested()) {
        waiter.word->Wait(kPollInterval);
        waiter.word->Clear();
      }
    }
    return nullptr;
  }
  if ((waiter.word->Wait(timeout) & WakeWord::kGiven) == 0) {
    MutexLock lock(m_mutex);
    if ((waiter.word->Peek() & WakeWord::kGiven) == 0) {
      m_idle.erase(std::find(m_idle.begin(), m_idle.end(), &waiter));
      return nullptr;
    }
  }
  return std::move(waiter.given);
}

bool ServerSocketThread::StopListener(int /*waiters*/) {
  std::deque<std::unique_ptr<net::ZospServer>> stranded;
  std::unordered_map<int, Kept> kept;
  for (;;) {
    {
      MutexLock lock(m_mutex);
      if (m_state != kStopped) return false;
      // A worker between listing a kept connection and watching it still
      // uses its descriptor: the stop closes it only after that.
      if (m_arming == 0) {
        stranded.swap(m_queue);
        kept.swap(m_kept);
        break;
      }
    }
    std::this_thread::yield();
  }
  // No request that reached this server is lost by the stop: those no
  // worker took, those sent on kept connections and those still waiting
  // to be accepted are refused as "stopping", and the connectors send them
  // to another server. The listening socket closes only then, so that new
  // connections are refused and go elsewhere at once.
  while (m_socket.IsOpen()) {
    std::unique_ptr<net::Socket> waiting = m_socket.AcceptConnection();
    if (waiting == nullptr) break;
    const bool admitted = IsHostAdmitted(m_socket.GetValidHosts(), waiting->getAddressAsIP());
    const int descriptor = waiting->GetDescriptor();
    waiting->ResetSocket();
    if (admitted) {
      RefuseConnection(descriptor, net::RefusalKind::kStopping);
    } else {
      close(descriptor);
    }
  }
  m_socket.DestroySocket();
  for (auto& server : stranded) RefuseConnection(TakeDescriptor(std::move(server)), net::RefusalKind::kStopping);
  stranded.clear();
  for (auto& entry : kept) {
    if (HasRequestAfterAcknowledgements(*entry.second.server, entry.first)) {
      RefuseConnection(TakeDescriptor(std::move(entry.second.server)), net::RefusalKind::kStopping);
    }
  }
  kept.clear();  // the idle ones close
  // The refusals get a moment to reach their connectors.
  const unsigned begin = GetTickCountEx();
  while (!m_lingering.empty() && GetTickCountEx() - begin < kStopLinger) {
    std::vector<pollfd> watched;
    for (const auto& entry : m_lingering) watched.push_back(pollfd{entry.first, POLLIN, 0});
    if (poll(watched.data(), watched.size(), 50) < 0 && errno != EINTR) break;
    for (const pollfd& entry : watched) {
      if (entry.revents != 0) DrainLingering(entry.fd);
    }
  }
  CloseLingering(true);
  std::vector<const void*> woken;
  {
    MutexLock lock(m_mutex);
    while (!m_idle.empty()) woken.push_back(GiveLocked(m_idle.end() - 1, nullptr));
  }
  for (const void* key : woken) WakeWord::Wake(key);
  return true;
}

}  // namespace quorvel::server
