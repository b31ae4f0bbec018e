// The embedded HTTP listener inside the server program against hostile and
// slow clients, over raw sockets: requests that could smuggle a second one,
// heads and bodies that trickle, answers nobody reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/program_process.h"
#include "server/raw_http.h"
#include "server/server_test_environment.h"

namespace quorvel {
namespace {

using test::RawHttpConnection;
using Response = RawHttpConnection::Response;

class HttpListenerClients : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string site = env_.dir().file("site");
    std::filesystem::create_directories(site);
    test::WriteFile(site + "/echo.zml",
                    "len=<@CGIPARAM CONTENT_LENGTH>|body=<@CGIPARAM POST_ARGS>|cookie=[<@CGIPARAM HTTP_COOKIE>]");
    test::WriteFile(site + "/notes.txt", "plain notes");
    test::WriteFile(site + "/headers.zml", "headers=[<@CGIPARAM FULLHEADER>]");
    test::WriteFile(site + "/broken.zaf", "<not an application file");
    // A page that writes framing fields of its own into its head (the
    // field's name and value come as arguments) before a body of its own.
    test::WriteFile(site + "/framed.zml",
                    "<@ASSIGN NAME=httpHeader SCOPE=request VALUE=\"HTTP/1.0 200 OK<@CRLF>Content-Type: text/plain<@CRLF>"
                    "<@ARG field><@CRLF><@CRLF>\">12345<@ARG x><@IF \"<@ARG big>=1\"><@FOR START=1 STOP=2000>" +
                        std::string(100, 'y') + "</@FOR></@IF>");
    // About 512 KB of answer.
    test::WriteFile(site + "/big.zml", "<@FOR START=1 STOP=5000>" + std::string(100, 'x') + "\n</@FOR>");
    server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), ServerTestEnvironment::UniqueName("Clients"),
                                    site, "THREADPOOLSIZE=8\nREQUESTQUEUELIMIT=1000\n", env_.dir().file("stdout"),
                                    base_);
    ASSERT_TRUE(server_->Started());
    ASSERT_TRUE(test::WaitFor(
        [&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; }, 90))
        << server_->Out();
    port_ = std::stoi(base_.substr(base_.rfind(':') + 1));
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  using ServerTestEnvironment = test::ServerTestEnvironment;
  ServerTestEnvironment env_{false};
  std::unique_ptr<test::ServerProgram> server_;
  std::string base_;
  int port_ = 0;
};

std::string Status(const Response& response) { return response.head.substr(0, response.head.find("\r\n")); }

TEST_F(HttpListenerClients, RequestsThatCouldSmuggleAnotherAreRefused) {
  const std::string smuggled = "GET /echo.zml?smuggled=1 HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string manyFields;
  for (int i = 0; i < 70; ++i) manyFields += "X-Field-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;  // the status line's start
    const char* text;    // in the answer's body
  } cases[] = {
      {"a body after more than 64 fields stays a body",
       "POST /echo.zml HTTP/1.1\r\nHost: x\r\n" + manyFields + "Content-Length: " + std::to_string(smuggled.size()) +
           "\r\n\r\n" + smuggled,
       "HTTP/1.1 200", "body=GET /echo.zml?smuggled=1"},
      {"two different lengths", "POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 50\r\n\r\nabc",
       "HTTP/1.1 400", ""},
      {"two equal lengths", "POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 400", "more than one Content-Length"},
      {"a length with letters", "POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length: 3abc\r\n\r\nabc", "HTTP/1.1 400",
       ""},
      {"a length with a sign", "POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length: +3\r\n\r\nabc", "HTTP/1.1 400", ""},
      {"a blank before the colon", "POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length : 3\r\n\r\nabc",
       "HTTP/1.1 400", ""},
      {"a field without a colon", "GET /echo.zml HTTP/1.1\r\nHost: x\r\nNoColonHere\r\n\r\n", "HTTP/1.1 400", ""},
      {"a length with chunks",
       "POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400", ""},
      {"chunks with a length",
       "POST /echo.zml HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400", ""},
      {"a coding other than chunked", "POST /echo.zml HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       "HTTP/1.1 501", "chunked"},
      {"NUL before a plain extension", "GET /echo.zml%00.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400", ""},
      {"NUL before a page extension", "GET /notes.txt%00.zml HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400", ""},
      {"an over-long request line", "GET /echo.zml?" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 414", "8192 bytes"},
      {"an over-long field", "GET /echo.zml HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431", "16384 bytes"},
      {"HTTP/1.1 without Host", "GET /echo.zml HTTP/1.1\r\n\r\n", "HTTP/1.1 400", "Host"},
      {"a Host with a blank", "GET /echo.zml HTTP/1.1\r\nHost: a b\r\n\r\n", "HTTP/1.1 400", "Host"},
      {"a Host with a slash", "GET /echo.zml HTTP/1.1\r\nHost: a/b\r\n\r\n", "HTTP/1.1 400", "Host"},
      {"a Host with markup", "GET /notes.txt HTTP/1.1\r\nHost: <script>\r\n\r\n", "HTTP/1.1 400", "Host"},
      {"a declared length over the limit",
       "POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length: 70000000\r\n\r\nabc", "HTTP/1.1 413",
       "67108864 bytes"},
      {"a bare LF ends no line", "GET /echo.zml HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400", ""},
      {"chunk extensions are ignored",
       "POST /echo.zml HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 200", "len=3|body=abc"},
      {"cookie fields are joined", "GET /echo.zml HTTP/1.1\r\nHost: x\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n",
       "HTTP/1.1 200", "cookie=[a=1; b=2]"},
      {"a browser's client cookie in a field of its own is dropped",
       "GET /echo.zml HTTP/1.1\r\nHost: x\r\nCookie: QuorvelClient=forged\r\nCookie: later=1\r\n\r\n",
       "HTTP/1.1 200", "cookie=[later=1]"},
  };
  for (const Case& c : cases) {
    RawHttpConnection browser(port_);
    ASSERT_TRUE(browser.Send(c.request)) << c.what;
    const Response answer = browser.Read(20);
    EXPECT_EQ(Status(answer).rfind(c.status, 0), 0u) << c.what << "\n" << answer.head << answer.body;
    EXPECT_NE(answer.body.find(c.text), std::string::npos) << c.what << "\n" << answer.body;
    EXPECT_NE(RawHttpConnection::Field(answer.head, "Date"), "") << c.what;
    // No page path of the server shows.
    EXPECT_EQ(answer.body.find(env_.dir().str()), std::string::npos) << c.what << "\n" << answer.body;
    if (std::string(c.status) != "HTTP/1.1 200") {
      EXPECT_TRUE(browser.ClosedWithin(5)) << c.what;
    } else {
      // Nothing in the body was taken for a second request.
      EXPECT_FALSE(browser.Read(1).complete) << c.what;
    }
  }
}

// The listener alone frames the answers: a page's own Content-Length or
// Transfer-Encoding never reaches the browser, so a body cannot be read as
// the answer to the browser's next request on the same connection.
TEST_F(HttpListenerClients, APagesOwnFramingCannotForgeTheNextAnswer) {
  // A whole answer of its own inside the body, URL-encoded.
  const std::string forged =
      "HTTP%2F1.1%20200%20OK%0D%0AContent-Type%3A%20text%2Fhtml%0D%0AContent-Length%3A%2025%0D%0A%0D%0A"
      "%3Cscript%3Eforged()%3C%2Fscript%3E";
  const std::string forgedBody = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 25\r\n\r\n"
                                 "<script>forged()</script>";
  const char* fields[] = {"Content-Length:%205", "Transfer-Encoding:%20chunked", "Content-Length:%20abc",
                          "Content-Length:%205,%205", "Content-Length:%20-1", "Content-Length:%20999999",
                          "Connection:%20keep-alive", "Transfer-Encoding:%20gzip"};
  struct Road {
    const char* what;
    const char* version;
    const char* connection;  // the request's own field
  } roads[] = {{"HTTP/1.1", "HTTP/1.1", ""}, {"HTTP/1.0 kept alive", "HTTP/1.0", "Connection: keep-alive\r\n"}};
  for (const Road& road : roads) {
    for (const char* field : fields) {
      for (const bool big : {false, true}) {
        const std::string where = std::string(road.what) + " " + field + (big ? " big" : "");
        RawHttpConnection browser(port_);
        const std::string ask = std::string(" ") + road.version + "\r\nHost: x\r\n" + road.connection + "\r\n";
        ASSERT_TRUE(browser.Send("GET /framed.zml?field=" + std::string(field) + "&x=" + forged +
                                 (big ? "&big=1" : "") + ask + "GET /echo.zml?second=1" + ask))
            << where;
        const Response first = browser.Read(20);
        ASSERT_TRUE(first.complete) << where << "\n" << first.head;
        EXPECT_EQ(Status(first), "HTTP/1.1 200 OK") << where;
        EXPECT_EQ(first.body.size(), 5 + forgedBody.size() + (big ? 200000u : 0u)) << where;
        EXPECT_EQ(first.body.rfind("12345" + forgedBody, 0), 0u) << where;
        // One framing, the listener's: a length or chunks, never both.
        const std::string length = RawHttpConnection::Field(first.head, "Content-Length");
        EXPECT_FALSE(!length.empty() && first.chunked) << where << "\n" << first.head;
        if (!length.empty()) {
          EXPECT_EQ(length, std::to_string(first.body.size())) << where;
        }
        EXPECT_EQ(first.head.find("Content-Length", first.head.find("Content-Length") + 1), std::string::npos)
            << where << "\n" << first.head;
        EXPECT_EQ(RawHttpConnection::Field(first.head, "Transfer-Encoding"), first.chunked ? "chunked" : "")
            << where;
        if (length.empty() && !first.chunked) {
          // HTTP/1.0 has no chunks: an answer longer than the listener
          // holds back is ended by the close.
          EXPECT_TRUE(big && std::string(road.version) == "HTTP/1.0") << where;
          EXPECT_EQ(RawHttpConnection::Field(first.head, "Connection"), "close") << where;
          continue;
        }
        // The next answer is the page asked for.
        const Response second = browser.Read(20);
        ASSERT_TRUE(second.complete) << where;
        EXPECT_NE(second.body.find("len=|body=|"), std::string::npos) << where << "\n" << second.body;
        EXPECT_EQ(second.body.find("forged"), std::string::npos) << where;
      }
    }
  }
  // A HEAD request gets the head alone, still without the page's framing.
  RawHttpConnection browser(port_);
  ASSERT_TRUE(browser.Send("HEAD /framed.zml?field=Content-Length:%20999 HTTP/1.1\r\nHost: x\r\n\r\n"
                           "GET /echo.zml HTTP/1.1\r\nHost: x\r\n\r\n"));
  const Response head = browser.Read(20, true);
  EXPECT_EQ(Status(head), "HTTP/1.1 200 OK") << head.head;
  EXPECT_EQ(RawHttpConnection::Field(head.head, "Content-Length"), "") << head.head;
  EXPECT_NE(browser.Read(20).body.find("len=|"), std::string::npos);
}

// The browser's credentials reach the pages only when the client's stanza
// forwards them, as through Apache and IIS.
TEST_F(HttpListenerClients, CredentialsReachPagesOnlyWhenTheClientForwardsThem) {
  const auto headers = [&] {
    RawHttpConnection browser(port_);
    browser.Send("GET /headers.zml HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YW5uOnNlY3JldA==\r\n"
                 "X-Other: kept\r\nproxy-authorization: Basic cHJveHk6cHc=\r\n\r\n");
    return browser.Read(20).body;
  };
  const std::string withheld = headers();
  EXPECT_NE(withheld.find("X-Other:kept"), std::string::npos) << withheld;
  EXPECT_EQ(withheld.find("uthorization"), std::string::npos) << withheld;
  EXPECT_EQ(withheld.find("YW5u"), std::string::npos) << withheld;
  EXPECT_EQ(withheld.find("cHJveHk"), std::string::npos) << withheld;
  // The stanza is read again within seconds of a change.
  const std::string clients = env_.ConfigFile("clients.ini");
  test::WriteFile(clients, test::ReadFile(clients) + "FORWARDCREDENTIALS=yes\n");
  std::string forwarded;
  EXPECT_TRUE(test::WaitFor(
      [&] {
        forwarded = headers();
        return forwarded.find("Authorization:Basic YW5uOnNlY3JldA==") != std::string::npos;
      },
      30))
      << forwarded;
  EXPECT_NE(forwarded.find("proxy-authorization:Basic cHJveHk6cHc="), std::string::npos) << forwarded;
}

// A document of the server that does not exist gets its error page with
// 404, as a missing plain file does; the connection stays open.
TEST_F(HttpListenerClients, MissingDocumentsAreNotFound) {
  RawHttpConnection browser(port_);
  for (const char* path : {"/missing.zml", "/missing.zaf", "/no/such/dir/page.zml", "/missing.txt"}) {
    ASSERT_TRUE(browser.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n")) << path;
    const Response answer = browser.Read(20);
    ASSERT_TRUE(answer.complete) << path;
    EXPECT_EQ(Status(answer).substr(0, 12), "HTTP/1.1 404") << path << "\n" << answer.head;
  }
  // The server's pages still say what was missing.
  ASSERT_TRUE(browser.Send("GET /missing.zml HTTP/1.1\r\nHost: x\r\n\r\n"));
  const Response page = browser.Read(20);
  EXPECT_NE(page.body.find("missing or invalid"), std::string::npos) << page.body;
  // A document that is there but broken is the server's fault, not missing.
  ASSERT_TRUE(browser.Send("GET /broken.zaf HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(Status(browser.Read(20)).substr(0, 12), "HTTP/1.1 500");
}

TEST_F(HttpListenerClients, ABodyThatStopsArrivingIsNeverProcessed) {
  RawHttpConnection browser(port_);
  ASSERT_TRUE(browser.Send("POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nonly twelve."));
  const Response answer = browser.Read(40);
  EXPECT_EQ(Status(answer), "HTTP/1.1 408 Request Timeout") << answer.head << answer.body;
  EXPECT_NE(answer.body.find("was not processed"), std::string::npos) << answer.body;
  EXPECT_TRUE(browser.ClosedWithin(5));
}

// A body that arrived fast at first and then trickles is cut by its recent
// rate, as one that trickles from its start: the average since the start
// would keep it for an hour.
TEST_F(HttpListenerClients, ABodyThatSlowsDownIsCutByItsRecentRate) {
  RawHttpConnection browser(port_);
  ASSERT_TRUE(browser.Send("POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000\r\n\r\n" +
                           std::string(2000000, 'a')));
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // Fifty bytes a second, well below the least rate, never a stall.
    while (!done) {
      browser.Send(std::string(50, 'b'));
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const Response answer = browser.Read(60);
  done = true;
  trickle.join();
  EXPECT_EQ(Status(answer), "HTTP/1.1 408 Request Timeout") << answer.head;
  EXPECT_NE(answer.body.find("slower than 512 bytes per second"), std::string::npos) << answer.body;
}

// The request bodies in progress hold a bounded memory together: beyond it
// a further body is answered 503 with Retry-After at once, and once one
// ends its share is free again.
TEST_F(HttpListenerClients, BodiesInProgressHoldBoundedMemoryTogether) {
  const std::string large = "POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length: 60000000\r\n\r\nfirst bytes";
  // One after the other: a body taken gets no answer before it is whole, a
  // refused one its 503 at once. Four hold 240 MB of the 256 MiB.
  std::vector<std::unique_ptr<RawHttpConnection>> posting;
  Response refused;
  for (int i = 0; i < 8 && !refused.complete; ++i) {
    posting.push_back(std::make_unique<RawHttpConnection>(port_));
    ASSERT_TRUE(posting.back()->Send(large)) << i;
    refused = posting.back()->Read(2);
  }
  EXPECT_EQ(posting.size(), 5u);
  EXPECT_EQ(Status(refused), "HTTP/1.1 503 Service Unavailable") << refused.head;
  EXPECT_EQ(RawHttpConnection::Field(refused.head, "Retry-After"), "5");
  posting.pop_back();
  // A body that ends gives its share back.
  posting.pop_back();
  EXPECT_TRUE(test::WaitFor(
      [&] {
        RawHttpConnection next(port_);
        next.Send(large);
        // Taken: no answer before the body is whole.
        return !next.Read(1).complete;
      },
      20));
  // Small bodies still pass beside the large ones.
  RawHttpConnection small(port_);
  ASSERT_TRUE(small.Send("POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_NE(small.Read(20).body.find("len=3|body=abc|"), std::string::npos);
}

// A socket that sends a little now and then and reads nothing unless asked.
class SlowClient {
 public:
  explicit SlowClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~SlowClient() { close(fd_); }
  SlowClient(const SlowClient&) = delete;
  SlowClient& operator=(const SlowClient&) = delete;
  void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Whatever arrived, without waiting.
  std::string Take() {
    std::string got;
    char block[4096];
    ssize_t n;
    while ((n = recv(fd_, block, sizeof block, MSG_DONTWAIT)) > 0) got.append(block, static_cast<size_t>(n));
    return got;
  }

 private:
  int fd_ = -1;
};

TEST_F(HttpListenerClients, FiveHundredSlowConnectionsLeaveANormalClientServed) {
  std::vector<std::unique_ptr<SlowClient>> heads, bodies, readers;
  for (int i = 0; i < 200; ++i) {
    heads.push_back(std::make_unique<SlowClient>(port_));
    heads.back()->Send("GET /echo.zml HTTP/1.1\r\nHost: x\r\n");
  }
  for (int i = 0; i < 150; ++i) {
    bodies.push_back(std::make_unique<SlowClient>(port_));
    bodies.back()->Send("POST /echo.zml HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
  }
  for (int i = 0; i < 150; ++i) {
    readers.push_back(std::make_unique<SlowClient>(port_));
    readers.back()->Send("GET /big.zml HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Heads trickle a field, bodies a byte, once a second.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int second = 0; !done; ++second) {
      for (auto& client : heads) client->Send("X-Line-" + std::to_string(second) + ": 1\r\n");
      for (auto& client : bodies) client->Send("a");
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Meanwhile a normal client is served, page after page, on new
  // connections and on one kept open.
  RawHttpConnection kept(port_);
  for (int i = 0; i < 20; ++i) {
    RawHttpConnection browser(port_);
    ASSERT_TRUE(browser.Send("GET /echo.zml HTTP/1.1\r\nHost: x\r\nCookie: n=" + std::to_string(i) + "\r\n\r\n"));
    const Response answer = browser.Read(8);
    ASSERT_TRUE(answer.complete) << "request " << i;
    EXPECT_NE(answer.body.find("cookie=[n=" + std::to_string(i)), std::string::npos) << answer.body;
    ASSERT_TRUE(kept.Send("GET /notes.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(kept.Read(8).body, "plain notes") << "request " << i;
  }
  // The trickling heads and bodies end with 408 once their time is up.
  const auto answered408 = [](std::vector<std::unique_ptr<SlowClient>>& clients) {
    return test::WaitFor(
        [&] {
          for (auto& client : clients) {
            if (client->Take().find("HTTP/1.1 408") != std::string::npos) return true;
          }
          return false;
        },
        40);
  };
  EXPECT_TRUE(answered408(heads));
  EXPECT_TRUE(answered408(bodies));
  done = true;
  trickle.join();
  // And the listener still answers.
  RawHttpConnection after(port_);
  ASSERT_TRUE(after.Send("GET /notes.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(after.Read(8).body, "plain notes");
}

}  // namespace
}  // namespace quorvel
