/*
 * Drives a RequestAdapter over in-memory connections and checks both ends: what it sets on a
 * FakeRequest and which bytes it writes back. A test queues the connector's request, with any
 * acknowledgements or file replies, before AttachConnection takes ownership of the connection and
 * reads the request. ReadAttributes then fills the request, and ReturnResults or FinishResults
 * sends the answer. Tests that compare written bytes keep a raw pointer to the connection, valid
 * while the adapter or its source holds it.
 */
#include "server/request_adapter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "net/event_log_lines.h"
#include "net/memory_zosp.h"
#include "net/zosp_golden.h"
#include "server/fake_request.h"
#include "server/raw_zosp_client.h"
#include "system/server_statistics.h"

namespace quorvel::server {
namespace {

using test::FakeRequest;
using test::MemoryZospServer;

// A private statistics block for one test process.
class Statistics {
 public:
  // The process id keeps test processes running side by side off each other's counters. Within one
  // process the name repeats, so a test holds one block at a time. A constructor cannot use
  // ASSERT_TRUE, which returns from the function, hence the exception.
  Statistics() {
    const std::string name = "quorvel-adapter-test-" + std::to_string(getpid());
    if (!block.Create(name.c_str())) throw std::runtime_error("no statistics block: " + block.GetLastError());
  }
  // Adapters get the address of this block, so the tests declare the Statistics before the adapter
  // and it is destroyed after it.
  ServerStatistics block;
};

// The peer's messages, one segment each.
std::unique_ptr<MemoryZospServer> Connection(const std::string& input, const std::vector<std::string>& replies = {}) {
  auto connection = std::make_unique<MemoryZospServer>(input);
  for (const std::string& reply : replies) connection->AddInput(reply);
  return connection;
}

// Names left out still go over the wire with an empty value, so RequestWith({}) is a complete
// request of 25 pairs. A name that is not in rawzosp::kAttributeNames is silently left out.
std::string RequestWith(const std::map<std::string, std::string>& attributes, const std::string& body = "") {
  return rawzosp::Request(attributes, body);
}

TEST(RequestAdapterTest, AttributesAreMappedFromTheRequest) {
  FakeRequest request;
  // A value put in beforehand shows whether ReadAttributes overwrites the slot.
  request.attributes[20] = "kept";
  Statistics statistics;
  RequestAdapter adapter(request, nullptr, &statistics.block);
  ASSERT_TRUE(adapter.AttachConnection(Connection(test::GoldenRequest())));
  // The file time is known as soon as the request is attached, before ReadAttributes runs.
  EXPECT_EQ(adapter.GetFileTime(), 0x5F5E1000u);
  adapter.ReadAttributes();

  // The keys are the request's own slots, not positions on the wire: PATH_TRANSLATED has index 2
  // among the connector's names but slot 20 here, and slot 23 takes the client cookie's value
  // while index 23 on the wire is SOAPACTION.
  const std::map<int, std::string> expected = {
      {0, "x=1"}, {1, "/app/p.zml"}, {2, "a=1"}, {3, "POST"}, {7, "secret"}, {15, ""},
      {16, ""},   {18, ""},          {19, "a=1"}, {23, "web1"}, {26, ""},
  };
  for (const auto& [index, value] : expected) {
    // The set flag tells a slot assigned an empty text, such as 15 or 16, from one that was never
    // assigned; the value alone would look the same.
    EXPECT_TRUE(request.set[index]) << index;
    EXPECT_EQ(request.attributes[index], value) << index;
  }
  EXPECT_FALSE(request.set[20]);  // PATH_TRANSLATED and SERVER_DIRECTORY_PATH are not set here
  EXPECT_FALSE(request.set[21]);
  EXPECT_EQ(request.attributes[20], "kept");
  EXPECT_FALSE(request.head);
  EXPECT_EQ(request.clientName, "web1");
  // The derived directories reach the request through its paths object, although slots 20 and 21
  // stay untouched.
  EXPECT_STREQ(request.paths.documentRoot.GetTextEx(), "/web/");
  EXPECT_STREQ(request.paths.urlDirectory.GetTextEx(), "/app/");
  EXPECT_EQ(statistics.block.GetValue(stats::NumZospBadConn), 0u);
}

TEST(RequestAdapterTest, ConnectorCookiesAreSplitOff) {
  struct Case {
    std::string header;
    std::string own;
    std::string client;  // attribute 23; "preset" when left unchanged
    std::string routing;
  };
  // The cut runs from the client cookie, with the separator before it, to the end of the header:
  // "a=1; QuorvelClient=web1" leaves "a=1", and in the second row b=2 goes too. The routing cookie
  // is copied out but also stays in the request's own cookies. An empty client value is cut off
  // yet does not replace the preset one.
  const Case cases[] = {
      {"a=1; QuorvelClient=web1", "a=1", "web1", ""},
      {"QuorvelClient=web1; b=2", "", "web1", ""},
      {"a=1; b=2", "a=1; b=2", "preset", ""},
      {"s=9; quorvel_CGIIP=10.0.0.5/; QuorvelClient=c", "s=9; quorvel_CGIIP=10.0.0.5/", "c", "10.0.0.5/"},
      // The connector writes its routing cookie in lower case, which this
      // side's case-sensitive look-up does not find.
      {"quorvel_cgiIP=10.0.0.5/; QuorvelClient=c", "quorvel_cgiIP=10.0.0.5/", "c", ""},
      {"QuorvelClient=", "", "preset", ""},
  };
  for (const Case& c : cases) {
    FakeRequest request;
    request.attributes[23] = "preset";
    RequestAdapter adapter(request, nullptr, nullptr);
    ASSERT_TRUE(adapter.AttachConnection(Connection(RequestWith({{"HTTP_COOKIE", c.header}}))));
    adapter.ReadAttributes();
    EXPECT_EQ(request.attributes[19], c.own) << c.header;
    EXPECT_EQ(request.attributes[23], c.client) << c.header;
    EXPECT_EQ(request.routing, c.routing) << c.header;
  }
  // Here the separator is the first character, so nothing is left in front of the cut.
  EXPECT_STREQ(CookiesWithoutConnectorCookies(ZoText(";QuorvelClient=x")).GetTextEx(), "");
}

// The method is matched without regard to case. Output is set on purpose, so a body sent by
// mistake would show in the written bytes, and one acknowledgement is queued because the head is
// the one part that needs it.
TEST(RequestAdapterTest, HeadRequestGetsItsHeadAndNoBody) {
  for (const char* method : {"HEAD", "head", "Head"}) {
    FakeRequest request;
    request.SetOutput("<p>body</p>");
    RequestAdapter adapter(request, nullptr, nullptr);
    auto connection = Connection(RequestWith({{"REQUEST_METHOD", method}}), {test::GoldenAckHeader()});
    // Taken before the move, since the adapter owns the connection afterwards.
    MemoryZospServer* wire = connection.get();
    ASSERT_TRUE(adapter.AttachConnection(std::move(connection)));
    adapter.ReadAttributes();
    EXPECT_TRUE(request.head) << method;
    EXPECT_TRUE(adapter.FinishResults());
    EXPECT_EQ(wire->Written(), test::GoldenHeader() + test::GoldenEnd()) << method;
  }
}

// An empty head produces no message, so the connector acknowledges just the body. The request is
// still marked as having sent its head, which keeps a later result from trying again.
TEST(RequestAdapterTest, EmptyHeadIsNotSentButTheBodyIs) {
  FakeRequest request;
  request.responseHead = "";
  request.SetOutput("<p>hi</p>");
  RequestAdapter adapter(request, nullptr, nullptr);
  auto connection = Connection(RequestWith({{"REQUEST_METHOD", "GET"}}), {test::GoldenAckBody()});
  MemoryZospServer* wire = connection.get();
  ASSERT_TRUE(adapter.AttachConnection(std::move(connection)));
  adapter.ReadAttributes();
  EXPECT_TRUE(adapter.FinishResults());
  EXPECT_TRUE(request.headSent);
  EXPECT_EQ(wire->Written(), test::GoldenBody() + test::GoldenEnd());
}

// FinishResults is not called, so the expected bytes hold no end message: head and body in the
// first write, body alone in the second.
TEST(RequestAdapterTest, HeadGoesOnceAcrossSeveralResults) {
  FakeRequest request;
  request.debugLevel = 3;
  RequestAdapter adapter(request, nullptr, nullptr);
  auto connection = Connection(RequestWith({}), {test::GoldenAckHeader(), test::GoldenAckBody(), test::GoldenAckBody()});
  MemoryZospServer* wire = connection.get();
  ASSERT_TRUE(adapter.AttachConnection(std::move(connection)));
  ZoText piece("<p>hi</p>");
  EXPECT_TRUE(adapter.ReturnResults(piece));
  EXPECT_TRUE(adapter.ReturnResults(piece));
  EXPECT_EQ(wire->Written(), test::GoldenHeader() + test::GoldenBody() + test::GoldenBody());
  // Each pushed piece leaves at once (the head with the first), so the
  // browser sees it while the page goes on.
  EXPECT_EQ(wire->Writes().size(), 2u);
  EXPECT_EQ(request.debugLines, (std::vector<std::string>{"[Thread] Returning results", "[Thread] Returning results"}));
}

// A source that keeps what it is handed.
class KeepingSource : public ConnectionSource {
 public:
  std::unique_ptr<net::ZospServer> GetNextConnection(unsigned) override { return nullptr; }
  void KeepConnection(std::unique_ptr<net::ZospServer> connection) override { kept.push_back(std::move(connection)); }
  // Takes over ownership, so its size tells whether the adapter handed the connection back or
  // dropped it.
  std::vector<std::unique_ptr<net::ZospServer>> kept;
};

// FinishResults succeeds in every row because it does not wait for the acknowledgements; what the
// connector answered decides in ReleaseConnection whether the connection can serve another
// request.
TEST(RequestAdapterTest, TheAnswerGoesOutWholeAndOnlyAcknowledgedConnectionsAreKept) {
  struct Case {
    const char* what;
    std::string acks;
    bool kept;
  };
  // A well-formed acknowledgement of the body whose retcode is 0 instead of 1. It is read to its
  // footer like any other, and the connection is still kept.
  const std::string falseRetcode = rawzosp::Header(4) + rawzosp::U32(0) + "END!";
  const Case cases[] = {
      {"acknowledged", test::GoldenAckHeader() + test::GoldenAckBody(), true},
      {"false RETCODE", test::GoldenAckHeader() + falseRetcode, true},
      {"never acknowledged", "", false},
      {"something else", std::string(40, 'x'), false},
  };
  for (const Case& c : cases) {
    test::EventLogLines log;
    FakeRequest request;
    request.SetOutput("<p>hi</p>");
    KeepingSource source;
    RequestAdapter adapter(request, &source, nullptr);
    auto connection = Connection(RequestWith({{"PATH_INFO", "/p.zml"}}));
    // Both acknowledgements arrive as one segment, so the adapter has to find the border between
    // the messages itself.
    connection->AddInput(c.acks);
    MemoryZospServer* wire = connection.get();
    ASSERT_TRUE(adapter.AttachConnection(std::move(connection)));
    // Head, body and end leave in one write, before any acknowledgement.
    EXPECT_TRUE(adapter.FinishResults()) << c.what;
    EXPECT_TRUE(request.headSent);
    // The written bytes are compared before ReleaseConnection, because a connection that is not
    // kept may be gone afterwards and wire would dangle.
    ASSERT_EQ(wire->Writes().size(), 1u) << c.what;
    EXPECT_EQ(wire->Written(), test::GoldenHeader() + test::GoldenBody() + test::GoldenEnd());
    adapter.ReleaseConnection();
    EXPECT_EQ(source.kept.size(), c.kept ? 1u : 0u) << c.what;
    EXPECT_FALSE(adapter.HasConnection());
    // The log line names the page by the PATH_INFO sent above.
    if (!c.kept) EXPECT_EQ(log.Count("the answer to /p.zml"), 1u) << c.what;
  }
}

// Each call reports failure or zero instead of needing a connection first, and ReadAttributes
// leaves the slots unset.
TEST(RequestAdapterTest, WithoutAConnectionEverythingFails) {
  FakeRequest request;
  RequestAdapter adapter(request, nullptr, nullptr);
  ZoData contents;
  EXPECT_FALSE(adapter.NextConnection(10));
  EXPECT_FALSE(adapter.HasConnection());
  EXPECT_FALSE(adapter.ReturnResults(ZoText("x")));
  EXPECT_FALSE(adapter.FinishResults());
  EXPECT_FALSE(adapter.GetNetworkFile(ZoText("/f"), contents));
  EXPECT_EQ(adapter.GetFileTime(), 0u);
  adapter.ReadAttributes();
  EXPECT_FALSE(request.set[0]);
}

TEST(RequestAdapterTest, UnreadableRequestsAreCountedAndDropped) {
  Statistics statistics;
  FakeRequest request;
  RequestAdapter adapter(request, nullptr, &statistics.block);
  std::string wrongVersion = test::GoldenRequest();
  // Byte 4 follows the four letters "ZOSP", so this changes the high byte of the version.
  wrongVersion[4] = '\x01';
  // Announces a body of 4294967280 bytes and sends none of them.
  const std::string huge = rawzosp::Header(1) + rawzosp::U32(0) + rawzosp::U32(0xFFFFFFF0u);
  test::EventLogLines log;
  // One adapter takes all four inputs in turn, so a refused connection must not block the next
  // attach. Each adds one to the counter, the empty input too, but just the wrong version writes
  // the incompatibility line.
  for (const std::string& input : {std::string(), test::GoldenRequest().substr(0, 40), wrongVersion, huge}) {
    EXPECT_FALSE(adapter.AttachConnection(Connection(input)));
    EXPECT_FALSE(adapter.HasConnection());
  }
  EXPECT_EQ(statistics.block.GetValue(stats::NumZospBadConn), 4u);
  EXPECT_EQ(log.Count("incompatible with this version"), 1u);
}

// A file the connector does not have is an ordinary answer: the call returns false, but the
// connection stays usable. The counters move for the found file alone, one file and the 5 bytes of
// "hello".
TEST(RequestAdapterTest, NetworkFilesAreFetchedLoggedAndCounted) {
  Statistics statistics;
  FakeRequest request;
  request.debugLevel = 2;
  RequestAdapter adapter(request, nullptr, &statistics.block);
  ASSERT_TRUE(adapter.AttachConnection(
      Connection(RequestWith({}), {test::GoldenFileReply(), test::GoldenFileReplyMissing()})));
  ZoData contents;
  EXPECT_TRUE(adapter.GetNetworkFile(ZoText("/etc/inc.txt"), contents));
  EXPECT_EQ(std::string(contents.GetData(), contents.GetDataSize()), "hello");
  EXPECT_FALSE(adapter.GetNetworkFile(ZoText("/etc/missing.txt"), contents));
  EXPECT_TRUE(adapter.HasConnection());
  EXPECT_EQ(request.debugLines,
            (std::vector<std::string>{"[Thread] Getting network file /etc/inc.txt", "[Thread] Got file",
                                      "[Thread] Getting network file /etc/missing.txt",
                                      "[Thread] Error requesting file"}));
  EXPECT_EQ(statistics.block.GetValue(stats::TotlZospRdFiles), 1u);
  EXPECT_EQ(statistics.block.GetValue(stats::TotlZospRdBytes), 5u);
}

TEST(RequestAdapterTest, FileReplyOverTheLimitsDropsTheConnection) {
  Statistics statistics;
  FakeRequest request;
  RequestAdapter adapter(request, nullptr, &statistics.block);
  // A reply that says the file was found and announces 2147483647 bytes, with none following.
  auto connection = Connection(RequestWith({}), {rawzosp::Header(3) + rawzosp::U32(1) + rawzosp::U32(0x7FFFFFFF)});
  ASSERT_TRUE(adapter.AttachConnection(std::move(connection)));
  ZoData contents;
  EXPECT_FALSE(adapter.GetNetworkFile(ZoText("/big"), contents));
  EXPECT_FALSE(adapter.HasConnection());
  EXPECT_EQ(statistics.block.GetValue(stats::NumZospBadConn), 1u);
  // Nothing was allocated for the announced length, so the refusal comes before any memory is
  // reserved.
  EXPECT_EQ(contents.GetAllocatedSize(), 0u);
}

// Runs a request through attributes, file fetch and answer at debug level 4, then searches both
// the request's debug lines and the event log.
TEST(RequestAdapterTest, PasswordNeverReachesAnyLog) {
  test::EventLogLines log;
  FakeRequest request;
  request.debugLevel = 4;
  RequestAdapter adapter(request, nullptr, nullptr);
  ASSERT_TRUE(adapter.AttachConnection(
      Connection(test::GoldenRequest(), {test::GoldenFileReply(), test::GoldenAckHeader(), test::GoldenAckBody()})));
  adapter.ReadAttributes();
  ZoData contents;
  ASSERT_TRUE(adapter.GetNetworkFile(ZoText("/etc/inc.txt"), contents));
  request.SetOutput("<p>hi</p>");
  ASSERT_TRUE(adapter.FinishResults());
  // Proves that the password did arrive; without it the searches below would pass on a request
  // that never carried one.
  EXPECT_EQ(request.attributes[7], "secret");
  for (const std::string& line : request.debugLines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// With no source to hand the connection to, releasing drops it, and the file time falls back to 0
// with it.
TEST(RequestAdapterTest, ReleasingClosesTheConnection) {
  FakeRequest request;
  RequestAdapter adapter(request, nullptr, nullptr);
  ASSERT_TRUE(adapter.AttachConnection(Connection(test::GoldenRequest())));
  EXPECT_NE(adapter.GetConnection(), nullptr);
  adapter.ReleaseConnection();
  EXPECT_FALSE(adapter.HasConnection());
  EXPECT_EQ(adapter.GetFileTime(), 0u);
}

}  // namespace
}  // namespace quorvel::server
