/*
 * Runs net::Socket over the loopback address and checks return values together with the
 * Winsock-style numbers from GetLastError. Tests that need a live connection build a SocketPair,
 * whose accepted end is a separate heap object and can be destroyed on its own; the others use
 * bare Socket objects. Data mostly goes from pair.client, through SendAll or SendNum, to
 * pair.server, where one of the receive methods takes it. Whether the client is destroyed before
 * the read matters: a closed peer ends a read, while an open one leaves a read that asks for too
 * much waiting.
 */
#include "net/socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/socket_error.h"
#include "net/socket_pair.h"

namespace quorvel::net {
namespace {

using test::SocketPair;

// A failed ASSERT here returns from the helper only, so the calling test goes on and usually fails
// at its next receive.
void SendAll(Socket& socket, const std::string& bytes) {
  ASSERT_EQ(socket.SendNum(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
}

// The setter returns the value it replaces, so each call also shows what the one before it stored:
// first the default, then 1500. Zero is not kept as a zero wait.
TEST(SocketTest, TimeoutZeroRestoresTheDefault) {
  Socket socket;
  EXPECT_EQ(socket.SetReadWriteTimeout(1500), Socket::kDefaultTimeout);
  EXPECT_EQ(socket.SetReadWriteTimeout(0), 1500u);
  EXPECT_EQ(socket.GetReadWriteTimeout(), Socket::kDefaultTimeout);
}

// Destroying an object that never had a descriptor counts as success and leaves error 0, but it
// still throws the 10 ms setting away.
TEST(SocketTest, DestroyWithoutDescriptorSucceedsAndResetsTimeout) {
  Socket socket;
  socket.SetReadWriteTimeout(10);
  EXPECT_TRUE(socket.DestroySocket());
  EXPECT_EQ(socket.GetReadWriteTimeout(), Socket::kDefaultTimeout);
  EXPECT_EQ(socket.GetLastError(), 0u);
}

// GetLastError is read after each failing call because the next operation may overwrite it.
TEST(SocketTest, ClosedObjectRefusesEveryOperation) {
  Socket socket;
  char byte = 0;
  EXPECT_EQ(socket.Receive(&byte, 1, 0), -1);
  EXPECT_EQ(socket.GetLastError(), WSAENOTSOCK);
  EXPECT_EQ(socket.Send("x", 1, 0), -1);
  EXPECT_EQ(socket.GetLastError(), WSAENOTSOCK);
  EXPECT_FALSE(socket.IsSocketReadable(10));
  EXPECT_EQ(socket.GetLastError(), WSAENOTSOCK);
  EXPECT_EQ(socket.getAddressAsIP(), nullptr);
  EXPECT_FALSE(socket.Connect("127.0.0.1", 80, 100));
  EXPECT_EQ(socket.GetLastError(), WSAENOTSOCK);
}

TEST(SocketTest, CreateRefusesAnOpenObjectBadPortsAndOtherFamilies) {
  Socket socket;
  ASSERT_TRUE(socket.CreateSocket(AF_INET, "127.0.0.1", "0"));
  // The refused second call must leave the first descriptor in place, hence the IsOpen check after
  // it.
  EXPECT_FALSE(socket.CreateSocket(AF_INET, "127.0.0.1", "0"));
  EXPECT_EQ(socket.GetLastError(), WSAEALREADY);
  EXPECT_TRUE(socket.IsOpen());

  // A port has to be a plain number in range: 70000 is above 65535, 80x has a trailing letter, and
  // the service name http is not looked up.
  for (const char* port : {"70000", "-1", "80x", "http"}) {
    Socket other;
    EXPECT_FALSE(other.CreateSocket(AF_INET, "127.0.0.1", port)) << port;
    EXPECT_EQ(other.GetLastError(), WSAEINVAL) << port;
    EXPECT_FALSE(other.IsOpen());
  }
  Socket local;
  EXPECT_FALSE(local.CreateSocket(AF_UNIX, "", ""));
  EXPECT_EQ(local.GetLastError(), WSAEAFNOSUPPORT);
  Socket badHost;
  EXPECT_FALSE(badHost.CreateSocket(AF_INET, "not-an-address", "0"));
  EXPECT_EQ(badHost.GetLastError(), WSAEADDRNOTAVAIL);
}

TEST(SocketTest, BindingAPortInUseGivesTheWinsockError) {
  Socket first;
  ASSERT_TRUE(first.CreateSocket(AF_INET, "127.0.0.1", "0"));
  // On Linux, two sockets with SO_REUSEADDR may bind the same port as long as neither listens.
  // Listening makes the clash certain whether or not CreateSocket sets that option.
  ASSERT_EQ(listen(first.GetDescriptor(), 1), 0);
  const std::string port = std::to_string(test::LocalPort(first.GetDescriptor()));
  Socket second;
  EXPECT_FALSE(second.CreateSocket(AF_INET, "127.0.0.1", port.c_str()));
  EXPECT_EQ(second.GetLastError(), WSAEADDRINUSE);
  EXPECT_FALSE(second.IsOpen());
}

TEST(SocketTest, SocketsAreBoundOnlyWhenAnAddressOrPortIsAskedFor) {
  Socket listener;
  ASSERT_TRUE(listener.CreateSocket(AF_INET, "127.0.0.1", "0"));
  const unsigned short port = test::LocalPort(listener.GetDescriptor());
  EXPECT_NE(port, 0) << "an address asked for: bound";
  ASSERT_EQ(listen(listener.GetDescriptor(), 4), 0);

  // A client socket gets its port from connect, not from a search of its own.
  Socket client;
  ASSERT_TRUE(client.CreateSocket(AF_INET, "", ""));
  // getsockname reports port 0 for a socket that is not bound yet, so 0 here means CreateSocket
  // skipped the bind for two empty strings.
  EXPECT_EQ(test::LocalPort(client.GetDescriptor()), 0);
  ASSERT_TRUE(client.Connect("127.0.0.1", port, 2000));
  EXPECT_NE(test::LocalPort(client.GetDescriptor()), 0);
  EXPECT_TRUE(client.SetNoDelay());
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(getsockopt(client.GetDescriptor(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0);
  Socket closed;
  EXPECT_FALSE(closed.SetNoDelay());
  EXPECT_EQ(closed.GetLastError(), WSAENOTSOCK);
}

// Connect takes dotted addresses only; turning a name into an address is the job of castToIP. Both
// refusals leave the socket open but not active.
TEST(SocketTest, ConnectRefusesNamesAndPortZeroWithoutTouchingTheNetwork) {
  Socket socket;
  ASSERT_TRUE(socket.CreateSocket(AF_INET, "", ""));
  EXPECT_FALSE(socket.Connect("localhost", 80, 100));
  EXPECT_EQ(socket.GetLastError(), Socket::kInvalidTarget);
  EXPECT_FALSE(socket.Connect("127.0.0.1", 0, 100));
  EXPECT_EQ(socket.GetLastError(), Socket::kInvalidTarget);
  EXPECT_FALSE(socket.IsActive());
}

TEST(SocketTest, ConnectToAClosedPortFails) {
  unsigned short port = 0;
  {
    // The system picks a free port for the probe, which never listens. The end of the block closes
    // it, so the number is known but nobody answers there, and the connect is refused instead of
    // timing out.
    Socket probe;
    ASSERT_TRUE(probe.CreateSocket(AF_INET, "127.0.0.1", "0"));
    port = test::LocalPort(probe.GetDescriptor());
  }
  Socket socket;
  ASSERT_TRUE(socket.CreateSocket(AF_INET, "", ""));
  EXPECT_FALSE(socket.Connect("127.0.0.1", port, 2000));
  EXPECT_EQ(socket.GetLastError(), WSAECONNREFUSED);
}

TEST(SocketTest, ConnectedPairCarriesBytesBothWays) {
  SocketPair pair;
  EXPECT_TRUE(pair.client.IsActive());
  EXPECT_STREQ(pair.server->getAddressAsIP(), "127.0.0.1");
  SendAll(pair.client, "ping");
  char buffer[16] = {};
  // Receive returns what has arrived, 4 bytes, and does not wait to fill the 16-byte buffer.
  ASSERT_EQ(pair.server->Receive(buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(pair.server->Send("pong", 4, 0), 4);
  ASSERT_EQ(pair.client.Receive(buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "pong");
  pair.client.DestroySocket();
  EXPECT_EQ(pair.server->Receive(buffer, sizeof buffer, 0), 0);  // the peer closed
}

TEST(SocketTest, ReceiveFromASilentPeerTimesOut) {
  SocketPair pair;
  pair.server->SetReadWriteTimeout(200);
  char byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pair.server->Receive(&byte, 1, 0), -1);
  EXPECT_EQ(pair.server->GetLastError(), WSAETIMEDOUT);
  // The bound lies 10 ms under the 200 ms time-out, which tolerates small differences between
  // clocks; how late the return may come is not checked.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

// A wait bounded by a deadline never reports a time-out before it: callers
// whose deadline is the request's time limit then find the limit reached
// and report it instead of a failure of the peer.
TEST(SocketTest, AWaitNeverEndsBeforeItsDeadline) {
  SocketPair pair;
  for (int round = 0; round < 50; ++round) {
    // The waits run from 1500 µs in round 0 to 6253 µs in round 49, and none is a whole number of
    // milliseconds. A wait that cut 1597 µs down to 1 ms would return early and fail the check
    // below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(1500 + 97 * round);
    pair.server->SetDeadline(deadline);
    char byte = 0;
    ASSERT_EQ(pair.server->Receive(&byte, 1, 0), -1);
    ASSERT_EQ(pair.server->GetLastError(), WSAETIMEDOUT);
    ASSERT_GE(std::chrono::steady_clock::now(), deadline) << "round " << round;
  }
}

TEST(SocketTest, SendNumDeliversAPayloadLargerThanTheSocketBuffers) {
  SocketPair pair;
  const std::string payload(4 * 1024 * 1024, 'q');
  std::string received;
  // The reader has to run beside the sender: 4 MiB does not fit the socket buffers, so SendNum
  // would stall with nobody draining the other end.
  std::thread reader([&] {
    char block[65536];
    for (;;) {
      const int n = pair.server->Receive(block, sizeof block, 0);
      if (n <= 0) break;
      received.append(block, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(pair.client.SendNum(payload.data(), static_cast<int>(payload.size())), static_cast<int>(payload.size()));
  EXPECT_EQ(pair.client.SendNum(payload.data(), 0), 0);
  // Closing the client comes before the join, because the reader's loop ends only when Receive
  // returns 0 or fails.
  pair.client.DestroySocket();
  reader.join();
  EXPECT_EQ(received.size(), payload.size());
}

// The returned count is the length without the line end: 11 bytes sent for the first case give 9.
// Closing the client first lets lines with a missing or partial end finish too.
TEST(SocketTest, FtpLinesDropOnlyTheirLineEnds) {
  struct Case {
    std::string sent;
    std::string line;
  };
  const Case cases[] = {
      {"220 ready\r\n", "220 ready"},
      {"331 more\n\n", "331 more"},
      {"\r\n", ""},
      {"530 no\r", "530 no"},  // the peer closes mid-line
      {"150", "150"},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    SendAll(pair.client, c.sent);
    pair.client.DestroySocket();
    ZoText line;
    EXPECT_EQ(pair.server->ReceiveFTPLine(line), static_cast<int>(c.line.size())) << c.sent;
    EXPECT_EQ(std::string(line.GetTextEx()), c.line) << c.sent;
  }
}

// With the peer open, reading past the line end would either wait or swallow part of the next
// line; the second call returning all 10 characters shows that neither happened.
TEST(SocketTest, FtpLineStopsAtItsEndWhileThePeerStaysOpen) {
  SocketPair pair;
  SendAll(pair.client, "220 first\r\n230 second\r\n");
  ZoText line;
  EXPECT_EQ(pair.server->ReceiveFTPLine(line), 9);
  EXPECT_STREQ(line.GetTextEx(), "220 first");
  EXPECT_EQ(pair.server->ReceiveFTPLine(line), 10);
  EXPECT_STREQ(line.GetTextEx(), "230 second");
}

// The count includes the empty line, 21 + 4 = 25 bytes for the first ending. The 10 body bytes
// must still be there for the plain Receive that follows.
TEST(SocketTest, HttpHeadStopsAtTheEmptyLineWhileThePeerStaysOpen) {
  for (const std::string end : {"\r\n\r\n", "\n\n", "\r\r", "\r\n\n"}) {
    SocketPair pair;
    const std::string head = "HTTP/1.1 200 OK\r\nA: b" + end;
    SendAll(pair.client, head + "body bytes");
    ZoText text;
    EXPECT_EQ(pair.server->ReceiveHTTP(text, Socket::kReceiveHead, 0), static_cast<int>(head.size()));
    EXPECT_EQ(std::string(text.GetTextEx()), head);
    char rest[32] = {};
    EXPECT_EQ(pair.server->Receive(rest, sizeof rest, 0), 10);
  }
}

TEST(SocketTest, HttpBodyReadsUntilCloseOrTheMaximum) {
  const std::string body(3000, 'b');
  {
    SocketPair pair;
    SendAll(pair.client, body);
    pair.client.DestroySocket();
    ZoText text;
    EXPECT_EQ(pair.server->ReceiveHTTP(text, Socket::kReceiveBody, 100), 3000);  // < 512: no limit
    EXPECT_EQ(text.GetSize(), 3000u);
  }
  {
    // The client stays open here, so reaching 1000 bytes is what ends the read, not a close.
    SocketPair pair;
    SendAll(pair.client, body);
    ZoText text;
    EXPECT_EQ(pair.server->ReceiveHTTP(text, Socket::kReceiveBody, 1000), 1000);
  }
}

TEST(SocketTest, CopyKeepsTheConnectionAfterTheSourceIsReset) {
  SocketPair pair;
  auto copy = std::make_unique<Socket>(*pair.server);
  // Both objects hold the same descriptor after the copy. ResetSocket makes the source forget it
  // without closing, which leaves the copy as sole owner.
  pair.server->ResetSocket();
  EXPECT_FALSE(pair.server->IsOpen());
  pair.server.reset();  // destroying the forgotten object closes nothing
  SendAll(pair.client, "still here");
  char buffer[16] = {};
  EXPECT_EQ(copy->Receive(buffer, sizeof buffer, 0), 10);
  EXPECT_STREQ(copy->getAddressAsIP(), "127.0.0.1");
  copy.reset();  // now the connection closes
  pair.client.SetReadWriteTimeout(2000);
  EXPECT_EQ(pair.client.Receive(buffer, sizeof buffer, 0), 0);
}

TEST(SocketTest, CastToIpCopiesDottedAddressesAndResolvesNames) {
  // The old content shows that a failed conversion empties the output instead of leaving a
  // previous address in it.
  ZoText out = "stale";
  EXPECT_EQ(Socket::castToIP(nullptr, out, false), nullptr);
  EXPECT_EQ(out.GetSize(), 0u);
  EXPECT_EQ(Socket::castToIP("", out, true), nullptr);
  EXPECT_STREQ(Socket::castToIP("10.0.0.12", out, true), "10.0.0.12");
  EXPECT_STREQ(Socket::castToIP("localhost", out, false), "127.0.0.1");
  EXPECT_STREQ(Socket::castToIP("localhost", out, true), "127.0.0.1");
}

// A sockaddr_in6 is larger than the sockaddr_in that comes back, so only the family is compared.
// Families other than the internet ones, and a null address, give null.
TEST(SocketTest, AddressCopiesNeverExceedSixteenBytes) {
  Socket socket;
  sockaddr_in6 wide{};
  wide.sin6_family = AF_INET6;
  auto copy = socket.AllocSocketAddress(reinterpret_cast<sockaddr*>(&wide), sizeof wide);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->sin_family, AF_INET6);
  sockaddr local{};
  local.sa_family = AF_UNIX;
  EXPECT_EQ(socket.AllocSocketAddress(&local, 0), nullptr);
  EXPECT_EQ(socket.AllocSocketAddress(nullptr, 0), nullptr);
}

TEST(SocketTest, WinsockNumbersOfErrnoValues) {
  EXPECT_EQ(WinsockErrorFromErrno(ECONNREFUSED), WSAECONNREFUSED);
  EXPECT_EQ(WinsockErrorFromErrno(EWOULDBLOCK), WSAEWOULDBLOCK);
  EXPECT_EQ(WinsockErrorFromErrno(ETIMEDOUT), WSAETIMEDOUT);
  EXPECT_EQ(ErrnoFromWinsockError(WSAEADDRINUSE), EADDRINUSE);
  // ENOENT is no network error, yet it must not become 0, which GetLastError uses for no error.
  EXPECT_NE(WinsockErrorFromErrno(ENOENT), 0u);
}

}  // namespace
}  // namespace quorvel::net
