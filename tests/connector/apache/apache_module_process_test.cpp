// The Apache module in a real Apache (event MPM) in front of the running
// server program: template pages and application files served, bodies
// forwarded whole (also in chunks), the request's attributes, cookies and
// the authenticated user passed on, the user-reference cookie routed,
// failover between servers, and the error pages with their statuses.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "connector/connector_server.h"
#include "net/zosp_test_peer.h"
#include "server/raw_http.h"
#include "support/apache_peer.h"

namespace quorvel {
namespace {

using test::ApachePeer;
using test::ServerTestEnvironment;

// Accepts connections and closes them at once without a byte, as the
// server does with a client it does not admit.
class ClosingPort {
 public:
  ClosingPort() : thread_([this] { Run(); }) {}
  ~ClosingPort() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return socket_.port(); }

 private:
  void Run() {
    while (!stop_) {
      pollfd ready{socket_.fd(), POLLIN, 0};
      if (poll(&ready, 1, 50) == 1) {
        const int fd = accept(socket_.fd(), nullptr, nullptr);
        if (fd >= 0) close(fd);
      }
    }
  }
  test::LoopbackSocket socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const char kEchoPage[] =
    "method=<@CGIPARAM METHOD>|query=<@CGIPARAM HTTP_SEARCH_ARGS>|length=<@CGIPARAM CONTENT_LENGTH>|"
    "type=<@CGIPARAM CONTENT_TYPE>|a=<@ARG a>|body=<@CGIPARAM POST_ARGS>|agent=<@CGIPARAM USER_AGENT>|"
    "referer=<@CGIPARAM REFERER>|accept=<@CGIPARAM HTTP_ACCEPT>|address=<@CGIPARAM CLIENT_IP>|"
    "port=<@CGIPARAM SERVER_PORT>|path=<@CGIPARAM PATH_ARGS>|"
    "user=<@CGIPARAM USERNAME>|password=[<@CGIPARAM PASSWORD>]|plugin=<@CGIPARAM PLUGIN_NAME>|"
    "headers=<@CGIPARAM FULLHEADER>|end";

class ApacheModuleProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    closing_ = new ClosingPort;
    dead_ = new test::RefusingPort;
    server_ = new test::ConnectorServer(
        "Apache Module",
        {{"echo.zml", kEchoPage}, {"private/who.zml", kEchoPage}, {"hello.html", "static text from Apache"}},
        [](const ServerTestEnvironment& env, int zosp) {
          env_ = &env;
          zosp_ = zosp;
          WriteClients();
        });
    site_ = server_->site();
    // Apache's children run as www-data when the tests run as root.
    chmod(env_->Root().c_str(), 0755);
    test::RunCommand("htpasswd -cbB '" + env_->dir().file("htpasswd") + "' ann secret 2>&1");
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    delete server_;
    delete dead_;
    delete closing_;
  }
  void SetUp() override { ASSERT_TRUE(server_->Ready()) << server_->Out(); }

  // One stanza per way of reaching the server; "scripted" reaches the
  // given port.
  static void WriteClients(int scripted = 0) {
    const std::string live = "127.0.0.1," + std::to_string(zosp_);
    const std::string dead = "127.0.0.1," + std::to_string(dead_->port());
    test::WriteFile(env_->ConfigFile("clients.ini"),
                    "[Quorvel Client Definitions]\nweb=\nfailover=\ndown=\nrefused=\ncredentials=\nscripted=\n\n"
                    "[web]\nQUORVEL_SERVER=" + live + "\n\n[failover]\nQUORVEL_SERVER=" + dead + ":" + live +
                        "\n\n[down]\nQUORVEL_SERVER=" + dead + "\n\n[refused]\nQUORVEL_SERVER=127.0.0.1," +
                        std::to_string(closing_->port()) + "\n\n[credentials]\nQUORVEL_SERVER=" + live +
                        "\nFORWARDCREDENTIALS=yes\n\n[scripted]\nQUORVEL_SERVER=127.0.0.1," +
                        std::to_string(scripted) + "\n");
  }

  // The directives of a site whose documents go to the server through the
  // module, with Basic log-in below /private.
  static std::string SiteDirectives(const std::string& moduleDirectives) {
    return ApachePeer::Module("authn_core_module", "mod_authn_core.so") +
           ApachePeer::Module("authn_file_module", "mod_authn_file.so") +
           ApachePeer::Module("auth_basic_module", "mod_auth_basic.so") +
           ApachePeer::Module("authz_user_module", "mod_authz_user.so") + "LoadModule QuorvelModule " +
           QUORVEL_APACHE_MODULE + "\n" + moduleDirectives + "\nDocumentRoot \"" + site_ + "\"\n<Directory \"" +
           site_ + "\">\n  Require all granted\n</Directory>\n<Directory \"" + site_ +
           "/private\">\n  AuthType Basic\n  AuthName \"Quorvel test\"\n  AuthUserFile \"" +
           env_->dir().file("htpasswd") + "\"\n  Require valid-user\n</Directory>\n";
  }

  // An Apache in a directory of its own whose module uses the client's stanza.
  std::unique_ptr<ApachePeer> StartApache(const std::string& client, const std::string& more = "") {
    const std::string dir = env_->dir().file("apache-" + std::to_string(++apaches_));
    std::filesystem::create_directories(dir);
    auto apache = std::make_unique<ApachePeer>(dir, SiteDirectives("QuorvelModule " + client + "\n" + more));
    EXPECT_TRUE(apache->Start()) << apache->ErrorLog() << apache->Err();
    return apache;
  }

  static std::string Curl(const ApachePeer& apache, const std::string& options, const std::string& path) {
    return test::RunCommand("curl -s -i --max-time 60 " + options + " '" + apache.Url(path) + "'");
  }

  static const ServerTestEnvironment* env_;
  static ClosingPort* closing_;
  static test::RefusingPort* dead_;
  static test::ConnectorServer* server_;
  static std::string site_;
  static int zosp_;
  static int apaches_;
};

const ServerTestEnvironment* ApacheModuleProcess::env_ = nullptr;
ClosingPort* ApacheModuleProcess::closing_ = nullptr;
test::RefusingPort* ApacheModuleProcess::dead_ = nullptr;
test::ConnectorServer* ApacheModuleProcess::server_ = nullptr;
std::string ApacheModuleProcess::site_;
int ApacheModuleProcess::zosp_ = 0;
int ApacheModuleProcess::apaches_ = 0;

TEST_F(ApacheModuleProcess, TemplatePagesAndApplicationFilesAreServed) {
  const auto apache = StartApache("web");
  const std::string page = Curl(*apache, "", "/demo.zml?name=Ann%3Cb%3E");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("\r\nContent-Type: text/html"), std::string::npos) << page;
  EXPECT_NE(page.find("Hello, Ann&lt;b&gt;!"), std::string::npos) << page;
  EXPECT_NE(page.find("<p><small>Served by Quorvel "), std::string::npos) << "the include file\n" << page;
  EXPECT_EQ(page.find("<@"), std::string::npos) << page;

  // The user's variables follow the cookie of an application file.
  const std::string jar = env_->dir().file("jar-web");
  const std::string first = Curl(*apache, "-c " + jar, "/visits.zaf?name=Ann");
  EXPECT_NE(first.find("Visit number 1 of Ann,"), std::string::npos) << first;
  EXPECT_NE(first.find("Set-Cookie: Quorvel_UserReference="), std::string::npos) << first;
  const std::string second = Curl(*apache, "-b " + jar, "/visits.zaf");
  EXPECT_NE(second.find("Visit number 2 of Ann,"), std::string::npos) << second;

  // Apache serves its own files; a HEAD gets the head alone.
  EXPECT_NE(Curl(*apache, "", "/hello.html").find("static text from Apache"), std::string::npos);
  // A document of the server that does not exist: its error page, with 404.
  const std::string missing = Curl(*apache, "", "/missing.zml");
  EXPECT_EQ(missing.rfind("HTTP/1.1 404 ", 0), 0u) << missing;
  EXPECT_NE(missing.find("missing or invalid"), std::string::npos) << missing;
  const std::string head = Curl(*apache, "-I", "/demo.zml");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_EQ(head.find("<html"), std::string::npos) << head;

  // A body larger than Apache's buffers, twice on one kept-alive connection.
  const std::string two = test::RunCommand("curl -s --max-time 60 -w '|%{num_connects}|' '" +
                                           apache->Url("/big.zml") + "' '" + apache->Url("/big.zml") + "'");
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "0123456789";
  expected += "end";
  EXPECT_EQ(two, expected + "|1|" + expected + "|0|");
  EXPECT_EQ(apache->ErrorLog().find("Quorvel: client error"), std::string::npos) << apache->ErrorLog();
}

TEST_F(ApacheModuleProcess, BodiesAndAttributesReachTheServer) {
  const auto apache = StartApache("web");
  const std::string get =
      Curl(*apache, "-A 'Agent/1.0' -e 'http://ref.example/x' -H 'Accept: text/x-test' -H 'X-Custom: one two'",
           "/echo.zml?a=1&b=%3Cx%3E");
  EXPECT_EQ(get.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << get;
  for (const char* part :
       {"method=GET|", "query=a=1&b=%3Cx%3E|", "length=|", "a=1|", "agent=Agent/1.0|", "referer=http://ref.example/x|",
        "accept=text/x-test|", "address=127.0.0.1|", "path=/echo.zml|", "plugin=Plugin|", "user=|",
        "password=[]|", "X-Custom:one two\r\n"}) {
    EXPECT_NE(get.find(part), std::string::npos) << part << "\n" << get;
  }
  EXPECT_NE(get.find("port=" + std::to_string(apache->port()) + "|"), std::string::npos) << get;

  // A form body, then the same body in chunks: the server gets every byte
  // and the length of what was read.
  const std::string form = "a=" + std::string(3000, 'x') + "&note=%26%3D%2B+%C3%A9";
  const std::string file = env_->dir().file("form-body");
  test::WriteFile(file, form);
  for (const std::string& how : {std::string(""), std::string(" -H 'Transfer-Encoding: chunked'")}) {
    const std::string post = Curl(*apache, "--data-binary @" + file + how, "/echo.zml");
    EXPECT_NE(post.find("method=POST|"), std::string::npos) << how << "\n" << post;
    EXPECT_NE(post.find("length=" + std::to_string(form.size()) + "|"), std::string::npos) << how << "\n" << post;
    EXPECT_NE(post.find("a=" + std::string(3000, 'x') + "|"), std::string::npos) << how;
    EXPECT_NE(post.find("body=" + form + "|"), std::string::npos) << how << "\n" << post;
    EXPECT_NE(post.find("type=application/x-www-form-urlencoded|"), std::string::npos) << how;
  }
  // A large chunked body.
  const std::string large = env_->dir().file("large-body");
  test::WriteFile(large, "a=" + std::string(300000, 'y'));
  const std::string big = Curl(*apache, "--data-binary @" + large + " -H 'Transfer-Encoding: chunked'", "/echo.zml");
  EXPECT_NE(big.find("length=300002|"), std::string::npos) << big.substr(0, 300);
}

TEST_F(ApacheModuleProcess, AuthenticatedUserAndCredentials) {
  // Off by default: the user, but neither the password nor the field that carries it.
  {
    const auto apache = StartApache("web");
    EXPECT_NE(Curl(*apache, "", "/private/who.zml").find("HTTP/1.1 401"), std::string::npos);
    const std::string page = Curl(*apache, "-u ann:secret", "/private/who.zml");
    EXPECT_NE(page.find("user=ann|"), std::string::npos) << page;
    EXPECT_NE(page.find("password=[]|"), std::string::npos) << page;
    EXPECT_EQ(page.find("Authorization:"), std::string::npos) << page;
    // Outside the log-in, a claimed user is not taken for one.
    const std::string open = Curl(*apache, "-u mallory:x", "/echo.zml");
    EXPECT_NE(open.find("user=|"), std::string::npos) << open;
    EXPECT_NE(open.find("password=[]|"), std::string::npos) << open;
  }
  // Forwarded when the client configuration says so.
  const auto apache = StartApache("credentials");
  const std::string page = Curl(*apache, "-u ann:secret", "/private/who.zml");
  EXPECT_NE(page.find("user=ann|"), std::string::npos) << page;
  EXPECT_NE(page.find("password=[secret]|"), std::string::npos) << page;
  EXPECT_NE(page.find("Authorization:Basic "), std::string::npos) << page;
}

TEST_F(ApacheModuleProcess, FailoverAndTheRoutedUserReference) {
  const auto apache = StartApache("failover");
  // The dead server comes first in the list: every request still reaches
  // the live one.
  for (int i = 0; i < 4; ++i) {
    const std::string page = Curl(*apache, "", "/echo.zml?a=" + std::to_string(i));
    EXPECT_NE(page.find("a=" + std::to_string(i) + "|"), std::string::npos) << page;
  }
  // With several servers the user reference carries the server's address
  // and port, so that the user comes back to it.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "7F000001%04X", zosp_);
  const std::string jar = env_->dir().file("jar-failover");
  const std::string first = Curl(*apache, "-c " + jar, "/visits.zaf?name=Bo");
  std::smatch cookie;
  ASSERT_TRUE(std::regex_search(first, cookie, std::regex("Set-Cookie: Quorvel_UserReference=([0-9A-Fa-f]+);")))
      << first;
  EXPECT_EQ(cookie[1].str().size(), 36u) << first;
  EXPECT_EQ(cookie[1].str().substr(0, 12), prefix) << first;
  for (int i = 2; i <= 3; ++i) {
    const std::string again = Curl(*apache, "-b " + jar, "/visits.zaf");
    EXPECT_NE(again.find("Visit number " + std::to_string(i) + " of Bo,"), std::string::npos) << again;
  }
}

TEST_F(ApacheModuleProcess, FailuresGiveTheErrorPageWithTheirStatus) {
  {
    const auto apache = StartApache("down");
    const std::string page = Curl(*apache, "", "/echo.zml");
    EXPECT_EQ(page.rfind("HTTP/1.1 502 ", 0), 0u) << page;
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos) << page;
    EXPECT_NE(page.find("Error Code: 602"), std::string::npos) << page;
    // The details are the administrator's.
    EXPECT_EQ(page.find("Tried connecting"), std::string::npos) << page;
    EXPECT_TRUE(test::WaitFor(
        [&] {
          return apache->ErrorLog().find("client error 602: Unable to connect to the application server.") !=
                     std::string::npos &&
                 apache->ErrorLog().find("Tried connecting to Quorvel Server for client down on 127.0.0.1," +
                                         std::to_string(dead_->port())) != std::string::npos;
        },
        10))
        << apache->ErrorLog();
  }
  {
    const auto apache = StartApache("refused");
    const std::string page = Curl(*apache, "", "/echo.zml");
    EXPECT_EQ(page.rfind("HTTP/1.1 503 ", 0), 0u) << page;
    EXPECT_TRUE(page.find("Error Code: 604") != std::string::npos || page.find("Error Code: 605") != std::string::npos)
        << page;
  }
  {
    // Loaded without its directive: the module answers with the page of 601.
    const std::string dir = env_->dir().file("apache-bare");
    std::filesystem::create_directories(dir);
    ApachePeer apache(dir, SiteDirectives(""));
    ASSERT_TRUE(apache.Start()) << apache.ErrorLog();
    const std::string page = Curl(apache, "", "/echo.zml");
    EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << page;
    EXPECT_NE(page.find("Error Code: 601"), std::string::npos) << page;
    EXPECT_NE(apache.ErrorLog().find("without a QuorvelModule directive"), std::string::npos) << apache.ErrorLog();
  }
}

// Answers no real server gives: a head whose fields would smuggle lines or
// frame the body wrongly, a head with an impossible status, and a body cut
// off in the middle.
TEST_F(ApacheModuleProcess, AnswersThatHttpCannotCarryAreMended) {
  using Peer = test::ZospTestPeer;
  Peer peer([](net::ZospServer& server, Peer::Seen& seen) {
    if (seen.queryString == "head=bad") {
      Peer::Send(server, net::ZOSP_HEADER,
                 "HTTP/1.1 201 Created\r\nX-Note: a\nSet-Cookie: evil=1\r\nX-Folded: one\r\n  two\r\n"
                 "Content-Length: 999\r\nBad Name: x\r\nContent-Type: text/plain\r\n\r\n");
      Peer::Send(server, net::ZOSP_BODY, "ok");
    } else if (seen.queryString == "status=99") {
      Peer::Send(server, net::ZOSP_HEADER, "HTTP/1.1 099 Odd\r\n\r\n");
    } else {
      // More than Apache keeps back, then the connection breaks.
      Peer::Send(server, net::ZOSP_HEADER, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
      Peer::Send(server, net::ZOSP_BODY, std::string(40000, 'b'));
      return;
    }
    server.EndZospRequest();
  });
  WriteClients(peer.Port());
  const auto apache = StartApache("scripted");

  const std::string mended = Curl(*apache, "", "/echo.zml?head=bad");
  EXPECT_EQ(mended.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << mended;
  EXPECT_NE(mended.find("\r\nX-Folded: one two\r\n"), std::string::npos) << mended;
  EXPECT_NE(mended.find("\r\nContent-Length: 2\r\n"), std::string::npos) << mended;
  EXPECT_NE(mended.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << mended;
  EXPECT_EQ(mended.find("evil"), std::string::npos) << mended;
  EXPECT_EQ(mended.find("X-Note"), std::string::npos) << mended;
  EXPECT_EQ(mended.find("Bad Name"), std::string::npos) << mended;
  EXPECT_EQ(mended.substr(mended.size() - 2), "ok") << mended;
  // The file's time comes from Apache's own look at it.
  struct stat page {};
  ASSERT_EQ(stat((site_ + "/echo.zml").c_str(), &page), 0);
  ASSERT_TRUE(peer.WaitFor(1));
  EXPECT_EQ(peer.Last().fileTime, static_cast<uint64_t>(page.st_mtime));

  const std::string odd = Curl(*apache, "", "/echo.zml?status=99");
  EXPECT_EQ(odd.rfind("HTTP/1.1 500 ", 0), 0u) << odd;
  EXPECT_NE(odd.find("Error Code: 605"), std::string::npos) << odd;

  // The browser sees the answer broken off, never a complete one.
  const std::string cut = test::RunCommand("curl -s -o /dev/null --max-time 60 -w '%{http_code}' '" +
                                           apache->Url("/echo.zml?cut=1") + "'; echo \" exit=$?\"");
  EXPECT_EQ(cut, "200 exit=18\n") << cut;
  EXPECT_TRUE(test::WaitFor(
      [&] {
        const std::string log = apache->ErrorLog();
        return log.find("left out a field of the server's response head that HTTP cannot carry: X-Note") !=
                   std::string::npos &&
               log.find("the server answered with status 99") != std::string::npos &&
               log.find("client error 605") != std::string::npos;
      },
      10))
      << apache->ErrorLog();
}

// Through Apache: a request argument never adds a field to the answer, and
// a browser's QuorvelClient cookie neither names the client nor hides the
// cookies after it.
TEST_F(ApacheModuleProcess, RequestValuesAndCookiesForgeNothing) {
  test::WriteFile(site_ + "/header.zml",
                  "<@ASSIGN NAME=httpHeader SCOPE=request VALUE=\"HTTP/1.1 200 OK<@CRLF>Content-Type: text/html<@CRLF>"
                  "X-Echo: <@ARG v><@CRLF><@CRLF>\">echoed");
  test::WriteFile(site_ + "/who.zml", "client=[<@CGIPARAM ZELTO_CLIENT>]|cookie=[<@CGIPARAM HTTP_COOKIE>]");
  const auto apache = StartApache("web");
  for (const char* v : {"a%0d%0aSet-Cookie:%20evil=1", "a%0aSet-Cookie:%20evil=1", "a%0dSet-Cookie:%20evil=1"}) {
    const std::string page = Curl(*apache, "", std::string("/header.zml?v=") + v);
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << v << "\n" << page;
    EXPECT_NE(page.find("\r\nX-Echo: a"), std::string::npos) << v << "\n" << page;
    EXPECT_EQ(page.find("\nSet-Cookie: evil"), std::string::npos) << v << "\n" << page;
    EXPECT_NE(page.find("echoed"), std::string::npos) << v << "\n" << page;
  }
  const std::string who = Curl(*apache, "-b 'first=1; QuorvelClient=forged; later=2'", "/who.zml");
  EXPECT_NE(who.find("client=[web]|cookie=[first=1; later=2]"), std::string::npos) << who;
  // Two Cookie fields reach the page as the cookies of both.
  const std::string two = Curl(*apache, "-H 'Cookie: first=1' -H 'Cookie: second=2; third=3'", "/who.zml");
  EXPECT_NE(two.find("client=[web]|cookie=[first=1; second=2; third=3]"), std::string::npos) << two;
}

// Apache frames the answers: a page's own Content-Length or
// Transfer-Encoding cannot make the browser read part of its body as the
// answer to its next request on the same connection.
TEST_F(ApacheModuleProcess, APagesOwnFramingCannotForgeTheNextAnswer) {
  test::WriteFile(site_ + "/framed.zml",
                  "<@ASSIGN NAME=httpHeader SCOPE=request VALUE=\"HTTP/1.0 200 OK<@CRLF>Content-Type: text/plain<@CRLF>"
                  "<@ARG field><@CRLF><@CRLF>\">12345<@ARG x>");
  const auto apache = StartApache("web");
  const std::string forged = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 25\r\n\r\n"
                             "<script>forged()</script>";
  for (const char* field : {"Content-Length:%205", "Transfer-Encoding:%20chunked", "Content-Length:%20-1"}) {
    test::RawHttpConnection browser(apache->port());
    ASSERT_TRUE(browser.Send("GET /framed.zml?field=" + std::string(field) +
                             "&x=HTTP%2F1.1%20200%20OK%0D%0AContent-Type%3A%20text%2Fhtml%0D%0AContent-Length%3A%2025"
                             "%0D%0A%0D%0A%3Cscript%3Eforged()%3C%2Fscript%3E HTTP/1.1\r\nHost: x\r\n\r\n"
                             "GET /echo.zml?a=second HTTP/1.1\r\nHost: x\r\n\r\n"))
        << field;
    const auto first = browser.Read(20);
    ASSERT_TRUE(first.complete) << field;
    EXPECT_EQ(first.body, "12345" + forged) << field << "\n" << first.head;
    const auto second = browser.Read(20);
    ASSERT_TRUE(second.complete) << field;
    EXPECT_NE(second.body.find("a=second|"), std::string::npos) << field << "\n" << second.body;
  }
}

TEST_F(ApacheModuleProcess, RequestBodiesAreBounded) {
  const auto apache = StartApache("web", "QuorvelRequestBodyLimit 1000");
  const std::string file = env_->dir().file("body-1000");
  test::WriteFile(file, "a=" + std::string(998, 'z'));
  const std::string over = env_->dir().file("body-1001");
  test::WriteFile(over, "a=" + std::string(999, 'z'));
  for (const std::string& how : {std::string(""), std::string(" -H 'Transfer-Encoding: chunked'")}) {
    const std::string fits = Curl(*apache, "--data-binary @" + file + how, "/echo.zml");
    EXPECT_NE(fits.find("length=1000|"), std::string::npos) << how << "\n" << fits;
    const std::string refused = Curl(*apache, "--data-binary @" + over + how, "/echo.zml");
    EXPECT_EQ(refused.rfind("HTTP/1.1 413 ", 0), 0u) << how << "\n" << refused;
  }
  EXPECT_TRUE(test::WaitFor(
      [&] {
        return apache->ErrorLog().find("refused a request body of more than 1000 bytes (QuorvelRequestBodyLimit)") !=
               std::string::npos;
      },
      10))
      << apache->ErrorLog();
}

// A limit above what the server takes (64 MiB by default): the server reads
// past the body and answers 413 itself, which the browser gets.
TEST_F(ApacheModuleProcess, ABodyBeyondTheServersLimitGets413) {
  const auto apache = StartApache("web", "QuorvelRequestBodyLimit 100000000");
  const std::string file = env_->dir().file("body-over-server");
  test::WriteFile(file, "a=" + std::string((64u << 20) - 1, 'z'));
  const std::string refused = Curl(*apache, "-H Expect: --data-binary @" + file, "/echo.zml");
  EXPECT_EQ(refused.rfind("HTTP/1.1 413 ", 0), 0u) << refused.substr(0, 2000);
  EXPECT_NE(refused.find("is more than this server takes (67108864 bytes)"), std::string::npos)
      << refused.substr(0, 2000);
  EXPECT_NE(Curl(*apache, "", "/echo.zml?a=after").find("a=after|"), std::string::npos);
}

TEST_F(ApacheModuleProcess, DirectivesAreCheckedAtStartUp) {
  struct Case {
    std::string directives;
    std::string said;  // empty: accepted
  } cases[] = {
      {"QuorvelModule web\nQuorvelRequestBodyLimit 5000", ""},
      {"QuorvelModule " + std::string(256, 'n'), "shorter than 256 characters"},
      {"QuorvelModule \"\"", "QuorvelModule takes one argument"},
      {"QuorvelModule a]b", "cannot hold control characters"},
      {"QuorvelModule", "QuorvelModule takes one argument"},
      {"QuorvelRequestBodyLimit 0", "QuorvelRequestBodyLimit takes the largest request body"},
      {"QuorvelRequestBodyLimit 12kb", "QuorvelRequestBodyLimit takes the largest request body"},
      {"QuorvelRequestBodyLimit 4294967295", "QuorvelRequestBodyLimit takes the largest request body"},
      {"<VirtualHost 127.0.0.1:80>\nQuorvelModule web\n</VirtualHost>", "cannot occur within <VirtualHost> section"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string dir = env_->dir().file("apache-check-" + std::to_string(++i));
    std::filesystem::create_directories(dir);
    const ApachePeer apache(dir, SiteDirectives(c.directives));
    std::string output;
    const int status = apache.CheckConfiguration(output);
    if (c.said.empty()) {
      EXPECT_EQ(status, 0) << c.directives << "\n" << output;
      EXPECT_NE(output.find("Syntax OK"), std::string::npos) << output;
    } else {
      EXPECT_NE(status, 0) << c.directives << "\n" << output;
      EXPECT_NE(output.find(c.said), std::string::npos) << c.directives << "\n" << output;
    }
  }
}

}  // namespace
}  // namespace quorvel
