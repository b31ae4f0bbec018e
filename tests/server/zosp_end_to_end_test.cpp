// The request road over TCP: the listener, workers serving through the
// request adapter, and connectors written only from the wire format.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/event_log_lines.h"
#include "server/fake_request.h"
#include "server/raw_zosp_client.h"
#include "server/request_adapter.h"
#include "server/server_socket_thread.h"
#include "support/wait_until.h"
#include "system/server_statistics.h"

namespace quorvel::server {
namespace {

using rawzosp::Message;

// A worker loop reduced to the adapter's part: take a connection, read it,
// answer, release.
class Worker {
 public:
  Worker(ConnectionSource& source, ServerStatistics& statistics)
      : adapter_(request_, &source, &statistics), thread_([this] { Run(); }) {}
  ~Worker() {
    stop_ = true;
    thread_.join();
  }

  std::atomic<int> served{0};

 private:
  void Run() {
    while (!stop_) {
      if (!adapter_.NextConnection(100)) continue;
      adapter_.ReadAttributes();
      std::string body;
      if (request_.attributes[1] == "/include") {
        ZoData contents;
        body = adapter_.GetNetworkFile(ZoText("/data/inc.txt"), contents)
                   ? std::string(contents.GetData(), contents.GetDataSize())
                   : "missing";
      } else {
        body = request_.attributes[0] + "|" + request_.attributes[19] + "|" + request_.attributes[23];
      }
      request_.SetOutput("<p>" + body + "</p>");
      if (adapter_.FinishResults()) ++served;
      adapter_.ReleaseConnection();
      request_.Reset();
    }
  }

  test::FakeRequest request_;
  RequestAdapter adapter_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ZospEndToEndTest : public ::testing::Test {
 protected:
  void Start(int workers, unsigned connectionTimeout = ServerSocketThread::kConnectionTimeout) {
    const std::string name = "quorvel-zosp-e2e-" + std::to_string(getpid());
    ASSERT_TRUE(statistics_.Create(name.c_str())) << statistics_.GetLastError();
    ASSERT_EQ(listener_.StartListener(AF_INET, "127.0.0.1", "0"), 0);
    listener_.SetValidHosts("127.0.0.1");
    listener_.SetQueueLimit(20);
    listener_.SetConnectionTimeout(connectionTimeout);
    ASSERT_EQ(listener_.StartNewThread(), 0);
    for (int i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>(listener_, statistics_));
  }

  void TearDown() override {
    listener_.SetStopRequested(true);
    listener_.WaitForThread(5000);
    listener_.StopListener(static_cast<int>(workers_.size()));
    workers_.clear();
    statistics_.Close();
  }

  uint16_t Port() { return listener_.GetPort(); }
  uint32_t BadConnections() { return statistics_.GetValue(stats::NumZospBadConn); }

  ServerStatistics statistics_;
  ServerSocketThread listener_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

std::vector<std::pair<uint32_t, std::string>> Summary(const std::vector<Message>& messages) {
  std::vector<std::pair<uint32_t, std::string>> summary;
  for (const Message& m : messages) {
    EXPECT_EQ(m.version, rawzosp::kVersion);
    summary.emplace_back(m.type, m.text);
  }
  return summary;
}

using Expected = std::vector<std::pair<uint32_t, std::string>>;

// An answer read to its end message without acknowledging anything.
bool ReadAnswer(rawzosp::Client& client, std::vector<Message>& messages) {
  for (;;) {
    Message message;
    if (!client.ReadMessage(message)) return false;
    messages.push_back(message);
    if (message.type == 7) return true;
  }
}

TEST_F(ZospEndToEndTest, IndependentClientSeesHeadAcknowledgedBodyAndEnd) {
  Start(2);
  for (int i = 0; i < 3; ++i) {  // one request per connection, again and again
    rawzosp::Client client;
    ASSERT_TRUE(client.Connect(Port()));
    ASSERT_TRUE(client.Send(rawzosp::Request(
        {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "name=zo"}, {"HTTP_COOKIE", "a=1; QuorvelClient=web1"}})));
    std::vector<Message> messages;
    ASSERT_TRUE(client.Converse(messages));
    EXPECT_EQ(Summary(messages), (Expected{{6, "Status: 200\r\n"}, {4, "<p>name=zo|a=1|web1</p>"}, {7, ""}}));
  }
  // Connectors that close after the end message leave nothing behind and
  // are no bad connections.
  EXPECT_TRUE(test::WaitUntil([&] { return listener_.GetKeptCount() == 0; }));
  EXPECT_EQ(BadConnections(), 0u);
}

TEST_F(ZospEndToEndTest, AConnectionCarriesTheConnectorsNextRequestsUntilIdle) {
  Start(2, 300);
  rawzosp::Client client;
  ASSERT_TRUE(client.Connect(Port()));
  for (const char* query : {"first", "second", "third"}) {
    ASSERT_TRUE(client.Send(rawzosp::Request({{"QUERY_STRING", query}})));
    std::vector<Message> messages;
    ASSERT_TRUE(client.Converse(messages)) << query;
    // Nothing follows an end message: the next answer starts with its head.
    EXPECT_EQ(Summary(messages),
              (Expected{{6, "Status: 200\r\n"}, {4, std::string("<p>") + query + "||</p>"}, {7, ""}}));
  }
  // Idle past the connection time-out, it is closed without a byte.
  EXPECT_TRUE(client.ClosedWithoutAByte());
  EXPECT_EQ(BadConnections(), 0u);
}

TEST_F(ZospEndToEndTest, KeptConnectionsCloseWithTheListener) {
  Start(1);
  rawzosp::Client client;
  ASSERT_TRUE(client.Connect(Port()));
  ASSERT_TRUE(client.Send(rawzosp::Request({{"QUERY_STRING", "once"}})));
  std::vector<Message> messages;
  ASSERT_TRUE(client.Converse(messages));
  ASSERT_TRUE(test::WaitUntil([&] { return listener_.GetKeptCount() == 1; }));
  listener_.SetStopRequested(true);
  listener_.WaitForThread(5000);
  ASSERT_TRUE(listener_.StopListener(1));
  EXPECT_TRUE(client.ClosedWithoutAByte());
}

// The acknowledgements of the last answer may reach a kept connection only
// after the listener's loop ended: they are no request, and the connection
// still closes without a byte.
TEST_F(ZospEndToEndTest, LateAcknowledgementsOfAKeptConnectionAreNoRequestAtTheStop) {
  Start(1);
  rawzosp::Client client;
  ASSERT_TRUE(client.Connect(Port()));
  ASSERT_TRUE(client.Send(rawzosp::Request({{"QUERY_STRING", "late"}})));
  std::vector<Message> messages;
  ASSERT_TRUE(ReadAnswer(client, messages));
  ASSERT_TRUE(test::WaitUntil([&] { return listener_.GetKeptCount() == 1; }));
  listener_.SetStopRequested(true);
  listener_.WaitForThread(5000);
  ASSERT_TRUE(client.Send(rawzosp::Acknowledge(6) + rawzosp::Acknowledge(4)));
  ASSERT_TRUE(listener_.StopListener(1));
  EXPECT_TRUE(client.ClosedWithoutAByte());
}

TEST_F(ZospEndToEndTest, ServerFetchesAFileFromTheConnector) {
  Start(1);
  rawzosp::Client client;
  ASSERT_TRUE(client.Connect(Port()));
  ASSERT_TRUE(client.Send(rawzosp::Request({{"PATH_INFO", "/include"}})));
  std::vector<Message> messages;
  ASSERT_TRUE(client.Converse(messages, {{"/data/inc.txt", "included"}}));
  EXPECT_EQ(Summary(messages),
            (Expected{{2, "/data/inc.txt"}, {6, "Status: 200\r\n"}, {4, "<p>included</p>"}, {7, ""}}));
  EXPECT_EQ(statistics_.GetValue(stats::TotlZospRdFiles), 1u);
  EXPECT_EQ(statistics_.GetValue(stats::TotlZospRdBytes), 8u);
}

TEST_F(ZospEndToEndTest, HeadRequestEndsAfterItsHead) {
  Start(1);
  rawzosp::Client client;
  ASSERT_TRUE(client.Connect(Port()));
  ASSERT_TRUE(client.Send(rawzosp::Request({{"REQUEST_METHOD", "head"}})));
  std::vector<Message> messages;
  ASSERT_TRUE(client.Converse(messages));
  EXPECT_EQ(Summary(messages), (Expected{{6, "Status: 200\r\n"}, {7, ""}}));
}

TEST_F(ZospEndToEndTest, SlowAndLyingClientsAreDroppedAndCountedWhileOthersAreServed) {
  test::EventLogLines log;
  Start(2, 300);
  const std::string good = rawzosp::Request({{"QUERY_STRING", "ok"}});
  struct Bad {
    const char* what;
    std::string bytes;
  };
  const Bad bad[] = {
      {"silent", ""},
      {"short message", good.substr(0, good.size() / 2)},
      {"huge length", rawzosp::Header(1) + rawzosp::U32(0) + rawzosp::U32(0xFFFFFFF0u)},
      {"wrong version", rawzosp::Header(1, 0xFFFDFFFCu) + good.substr(12)},
      {"garbage", std::string(64, 'x')},
  };
  std::vector<std::unique_ptr<rawzosp::Client>> liars;
  for (const Bad& b : bad) {
    liars.push_back(std::make_unique<rawzosp::Client>());
    ASSERT_TRUE(liars.back()->Connect(Port())) << b.what;
    if (!b.bytes.empty()) {
      ASSERT_TRUE(liars.back()->Send(b.bytes)) << b.what;
    }
  }
  // Good requests go through while the liars are being dealt with.
  for (int i = 0; i < 3; ++i) {
    rawzosp::Client client;
    ASSERT_TRUE(client.Connect(Port()));
    ASSERT_TRUE(client.Send(good));
    std::vector<Message> messages;
    ASSERT_TRUE(client.Converse(messages));
    EXPECT_EQ(Summary(messages), (Expected{{6, "Status: 200\r\n"}, {4, "<p>ok||</p>"}, {7, ""}}));
  }
  for (size_t i = 0; i < liars.size(); ++i) EXPECT_TRUE(liars[i]->ClosedWithoutAByte()) << bad[i].what;
  EXPECT_TRUE(test::WaitUntil([&] { return BadConnections() == 5u; })) << BadConnections();
  EXPECT_EQ(log.Count("incompatible with this version of the server"), 1u);

  // A client that never acknowledges still gets the whole answer; its
  // connection closes after the time-out, and it is not a bad connection:
  // its request did arrive.
  rawzosp::Client mute;
  ASSERT_TRUE(mute.Connect(Port()));
  ASSERT_TRUE(mute.Send(good));
  std::vector<Message> messages;
  ASSERT_TRUE(ReadAnswer(mute, messages));
  EXPECT_EQ(Summary(messages), (Expected{{6, "Status: 200\r\n"}, {4, "<p>ok||</p>"}, {7, ""}}));
  EXPECT_TRUE(mute.ClosedWithoutAByte());
  EXPECT_EQ(BadConnections(), 5u);
}

TEST_F(ZospEndToEndTest, AConnectorThatAcknowledgesLateOrFalselyGetsWholeAnswersWithoutHoldingAWorker) {
  Start(1);
  const std::string falseAcknowledgement = rawzosp::Header(4) + rawzosp::U32(0) + "END!";
  rawzosp::Client late;
  ASSERT_TRUE(late.Connect(Port()));
  for (const char* query : {"first", "second", "third"}) {
    ASSERT_TRUE(late.Send(rawzosp::Request({{"QUERY_STRING", query}})));
    std::vector<Message> messages;
    ASSERT_TRUE(ReadAnswer(late, messages)) << query;
    EXPECT_EQ(Summary(messages),
              (Expected{{6, "Status: 200\r\n"}, {4, std::string("<p>") + query + "||</p>"}, {7, ""}}));
    // The only worker is free while the acknowledgements are missing.
    rawzosp::Client other;
    ASSERT_TRUE(other.Connect(Port()));
    ASSERT_TRUE(other.Send(rawzosp::Request({{"QUERY_STRING", "other"}})));
    std::vector<Message> answer;
    ASSERT_TRUE(other.Converse(answer)) << query;
    EXPECT_EQ(answer.size(), 3u);
    // Late, and the body's with a false RETCODE, which counts all the same:
    // the connection carries the next request.
    ASSERT_TRUE(late.Send(rawzosp::Acknowledge(6) + falseAcknowledgement));
  }
  EXPECT_EQ(BadConnections(), 0u);
}

}  // namespace
}  // namespace quorvel::server
