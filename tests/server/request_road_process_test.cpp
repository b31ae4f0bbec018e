// The road of a request through the running server program with the
// sample site: the embedded listener forwards to the workers, which
// evaluate template pages and application files, keep the user's
// variables across requests by the user-reference cookie, list rows of the
// site's SQLite database, and stop a request at its time limit.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "server/raw_http.h"
#include "server/server_test_environment.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;
using Clock = std::chrono::steady_clock;

class RequestRoadProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ServerTestEnvironment::UniqueName("Request Road");
    // The site's database and its data source, made as scripts/run makes
    // them; the program inherits the ODBC configuration.
    const std::string database = env_.dir().file("sample.db");
    test::RunCommand("sqlite3 '" + database + "' < '" QUORVEL_SAMPLE_DATA "/catalogue.sql'");
    test::WriteFile(env_.dir().file("odbcinst.ini"),
                    "[Quorvel SQLite]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n");
    test::WriteFile(env_.dir().file("odbc.ini"), "[QuorvelSample]\nDriver=Quorvel SQLite\nDatabase=" + database + "\n");
    setenv("ODBCSYSINI", env_.Root().c_str(), 1);
    setenv("ODBCINI", env_.dir().file("odbc.ini").c_str(), 1);
    int zosp = 0, http = 0;
    logs_ = env_.dir().file("logs");
    server_ = test::StartOnFreePorts(
        2,
        [&](const std::vector<int>& ports) {
          zosp = ports[0];
          http = ports[1];
          std::filesystem::remove_all(logs_);
          test::WriteFile(env_.ConfigFile("server.ini"),
                          "[Quorvel Definitions]\n" + name + "=\n\n[" + name +
                              "]\nLISTENERPORT=" + std::to_string(zosp) +
                              "\nTHREADPOOLSIZE=3\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                              std::to_string(http) + "\nHTTPSSWITCH=off\nHTTPDOCUMENTROOT=" + QUORVEL_SAMPLE_SITE +
                              "\nLOGGINGLEVEL=4\nLOGDIR=" + logs_ + "\n");
          test::WriteFile(env_.ConfigFile("clients.ini"),
                          "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1," +
                              std::to_string(zosp) + "\n");
          return std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, name, env_.dir().file("stdout"));
        },
        60);
    ASSERT_TRUE(zosp && http);
    ASSERT_TRUE(test::WaitFor(
        [&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; }, 60))
        << server_->Out();
    base_ = "http://127.0.0.1:" + std::to_string(http);
    http_ = http;
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }
  std::string Curl(const std::string& options, const std::string& path) {
    return test::RunCommand("curl -s -i --max-time 60 " + options + " '" + base_ + path + "'");
  }

  ServerTestEnvironment env_{false};
  std::unique_ptr<test::ServerProgram> server_;
  std::string base_;
  std::string logs_;
  int http_ = 0;
};

TEST_F(RequestRoadProcess, TemplatePageIsEvaluatedAndFramed) {
  const std::string page = Curl("", "/demo.zml?name=Ann%3Cb%3E");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  // Framed once, by the listener: with its length when the answer arrived
  // whole, else in chunks.
  EXPECT_NE(page.find("\r\nContent-Length: ") == std::string::npos,
            page.find("\r\nTransfer-Encoding: chunked\r\n") == std::string::npos)
      << page;
  EXPECT_NE(page.find("<li>10 squared is 100</li>"), std::string::npos) << page;
  EXPECT_NE(page.find("Sum of the squares: 385"), std::string::npos) << page;
  EXPECT_NE(page.find("Hello, Ann&lt;b&gt;!"), std::string::npos) << page;
  EXPECT_NE(page.find("<p><small>Served by Quorvel "), std::string::npos) << "the include file\n" << page;
  EXPECT_NE(Curl("", "/footer.inc").find("HTTP/1.1 403"), std::string::npos) << "include files are never sent raw";
  EXPECT_EQ(page.find("<@"), std::string::npos) << page;
  std::smatch cookie;
  ASSERT_TRUE(std::regex_search(page, cookie, std::regex("Set-Cookie: Quorvel_UserReference=([0-9A-F]+);")))
      << page;
  EXPECT_GE(cookie[1].length(), 24) << "two random numbers and the time";

  // An HTTP/1.0 client gets no chunks: the body has its length or ends with
  // the close.
  const std::string old = Curl("--http1.0", "/demo.zml");
  EXPECT_EQ(old.find("Transfer-Encoding"), std::string::npos) << old;
  EXPECT_NE(old.find("</html>"), std::string::npos) << old;

  // The application log carries a digest in place of the user reference.
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadTree(logs_).find("demo.zml") != std::string::npos; }, 10))
      << test::ReadTree(logs_);
  EXPECT_EQ(test::ReadTree(logs_).find(cookie[1].str()), std::string::npos);
}

TEST_F(RequestRoadProcess, UserVariablesFollowTheCookie) {
  const std::string jar = env_.dir().file("cookies");
  const std::string first = Curl("-c " + jar, "/visits.zaf?name=Ann");
  EXPECT_NE(first.find("Visit number 1 of Ann,"), std::string::npos) << first;
  EXPECT_NE(first.find("Set-Cookie: Quorvel_UserReference="), std::string::npos) << first;
  const std::string second = Curl("-b " + jar + " -c " + jar, "/visits.zaf");
  EXPECT_NE(second.find("Visit number 2 of Ann,"), std::string::npos) << second;
  EXPECT_EQ(second.find("Set-Cookie: Quorvel_UserReference="), std::string::npos)
      << "a reference that came with the request is not sent again\n" << second;
  const std::string stranger = Curl("", "/visits.zaf");
  EXPECT_NE(stranger.find("Visit number 1 of a guest,"), std::string::npos) << stranger;
  // A reference that no user was given starts with no variables.
  const std::string guessed = Curl("-H 'Cookie: Quorvel_UserReference=0'", "/visits.zaf");
  EXPECT_NE(guessed.find("Visit number 1 of a guest,"), std::string::npos) << guessed;
}

TEST_F(RequestRoadProcess, ProductsPageListsTheSampleDatabase) {
  const std::string page = Curl("", "/products.zaf");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("<tr><td>Clay planter</td><td>Garden</td><td>12.75</td><td>04/22/2023</td></tr>"),
            std::string::npos)
      << "rows in the statement's order, dates in the request's format\n" << page;
  EXPECT_LT(page.find("Pruning shears"), page.find("Watering can")) << page;
  EXPECT_LT(page.find("Reading lamp"), page.find("Copper kettle")) << page;
  EXPECT_NE(page.find("<p>8 products.</p>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<@"), std::string::npos) << page;
  // The connection went back to its pool for the next request.
  EXPECT_NE(Curl("", "/products.zaf").find("<p>8 products.</p>"), std::string::npos);
  EXPECT_NE(server_->Out().find("ODBC Interface: Enabled"), std::string::npos) << server_->Out();
}

TEST_F(RequestRoadProcess, TimeLimitStopsALongRequest) {
  const auto start = Clock::now();
  const std::string page = Curl("", "/slow.zml");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << page;
  EXPECT_NE(page.find("<b>-28</b>"), std::string::npos) << page;
  EXPECT_NE(page.find("Request timeout."), std::string::npos) << page;
  EXPECT_EQ(page.find("Not reached"), std::string::npos) << page;
  // The worker serves the next request.
  EXPECT_NE(Curl("", "/demo.zml").find("Sum of the squares: 385"), std::string::npos);
}

TEST_F(RequestRoadProcess, HalfSentRequestDoesNotBlockOtherClients) {
  // Each client holds half a request line; the listener has a thread per
  // worker (three), so the others still get through.
  test::RawHttpConnection stalled(http_), stalledToo(http_);
  ASSERT_TRUE(stalled.Send("GET /demo.zml HT"));
  ASSERT_TRUE(stalledToo.Send("GET /hello"));
  const auto start = Clock::now();
  const std::string page = Curl("--max-time 10", "/demo.zml");
  EXPECT_NE(page.find("Sum of the squares: 385"), std::string::npos) << page;
  EXPECT_NE(Curl("--max-time 10", "/hello.txt").find("static text of the sample site"), std::string::npos);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // The stalled client is answered as soon as its request is whole.
  ASSERT_TRUE(stalled.Send("TP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const test::RawHttpConnection::Response answer = stalled.Read();
  EXPECT_TRUE(answer.complete) << answer.head;
  EXPECT_NE(answer.body.find("Sum of the squares: 385"), std::string::npos) << answer.body;
}

TEST_F(RequestRoadProcess, KeepAliveServesTwoRequestsOnOneConnection) {
  test::RawHttpConnection browser(http_);
  ASSERT_TRUE(browser.Send("GET /demo.zml?name=Ann HTTP/1.1\r\nHost: x\r\n\r\n"));
  const test::RawHttpConnection::Response first = browser.Read();
  ASSERT_TRUE(first.complete) << first.head;
  EXPECT_NE(first.chunked, !test::RawHttpConnection::Field(first.head, "Content-Length").empty()) << first.head;
  EXPECT_EQ(test::RawHttpConnection::Field(first.head, "Connection"), "") << first.head;
  EXPECT_NE(first.body.find("Hello, Ann!"), std::string::npos) << first.body;

  ASSERT_TRUE(browser.Send("GET /demo.zml?name=Bob HTTP/1.1\r\nHost: x\r\n\r\n"
                           "GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const test::RawHttpConnection::Response second = browser.Read();
  ASSERT_TRUE(second.complete) << second.head;
  EXPECT_NE(second.body.find("Hello, Bob!"), std::string::npos) << second.body;
  const test::RawHttpConnection::Response file = browser.Read();
  EXPECT_EQ(file.body, "static text of the sample site\n") << file.head;
  EXPECT_TRUE(browser.ClosedWithin(10));
}

}  // namespace
}  // namespace quorvel
