/*
 * Drives the server end of the protocol through whole conversations: reading a request, sending
 * header and body messages, ending the answer, collecting the acknowledgements and fetching a file
 * from the peer. Most tests script the peer's bytes in advance and then inspect the return value,
 * the recorded writes and the input left unread, since a leftover byte would be taken for the
 * start of the next message. Messages are sent without waiting, which leaves acknowledgements
 * owed; these must be read before the next request can be. The last two tests repeat the basics
 * over a real socket pair, where ownership of the connection and timeouts matter.
 */
#include "net/zosp_server.h"

#include <gtest/gtest.h>

#include <string>

#include "net/event_log_lines.h"
#include "net/memory_zosp.h"
#include "net/socket_pair.h"
#include "net/socket_zosp_server.h"
#include "net/zosp_golden.h"

namespace quorvel::net {
namespace {

using test::Bytes;
using test::MemoryZospServer;

const char kIncompatible[] =
    "The quorvel plug-in used by your web server is incompatible with this version of the server";
const char kUpdate[] = "Update the quorvel plug-in used by your web server";

std::string Param(const ZospServer& server, ZospReqParamID id) {
  const char* value = nullptr;
  int length = -1;
  if (!server.GetRequestParam(id, value, length)) return "<none>";
  return std::string(value, static_cast<size_t>(length));
}

TEST(ZospServerTest, ReadsTheGoldenRequestWhateverTheReadSizes) {
  // One byte splits every number and name, seven falls out of step with the 4-byte lengths, and
  // 4096 delivers the request in one read; the parsed result must not depend on this.
  for (const size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    MemoryZospServer server(test::GoldenRequest(), chunk);
    uint64_t fileTime = 0;
    ASSERT_TRUE(server.ReadZospRequest(fileTime)) << chunk;
    EXPECT_EQ(fileTime, 0x5F5E1000u);
    const char* body = nullptr;
    int length = 0;
    EXPECT_TRUE(server.GetPostData(body, length));
    EXPECT_EQ(std::string(body, static_cast<size_t>(length)), "a=1");
    EXPECT_EQ(Param(server, ZOSP_QUERY_STRING), "x=1");
    EXPECT_EQ(Param(server, ZOSP_PATH_TRANSLATED), "/web/app/p.zml");
    EXPECT_EQ(Param(server, ZOSP_REQUEST_METHOD), "POST");
    EXPECT_EQ(Param(server, ZOSP_REMOTE_PASSWD), "secret");
    EXPECT_EQ(Param(server, ZOSP_HTTP_COOKIE), "a=1; QuorvelClient=web1");
    EXPECT_EQ(Param(server, ZOSP_FULLHEADER), "");
    // Received, but without a getter.
    EXPECT_EQ(Param(server, ZOSP_REMOTE_NAME), "<none>");
    EXPECT_EQ(Param(server, ZOSP_REMOTE_PORT), "<none>");
    EXPECT_EQ(server.GetAttributes().count(), 25u);
    EXPECT_EQ(server.Unread(), 0u);
  }
}

TEST(ZospServerTest, AttributesAreFoundByNameInAnyOrderAndCase) {
  std::string request = test::GoldenRequest();
  // Both patterns include their length prefixes and are neighbours in the golden request, so one
  // replacement over their joint size swaps two complete attributes and leaves the rest aligned.
  const std::string query = Bytes("\x00\x00\x00\x0C" "QUERY_STRING" "\x00\x00\x00\x03" "x=1");
  const std::string path = Bytes("\x00\x00\x00\x09" "PATH_INFO" "\x00\x00\x00\x0A" "/app/p.zml");
  const size_t at = request.find(query);
  ASSERT_NE(at, std::string::npos);
  request.replace(at, query.size() + path.size(), path + query);
  // Only the case changes, not the 14 characters, so the length prefix in front of the name stays
  // right.
  request.replace(request.find("REQUEST_METHOD"), 14, "request_method");
  MemoryZospServer server(request);
  uint64_t fileTime = 0;
  ASSERT_TRUE(server.ReadZospRequest(fileTime));
  EXPECT_EQ(Param(server, ZOSP_QUERY_STRING), "x=1");
  EXPECT_EQ(Param(server, ZOSP_PATH_INFO), "/app/p.zml");
  EXPECT_EQ(Param(server, ZOSP_REQUEST_METHOD), "POST");
  EXPECT_EQ(Param(server, ZOSP_HTTP_COOKIE), "a=1; QuorvelClient=web1");
}

TEST(ZospServerTest, ARepeatedNameAfterTheOrderBreaksKeepsTheFirstValue) {
  std::string request = test::GoldenRequest();
  // Both names have 12 characters, so the framing survives. The renamed attribute carries an empty
  // value: if the later one won, QUERY_STRING would read "" instead of "x=1". The repeat is
  // consumed but not stored, which leaves 24 attributes, and those behind it are still found.
  request.replace(request.find("HTTP_REFERER"), 12, "query_string");
  MemoryZospServer server(request);
  uint64_t fileTime = 0;
  ASSERT_TRUE(server.ReadZospRequest(fileTime));
  EXPECT_EQ(Param(server, ZOSP_QUERY_STRING), "x=1");
  EXPECT_EQ(Param(server, ZOSP_HTTP_REFERER), "<none>");
  EXPECT_EQ(server.GetAttributes().numOccurrences("QUERY_STRING"), 1u);
  EXPECT_EQ(server.GetAttributes().count(), 24u);
  EXPECT_EQ(Param(server, ZOSP_FULLHEADER), "");
}

TEST(ZospServerTest, AttributeThatNeverArrivedHasNoValue) {
  MemoryZospServer server;
  // Both outputs start with values that must not survive, so a caller that ignores the result sees
  // a null pointer and length 0, not stale data.
  const char* value = "x";
  int length = 5;
  EXPECT_FALSE(server.GetRequestParam(ZOSP_QUERY_STRING, value, length));
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(length, 0);
}

TEST(ZospServerTest, OtherVersionIsLoggedAndRefusedWithoutAnswer) {
  test::EventLogLines log;
  std::string request = test::GoldenRequest();
  // Bytes 0 to 3 hold the magic and 4 to 7 the version, so this changes only the version's last
  // byte. The frame is otherwise intact, which makes the outcome a version mismatch with its two
  // log lines and not a silent failure.
  request[7] = '\xFE';
  MemoryZospServer server(request);
  uint64_t fileTime = 0;
  EXPECT_FALSE(server.ReadZospRequest(fileTime));
  EXPECT_EQ(log.Count(std::string("RUNTIME    ERROR    ") + kIncompatible), 1u);
  EXPECT_EQ(log.Count(std::string("RUNTIME    INFO     ") + kUpdate), 1u);
  EXPECT_TRUE(server.Writes().empty());
}

TEST(ZospServerTest, BadRequestsFailSilently) {
  std::string wrongType = test::GoldenRequest();
  // Byte 11 is the low byte of the type, so this turns the request into type 2, a file request,
  // which the server does not accept here.
  wrongType[11] = '\x02';
  // 24 attributes: the 25th read meets the footer.
  std::string short24 = test::GoldenRequest();
  const std::string lastAttribute = Bytes("\x00\x00\x00\x0A" "FULLHEADER" "\x00\x00\x00\x00");
  // Cuts the 18 bytes just before the 4-byte footer. The next attribute read then takes "END!" as
  // a name length, 0x454E4421 or over a billion, and fails.
  short24.erase(short24.size() - 4 - lastAttribute.size(), lastAttribute.size());
  std::string badFooter = test::GoldenRequest();
  badFooter.back() = '?';
  const std::string truncated = test::GoldenRequest().substr(0, 100);

  test::EventLogLines log;
  // The empty string stands for a peer that closes without sending anything; like the malformed
  // inputs it must leave neither an answer nor a log line.
  for (const std::string& input : {wrongType, short24, badFooter, truncated, std::string()}) {
    MemoryZospServer server(input);
    uint64_t fileTime = 0;
    EXPECT_FALSE(server.ReadZospRequest(fileTime));
    EXPECT_TRUE(server.Writes().empty());
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ZospServerTest, ABodyBeyondTheLimitsIsReadPastAndOtherFieldsAreRefusedAtTheirLength) {
  ZospLimits limits;
  limits.field = 1024;
  const std::string golden = test::GoldenRequest();
  const std::string goldenBody = Bytes("\x00\x00\x00\x03" "a=1");
  const size_t at = golden.find(goldenBody);
  ASSERT_NE(at, std::string::npos);

  // The body is dropped unread, the rest of the request read as usual.
  std::string longBody = golden;
  // The length prefix is replaced together with the body: 0x07D0 is 2000, above the field limit of
  // 1024. Those 2000 bytes still have to be consumed, or the first attribute would be read from
  // the middle of the body.
  longBody.replace(at, goldenBody.size(), Bytes("\x00\x00\x07\xD0") + std::string(2000, 'b'));
  MemoryZospServer server(longBody);
  server.SetLimits(limits);
  uint64_t fileTime = 0;
  ASSERT_TRUE(server.ReadZospRequest(fileTime));
  EXPECT_EQ(server.GetRefusedBodyLength(), 2000u);
  EXPECT_EQ(server.GetPostDataBuffer().GetAllocatedSize(), 0u);
  EXPECT_EQ(Param(server, ZOSP_QUERY_STRING), "x=1");
  EXPECT_EQ(server.Unread(), 0u);

  // A body announced but never sent ends the read, with nothing reserved.
  MemoryZospServer cut(Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x01" "\x00\x00\x00\x00" "\x7F\xFF\xFF\xFF"));
  cut.SetLimits(limits);
  EXPECT_FALSE(cut.ReadZospRequest(fileTime));
  EXPECT_EQ(cut.GetPostDataBuffer().GetAllocatedSize(), 0u);

  // An attribute longer than the field limit is refused at its length.
  std::string longAttribute = golden;
  const std::string query = Bytes("\x00\x00\x00\x03" "x=1");
  // Unlike the body, an oversized attribute is not skipped: the whole request fails.
  longAttribute.replace(longAttribute.find(query), query.size(), Bytes("\x00\x00\x07\xD0") + std::string(2000, 'q'));
  MemoryZospServer refused(longAttribute);
  refused.SetLimits(limits);
  EXPECT_FALSE(refused.ReadZospRequest(fileTime));
  EXPECT_TRUE(refused.ExceededLimit());
}

TEST(ZospServerTest, HeaderAndBodyMessagesMatchTheGoldenBytesAndAreAcknowledgedLater) {
  struct Case {
    unsigned type;
    const char* text;
    std::string expected;
    std::string ack;
  };
  const Case cases[] = {
      {ZOSP_HEADER, "Status: 200\r\n", test::GoldenHeader(), test::GoldenAckHeader()},
      {ZOSP_BODY, "<p>hi</p>", test::GoldenBody(), test::GoldenAckBody()},
  };
  for (const Case& c : cases) {
    // The acknowledgement is already waiting as input, so zero read calls after the write prove
    // that the server did not look for it, not that there was nothing to find.
    MemoryZospServer server(c.ack);
    EXPECT_TRUE(server.WriteZospMessage(c.type, ZoText(c.text)));
    EXPECT_EQ(server.Written(), c.expected);
    // Sent without waiting: the acknowledgement is read afterwards.
    EXPECT_EQ(server.ReadCalls(), 0u);
    EXPECT_EQ(server.GetOwedAcknowledgements(), 1u);
    EXPECT_TRUE(server.CollectAcknowledgements());
    EXPECT_EQ(server.GetOwedAcknowledgements(), 0u);
    EXPECT_EQ(server.Unread(), 0u);

    // With no input the write still succeeds; the missing acknowledgement is noticed only on
    // collection, which also clears the valid flag.
    MemoryZospServer unanswered;
    EXPECT_TRUE(unanswered.WriteZospMessage(c.type, ZoText(c.text)));
    EXPECT_FALSE(unanswered.CollectAcknowledgements());
    EXPECT_FALSE(unanswered.IsValid());
  }
}

TEST(ZospServerTest, AcknowledgementsCountWhateverTheirRetcodeButNotInAnotherVersion) {
  struct Case {
    const char* what;
    std::string ack;
    bool counts;
  };
  // An acknowledgement counts by its frame: a RETCODE of 0 is accepted, while a foreign version or
  // a damaged footer makes collection fail.
  const Case cases[] = {
      {"false RETCODE", Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x04" "\x00\x00\x00\x00" "END!"), true},
      {"other version", Bytes("ZOSP" "\x00\x00\x00\x01" "\x00\x00\x00\x04" "\x00\x00\x00\x01" "END!"), false},
      {"no footer", Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x04" "\x00\x00\x00\x01" "END?"), false},
  };
  for (const Case& c : cases) {
    MemoryZospServer server(c.ack);
    EXPECT_TRUE(server.WriteZospMessage(ZOSP_BODY, ZoText("x"))) << c.what;
    EXPECT_EQ(server.CollectAcknowledgements(), c.counts) << c.what;
  }
}

TEST(ZospServerTest, AnAnswerLeavesInOneWriteAndItsAcknowledgementsAreReadExactly) {
  // The connector's acknowledgements and its next request arrive together.
  const std::string input = test::GoldenAckHeader() + test::GoldenAckBody() + test::GoldenRequest();
  for (const size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    MemoryZospServer server(input, chunk);
    // The third argument holds the message in the buffer, and EndZospRequest then sends all three
    // together. Without it each message would leave in a write of its own, as the second block
    // below shows.
    ASSERT_TRUE(server.WriteZospMessage(ZOSP_HEADER, ZoText("Status: 200\r\n"), true));
    ASSERT_TRUE(server.WriteZospMessage(ZOSP_BODY, ZoText("<p>hi</p>"), true));
    ASSERT_TRUE(server.EndZospRequest());
    ASSERT_EQ(server.Writes().size(), 1u);
    EXPECT_EQ(server.Written(), test::GoldenHeader() + test::GoldenBody() + test::GoldenEnd());
    // The acknowledgements take 20 bytes each, so exactly 40 may be read here. With a chunk of
    // 4096 the transport would hand over the following request as well, so the server itself has
    // to limit what it asks for.
    ASSERT_TRUE(server.CollectAcknowledgements()) << chunk;
    // Not a byte of the next request was taken from the transport.
    EXPECT_EQ(server.Unread(), test::GoldenRequest().size()) << chunk;
    EXPECT_FALSE(server.HasUnreadBytes());
    server.PrepareNextRequest();
    uint64_t fileTime = 0;
    EXPECT_TRUE(server.ReadZospRequest(fileTime)) << chunk;
  }
  {
    // A request read first reads the acknowledgements still owed.
    MemoryZospServer server(input);
    ASSERT_TRUE(server.WriteZospMessage(ZOSP_HEADER, ZoText("Status: 200\r\n")));
    ASSERT_TRUE(server.WriteZospMessage(ZOSP_BODY, ZoText("<p>hi</p>")));
    EXPECT_EQ(server.Writes().size(), 2u);  // not held: each leaves at once
    ASSERT_TRUE(server.EndZospRequest());
    // Two acknowledgements are still owed at this point. If preparing forgot them, the request
    // read would meet a type 6 message where it expects type 1.
    server.PrepareNextRequest();
    uint64_t fileTime = 0;
    EXPECT_TRUE(server.ReadZospRequest(fileTime));
    EXPECT_EQ(fileTime, 0x5F5E1000u);
  }
}

TEST(ZospServerTest, ALongAnswerReadsItsAcknowledgementsAsItGoesSoThatTheyNeverPileUp) {
  std::string acks;
  for (int i = 0; i < 1000; ++i) acks += test::GoldenAckBody();
  MemoryZospServer server(acks);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(server.WriteZospMessage(ZOSP_BODY, ZoText("x"))) << i;
    // At most 63 acknowledgements of 20 bytes, 1260 bytes, can be outstanding. Without such a
    // bound a long answer could fill the connection's buffers until the peer blocks sending
    // acknowledgements while the server blocks sending the body.
    ASSERT_LT(server.GetOwedAcknowledgements(), 64u) << i;
  }
  // Checked before the final collection, so these reads can only have come from the writes in the
  // loop.
  EXPECT_GT(server.ReadCalls(), 0u);
  EXPECT_TRUE(server.CollectAcknowledgements());
  EXPECT_EQ(server.Unread(), 0u);
}

TEST(ZospServerTest, EndMessageIsNotAnswered) {
  MemoryZospServer server;
  // Nothing is owed after an end message, so a server that waited for an answer here would hang
  // until its timeout.
  EXPECT_TRUE(server.EndZospRequest());
  EXPECT_EQ(server.Written(), test::GoldenEnd());
  EXPECT_EQ(server.ReadCalls(), 0u);
}

TEST(ZospServerTest, NetworkFileRequestAndReplies) {
  {
    MemoryZospServer server(test::GoldenFileReply());
    ZoData contents;
    EXPECT_TRUE(server.GetNetworkFile(ZoText("/etc/inc.txt"), contents));
    EXPECT_EQ(server.Written(), test::GoldenFileRequest());
    EXPECT_EQ(std::string(contents.GetData(), contents.GetDataSize()), "hello");
  }
  {
    // A missing file is a RETCODE of 0 followed directly by the footer, without a length or
    // contents. The footer must still be consumed, so that the next message starts at the right
    // byte.
    MemoryZospServer server(test::GoldenFileReplyMissing());
    ZoData contents;
    EXPECT_FALSE(server.GetNetworkFile(ZoText("/etc/inc.txt"), contents));
    EXPECT_EQ(server.Unread(), 0u);
  }
  {
    // A reply of another type is no file.
    std::string reply = test::GoldenFileReply();
    // Type 4 in place of 3; the remaining bytes still form a good reply, so the type alone
    // decides.
    reply[11] = '\x04';
    MemoryZospServer server(reply);
    ZoData contents;
    EXPECT_FALSE(server.GetNetworkFile(ZoText("/etc/inc.txt"), contents));
  }
  {
    // A valid reply is waiting, yet an empty name fails before a request is sent.
    MemoryZospServer server(test::GoldenFileReply());
    ZoData contents;
    EXPECT_FALSE(server.GetNetworkFile(ZoText(""), contents));
    EXPECT_TRUE(server.Writes().empty());
  }
}

TEST(ZospServerTest, SocketServerOwnsTheAcceptedConnection) {
  test::SocketPair pair;
  auto server = std::make_unique<SocketZospServer>(pair.server.get());
  // The connection now belongs to the new server, so the accepted socket has to let go of it;
  // otherwise two objects would close the same handle.
  pair.server->ResetSocket();
  // The call returns the timeout it replaces, here still the default.
  EXPECT_EQ(server->SetReadWriteTimeout(2000), Socket::kDefaultTimeout);

  const std::string request = test::GoldenRequest();
  ASSERT_EQ(pair.client.SendNum(request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
  uint64_t fileTime = 0;
  ASSERT_TRUE(server->ReadZospRequest(fileTime));
  EXPECT_TRUE(server->EndZospRequest());
  // Must come before the receive loop, which runs until the peer closes; with the server still
  // open it would end only through the client's timeout.
  server.reset();  // closes the connection

  std::string received;
  char block[256];
  pair.client.SetReadWriteTimeout(2000);
  for (int n; (n = pair.client.Receive(block, sizeof block, 0)) > 0;) received.append(block, static_cast<size_t>(n));
  EXPECT_EQ(received, test::GoldenEnd());
}

TEST(ZospServerTest, SilentPeerTimesOutTheRead) {
  test::SocketPair pair;
  SocketZospServer server(pair.server.get());
  pair.server->ResetSocket();
  // The client stays open and sends nothing, so this timeout is the only thing that ends the read.
  server.SetReadWriteTimeout(150);
  uint64_t fileTime = 0;
  EXPECT_FALSE(server.ReadZospRequest(fileTime));
}

}  // namespace
}  // namespace quorvel::net
