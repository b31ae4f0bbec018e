#pragma once
// The listener thread: accepts ZOSP connections on the listening socket,
// admits only the configured hosts, and hands each admitted connection to
// the worker that became idle last (its caches are the warmest, and the
// others stay asleep), or, with no worker idle, queues it for the workers,
// first in first out, within the queue limit. One the queue has no room for
// gets the busy answer, so that the connector can send it to another server.
#include <atomic>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "net/socket.h"
#include "net/zosp_protocol.h"
#include "net/zosp_refusal.h"
#include "net/zosp_server.h"
#include "server/connection_source.h"
#include "server/server_socket.h"
#include "string/zo_text.h"
#include "system/mutex.h"
#include "system/descriptor_reserve.h"
#include "system/repeated_event.h"
#include "system/thread.h"
#include "system/wake_word.h"

namespace quorvel::server {

class ServerSocketThread : public Thread, public ConnectionSource {
 public:
  enum State : int { kCreated = 0, kAccepting = 1, kStopped = 2 };

  static constexpr unsigned kPollInterval = 1000;        // ms, accept wait
  static constexpr unsigned kConnectionTimeout = 15000;  // ms, per read or write
  static constexpr unsigned kWarningInterval = 900000;   // ms, refused-host warning
  static constexpr int kWarningMinutes = 15;
  // The most connections queued at once, whatever the limit.
  static constexpr size_t kMostQueued = 10000;
  static constexpr unsigned kNoLimit = 0xFFFFFFFFu;  // the limit before configuration
  // A refused connection gets the busy answer and is read (and its bytes
  // dropped) until the connector closes it, at most this long, so that the
  // close does not destroy the answer on its way; at most this many wait.
  static constexpr unsigned kLingerTime = 5000;  // ms
  static constexpr size_t kMostLingering = 1024;
  // How long a stop lingers over the connections it refused.
  static constexpr unsigned kStopLinger = 1000;  // ms

  ServerSocketThread();
  // Asks a running accept loop to stop and waits for it; queued connections
  // are closed.
  ~ServerSocketThread() override;

  // Binds and listens (state must be kCreated): 0, the Winsock error of the
  // socket, or -1 when the state is wrong.
  // The owner starts the thread afterwards (StartNewThread).
  int StartListener(int family, const char* address, const char* port);

  // A new VALIDHOSTS value (host names or addresses joined by ":"); the
  // listener thread resolves it within about a second. An empty value
  // admits nobody.
  void SetValidHosts(const char* hosts);
  // 0 means no limit.
  void SetQueueLimit(unsigned limit);
  unsigned GetQueueLimit();
  // The most connections seen waiting when one was added.
  unsigned GetQueueMaximum();
  // Length bounds and read/write time-out given to every new connection.
  void SetConnectionLimits(const net::ZospLimits& limits);
  void SetConnectionTimeout(unsigned milliseconds);

  // Called by the workers; null when nothing came within timeout ms, the
  // listener has stopped, or the calling thread was asked to stop. A
  // waiter without a time-out (INFINITE) also gets null about once a
  // second while the server is idle (the top one of the idle workers), so
  // that the services' idle pass runs.
  std::unique_ptr<net::ZospServer> GetNextConnection(unsigned timeout) override;
  // Called by the workers after an answer that ended cleanly: the listener
  // watches the connection and queues it again when the connector sends its
  // next request; it is closed when the connector closes it, after the
  // connection time-out of idleness, or when the listener stops.
  void KeepConnection(std::unique_ptr<net::ZospServer> connection) override;
  // Queues a connection whose request came to this process by another road
  // (the embedded HTTP listener's), with the limits of every connection.
  // The queue limit is not its bound: such a request has no other server to
  // go to, so it waits for a worker, as long as its own WaitExpired lets it
  // (the road bounds how many it sends). False, the connection left with
  // the caller and refusal set to what its connector is owed, when the
  // queue holds its most or the listener has stopped.
  bool OfferConnection(std::unique_ptr<net::ZospServer>& server, net::RefusalKind& refusal);
  size_t GetKeptCount();
  size_t GetLingeringCount();

  // Once the accept loop has ended (state kStopped): answers the
  // connections still queued, those the connectors sent a request on and
  // those waiting to be accepted with the "stopping" refusal (so that the
  // connectors send them to another server), closes the listening socket
  // and the idle connections, and wakes every blocked worker (waiters is
  // the count the caller expects; all are woken whatever it says).
  // False in any other state.
  bool StopListener(int waiters);

  // The accept loop.
  bool Process() override;

  int GetState();
  unsigned short GetPort() const { return m_socket.GetLocalPort(); }
  size_t GetQueueLength();
  // Workers blocked in GetNextConnection.
  size_t GetIdleCount();

  // Whether address is one of the ":"-joined addresses, compared whole.
  static bool IsHostAdmitted(const ZoText& validHosts, const char* address);

 private:
  void ApplyPendingHosts();
  void Refuse(const char* address);
  void QueueConnection(std::unique_ptr<net::Socket> accepted);
  // Hands the connection to the worker that became idle last, or queues
  // it; refuses it as busy when the queue is full.
  void QueueServer(std::unique_ptr<net::ZospServer> server);
  // Under the mutex: QueueServer's placing; false, server kept, when the
  // queue is full. wake: the key to wake a worker with after the mutex.
  bool PlaceLocked(std::unique_ptr<net::ZospServer>& server, const void*& wake, bool beyondLimit = false);
  // Lets go of the queued connections whose wait expired (once a pass of
  // the accept loop).
  void ExpireWaiting();
  // A worker blocked in GetNextConnection, on its own wake word.
  struct IdleWaiter {
    WakeWord* word;
    bool timed;  // ends its wait itself
    std::unique_ptr<net::ZospServer> given;
  };
  // Under the mutex: takes waiter off the idle stack and gives it server
  // (null: wakes it empty-handed); returns the key to wake it with once
  // the mutex is released.
  const void* GiveLocked(std::vector<IdleWaiter*>::iterator waiter, std::unique_ptr<net::ZospServer> server);
  // Wakes the top idle worker that waits without a time-out for the idle pass.
  void WakeForIdlePass();
  // A kept connection became readable (events of epoll).
  void WakeKept(int descriptor, unsigned events);
  // Closes kept connections idle longer than the connection time-out.
  void CloseIdleKept();
  void AcceptOne();
  // Whether descriptors allow taking a connection; pauses or resumes the
  // watch of the listening socket to match.
  bool DescriptorsAllowAccepting();
  bool QueueIsFull() const;  // under the mutex
  void ReportQueueFull();
  // Writes the refusal to a connection whose request was not read and
  // lingers over it; takes the descriptor.
  void RefuseConnection(int descriptor, net::RefusalKind kind);
  // Drops what a lingering connection sent; closes it at its end.
  void DrainLingering(int descriptor);
  // Closes lingering connections older than kLingerTime (all with force).
  void CloseLingering(bool all);
  void ReportAcceptFailure(unsigned error);

  ServerSocket m_socket;
  Mutex m_mutex;
  std::deque<std::unique_ptr<net::ZospServer>> m_queue;
  // Idle workers, the last one to become idle at the back (under m_mutex);
  // while one is idle the queue is empty.
  std::vector<IdleWaiter*> m_idle;
  // Connections between two requests of their connector, by descriptor,
  // with the tick they were kept at; watched by m_epoll.
  struct Kept {
    std::unique_ptr<net::ZospServer> server;
    unsigned since;
  };
  std::unordered_map<int, Kept> m_kept;
  // Refused connections, by descriptor, with the tick they were refused at;
  // watched by m_epoll. Listener thread only (and the stop, once it ended).
  std::unordered_map<int, unsigned> m_lingering;
  int m_epoll = -1;  // the listening socket and the kept connections
  // Workers that listed a kept connection and have not watched it yet
  // (under m_mutex).
  int m_arming = 0;
  unsigned m_queueLimit = kNoLimit;
  // Written under m_mutex, read without it: every request's statistics ask.
  std::atomic<unsigned> m_queueMaximum{0};
  int m_state = kCreated;
  ZoText m_pendingHosts;
  bool m_hostsPending = false;
  net::ZospLimits m_limits;
  unsigned m_connectionTimeout = kConnectionTimeout;
  // Lines that floods and shortages repeat, each once per its period.
  RepeatedEvent m_refusedHosts{kWarningInterval};
  RepeatedEvent m_acceptFailures;
  RepeatedEvent m_queueFull;
  RepeatedEvent m_descriptorShortage;
  // Listener thread only: new connections wait in the backlog while
  // descriptors are short (the listening socket is out of the watch).
  DescriptorReserve m_descriptors;
  bool m_acceptPaused = false;
  // Listener thread only.
  unsigned m_lastIdleSweep = 0;
};

}  // namespace quorvel::server
