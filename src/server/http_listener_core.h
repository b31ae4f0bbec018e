#pragma once
// Inside the embedded HTTP listener: the I/O threads (one event loop each),
// the acceptors, the TLS context, the forwarding pool and the channel over
// which a forwarding thread hands a server's answer to a connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/http_listener_protocol.h"
#include "system/descriptor_reserve.h"
#include "system/repeated_event.h"

namespace quorvel::server {
class HttpListener;
class OwnServer;
}

namespace quorvel::server::http_listener {

using Clock = std::chrono::steady_clock;

// What every connection reads; fixed once the listener runs.
struct Settings {
  const HttpListener* owner = nullptr;  // paths and forwarded documents
  std::string documentRoot;
  std::vector<std::string> indexFiles;
  AccessList access;
  bool keepAlive = true;
  std::string serverName;  // SERVER_NAME when set; else the Host field's name
  OwnServer* ownServer = nullptr;  // this process's server; null: always over ZOSP
};

// A server's answer on its way from a forwarding thread to the browser's
// connection. The forwarding thread adds bytes and waits while too much is
// unwritten; the connection's thread takes them and writes them.
struct AnswerChannel {
  AnswerChannel() = default;
  AnswerChannel(const AnswerChannel&) = delete;
  AnswerChannel& operator=(const AnswerChannel&) = delete;
  ~AnswerChannel();

  // Adds bytes; past the memory the listener allows they go to the spill
  // file. False when neither can take them now.
  bool Add(const std::string& bytes);
  // Takes what is next to write: memory first, then the spill file.
  void Take(std::string& out);
  bool Drained() const { return pending.empty() && spillRead == spillWritten; }

  std::mutex mutex;
  std::condition_variable drained;
  std::string pending;      // added, not yet taken
  size_t inFlight = 0;      // taken, not yet written
  int spill = -1;           // the file the answer's later bytes wait in
  std::uint64_t spillWritten = 0, spillRead = 0;
  bool finished = false;    // nothing more comes
  bool keepAlive = false;   // the connection stays open after the answer
  bool cutShort = false;    // the answer broke off: the connection closes
  bool broken = false;      // the browser's connection is gone
  bool drainQueued = false; // a take is queued on the connection's thread
};

class ConnectionBase;

// One event loop with its thread and the connections it serves.
struct IoThread {
  boost::asio::io_context context{1};
  // Keeps the loop running while it has nothing to do (the sweep rests
  // then); Stop ends it.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  boost::asio::steady_timer sweep{context};
  bool sweeping = false;  // the sweep is armed: only while connections are open
  std::list<ConnectionBase*> connections;
  std::thread thread;
  // The client's server list last seen by this loop, and whether it names
  // only this process's own server (requests then go in-process).
  std::string serverList;
  bool serverListRead = false;
  bool ownServerOnly = false;
};

// A connection's state that its I/O thread's sweep checks for time limits.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
 public:
  virtual ~ConnectionBase() = default;
  virtual void Start() = 0;
  // Called by the sweep: ends the connection when a time limit passed.
  virtual void Check(Clock::time_point now) = 0;
  // Called on the connection's thread when the forwarding thread added to
  // the channel.
  virtual void Drain() = 0;

  std::list<ConnectionBase*>::iterator registration;
  bool registered = false;
};

// Runs forwarded requests: their ZOSP exchanges block on the server.
class ForwardPool {
 public:
  void Start(unsigned threads);
  // Waits for the running exchanges; queued ones are dropped.
  void Stop();
  // False when too many requests wait already.
  bool Submit(std::function<void()> job);
  static constexpr size_t kMostWaiting = 4096;
  bool Stopping() const { return m_stopping.load(); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  std::atomic<bool> m_stopping{false};
};

// The memory that the request bodies in progress may take together, so
// that many clients posting large bodies slowly cannot grow the process
// without bound: each body holds its share (its declared length, or what
// arrived of a chunked one) from its head until its request is done.
class BodyMemory {
 public:
  explicit BodyMemory(std::uint64_t limit) : m_limit(limit) {}
  // Takes bytes more; false, taking nothing, beyond the limit.
  bool Take(std::uint64_t bytes);
  void Give(std::uint64_t bytes) { m_taken.fetch_sub(bytes); }

 private:
  const std::uint64_t m_limit;
  std::atomic<std::uint64_t> m_taken{0};
};

// One body's share of BodyMemory, given back when it goes.
class BodyShare {
 public:
  BodyShare() = default;
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  ~BodyShare() {
    if (m_memory != nullptr) m_memory->Give(m_bytes);
  }
  // Grows the share to at least bytes; false when the memory is taken.
  bool GrowTo(BodyMemory& memory, std::uint64_t bytes) {
    if (bytes <= m_bytes) return true;
    if (!memory.Take(bytes - m_bytes)) return false;
    m_memory = &memory;
    m_bytes = bytes;
    return true;
  }
  std::uint64_t Bytes() const { return m_bytes; }

 private:
  BodyMemory* m_memory = nullptr;
  std::uint64_t m_bytes = 0;
};

// One request for the server, with everything its ZOSP request carries.
struct ForwardRequest {
  std::string method, target, query, filePath, pathInfo;
  long long fileTime = -1;          // the mapping's time of filePath; -1: read it when sending
  std::string httpVersion;          // "1.1", "1.0"
  std::string connectionField;      // the request's "Connection", when it had one
  bool hasConnectionField = false;
  bool headRequest = false;
  bool keepAliveAllowed = true;
  std::string contentLength, contentType, accept, cookie, referer, userAgent, fullHeader;
  std::string remoteAddress, remotePort, serverName, serverPort;
  std::string body;
  BodyShare bodyShare;  // held until the request is done
};

// Runs one exchange with the server on the calling (forwarding) thread and
// writes the answer into the channel; queue work on the connection's thread
// through notify.
void RunForward(const Settings& settings, ForwardRequest& request, AnswerChannel& channel,
                const std::function<void()>& notify, const std::atomic<bool>& stopping);

// Hands the request to this process's own server when the client's list
// names only that: the answer (or the server's refusal) reaches the channel
// as over ZOSP. False when the request must go over ZOSP instead.
bool ForwardInProcess(class Core& core, IoThread& thread, const std::shared_ptr<ConnectionBase>& connection,
                      const std::shared_ptr<ForwardRequest>& request, const std::shared_ptr<AnswerChannel>& channel);

// Makes a connection for an accepted socket on the given I/O thread.
void StartConnection(class Core& core, IoThread& thread, boost::asio::ip::tcp::socket socket, bool tls);

// Failed TLS handshakes, with the client's address and the reason.
class HandshakeLog {
 public:
  void Failed(const std::string& address, const std::string& reason);

 private:
  RepeatedEvent m_log;
};

class Core {
 public:
  Core(Settings settings, unsigned ioThreads, unsigned forwardThreads);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Sets up TLS from a PEM file with the key and its certificate; false
  // with the cause.
  bool SetUpTls(const std::string& pemFile, std::string& fault);
  // Listens on an endpoint; false with the cause.
  bool Listen(const boost::asio::ip::tcp::endpoint& endpoint, bool tls, std::string& fault);
  void Run();
  void Stop();

  std::vector<int> Ports() const { return m_ports; }
  const Settings& GetSettings() const { return m_settings; }
  boost::asio::ssl::context& Tls() { return *m_tls; }
  ForwardPool& Forwarders() { return m_forwarders; }
  HandshakeLog& Handshakes() { return m_handshakes; }
  // A static file that found no descriptor left.
  RepeatedEvent& FileShortage() { return m_fileShortage; }
  // A request refused because too many wait for the server already.
  RepeatedEvent& Crowded() { return m_crowded; }
  BodyMemory& Bodies() { return m_bodies; }
  // The listener takes no new connection for want of descriptors: answers
  // close their connections, so that those waiting get their turn.
  bool ShortOfDescriptors() const { return m_short.load(std::memory_order_relaxed); }
  const std::atomic<bool>& Stopping() const { return m_stopping; }
  // The stop has begun: nothing new is accepted, a request read now gets
  // 503 and every connection closes after its answer.
  bool Closing() const { return m_closing.load(std::memory_order_relaxed); }
  // Connections taken and not closed yet (each closes its count).
  std::atomic<unsigned>& OpenConnections() { return m_open; }

  // Requests handed to this process's server whose connection is not gone
  // yet; the stop waits for them.
  void InProcessStarted();
  void InProcessEnded();
  size_t InProcessCount() const { return m_inProcess.load(); }

  // Also arms the thread's sweep when it rests.
  void Register(IoThread& thread, ConnectionBase& connection);
  static void Unregister(IoThread& thread, ConnectionBase& connection);

 private:
  struct Acceptor;
  void Accept(Acceptor& acceptor);
  void Sweep(IoThread& thread);

  Settings m_settings;
  std::vector<std::unique_ptr<IoThread>> m_threads;
  std::vector<std::unique_ptr<Acceptor>> m_acceptors;
  std::vector<int> m_ports;
  std::unique_ptr<boost::asio::ssl::context> m_tls;
  ForwardPool m_forwarders;
  unsigned m_forwardThreads;
  HandshakeLog m_handshakes;
  RepeatedEvent m_refusals{60000};  // connections HTTPSUBNETS refuses
  RepeatedEvent m_acceptFailures;
  RepeatedEvent m_fileShortage;
  RepeatedEvent m_crowded;
  BodyMemory m_bodies{HttpListener::kBodiesInMemory};
  RepeatedEvent m_descriptorShortage;
  DescriptorReserve m_descriptors;  // the accepting thread's only
  std::atomic<bool> m_short{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_closing{false};
  std::atomic<unsigned> m_open{0};
  size_t m_next = 0;  // the I/O thread of the next connection
  bool m_running = false;
  std::mutex m_inProcessMutex;
  std::condition_variable m_inProcessEnded;
  std::atomic<size_t> m_inProcess{0};
};

}  // namespace quorvel::server::http_listener
