/*
 * Drives a listener thread over real loopback sockets, with raw clients on one side and waiting
 * workers on the other. The peer address of an accepted connection is compared with the valid
 * hosts; the connection is then closed without a byte, queued, or answered with a 503 refusal when
 * the queue is full. Workers take queued connections through GetNextConnection, whose wait a stop
 * also ends. The usual order is StartListener, SetValidHosts, StartNewThread, and at the end the
 * stop request, the wait for the thread and StopListener.
 */
#include "server/server_socket_thread.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/event_log_lines.h"
#include "net/socket_error.h"
#include "server/raw_zosp_client.h"
#include "support/wait_until.h"
#include "system/thread.h"

namespace quorvel::server {
namespace {

using Clock = std::chrono::steady_clock;

const char kUnauthorized[] =
    "Security: A connection attempt was made by an unauthorized client (127.0.0.1). This error will be reported "
    "once every 15 minutes.";
// The text lacks the severity, so the full-queue test can count it with the ERROR prefix and later
// regardless of severity.
const char kQueueFull[] = "Request Queue: The maximum value has been reached for the running configuration.";

// A started listener on 127.0.0.1 with a free port, stopped in order at the end.
class Listener {
 public:
  // The hosts are set before the thread starts, so the accept loop does not judge a peer by an
  // unset list. Failures throw because gtest's ASSERT macros cannot be used in a constructor.
  explicit Listener(const char* validHosts) {
    if (listener.StartListener(AF_INET, "127.0.0.1", "0") != 0) throw std::runtime_error("cannot listen");
    listener.SetValidHosts(validHosts);
    if (listener.StartNewThread() != 0) throw std::runtime_error("cannot start the listener thread");
  }
  // Runs also after a test has called Stop itself, so the listener has to bear a second stop.
  ~Listener() { Stop(0); }

  // The accept loop is asked to end and given up to 5 s before StopListener runs, whose result is
  // returned.
  bool Stop(int waiters) {
    listener.SetStopRequested(true);
    listener.WaitForThread(5000);
    return listener.StopListener(waiters);
  }

  uint16_t Port() { return listener.GetPort(); }

  ServerSocketThread listener;
};

TEST(ServerSocketThreadTest, HostsAreComparedWholeElementByElement) {
  struct Case {
    const char* hosts;
    const char* address;
    bool admitted;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},       {"10.0.0.12", "10.0.0.1", false},
      {"10.0.0.1", "10.0.0.12", false},       {"10.0.0.12:127.0.0.1", "127.0.0.1", true},
      {"10.0.0.12:127.0.0.1", "10.0.0.12", true}, {"", "127.0.0.1", false},
      {"127.0.0.1", nullptr, false},          {"127.0.0.1:", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerSocketThread::IsHostAdmitted(ZoText(c.hosts), c.address), c.admitted)
        << c.hosts << " / " << (c.address ? c.address : "null");
  }
}

TEST(ServerSocketThreadTest, StartListenerReportsAPortInUseAndRunsOnce) {
  ServerSocketThread first;
  ASSERT_EQ(first.StartListener(AF_INET, "127.0.0.1", "0"), 0);
  const std::string port = std::to_string(first.GetPort());
  ServerSocketThread second;
  EXPECT_EQ(second.StartListener(AF_INET, "127.0.0.1", port.c_str()), static_cast<int>(net::WSAEADDRINUSE));
  EXPECT_EQ(first.GetQueueLimit(), ServerSocketThread::kNoLimit);
  EXPECT_FALSE(first.StopListener(1));  // the loop never ran
  EXPECT_EQ(first.GetState(), ServerSocketThread::kCreated);
}

TEST(ServerSocketThreadTest, AdmittedHostIsQueuedWithItsTimeout) {
  Listener l("127.0.0.1");
  rawzosp::Client client;
  ASSERT_TRUE(client.Connect(l.Port()));
  std::unique_ptr<net::ZospServer> connection = l.listener.GetNextConnection(5000);
  ASSERT_NE(connection, nullptr);
  // SetReadWriteTimeout returns the former value, which is how the timeout set by the listener is
  // read here.
  EXPECT_EQ(connection->SetReadWriteTimeout(0), ServerSocketThread::kConnectionTimeout);
  // The maximum counts connections already waiting when one arrives, so the first leaves it at 0.
  EXPECT_EQ(l.listener.GetQueueMaximum(), 0u);
  EXPECT_EQ(l.listener.GetState(), ServerSocketThread::kAccepting);
}

TEST(ServerSocketThreadTest, RefusedHostIsClosedWithoutAByteAndWarnedOnce) {
  test::EventLogLines log;
  Listener l("127.0.0.2");
  for (int i = 0; i < 2; ++i) {
    rawzosp::Client client;
    ASSERT_TRUE(client.Connect(l.Port()));
    client.Send(rawzosp::Request({}));
    EXPECT_TRUE(client.ClosedWithoutAByte()) << i;
  }
  EXPECT_EQ(l.listener.GetQueueLength(), 0u);
  EXPECT_EQ(log.Count(std::string("RUNTIME    WARNING  ") + kUnauthorized), 1u);
}

TEST(ServerSocketThreadTest, OnlyTheListedAddressIsAdmitted) {
  Listener l("127.0.0.1");
  rawzosp::Client other;
  // The second argument is the address the client connects from; the listener itself is bound to
  // 127.0.0.1.
  ASSERT_TRUE(other.Connect(l.Port(), "127.0.0.2"));
  EXPECT_TRUE(other.ClosedWithoutAByte());
  rawzosp::Client listed;
  ASSERT_TRUE(listed.Connect(l.Port(), "127.0.0.1"));
  EXPECT_NE(l.listener.GetNextConnection(5000), nullptr);
}

TEST(ServerSocketThreadTest, HostNamesAdmitTheirAddressesAndOverlongElementsAreSkipped) {
  const std::string overlong(600, 'h');
  // The 600-character element comes first, so skipping it must not end the reading of the list;
  // localhost then resolves to the client's address.
  Listener l((overlong + ":localhost").c_str());
  rawzosp::Client client;
  ASSERT_TRUE(client.Connect(l.Port()));
  EXPECT_NE(l.listener.GetNextConnection(5000), nullptr);
}

TEST(ServerSocketThreadTest, ChangedHostsApplyWithinAboutASecond) {
  Listener l("127.0.0.1");
  l.listener.SetValidHosts("");  // admits nobody from now on
  // A changed list takes effect with a delay of up to about a second, so 1.5 s leaves a margin.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  rawzosp::Client client;
  ASSERT_TRUE(client.Connect(l.Port()));
  EXPECT_TRUE(client.ClosedWithoutAByte());
}

// The answer a connection gets without its request being read: the
// refusal's head (its kind in the field), a page, the end, then the close.
void ExpectRefusal(rawzosp::Client& client, const char* kind) {
  std::vector<rawzosp::Message> messages;
  ASSERT_TRUE(client.Converse(messages));
  // The size must hold before the elements are indexed; a failed ASSERT leaves only this helper,
  // not the calling test.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].type, 6u);
  EXPECT_EQ(messages[0].text.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << messages[0].text;
  EXPECT_NE(messages[0].text.find("\r\nRetry-After: 5\r\n"), std::string::npos) << messages[0].text;
  EXPECT_NE(messages[0].text.find(std::string("\r\nQuorvel-Refused: ") + kind + "\r\n"), std::string::npos)
      << messages[0].text;
  EXPECT_EQ(messages[1].type, 4u);
  EXPECT_EQ(messages[2].type, 7u);
  EXPECT_TRUE(client.ClosedWithoutAByte());
}

TEST(ServerSocketThreadTest, FullQueueRefusesTheNewConnectionWithTheBusyAnswer) {
  test::EventLogLines log;
  Listener l("127.0.0.1");
  l.listener.SetQueueLimit(2);
  rawzosp::Client clients[3];
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(clients[i].Connect(l.Port()));
  // A connect can succeed before the listener has accepted, so the test waits until both are
  // queued and the limit is reached.
  ASSERT_TRUE(test::WaitUntil([&] { return l.listener.GetQueueLength() == 2; }));
  ASSERT_TRUE(clients[2].Connect(l.Port()));
  // The request goes out whole although nothing reads it as a request.
  ASSERT_TRUE(clients[2].Send(rawzosp::Request({{"PATH_INFO", "/a.zml"}}, std::string(300000, 'x'))));
  // The large request matters: closing a socket with unread input can reset the connection and
  // lose the answer, yet the refusal has to arrive whole.
  ExpectRefusal(clients[2], "busy");
  EXPECT_EQ(l.listener.GetQueueLength(), 2u);
  // The second arrival found one waiting; the refused third does not raise the maximum.
  EXPECT_EQ(l.listener.GetQueueMaximum(), 1u);
  EXPECT_EQ(log.Count(std::string("RUNTIME    ERROR    ") + kQueueFull), 1u);

  l.listener.SetQueueLimit(0);  // no limit
  rawzosp::Client more[5];
  for (rawzosp::Client& c : more) ASSERT_TRUE(c.Connect(l.Port()));
  EXPECT_TRUE(test::WaitUntil([&] { return l.listener.GetQueueLength() == 7; }));
  EXPECT_EQ(log.Count(kQueueFull), 1u);
}

TEST(ServerSocketThreadTest, EmptyQueueGivesNothingAfterTheTimeout) {
  Listener l("127.0.0.1");
  const auto start = Clock::now();
  EXPECT_EQ(l.listener.GetNextConnection(500), nullptr);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(450));
}

TEST(ServerSocketThreadTest, StopWakesTheWaitingWorkers) {
  Listener l("127.0.0.1");
  std::atomic<int> waiting{0};
  std::atomic<int> returned{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      ++waiting;
      EXPECT_EQ(l.listener.GetNextConnection(60000), nullptr);
      ++returned;
    });
  }
  // The counter rises before GetNextConnection is entered, so it alone does not show that the
  // workers are blocked; hence the sleep after it.
  ASSERT_TRUE(test::WaitUntil([&] { return waiting.load() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let them block
  const auto start = Clock::now();
  EXPECT_TRUE(l.Stop(3));
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(returned.load(), 3);
  // Well under the 60 s the workers asked for, so a return by timeout would fail here.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(30000));
  EXPECT_EQ(l.listener.GetState(), ServerSocketThread::kStopped);
  EXPECT_EQ(l.listener.GetNextConnection(10), nullptr);
}

TEST(ServerSocketThreadTest, TheWorkerIdleLastGetsTheNextConnection) {
  Listener l("127.0.0.1");
  std::mutex mutex;
  std::vector<int> served;
  std::vector<std::thread> workers;
  // Joined however the test ends; the stop wakes those still waiting.
  struct Joiner {
    Listener& l;
    std::vector<std::thread>& threads;
    // joiner is declared after l, mutex, served and workers, so it is destroyed before them and no
    // thread outlives what it uses.
    ~Joiner() {
      l.Stop(0);
      for (std::thread& t : threads) t.join();
    }
  } joiner{l, workers};
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&, i] {
      if (l.listener.GetNextConnection(60000) == nullptr) return;
      std::lock_guard<std::mutex> lock(mutex);
      served.push_back(i);
    });
    // Each worker starts once the one before is idle, which fixes the idle order as 0, 1, 2. As
    // each serves one connection and ends, the clients below must be served by 2, 1, 0.
    ASSERT_TRUE(test::WaitUntil([&] { return l.listener.GetIdleCount() == static_cast<size_t>(i) + 1; }));
  }
  rawzosp::Client clients[3];
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(clients[i].Connect(l.Port()));
    ASSERT_TRUE(test::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return served.size() == i + 1;
    }));
  }
  EXPECT_EQ(served, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(l.listener.GetQueueLength(), 0u);
}

// A worker's thread that waits for connections without a time-out until
// it is asked to stop.
class BlockedWorker : public Thread {
 public:
  explicit BlockedWorker(ServerSocketThread& listener) : listener_(listener) {}
  bool Process() override {
    while (!IsStopRequested()) {
      // The returned connection is a temporary and is destroyed at once; returns also counts the
      // waits that brought nothing.
      if (listener_.GetNextConnection(INFINITE) != nullptr) ++connections;
      ++returns;
    }
    return true;
  }
  std::atomic<int> connections{0};
  std::atomic<int> returns{0};

 private:
  ServerSocketThread& listener_;
};

TEST(ServerSocketThreadTest, AStopOfTheWorkerEndsItsWaitWithoutATimeOut) {
  // No accept loop runs to hand anything over or wake a worker for the idle
  // pass: only the worker's stop can end its wait.
  for (const bool stopFirst : {false, true}) {
    ServerSocketThread listener;
    ASSERT_EQ(listener.StartListener(AF_INET, "127.0.0.1", "0"), 0);
    BlockedWorker worker(listener);
    // A stop set before the start must last through StartNewThread: the loop is never entered and
    // returns stays 0. In the other pass the stop ends the one wait under way, giving 1.
    if (stopFirst) worker.SetStopRequested(true);
    ASSERT_EQ(worker.StartNewThread(), 0);
    if (!stopFirst) {
      ASSERT_TRUE(test::WaitUntil([&] { return listener.GetIdleCount() == 1; }));
      worker.SetStopRequested(true);
    }
    EXPECT_EQ(worker.WaitForThread(INFINITE), Thread::Ended) << stopFirst;
    EXPECT_EQ(worker.returns.load(), stopFirst ? 0 : 1) << stopFirst;
    // The worker must leave the idle list too, or a later connection could be meant for a thread
    // that has ended.
    EXPECT_EQ(listener.GetIdleCount(), 0u) << stopFirst;
  }
}

TEST(ServerSocketThreadTest, AfterTheStopAWorkerSleepsUntilItsOwnStop) {
  Listener l("127.0.0.1");
  BlockedWorker worker(l.listener);
  ASSERT_EQ(worker.StartNewThread(), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return l.listener.GetIdleCount() == 1; }));
  ASSERT_TRUE(l.Stop(1));
  // The idle pass may have woken it once before the stop (the listener
  // wakes an idle worker about once a second), so it is counted from here.
  // Woken by the stop, it comes back at most once more, then sleeps instead
  // of going round; the short look gives a worker that goes round time to
  // show it.
  const int atStop = worker.returns.load();
  ASSERT_TRUE(test::WaitUntil([&] { return worker.returns.load() >= 1; }));
  EXPECT_FALSE(test::WaitUntil([&] { return worker.returns.load() > atStop + 1; }, 300));
  worker.SetStopRequested(true);
  EXPECT_EQ(worker.WaitForThread(INFINITE), Thread::Ended);
  EXPECT_LE(worker.returns.load(), atStop + 2);
  EXPECT_EQ(worker.connections.load(), 0);
}

TEST(ServerSocketThreadTest, StopRefusesConnectionsStillQueuedAsStopping) {
  Listener l("127.0.0.1");
  rawzosp::Client queued;
  ASSERT_TRUE(queued.Connect(l.Port()));
  ASSERT_TRUE(test::WaitUntil([&] { return l.listener.GetQueueLength() == 1; }));
  // The stop runs on its own thread so that this one can read the refusal while it is under way.
  std::thread stop([&] { EXPECT_TRUE(l.Stop(0)); });
  ExpectRefusal(queued, "stopping");
  stop.join();
  EXPECT_EQ(l.listener.GetQueueLength(), 0u);
  rawzosp::Client late;
  EXPECT_FALSE(late.Connect(l.Port()));  // the listening socket is closed
}

}  // namespace
}  // namespace quorvel::server
