/*
 * Runs the sockets, threads and start-up of an HTTP and HTTPS server. HttpListener::Start turns
 * the options into port entries, resolves and binds each through Core::Listen, and only then lets
 * Core::Run start the threads. Acceptors live on the first I/O thread; each accepted connection is
 * posted to one of the I/O threads in turn, where a periodic sweep checks its time limits.
 * ForwardPool runs its jobs apart from those loops. Core::Stop takes everything down in a fixed
 * order: acceptors, open connections, I/O threads, forwarding threads, in-process workers.
 */
#include "server/http_listener.h"

#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "net/client_api.h"
#include "net/zosp_client_error.h"
#include "server/http_listener_core.h"
#include "string/ascii_compare.h"
#include "string/zo_text.h"
#include "system/event_log.h"

namespace quorvel::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace http_listener {

namespace {

// The sweep's period: the resolution of every time limit.
constexpr auto kSweepPeriod = std::chrono::milliseconds(250);
// The most I/O threads, whatever the cores.
constexpr unsigned kMostIoThreads = 16;
// How long new connections wait while descriptors are short before the
// listener looks again.
constexpr auto kDescriptorWait = std::chrono::milliseconds(50);
// How long a stop lets the connections finish the answers to the requests
// they read (and idle ones send a last request, answered 503).
constexpr auto kStopGrace = std::chrono::seconds(2);

// Takes the oldest error in the thread's OpenSSL queue, the one nearest the cause, and empties the
// rest so that a later call does not report a stale one.
std::string OpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no reason given";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

// Asked for a pass phrase: none is given, and nobody is ever prompted.
int RefusePassPhrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  // A negative length makes the PEM reader fail, and the flag tells SetUpTls that encryption was
  // the cause.
  return -1;
}

}  // namespace

void HandshakeLog::Failed(const std::string& address, const std::string& reason) {
  m_log.Report(EVENT_WARNING, CATEGORY_RUNTIME, "HTTPS Listener: TLS handshake with %s failed: %s", address.c_str(),
               reason.c_str());
}

// Reserves bytes from a shared limit without a lock. A request that does not fit changes nothing:
// with a limit of 100 and 90 taken, 20 is refused and 10 still fits.
bool BodyMemory::Take(std::uint64_t bytes) {
  std::uint64_t taken = m_taken.load();
  do {
    if (taken + bytes > m_limit) return false;
  } while (!m_taken.compare_exchange_weak(taken, taken + bytes));
  return true;
}

// Each thread takes one job at a time from the front of the queue and runs it with the mutex
// released, so a slow job holds up neither Submit nor the other threads.
void ForwardPool::Start(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    m_threads.emplace_back([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock<std::mutex> lock(m_mutex);
          m_ready.wait(lock, [this] { return m_stopping.load() || !m_jobs.empty(); });
          // The stop is tested before the queue, so jobs still waiting are not run; Stop discards
          // them.
          if (m_stopping.load()) return;
          job = std::move(m_jobs.front());
          m_jobs.pop_front();
        }
        job();
      }
    });
  }
}

void ForwardPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex: a thread that has just found nothing to do could otherwise miss the
    // wake-up, and the join would hang.
    m_stopping = true;
  }
  m_ready.notify_all();
  for (std::thread& thread : m_threads) thread.join();
  m_threads.clear();
  // Declared outside the lock's scope, so the jobs and whatever they captured are destroyed after
  // the mutex is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropped.swap(m_jobs);
  }
}

bool ForwardPool::Submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_jobs.size() >= kMostWaiting) return false;
    m_jobs.push_back(std::move(job));
  }
  m_ready.notify_one();
  return true;
}

// One listening socket with its kind and its own retry timer. The handlers hold a reference to it,
// so it must live until the loops have stopped.
struct Core::Acceptor {
  Acceptor(asio::io_context& context, bool secure) : socket(context), tls(secure), retry(context) {}
  tcp::acceptor socket;
  bool tls;
  asio::steady_timer retry;  // after running out of descriptors
};

Core::Core(Settings settings, unsigned ioThreads, unsigned forwardThreads)
    : m_settings(std::move(settings)), m_forwardThreads(forwardThreads) {
  for (unsigned i = 0; i < ioThreads; ++i) m_threads.push_back(std::make_unique<IoThread>());
}

Core::~Core() { Stop(); }

// Loads key and certificate chain from one PEM file into a fresh context, which becomes m_tls only
// when all of it succeeded; on failure fault says why.
bool Core::SetUpTls(const std::string& pemFile, std::string& fault) {
  struct stat info {};
  if (stat(pemFile.c_str(), &info) != 0) {
    fault = "the certificate file " + pemFile + " cannot be read: " + std::strerror(errno);
    return false;
  }
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
  SSL_CTX* native = context->native_handle();
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(native, pemFile.c_str()) != 1) {
    fault = "the file " + pemFile + " holds no certificate in PEM form (" + OpenSslReason() + ")";
    return false;
  }
  // The key is read here rather than by the TLS library, so that an
  // encrypted one never asks for a pass phrase on the terminal.
  BIO* file = BIO_new_file(pemFile.c_str(), "r");
  if (file == nullptr) {
    fault = "the certificate file " + pemFile + " cannot be opened (" + OpenSslReason() + ")";
    return false;
  }
  bool asked = false;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(file, nullptr, &RefusePassPhrase, &asked);
  BIO_free(file);
  if (key == nullptr) {
    ERR_clear_error();
    fault = asked ? "the private key in " + pemFile +
                        " is encrypted; the listener takes only an unencrypted key (openssl pkey -in key.pem "
                        "-out plain.pem writes one)"
                  : "the file " + pemFile + " holds no private key; it must hold the key and then its certificate";
    return false;
  }
  const bool used = SSL_CTX_use_PrivateKey(native, key) == 1;
  // The context holds its own reference to the key, so this one is released on both outcomes.
  EVP_PKEY_free(key);
  if (!used || SSL_CTX_check_private_key(native) != 1) {
    fault = "the private key in " + pemFile + " does not belong to its certificate (" + OpenSslReason() + ")";
    return false;
  }
  m_tls = std::move(context);
  return true;
}

// Opens, binds and listens at once, but accepts nothing until Run. Each step is skipped once error
// is set, so the first failure is the one reported.
bool Core::Listen(const tcp::endpoint& endpoint, bool tls, std::string& fault) {
  auto acceptor = std::make_unique<Acceptor>(m_threads[0]->context, tls);
  boost::system::error_code error;
  acceptor->socket.open(endpoint.protocol(), error);
  // Lets a restarted server bind while connections of its predecessor are still in TIME_WAIT.
  if (!error) acceptor->socket.set_option(tcp::acceptor::reuse_address(true), error);
  // Without this a socket on "::" could also take the port's IPv4 side, and a separate IPv4 entry
  // for the same port would fail to bind.
  if (!error && endpoint.address().is_v6()) acceptor->socket.set_option(asio::ip::v6_only(true), error);
  if (!error) acceptor->socket.bind(endpoint, error);
  if (!error) acceptor->socket.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    if (error == asio::error::address_in_use) {
      fault = "the port is in use by another program or another of the listener's settings";
    } else if (error.value() == EADDRNOTAVAIL) {
      fault = "the address is not one of this machine's";
    } else if (error == asio::error::access_denied) {
      fault = "the port needs privileges this process does not have";
    } else {
      fault = error.message();
    }
    return false;
  }
  // Read back from the socket, because an entry with port 0 learns its number only from the bind.
  m_ports.push_back(acceptor->socket.local_endpoint().port());
  m_acceptors.push_back(std::move(acceptor));
  return true;
}

void Core::Run() {
  m_forwarders.Start(m_forwardThreads);
  // The first accepts are set up before the loops run, so this thread and the I/O threads do not
  // touch an acceptor at the same time.
  for (auto& acceptor : m_acceptors) Accept(*acceptor);
  for (auto& thread : m_threads) {
    IoThread* loop = thread.get();
    loop->thread = std::thread([loop] {
      // sendfile to a browser that went away raises SIGPIPE; blocked here, it
      // only makes the call fail, whatever the rest of the process does with it.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      loop->context.run();
    });
  }
  m_running = true;
}

void Core::Stop() {
  if (!m_running) return;
  m_running = false;
  // First the answers: no connection is taken any more, the requests read
  // get their answers, a request read from now on gets 503 and its
  // connection closes after it; one still idle when the time is up had no
  // request to answer (an answer that promised to keep its connection open
  // keeps that promise until then).
  m_closing = true;
  // Closed on the loop that runs their handlers, since an Asio socket is not to be used from two
  // threads at once.
  asio::post(m_threads[0]->context, [this] {
    for (auto& acceptor : m_acceptors) {
      boost::system::error_code ignored;
      acceptor->retry.cancel();
      acceptor->socket.close(ignored);
    }
  });
  const auto graceEnd = Clock::now() + kStopGrace;
  while (m_open.load() > 0 && Clock::now() < graceEnd) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  m_stopping = true;
  for (auto& thread : m_threads) thread->context.stop();
  for (auto& thread : m_threads) {
    if (thread->thread.joinable()) thread->thread.join();
  }
  // Forwarding threads waiting for a browser see the stop; those waiting
  // for the server end with its stop.
  m_forwarders.Stop();
  // So do the workers that answer in-process: their connections reach
  // back into the I/O threads' loops, which must outlive them.
  {
    std::unique_lock<std::mutex> lock(m_inProcessMutex);
    m_inProcessEnded.wait(lock, [this] { return m_inProcess.load() == 0; });
  }
  // Left until the loops have ended, when no accept or retry handler that refers to an acceptor
  // can run any more.
  m_acceptors.clear();
}

void Core::InProcessStarted() { m_inProcess.fetch_add(1); }

void Core::InProcessEnded() {
  if (m_inProcess.fetch_sub(1) != 1) return;
  // Taken after the count, so that a stop between its check and its wait
  // still gets the wake-up.
  std::lock_guard<std::mutex> lock(m_inProcessMutex);
  m_inProcessEnded.notify_all();
}

// Keeps one operation pending per acceptor, an accept or a retry timer. Every path that is not a
// shutdown ends in one of them, or the port would go silent.
void Core::Accept(Acceptor& acceptor) {
  if (m_closing) return;
  // Out of descriptors the site would serve nothing: the connections held
  // keep what they need, and new ones wait in the backlog meanwhile.
  if (!m_descriptors.Allows(m_open.load())) {
    m_short = true;
    m_descriptorShortage.Report(EVENT_WARNING, CATEGORY_RUNTIME,
                                "HTTP Listener: %zu of the %zu file descriptors are in use; new connections wait "
                                "until some are free (raise the limit of open files: ulimit -n, systemd LimitNOFILE=)",
                                m_descriptors.InUse(), m_descriptors.Limit());
    acceptor.retry.expires_after(kDescriptorWait);
    acceptor.retry.async_wait([this, &acceptor](boost::system::error_code waited) {
      // A cancelled timer reports an error, which is how Stop ends the retrying.
      if (!waited) Accept(acceptor);
    });
    return;
  }
  m_short = false;
  // Round robin: with 4 threads the accepts 0 to 5 go to threads 0, 1, 2, 3, 0, 1. The thread is
  // chosen when the accept begins, so a refused connection uses up a turn too.
  IoThread& target = *m_threads[m_next++ % m_threads.size()];
  acceptor.socket.async_accept(target.context, [this, &acceptor, &target](boost::system::error_code error,
                                                                          tcp::socket socket) {
    if (error == asio::error::operation_aborted || m_closing) return;
    if (error) {
      // These shortages would most likely recur at once, and an immediate retry would spin. After
      // other errors the next accept follows directly.
      if (error == asio::error::no_descriptors || error.value() == ENFILE || error == asio::error::no_buffer_space) {
        m_acceptFailures.Report(EVENT_ERROR, CATEGORY_RUNTIME,
                                "HTTP Listener: cannot accept a connection: %s; new connections wait 100 ms",
                                error.message().c_str());
        acceptor.retry.expires_after(std::chrono::milliseconds(100));
        acceptor.retry.async_wait([this, &acceptor](boost::system::error_code waited) {
          if (!waited) Accept(acceptor);
        });
        return;
      }
      Accept(acceptor);
      return;
    }
    boost::system::error_code ignored;
    const tcp::endpoint peer = socket.remote_endpoint(ignored);
    if (!ignored && m_settings.access.Allows(peer.data())) {
      // Counted as it is taken: the next accept weighs it already.
      ++m_open;
      // Handed over so that the connection is set up on the thread whose loop its socket belongs
      // to; the lambda is mutable because the socket is moved out of it.
      asio::post(target.context, [this, &target, socket = std::move(socket), tls = acceptor.tls]() mutable {
        StartConnection(*this, target, std::move(socket), tls);
      });
    } else if (!ignored) {
      // A refused browser gets no HTTP answer: its socket closes when this handler is done.
      m_refusals.Report(EVENT_WARNING, CATEGORY_RUNTIME, "HTTP Listener: HTTPSUBNETS refuses the connection from %s",
                        peer.address().to_string().c_str());
    }
    Accept(acceptor);
  });
}

// Rearms itself while the thread has connections, so a time limit may be noticed up to one period
// (250 ms) late.
void Core::Sweep(IoThread& thread) {
  thread.sweeping = true;
  thread.sweep.expires_after(kSweepPeriod);
  thread.sweep.async_wait([this, &thread](boost::system::error_code error) {
    if (!error) {
      const auto now = Clock::now();
      for (auto it = thread.connections.begin(); it != thread.connections.end();) {
        // Advanced before the check, so that Check may unregister its own connection without
        // invalidating the iterator.
        ConnectionBase* connection = *it++;
        connection->Check(now);
      }
    }
    // A thread without connections rests until the next one comes: an
    // idle listener wakes no processor.
    if (error || thread.connections.empty()) {
      thread.sweeping = false;
      return;
    }
    Sweep(thread);
  });
}

// The position kept in the connection lets Unregister remove it without a search. The sweeping
// flag guards against a second timer chain on a thread that already has one.
void Core::Register(IoThread& thread, ConnectionBase& connection) {
  connection.registration = thread.connections.insert(thread.connections.end(), &connection);
  connection.registered = true;
  if (!thread.sweeping) Sweep(thread);
}

void Core::Unregister(IoThread& thread, ConnectionBase& connection) {
  if (!connection.registered) return;
  thread.connections.erase(connection.registration);
  connection.registered = false;
}

}  // namespace http_listener

namespace {

const std::string kNoValue;

struct PortEntry {
  std::string text;     // as listed
  std::string address;  // empty: any IPv4 address
  std::string port;
  bool tls = false;
};

// Splits "[::1]:8443s" into the address ::1, the port 8443 and tls; a plain "8080" has no address.
// On false, parsed may be partly filled.
bool ParsePortEntry(std::string entry, PortEntry& parsed) {
  parsed.text = entry;
  if (!entry.empty() && (entry.back() == 's' || entry.back() == 'S')) {
    parsed.tls = true;
    entry.pop_back();
  }
  size_t colon = std::string::npos;
  if (!entry.empty() && entry.front() == '[') {
    const size_t close = entry.find(']');
    if (close == std::string::npos || close + 1 >= entry.size() || entry[close + 1] != ':') return false;
    parsed.address = entry.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = entry.rfind(':');
    if (colon != std::string::npos) parsed.address = entry.substr(0, colon);
  }
  parsed.port = colon == std::string::npos ? entry : entry.substr(colon + 1);
  // Five digits at most keep atoi far from overflow; the range test at the end then turns away
  // 65536 to 99999.
  if (parsed.port.empty() || parsed.port.size() > 5) return false;
  for (const char c : parsed.port) {
    if (c < '0' || c > '9') return false;
  }
  return std::atoi(parsed.port.c_str()) <= 65535;
}

const char* SettingsOf(bool tls) {
  return tls ? "HTTPSLISTENERADDRESS/HTTPSLISTENERPORT" : "HTTPLISTENERADDRESS/HTTPLISTENERPORT";
}

// The endpoint of an entry; false with the cause.
bool Resolve(const PortEntry& entry, tcp::endpoint& endpoint, std::string& fault) {
  const auto port = static_cast<unsigned short>(std::atoi(entry.port.c_str()));
  if (entry.address.empty()) {
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
    return true;
  }
  boost::system::error_code error;
  // A literal address is tried first, so a name lookup happens only when the text is not one.
  const asio::ip::address address = asio::ip::make_address(entry.address, error);
  if (!error) {
    endpoint = tcp::endpoint(address, port);
    return true;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(entry.address.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    fault = "the host name " + entry.address + " does not resolve: " + gai_strerror(status);
    return false;
  }
  // IPv4 first, as the listener served before IPv6 addresses were taken.
  const addrinfo* chosen = found;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family == AF_INET) {
      chosen = at;
      break;
    }
  }
  // The size goes first, since an IPv6 address needs more room than an IPv4 one. The port follows
  // the copy, which carries none because no service was asked for.
  endpoint.resize(chosen->ai_addrlen);
  std::memcpy(endpoint.data(), chosen->ai_addr, chosen->ai_addrlen);
  endpoint.port(port);
  freeaddrinfo(found);
  return true;
}

// Both answer on one port of one address.
bool Overlap(const tcp::endpoint& a, const tcp::endpoint& b) {
  // Port 0 never clashes: the system picks a separate port for each such entry.
  if (a.port() != b.port() || a.port() == 0) return false;
  if (a.protocol() != b.protocol()) return false;
  // The unspecified address covers every address of its family, so "80" clashes with
  // "localhost:80" on IPv4, while "[::]:80" does not, because of the protocol test.
  return a.address() == b.address() || a.address().is_unspecified() || b.address().is_unspecified();
}

unsigned IoThreadCount() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  // Counts the cores this process may run on, not those of the machine: pinned to 2 of 32 it gives
  // 2, while all 32 give 16.
  unsigned count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? static_cast<unsigned>(CPU_COUNT(&cores)) : 1;
  if (count == 0) count = 1;
  return count > http_listener::kMostIoThreads ? http_listener::kMostIoThreads : count;
}

// Idle connections hold descriptors: take the most the system grants.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    // Raising the soft limit to the hard one needs no privilege; if it fails, the old limit simply
    // stays.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

HttpListener::HttpListener(const Options& options) : m_options(options) {
  std::list<ZoText> names;
  ZoText(GetOption("index_files").c_str()).Tokenizer(",", false, names);
  for (ZoText& name : names) {
    name.TrimSpaces(true);
    name.TrimSpaces(false);
    if (name.GetSize() > 0) m_indexFiles.emplace_back(name.GetTextEx());
  }
  // Requests are still answered after a failed set-up: with the error page
  // of their step.
  if (!net::ZoClientInitEnvironment(false, nullptr, kClientName)) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "HTTP Listener: the client \"%s\" could not be set up: %s",
                      kClientName, net::GetClientError().GetMessage().GetTextEx());
  }
}

HttpListener::~HttpListener() {
  // The forwarding threads must have ended before the client API they use is cleaned up.
  Stop();
  net::ZoClientCleanUp();
}

// The first pair with the name wins. The reference points into m_options, or to kNoValue for a
// missing option, so the caller must not keep it beyond the listener's life.
const std::string& HttpListener::GetOption(const std::string& name) const {
  for (const auto& [key, value] : m_options) {
    if (key == name) return value;
  }
  return kNoValue;
}

bool HttpListener::IsForwardedDocument(const std::string& filePath) const {
  const size_t slash = filePath.rfind('/');
  const size_t dot = filePath.rfind('.');
  // A dot in a directory is no extension: "/v1.2/readme" has its last dot before its last slash.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  for (const std::string& extension : m_forwardedExtensions) {
    if (_stricmp(filePath.c_str() + dot + 1, extension.c_str()) == 0) return true;
  }
  return false;
}

// Bad port entries and unusable ports are logged and skipped, so one mistake does not silence the
// others. m_core is set only at the end, hence a failed start leaves nothing running and may be
// tried again.
bool HttpListener::Start() {
  if (m_core != nullptr) return true;
  http_listener::Settings settings;
  settings.owner = this;
  settings.documentRoot = GetDocumentRoot();
  settings.indexFiles = m_indexFiles;
  settings.keepAlive = _stricmp(GetOption("enable_keep_alive").c_str(), "no") != 0;
  settings.serverName = GetOption("authentication_domain");
  settings.ownServer = m_ownServer;
  std::string fault;
  if (!settings.access.Parse(GetOption("access_control_list"), fault)) {
    // Serving everyone instead would open what the list closes.
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                      "HTTP Listener: HTTPSUBNETS entry \"%s\" is not \"+\" or \"-\" followed by an address with an "
                      "optional /bits; the listener does not start",
                      fault.c_str());
    return false;
  }

  std::vector<PortEntry> entries;
  {
    const std::string& ports = GetOption("listening_ports");
    size_t start = 0;
    while (start < ports.size()) {
      size_t end = ports.find(',', start);
      if (end == std::string::npos) end = ports.size();
      std::string text = ports.substr(start, end - start);
      start = end + 1;
      while (!text.empty() && text.front() == ' ') text.erase(0, 1);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      if (text.empty()) continue;
      PortEntry entry;
      const bool tls = !text.empty() && (text.back() == 's' || text.back() == 'S');
      if (!ParsePortEntry(text, entry)) {
        ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                          "HTTP%s Listener: \"%s\" is no port, or address and port (%s; an IPv6 address is written "
                          "in brackets)",
                          tls ? "S" : "", text.c_str(), SettingsOf(tls));
        continue;
      }
      entries.push_back(entry);
    }
  }
  if (entries.empty()) return false;

  int ioThreads = static_cast<int>(IoThreadCount());
  // atoi gives 0 for a missing or non-numeric value, and without a forwarding thread no submitted
  // job would ever run.
  int forwardThreads = std::atoi(GetOption("num_threads").c_str());
  if (forwardThreads < 1) forwardThreads = 1;
  auto core = std::make_unique<http_listener::Core>(std::move(settings), static_cast<unsigned>(ioThreads),
                                                    static_cast<unsigned>(forwardThreads));
  // The certificate is loaded for the first HTTPS entry that resolves and tried once, so a bad
  // file is logged once however many HTTPS entries follow.
  bool tlsReady = false, tlsTried = false;
  std::vector<std::pair<tcp::endpoint, bool>> bound;
  std::string listening;
  for (const PortEntry& entry : entries) {
    const char* kind = entry.tls ? "HTTPS" : "HTTP";
    tcp::endpoint endpoint;
    if (!Resolve(entry, endpoint, fault)) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "%s Listener: cannot listen on %s (%s): %s", kind,
                        entry.text.c_str(), SettingsOf(entry.tls), fault.c_str());
      continue;
    }
    if (entry.tls && !tlsTried) {
      tlsTried = true;
      tlsReady = core->SetUpTls(GetOption("ssl_certificate"), fault);
      if (!tlsReady) {
        ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "HTTPS Listener: HTTPSCERTIFICATEFILEPATH: %s; HTTPS is not served",
                          fault.c_str());
      }
    }
    if (entry.tls && !tlsReady) continue;
    bool clash = false;
    // Compared with the endpoints already bound, so of two clashing entries the earlier one in the
    // list is kept.
    for (const auto& [other, otherTls] : bound) clash = clash || Overlap(other, endpoint);
    if (clash) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                        "%s Listener: cannot listen on %s (%s): another entry of the listener already takes port %u "
                        "there; HTTPSLISTENERPORT and HTTPLISTENERPORT must differ",
                        kind, entry.text.c_str(), SettingsOf(entry.tls), static_cast<unsigned>(endpoint.port()));
      continue;
    }
    if (!core->Listen(endpoint, entry.tls, fault)) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "%s Listener: cannot listen on %s (%s): %s", kind,
                        entry.text.c_str(), SettingsOf(entry.tls), fault.c_str());
      continue;
    }
    bound.emplace_back(endpoint, entry.tls);
    if (!listening.empty()) listening += ",";
    listening += entry.text;
  }
  if (bound.empty()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "HTTP Listener: no port could be used; the listener does not run");
    return false;
  }
  RaiseDescriptorLimit();
  core->Run();
  m_core = std::move(core);
  ReportSystemEvent(EVENT_INFO, CATEGORY_START, "HTTP Listener: listening on %s", listening.c_str());
  return true;
}

void HttpListener::Stop() {
  if (m_core == nullptr) return;
  // The core is destroyed only after its threads have ended. A later Start builds a new one.
  m_core->Stop();
  m_core.reset();
}

std::vector<int> HttpListener::GetListeningPorts() const {
  if (m_core == nullptr) return {};
  return m_core->Ports();
}

}  // namespace quorvel::server
