// Bad input to the running program, case by case: truncated, malformed and
// oversized ZOSP messages on the connector port, malformed HTTP requests to
// the embedded listener, clients that go away in the middle of an answer, a
// page that never ends, and a disk that fills while logs and configuration
// are written. Each case gets its clear error (a status, a closed
// connection counted as bad, an error page, a log line) and the server
// answers the next request correctly.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "server/raw_http.h"
#include "server/raw_zosp_client.h"
#include "server/server_test_environment.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;
using test::WaitFor;
using Clock = std::chrono::steady_clock;

constexpr int kFieldLimit = 65536;
constexpr int kMessageLimit = 262144;

// Sends bytes to a port, ends the sending side and tells whether the peer
// then closed without a byte (within seconds).
bool ClosedAfterSending(int port, const std::string& bytes, int seconds = 20) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool closed = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // The server may close while bytes are still going out: that is its answer.
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    pollfd entry{fd, POLLIN, 0};
    char byte = 0;
    if (poll(&entry, 1, seconds * 1000) > 0) {
      const ssize_t n = recv(fd, &byte, 1, 0);
      closed = n == 0 || (n < 0 && errno == ECONNRESET);
    }
  }
  close(fd);
  return closed;
}

class BadInput : public ::testing::Test {
 protected:
  // Starts the program with the stanza's own lines after the ports; launch
  // runs it (a shell line ending in exec "$0" "$@", or empty).
  void Start(const std::string& lines = "", const std::string& launch = "") {
    const std::string name = ServerTestEnvironment::UniqueName("Bad Input");
    std::filesystem::create_directories(site_);
    std::filesystem::create_directories(logs_);
    server_ = test::StartOnFreePorts(
        2,
        [&](const std::vector<int>& ports) {
          zosp_ = ports[0];
          http_ = ports[1];
          test::WriteFile(env_.ConfigFile("server.ini"),
                          "[Quorvel Definitions]\n" + name + "=\n\n[" + name + "]\nLISTENERPORT=" +
                              std::to_string(zosp_) +
                              "\nTHREADPOOLSIZE=3\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                              std::to_string(http_) + "\nHTTPSSWITCH=off\nHTTPDOCUMENTROOT=" + site_ +
                              "\nLOGDIR=" + logs_ + "\nZOSPMAXFIELDSIZE=" + std::to_string(kFieldLimit) +
                              "\nZOSPMAXMESSAGESIZE=" + std::to_string(kMessageLimit) + "\n" + lines);
          test::WriteFile(env_.ConfigFile("clients.ini"),
                          "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1," +
                              std::to_string(zosp_) + "\n");
          const std::string out = env_.dir().file("stdout" + std::to_string(++starts_));
          if (launch.empty()) return std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, name, out);
          return std::make_unique<test::ServerProgram>(
              "/bin/sh", std::vector<std::string>{"-c", launch, QUORVEL_PROGRAM, "-console", "-c", name}, out);
        },
        60);
    ASSERT_TRUE(server_->Started());
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  void Page(const std::string& name, const std::string& text) { test::WriteFile(site_ + "/" + name, text); }

  std::string Curl(const std::string& path, const std::string& options = "") {
    return test::RunCommand("curl -s -i --max-time 60 " + options + " 'http://127.0.0.1:" + std::to_string(http_) +
                            path + "'");
  }

  // The server answers a page over HTTP and a request over ZOSP correctly.
  void ExpectServing(const std::string& after) {
    const std::string page = Curl("/ok.zml?n=6");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << after << "\n" << page;
    EXPECT_NE(page.find("answer 42"), std::string::npos) << after << "\n" << page;
    rawzosp::Client client;
    ASSERT_TRUE(client.Connect(static_cast<uint16_t>(zosp_))) << after;
    ASSERT_TRUE(client.Send(Ask("/ok.zml", "n=6"))) << after;
    std::string body;
    for (;;) {
      rawzosp::Message message;
      ASSERT_TRUE(client.ReadMessage(message, 30000)) << after;
      if (message.type == 7) break;
      if (message.type == 2) {
        // The page comes from the connector's side, as a web server's would.
        ASSERT_TRUE(client.Send(rawzosp::FileReply(true, test::ReadFile(site_ + "/ok.zml")))) << after;
        continue;
      }
      if (message.type == 4) body += message.text;
      ASSERT_TRUE(client.Send(rawzosp::Acknowledge(message.type))) << after;
    }
    EXPECT_NE(body.find("answer 42"), std::string::npos) << after << "\n" << body;
  }

  static std::string Ask(const std::string& path, const std::string& query = "") {
    return rawzosp::Request(
        {{"REQUEST_METHOD", "GET"}, {"PATH_INFO", path}, {"QUERY_STRING", query}, {"REMOTE_ADDR", "127.0.0.1"}});
  }

  // The count of connections the server dropped as bad.
  long BadConnections() {
    const std::string page = Curl("/status.zml");
    const size_t at = page.find("bad=");
    return at == std::string::npos ? -1 : std::strtol(page.c_str() + at + 4, nullptr, 10);
  }

  void WriteSite() {
    std::filesystem::create_directories(site_);
    Page("ok.zml", "answer <@CALC \"<@ARG n> * 7\">");
    Page("status.zml", "bad=<@SERVERSTATUS NumZospBadConn>.");
  }

  ServerTestEnvironment env_{false};
  std::string site_ = env_.dir().file("webroot");
  std::string logs_ = env_.dir().file("logs");
  std::unique_ptr<test::ServerProgram> server_;
  int zosp_ = 0, http_ = 0, starts_ = 0;
};

TEST_F(BadInput, BrokenZospMessagesAreDroppedAndCounted) {
  WriteSite();
  Start();
  const std::string request = Ask("/ok.zml");
  const std::string big(kFieldLimit - 100, 'x');
  std::string overlong = rawzosp::Header(1) + rawzosp::U32(0) + rawzosp::Text(big);
  for (int i = 0; i < 6; ++i) overlong += rawzosp::Text("QUERY_STRING") + rawzosp::Text(big);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing at all", ""},
      {"the magic alone", "ZOSP"},
      {"a header without fields", rawzosp::Header(1)},
      {"a request cut in its attributes", request.substr(0, request.size() / 2)},
      {"a request without its footer", request.substr(0, request.size() - 4)},
      {"a wrong footer", request.substr(0, request.size() - 4) + "FIN!"},
      {"another magic", "HTTP" + request.substr(4)},
      {"another protocol version", rawzosp::Header(1, 0xFFFEFFFDu) + request.substr(12)},
      {"a message that is no request", rawzosp::Header(4) + rawzosp::Text("body") + "END!"},
      {"a body longer than the field limit", rawzosp::Header(1) + rawzosp::U32(0) + rawzosp::U32(kFieldLimit + 1)},
      {"a length near 4 GB", rawzosp::Header(1) + rawzosp::U32(0) + rawzosp::U32(0xFFFFFFF0u) + "abc"},
      {"fields adding up beyond the message limit", overlong},
      {"line noise", std::string("\x00\xff\r\n\r\nGET / HTTP/1.0\r\n\r\n", 21)},
  };
  long before = BadConnections();
  ASSERT_GE(before, 0);
  for (const Case& c : cases) {
    EXPECT_TRUE(ClosedAfterSending(zosp_, c.bytes)) << c.what;
    // The statistics are counted when the connection is let go.
    long now = before;
    EXPECT_TRUE(WaitFor([&] { return (now = BadConnections()) > before; }, 20)) << c.what << ": " << now;
    before = now;
    ExpectServing(c.what);
  }
}

// A flood of requests that the full queue refuses writes a few lines to the
// event log, not one a request: each line once per period, with the count
// of those left out since the last.
TEST_F(BadInput, AFloodOfRefusedRequestsWritesAFewLines) {
  WriteSite();
  Page("sleep.zml", "<@SLEEP <@ARG ms>>slept");
  Start("REQUESTQUEUELIMIT=1\n");
  // Three workers and the one place in the queue taken by sleeping pages.
  std::vector<std::unique_ptr<rawzosp::Client>> sleepers;
  for (int i = 0; i < 4; ++i) {
    sleepers.push_back(std::make_unique<rawzosp::Client>());
    ASSERT_TRUE(sleepers.back()->Connect(static_cast<uint16_t>(zosp_)));
    ASSERT_TRUE(sleepers.back()->Send(Ask("/sleep.zml", "ms=60000")));
  }
  // A refused connection gets the busy answer at once.
  const auto refused = [&] {
    rawzosp::Client client;
    if (!client.Connect(static_cast<uint16_t>(zosp_)) || !client.Send(Ask("/ok.zml"))) return false;
    rawzosp::Message head;
    return client.ReadMessage(head, 30000) && head.type == 6 && head.text.find("Quorvel-Refused: busy") != std::string::npos;
  };
  // The sleepers' file requests are answered: they hold their workers.
  for (size_t i = 0; i + 1 < sleepers.size(); ++i) {
    rawzosp::Message message;
    ASSERT_TRUE(sleepers[i]->ReadMessage(message, 30000)) << i;
    ASSERT_EQ(message.type, 2u) << i;
    ASSERT_TRUE(sleepers[i]->Send(rawzosp::FileReply(true, "<@SLEEP <@ARG ms>>slept"))) << i;
  }
  ASSERT_TRUE(WaitFor(refused, 30));
  int refusals = 1;
  for (int i = 0; i < 300; ++i) refusals += refused() ? 1 : 0;
  EXPECT_EQ(refusals, 301);
  // Once the period is over, the next refusal's line says how many were
  // left out.
  ASSERT_TRUE(WaitFor(
      [&] {
        refused();
        return server_->Out().find("more like it since the last such line, not logged)") != std::string::npos;
      },
      40))
      << server_->Out();
  const std::string out = server_->Out();
  size_t lines = 0;
  for (size_t at = out.find("Request Queue: The maximum value"); at != std::string::npos;
       at = out.find("Request Queue: The maximum value", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 2u);
  EXPECT_LE(lines, 6u) << out;
  sleepers.clear();
}

// A posted body beyond the limits, sent whole, is read past and answered
// with 413, so that a connector whose own limit is higher shows the cause.
TEST_F(BadInput, ABodyBeyondTheLimitIsAnsweredWith413) {
  WriteSite();
  Start();
  rawzosp::Client client;
  ASSERT_TRUE(client.Connect(static_cast<uint16_t>(zosp_)));
  ASSERT_TRUE(client.Send(rawzosp::Request({{"REQUEST_METHOD", "POST"}, {"PATH_INFO", "/ok.zml"}},
                                           std::string(kMessageLimit + 1, 'p'))));
  std::vector<rawzosp::Message> messages;
  ASSERT_TRUE(client.Converse(messages));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << messages[0].text;
  EXPECT_NE(messages[1].text.find("(" + std::to_string(kMessageLimit + 1) + " bytes)"), std::string::npos)
      << messages[1].text;
  EXPECT_NE(server_->Out().find("Request: The posted data of /ok.zml (" + std::to_string(kMessageLimit + 1) +
                                " bytes) is more than the server takes (ZOSPMAXFIELDSIZE " +
                                std::to_string(kFieldLimit)),
            std::string::npos)
      << server_->Out();
  // The connection carries the next request.
  ASSERT_TRUE(client.Send(Ask("/ok.zml")));
  messages.clear();
  ASSERT_TRUE(client.Converse(messages));
  ExpectServing("a body beyond the limit");
}

TEST_F(BadInput, MalformedHttpRequestsGetAnErrorStatus) {
  WriteSite();
  Start();
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a request line of garbage", "GARBAGE\r\n\r\n"},
      {"an unknown protocol", "GET /ok.zml HTTP/9.9\r\nHost: x\r\n\r\n"},
      {"a header line without a colon", "GET /ok.zml HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n"},
      {"a request line of 100 kB", "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"a head of 200 kB", "GET /ok.zml HTTP/1.1\r\nHost: x\r\n" + std::string(200000 / 20, 'h') + ": " +
                               std::string(200000, 'v') + "\r\n\r\n"},
      {"a negative length", "POST /ok.zml HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n"},
      {"a length that is no number", "POST /ok.zml HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n"},
      {"a NUL in the request line", std::string("GET /ok\0.zml HTTP/1.1\r\nHost: x\r\n\r\n", 35)},
  };
  for (const Case& c : cases) {
    test::RawHttpConnection browser(http_);
    ASSERT_TRUE(browser.IsOpen()) << c.what;
    browser.Send(c.bytes);
    const test::RawHttpConnection::Response response = browser.Read(20, true);
    const int status = response.head.size() > 12 ? std::atoi(response.head.c_str() + 9) : 0;
    EXPECT_TRUE(status >= 400 && status < 600) << c.what << ":\n" << response.head;
    ExpectServing(c.what);
  }
}

TEST_F(BadInput, ClientsThatLeaveMidAnswerAndPagesThatNeverEnd) {
  WriteSite();
  // About 4 MB of output: more than the socket buffers hold.
  Page("big.zml", "<@FOR START=1 STOP=40000>" + std::string(100, 'b') + "</@FOR>");
  Page("endless.zml",
       "<@ASSIGN NAME=queryTimeout VALUE=2 SCOPE=request><@ASSIGN NAME=i VALUE=0 SCOPE=request>"
       "<@WHILE EXPR=\"1\"><@++ NAME=i SCOPE=request></@WHILE>never");
  Start();

  // A browser that reads a little of a large answer and goes.
  for (int round = 0; round < 3; ++round) {
    test::RawHttpConnection browser(http_);
    ASSERT_TRUE(browser.Send("GET /big.zml HTTP/1.1\r\nHost: x\r\n\r\n"));
    const test::RawHttpConnection::Response head = browser.Read(30, true);
    ASSERT_EQ(head.head.rfind("HTTP/1.1 200", 0), 0u) << head.head;
  }
  ExpectServing("browsers that left mid-answer");

  // A connector that gives the page, takes the head and goes before
  // acknowledging it.
  for (int round = 0; round < 3; ++round) {
    rawzosp::Client client;
    ASSERT_TRUE(client.Connect(static_cast<uint16_t>(zosp_)));
    ASSERT_TRUE(client.Send(Ask("/big.zml")));
    rawzosp::Message message;
    ASSERT_TRUE(client.ReadMessage(message, 30000));
    ASSERT_EQ(message.type, 2u);
    ASSERT_TRUE(client.Send(rawzosp::FileReply(true, test::ReadFile(site_ + "/big.zml"))));
    ASSERT_TRUE(client.ReadMessage(message, 30000));
    EXPECT_EQ(message.type, 6u);
    client.Close();
  }
  ExpectServing("connectors that left mid-answer");
  // The connector's error page sends the administrator to the event log.
  EXPECT_TRUE(test::WaitFor(
      [&] {
        return server_->Out().find("Request: The answer to /big.zml (a message of ") != std::string::npos &&
               server_->Out().find("did not reach the connector") != std::string::npos;
      },
      10))
      << server_->Out();

  // A page that never ends is stopped at its time limit with the timeout
  // error, and its worker serves the next request.
  const auto start = Clock::now();
  const std::string page = Curl("/endless.zml");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << page.substr(0, 2000);
  EXPECT_NE(page.find("<b>-28</b>"), std::string::npos) << page.substr(0, 2000);
  EXPECT_EQ(page.find("never"), std::string::npos);
  ExpectServing("a page stopped at its time limit");
}

// Idle browsers never take a server's last descriptors: the listener stops
// taking connections while it still has a reserve, new ones wait in the
// backlog, and a page asked for meanwhile is served (once an idle browser
// gives up its place), never refused for want of a descriptor.
TEST_F(BadInput, IdleBrowsersNeverTakeTheLastDescriptors) {
  WriteSite();
  constexpr int kDescriptors = 128;
  Start("", "ulimit -n " + std::to_string(kDescriptors) + "; exec \"$0\" \"$@\"");
  ExpectServing("the start");
  const std::string fds = "/proc/" + std::to_string(server_->pid()) + "/fd";
  const auto used = [&] {
    int n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(fds, error); !error && it != std::filesystem::directory_iterator();
         ++it)
      ++n;
    return n;
  };
  std::vector<std::unique_ptr<test::RawHttpConnection>> idle;
  for (int i = 0; i < kDescriptors / 2; ++i) idle.push_back(std::make_unique<test::RawHttpConnection>(http_));
  ASSERT_TRUE(WaitFor(
      [&] { return server_->Out().find("file descriptors are in use; new connections wait") != std::string::npos; },
      30))
      << server_->Out();
  EXPECT_LT(used(), kDescriptors - 16);
  const std::string page = Curl("/ok.zml?n=6");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("answer 42"), std::string::npos) << page;
  idle.clear();
  ExpectServing("descriptors free again");
}

// Connectors' connections that send nothing never take the server's last
// descriptors either: the ZOSP listener stops taking them while a reserve
// is left, and a request that waits meanwhile is served once they are
// gone.
TEST_F(BadInput, IdleConnectorsNeverTakeTheLastDescriptors) {
  WriteSite();
  constexpr int kDescriptors = 128;
  Start("", "ulimit -n " + std::to_string(kDescriptors) + "; exec \"$0\" \"$@\"");
  std::vector<std::unique_ptr<rawzosp::Client>> idle;
  for (int i = 0; i < kDescriptors; ++i) {
    idle.push_back(std::make_unique<rawzosp::Client>());
    ASSERT_TRUE(idle.back()->Connect(static_cast<uint16_t>(zosp_))) << i;
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string out = server_->Out();
        const size_t line = out.find("WARNING  Listener: ");
        return line != std::string::npos &&
               out.find("file descriptors are in use; new connections wait", line) != std::string::npos;
      },
      30))
      << server_->Out();
  idle.clear();
  ExpectServing("idle connectors gone");
  EXPECT_EQ(server_->Out().find("Too many open files"), std::string::npos) << server_->Out();
}

// Many browsers at once that keep their connections open, against a server
// with few descriptors: those the listener takes are served (and, while
// descriptors are short, told to close, so that the others get their
// turn), the others wait in the backlog, and every answer is the right
// one.
TEST_F(BadInput, ManyBrowsersWithFewDescriptorsAllGetTheirPages) {
  WriteSite();
  Page("hello.txt", "static hello");
  constexpr int kDescriptors = 256;
  Start("", "ulimit -n " + std::to_string(kDescriptors) + "; exec \"$0\" \"$@\"");
  constexpr int kBrowsers = 400, kRequests = 3;
  std::atomic<int> right{0}, wrong{0}, connected{0};
  std::mutex firstWrongLock;
  std::string firstWrong;
  std::vector<std::thread> browsers;
  for (int b = 0; b < kBrowsers; ++b) {
    browsers.emplace_back([&, b] {
      auto connection = std::make_unique<test::RawHttpConnection>(http_);
      // All connect before any asks: the crowd is there at once.
      ++connected;
      test::WaitFor([&] { return connected.load() == kBrowsers; }, 60);
      for (int r = 0; r < kRequests; ++r) {
        const bool page = (b + r) % 2 == 0;
        const std::string path = page ? "/ok.zml?n=" + std::to_string(b % 97) : "/hello.txt";
        const std::string expected = page ? "answer " + std::to_string((b % 97) * 7) : "static hello";
        connection->Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const test::RawHttpConnection::Response answer = connection->Read(60);
        if (answer.complete && answer.head.rfind("HTTP/1.1 200 ", 0) == 0 &&
            answer.body.find(expected) != std::string::npos) {
          ++right;
        } else {
          ++wrong;
          std::lock_guard<std::mutex> lock(firstWrongLock);
          if (firstWrong.empty()) firstWrong = path + ":\n" + answer.head + answer.body.substr(0, 400);
        }
        // A browser asked to close opens a new connection, as wrk does.
        if (!answer.complete || test::RawHttpConnection::Field(answer.head, "Connection") == "close") {
          connection = std::make_unique<test::RawHttpConnection>(http_);
        }
      }
    });
  }
  for (std::thread& browser : browsers) browser.join();
  EXPECT_EQ(wrong.load(), 0) << firstWrong;
  EXPECT_EQ(right.load(), kBrowsers * kRequests);
  // A few lines say why connections waited, not one a connection.
  const std::string out = server_->Out();
  size_t lines = 0;
  for (size_t at = out.find("new connections wait"); at != std::string::npos; at = out.find("new connections wait", at + 1))
    ++lines;
  EXPECT_LE(lines, 10u) << out;
  ExpectServing("after the crowd");
}

// A full disk, stood in for by a limit on the size of every file the
// program writes (its files grow no further than the limit, as on a disk
// with no room left; the program ignores the limit's signal itself, so
// that a write fails with an error as it would on a full disk).
TEST_F(BadInput, AFullDiskFailsLogAndConfigurationWritesButNotTheRequests) {
  WriteSite();
  constexpr int kFileLimit = 64 * 1024;
  // The configuration file stands close below the limit, so that one more
  // setting of 3000 characters cannot be written back.
  std::string padding = "[Padding]\n";
  for (int i = 0; padding.size() < kFileLimit - 4000; ++i)
    padding += "pad" + std::to_string(i) + "=" + std::string(1000, 'p') + "\n";
  Page("setting.zml", "<@ASSIGN NAME=configPasswd VALUE=Secret SCOPE=user><@ASSIGN NAME=postArgFilter VALUE=\"" +
                          std::string(3000, 'f') + "\" SCOPE=system>assigned");
  Start("LOGGINGLEVEL=3\nCONFIGPASSWD=Secret\n\n" + padding,
        "ulimit -f " + std::to_string(kFileLimit / 512) + "; exec \"$0\" \"$@\"");
  const std::string configuration = test::ReadFile(env_.ConfigFile("server.ini"));
  ASSERT_LT(configuration.size(), static_cast<size_t>(kFileLimit));

  // Requests go on while the request log reaches the limit.
  std::string urls;
  for (int i = 0; i < 20; ++i)
    urls += " 'http://127.0.0.1:" + std::to_string(http_) + "/ok.zml?n=" + std::string(1500, '6') + "'";
  bool logFull = false;
  for (int round = 0; round < 40 && !logFull; ++round) {
    test::RunCommand("curl -s --max-time 60 -o /dev/null" + urls);
    logFull = server_->Out().find("Logging Service: Cannot write to") != std::string::npos;
  }
  EXPECT_TRUE(logFull) << server_->Out();
  EXPECT_NE(server_->Out().find("File too large"), std::string::npos) << server_->Out();
  ExpectServing("a full request log");

  // The configuration keeps its file whole when its write-back fails, and
  // the assigning page hears of it.
  const std::string page = Curl("/setting.zml");
  EXPECT_NE(page.find("<b>-115</b>"), std::string::npos) << page.substr(0, 3000) << server_->Out();
  EXPECT_EQ(test::ReadFile(env_.ConfigFile("server.ini")), configuration);
  ExpectServing("a failed configuration write");
}

}  // namespace
}  // namespace quorvel
