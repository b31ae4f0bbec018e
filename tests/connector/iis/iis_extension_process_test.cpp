// The IIS extension in the test host in front of the running server
// program: template pages and application files served, bodies read in
// pieces (declared and unknown lengths, bounded), the request's attributes,
// cookies and credentials passed on, the user-reference cookie routed,
// the extension's loads and unloads, and the error answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "connector/iis/isapi_test_host.h"
#include "connector/connector_server.h"
#include "net/zosp_test_peer.h"

namespace quorvel {
namespace {

using test::IsapiAnswer;
using test::IsapiExtension;
using test::IsapiRequest;
using test::ServerTestEnvironment;

// Each value ends in "|", so a search for "a=1|" cannot be satisfied by "a=12|". Values that may
// be empty stand in brackets, which lets a test look for "password=[]|" and so tell an empty value
// from a missing one.
const char kEchoPage[] =
    "method=<@CGIPARAM METHOD>|query=<@CGIPARAM HTTP_SEARCH_ARGS>|length=<@CGIPARAM CONTENT_LENGTH>|"
    "type=<@CGIPARAM CONTENT_TYPE>|a=<@ARG a>|body=<@CGIPARAM POST_ARGS>|agent=<@CGIPARAM USER_AGENT>|"
    "referer=<@CGIPARAM REFERER>|accept=<@CGIPARAM HTTP_ACCEPT>|address=<@CGIPARAM CLIENT_IP>|"
    "port=<@CGIPARAM SERVER_PORT>|server=<@CGIPARAM SERVER_NAME>|path=<@CGIPARAM PATH_ARGS>|"
    "script=[<@CGIPARAM SCRIPT_NAME>]|cookie=[<@CGIPARAM HTTP_COOKIE>]|"
    "user=<@CGIPARAM USERNAME>|password=[<@CGIPARAM PASSWORD>]|plugin=<@CGIPARAM PLUGIN_NAME>|"
    "headers=[<@CGIPARAM FULLHEADER>]|end";

const char kErrorStatus[] = "500 Application Server Error";

// One server program serves the whole suite. A test loads a copy of the extension whose file name
// picks a stanza of clients.ini, plays requests through it and checks the IsapiAnswer. The copies
// and clients.ini lie in the server's own environment and are shared by the tests, while each test
// loads its own extension object.
class IisExtensionProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must exist before the server: the ConnectorServer constructor runs the callback below, and
    // WriteClients asks dead_ for its port.
    dead_ = new test::RefusingPort;
    server_ = new test::ConnectorServer("IIS Extension", {{"echo.zml", kEchoPage}},
                                        [](const ServerTestEnvironment& env, int zosp) {
                                          // Points into the ConnectorServer, so it is valid only
                                          // until TearDownTestSuite deletes server_. It is set
                                          // here, inside the constructor call, because server_
                                          // itself is not assigned yet when WriteClients needs the
                                          // environment.
                                          env_ = &env;
                                          zosp_ = zosp;
                                          WriteClients();
                                        });
    site_ = server_->site();
  }
  static void TearDownTestSuite() {
    // The server has to end with exit code 0 after all the requests of the suite, the broken ones
    // included; its output is printed if it does not.
    EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    delete server_;
    delete dead_;
  }
  // Runs before each test. If the server does not become ready, the fatal failure here keeps the
  // test body from running.
  void SetUp() override { ASSERT_TRUE(server_->Ready()) << server_->Out(); }

  // One stanza per way of reaching the server, named after the extension's
  // file; "scripted.so" reaches the given port.
  static void WriteClients(int scripted = 0) {
    // An address is host and port with a comma between them, and a colon separates the servers of
    // a list. failover.so therefore names the refusing port first and the live one second.
    const std::string live = "127.0.0.1," + std::to_string(zosp_);
    const std::string dead = "127.0.0.1," + std::to_string(dead_->port());
    // The whole file is written anew on each call. The tests with a scripted peer call this again
    // with the peer's port before they load scripted.so; the other stanzas come out the same as
    // before.
    test::WriteFile(env_->ConfigFile("clients.ini"),
                    "[Quorvel Client Definitions]\nweb.so=\nfailover.so=\ndown.so=\ncredentials.so=\nlimited.so=\n"
                    "broken.so=\nscripted.so=\n\n"
                    "[web.so]\nQUORVEL_SERVER=" + live + "\n\n[failover.so]\nQUORVEL_SERVER=" + dead + ":" + live +
                        "\n\n[down.so]\nQUORVEL_SERVER=" + dead + "\n\n[credentials.so]\nQUORVEL_SERVER=" + live +
                        "\nFORWARDCREDENTIALS=yes\n\n[limited.so]\nQUORVEL_SERVER=" + live +
                        "\nREQUESTBODYLIMIT=1000\n\n[broken.so]\nQUORVEL_SERVER=\n\n[scripted.so]\n"
                        "QUORVEL_SERVER=127.0.0.1," + std::to_string(scripted) + "\n");
  }

  // A copy of the extension whose file name is the client name; loaded
  // when the web server asked for its version.
  static std::unique_ptr<IsapiExtension> Load(const std::string& client, bool start = true) {
    const std::string path = env_->dir().file(client);
    // The copy is made once per client name and reused by later tests.
    if (!std::filesystem::exists(path)) std::filesystem::copy_file(QUORVEL_IIS_EXTENSION, path);
    auto extension = std::make_unique<IsapiExtension>(path);
    HSE_VERSION_INFO version{};
    // With start false the version is not asked for, so that a test can play requests before that
    // call or count the loads itself.
    if (start) {
      EXPECT_TRUE(extension->GetVersion(&version));
    }
    return extension;
  }

  // Fills both views of the document: "echo.zml" becomes the path "/echo.zml" and a translated
  // file name below site_, which is also given as the application's physical path.
  static IsapiRequest Get(const std::string& document, const std::string& query = "") {
    IsapiRequest request;
    request.path = "/" + document;
    request.translated = site_ + "/" + document;
    request.query = query;
    request.variables["APPL_PHYSICAL_PATH"] = site_;
    return request;
  }

  // The form content type goes with bodies such as "a=xxx", which the echo page shows twice:
  // decoded as the argument a and raw as body.
  static IsapiRequest Post(const std::string& document, const std::string& body) {
    IsapiRequest request = Get(document);
    request.method = "POST";
    request.contentType = "application/x-www-form-urlencoded";
    request.body = body;
    return request;
  }

  // The answer of a page served: status, header block and body.
  static void ExpectServed(const IsapiAnswer& answer) {
    EXPECT_EQ(answer.result, HSE_STATUS_SUCCESS);
    EXPECT_EQ(answer.statusCode, 200u);
    // A fatal failure in this helper leaves only the helper; the calling test goes on with its own
    // checks.
    ASSERT_EQ(answer.heads.size(), 1u) << answer.body;
    EXPECT_EQ(answer.Status(), "200 OK");
    const std::string& headers = answer.Headers();
    // Guards the subtraction below, which would wrap around for a block shorter than four
    // characters.
    ASSERT_GE(headers.size(), 4u);
    EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n") << headers;
    // The first blank line is also the last: an earlier one would end the header block too soon
    // and push fields into the body.
    EXPECT_EQ(headers.find("\r\n\r\n"), headers.size() - 4) << headers;
  }

  // For the web server an error page is a request that succeeded: the result is HSE_STATUS_SUCCESS
  // with status 500, exactly one header block is sent, and the cause appears only as the number in
  // the page's text.
  static void ExpectErrorPage(const IsapiAnswer& answer, unsigned code) {
    EXPECT_EQ(answer.result, HSE_STATUS_SUCCESS);
    EXPECT_EQ(answer.statusCode, 500u);
    ASSERT_EQ(answer.heads.size(), 1u) << answer.body;
    EXPECT_EQ(answer.Status(), kErrorStatus);
    EXPECT_EQ(answer.Headers(), "Content-Type: text/html\r\n\r\n");
    EXPECT_NE(answer.body.find("Error Code: " + std::to_string(code)), std::string::npos) << answer.body;
  }

  // Gives name and value without the attributes after the semicolon, ready to be sent back in a
  // Cookie field. The result is empty if the cookie is missing or its value is not hexadecimal.
  static std::string UserReferenceCookie(const IsapiAnswer& answer) {
    std::smatch cookie;
    // The match keeps iterators into this string, so it has to live until str() has copied the
    // result.
    const std::string headers = answer.Headers();
    if (!std::regex_search(headers, cookie, std::regex("Set-Cookie: (Quorvel_UserReference=[0-9A-Fa-f]+);"))) {
      return "";
    }
    return cookie[1].str();
  }

  // Static because a new fixture object is made for each test, while the server and its ports last
  // for the suite.
  static const ServerTestEnvironment* env_;
  static test::RefusingPort* dead_;
  static test::ConnectorServer* server_;
  static std::string site_;
  static int zosp_;
};

const ServerTestEnvironment* IisExtensionProcess::env_ = nullptr;
test::RefusingPort* IisExtensionProcess::dead_ = nullptr;
test::ConnectorServer* IisExtensionProcess::server_ = nullptr;
std::string IisExtensionProcess::site_;
int IisExtensionProcess::zosp_ = 0;

TEST_F(IisExtensionProcess, TemplatePagesAndApplicationFilesAreServed) {
  const auto extension = Load("web.so");
  // The argument decodes to "Ann<b>", and the page must show it escaped as "Ann&lt;b&gt;".
  const IsapiAnswer page = extension->Play(Get("demo.zml", "name=Ann%3Cb%3E"));
  ExpectServed(page);
  EXPECT_NE(page.Headers().find("Content-Type: text/html"), std::string::npos) << page.Headers();
  EXPECT_NE(page.body.find("Hello, Ann&lt;b&gt;!"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<p><small>Served by Quorvel "), std::string::npos) << "the include file\n" << page.body;

  // The user's variables follow the cookie of an application file.
  const IsapiAnswer first = extension->Play(Get("visits.zaf", "name=Ann"));
  ExpectServed(first);
  EXPECT_NE(first.body.find("Visit number 1 of Ann,"), std::string::npos) << first.body;
  const std::string cookie = UserReferenceCookie(first);
  ASSERT_FALSE(cookie.empty()) << first.Headers();
  // No name is sent this time: "Ann" and the count of 2 can only come from what the server kept
  // for this cookie.
  IsapiRequest again = Get("visits.zaf");
  again.fields = {{"Cookie", cookie}};
  const IsapiAnswer second = extension->Play(again);
  EXPECT_NE(second.body.find("Visit number 2 of Ann,"), std::string::npos) << second.body;

  // A body of many pieces.
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "0123456789";
  expected += "end";
  const IsapiAnswer big = extension->Play(Get("big.zml"));
  ExpectServed(big);
  // Comparing all 30003 bytes finds a piece that was lost, repeated or out of order, which a
  // search for a part would miss.
  EXPECT_EQ(big.body, expected);
}

TEST_F(IisExtensionProcess, AttributesReachTheServer) {
  const auto extension = Load("web.so");
  IsapiRequest request = Get("echo.zml", "a=1&b=%3Cx%3E");
  request.fields = {{"User-Agent", "Agent/1.0"},
                    {"Referer", "http://ref.example/x"},
                    {"Accept", "text/x-test"},
                    {"X-Custom", "one two"},
                    {"Cookie", "flavour=plain"}};
  request.variables["SERVER_PORT"] = "8081";
  request.variables["REMOTE_USER"] = "ann";
  // web.so does not forward credentials, so the page below must show an empty password although
  // the web server supplies one; the user name still goes.
  request.variables["AUTH_PASSWORD"] = "secret";
  const IsapiAnswer get = extension->Play(request);
  ExpectServed(get);
  // A request field appears in the header list in capitals, with HTTP_ in front and underscores
  // for hyphens: X-Custom becomes HTTP_X_CUSTOM. SCRIPT_NAME has not been set yet, hence
  // "script=[]|".
  for (const char* part :
       {"method=GET|", "query=a=1&b=%3Cx%3E|", "length=0|", "a=1|", "agent=Agent/1.0|",
        "referer=http://ref.example/x|", "accept=text/x-test|", "address=127.0.0.1|", "port=8081|",
        "server=iis.test|", "path=/echo.zml|", "script=[]|", "cookie=[flavour=plain]|", "user=ann|",
        "password=[]|", "plugin=Plugin|", "HTTP_X_CUSTOM:one two\n", "HTTP_USER_AGENT:Agent/1.0\n"}) {
    EXPECT_NE(get.body.find(part), std::string::npos) << part << "\n" << get.body;
  }

  // A request for the extension itself names the script.
  request.variables["SCRIPT_NAME"] = "/scripts/iis_quorvel.DLL";
  const IsapiAnswer script = extension->Play(request);
  EXPECT_NE(script.body.find("script=[/scripts/iis_quorvel.DLL]|"), std::string::npos) << script.body;

  // Server variables longer than the client's first buffer are read whole;
  // beyond the largest buffer they are left out and the request still runs.
  const std::string longCookie = "long=" + std::string(10000, 'c');
  request.fields = {{"Cookie", longCookie}};
  const IsapiAnswer longer = extension->Play(request);
  ExpectServed(longer);
  EXPECT_NE(longer.body.find("cookie=[" + longCookie + "]|"), std::string::npos) << longer.body.substr(0, 400);
  // The 40000 characters make the list of all fields too large, and the list is then left out as a
  // whole, not cut short. The cookie still arrives, so one variable that is left out does not take
  // the others with it.
  request.fields = {{"Cookie", "flavour=plain"}, {"X-Huge", std::string(40000, 'h')}};
  const IsapiAnswer huge = extension->Play(request);
  ExpectServed(huge);
  EXPECT_NE(huge.body.find("cookie=[flavour=plain]|"), std::string::npos) << huge.body.substr(0, 400);
  EXPECT_NE(huge.body.find("headers=[]|"), std::string::npos) << huge.body.substr(0, 400);
}

TEST_F(IisExtensionProcess, BodiesAreReadInPieces) {
  const auto extension = Load("web.so");
  // The form is 3024 bytes long. Its escapes stand for characters with a meaning in forms, so a
  // body decoded on the way would no longer match the raw text expected below.
  const std::string form = "a=" + std::string(3000, 'x') + "&note=%26%3D%2B+%C3%A9";
  struct Case {
    const char* what;
    bool lengthUnknown;
    size_t preloaded;
    size_t readPiece;
  } cases[] = {
      {"declared, all preloaded", false, 100000, 0},
      {"declared, preloaded and read in pieces", false, 100, 700},
      {"declared, nothing preloaded", false, 0, 1000},
      {"unknown length, in pieces", true, 50, 1000},
  };
  // With 100 bytes preloaded, 2924 remain, which at 700 a piece takes five reads; with nothing
  // preloaded, 3024 bytes at 1000 a piece take four. With an unknown length and 50 preloaded,
  // three pieces carry the remaining 2974. The check for at least three reads therefore holds for
  // each row with a piece size.
  for (const Case& c : cases) {
    IsapiRequest request = Post("echo.zml", form);
    request.lengthUnknown = c.lengthUnknown;
    request.preloaded = c.preloaded;
    request.readPiece = c.readPiece;
    const IsapiAnswer post = extension->Play(request);
    ExpectServed(post);
    EXPECT_NE(post.body.find("method=POST|"), std::string::npos) << c.what << "\n" << post.body;
    EXPECT_NE(post.body.find("length=" + std::to_string(form.size()) + "|"), std::string::npos) << c.what;
    EXPECT_NE(post.body.find("a=" + std::string(3000, 'x') + "|"), std::string::npos) << c.what;
    EXPECT_NE(post.body.find("body=" + form + "|"), std::string::npos) << c.what << "\n" << post.body;
    EXPECT_NE(post.body.find("type=application/x-www-form-urlencoded|"), std::string::npos) << c.what;
    if (c.readPiece > 0) {
      EXPECT_GE(post.reads.size(), 3u) << c.what;
    }
  }

  // A large body of unknown length is asked for in bounded pieces.
  IsapiRequest large = Post("echo.zml", "a=" + std::string(300000, 'y'));
  large.lengthUnknown = true;
  const IsapiAnswer big = extension->Play(large);
  ExpectServed(big);
  EXPECT_NE(big.body.find("length=300002|"), std::string::npos) << big.body.substr(0, 300);
  // Fatal, so that back() below is not called on an empty vector. The count includes the last read
  // of 0 bytes, the only sign that a body of unknown length is complete.
  ASSERT_GE(big.reads.size(), 5u);
  for (const uint32_t read : big.reads) EXPECT_LE(read, 65536u);
  EXPECT_EQ(big.reads.back(), 0u) << "read to the body's end";
}

// The web server calls the extension on many threads at once; each request
// keeps its own connection, body and answer.
TEST_F(IisExtensionProcess, RequestsOnManyThreadsAtOnce) {
  const auto extension = Load("web.so");
  constexpr int kThreads = 6;
  constexpr int kRequests = 8;
  // Sized before the threads start, and each thread appends only to its own string, so no lock is
  // needed. The strings are looked at after all threads have been joined.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // The mark ties the parts of one request together. Request 5 of thread 3 sends "a=3-5"
        // followed by 300 times "p", the query "q=3-5" and X-Mark "3-5"; an answer that shows
        // another mark in one of these places has mixed up two requests.
        const std::string mark = std::to_string(t) + "-" + std::to_string(i);
        IsapiRequest request = Post("echo.zml", "a=" + mark + std::string(static_cast<size_t>(100 * t), 'p'));
        request.query = "q=" + mark;
        request.fields = {{"X-Mark", mark}};
        // Small pieces give the threads many reads that can overlap.
        request.readPiece = 64;
        const IsapiAnswer answer = extension->Play(request);
        if (answer.Status() != "200 OK" || answer.body.find("|a=" + mark) == std::string::npos ||
            answer.body.find("query=q=" + mark + "|") == std::string::npos ||
            answer.body.find("HTTP_X_MARK:" + mark + "\n") == std::string::npos) {
          failures[static_cast<size_t>(t)] += mark + ": " + answer.Status() + " " + answer.body.substr(0, 300) + "\n";
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

TEST_F(IisExtensionProcess, BodiesBeyondTheConfiguredLimitFail) {
  const auto extension = Load("limited.so");
  // "a=" and 998 characters make exactly the 1000 bytes of REQUESTBODYLIMIT, which is still
  // accepted; the next body has 1001.
  const std::string fits = "a=" + std::string(998, 'z');
  const std::string over = "a=" + std::string(999, 'z');
  for (const bool unknown : {false, true}) {
    IsapiRequest request = Post("echo.zml", fits);
    request.lengthUnknown = unknown;
    request.readPiece = 300;
    const IsapiAnswer accepted = extension->Play(request);
    ExpectServed(accepted);
    EXPECT_NE(accepted.body.find("length=1000|"), std::string::npos) << unknown << "\n" << accepted.body;
    request.body = over;
    const IsapiAnswer refused = extension->Play(request);
    ExpectErrorPage(refused, 603);
    // A declared length beyond the limit is refused before it is read.
    if (!unknown) {
      // With an unknown length the extension has to read before it can find the body too long, so
      // nothing is said about the reads in that case.
      EXPECT_TRUE(refused.reads.empty());
    }
  }
}

TEST_F(IisExtensionProcess, CredentialsGoOnlyWhenTheClientForwardsThem) {
  IsapiRequest request = Get("echo.zml");
  request.fields = {{"Authorization", "Basic YW5uOnNlY3JldA=="}, {"Proxy-Authorization", "Basic eDp5"},
                    {"X-Custom", "kept"}};
  request.variables["REMOTE_USER"] = "ann";
  request.variables["AUTH_PASSWORD"] = "secret";
  {
    // The inner block releases this extension before the one with forwarding is loaded. The
    // request is the same for both, so the differences come from the stanza alone.
    const auto extension = Load("web.so");
    const IsapiAnswer page = extension->Play(request);
    ExpectServed(page);
    EXPECT_NE(page.body.find("user=ann|"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("password=[]|"), std::string::npos) << page.body;
    // The bare word covers HTTP_AUTHORIZATION and HTTP_PROXY_AUTHORIZATION in one search.
    EXPECT_EQ(page.body.find("AUTHORIZATION"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("HTTP_X_CUSTOM:kept\n"), std::string::npos) << page.body;
  }
  const auto extension = Load("credentials.so");
  const IsapiAnswer page = extension->Play(request);
  ExpectServed(page);
  EXPECT_NE(page.body.find("password=[secret]|"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("HTTP_AUTHORIZATION:Basic YW5uOnNlY3JldA==\n"), std::string::npos) << page.body;
}

TEST_F(IisExtensionProcess, FailoverAndTheRoutedUserReference) {
  const auto extension = Load("failover.so");
  // The dead server comes first in the list: every request still reaches
  // the live one.
  for (int i = 0; i < 3; ++i) {
    const IsapiAnswer page = extension->Play(Get("echo.zml", "a=" + std::to_string(i)));
    EXPECT_NE(page.body.find("a=" + std::to_string(i) + "|"), std::string::npos) << page.body;
  }
  // With several servers the user reference carries the server's address
  // and port, so that the user comes back to it.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "7F000001%04X", zosp_);
  const IsapiAnswer first = extension->Play(Get("visits.zaf", "name=Bo"));
  ExpectServed(first);
  const std::string cookie = UserReferenceCookie(first);
  // The value has 12 characters for the server and 24 for the reference itself. The name with its
  // "=" is 22 characters long, which is where the next check starts reading.
  ASSERT_EQ(cookie.size(), std::string("Quorvel_UserReference=").size() + 36) << first.Headers();
  EXPECT_EQ(cookie.substr(22, 12), prefix) << first.Headers();
  // Visits 2 and 3 count on only if the cookie with the address in it still finds the user's
  // variables.
  for (int i = 2; i <= 3; ++i) {
    IsapiRequest again = Get("visits.zaf");
    again.fields = {{"Cookie", cookie}};
    const IsapiAnswer page = extension->Play(again);
    EXPECT_NE(page.body.find("Visit number " + std::to_string(i) + " of Bo,"), std::string::npos) << page.body;
  }
}

TEST_F(IisExtensionProcess, FailuresGiveTheErrorPage) {
  // The temporary extension lives until the end of the full expression, so it stays loaded while
  // the request is played and checked.
  ExpectErrorPage(Load("down.so")->Play(Get("echo.zml")), 602);
  // A stanza that cannot be read: the extension loads, its requests fail.
  ExpectErrorPage(Load("broken.so")->Play(Get("echo.zml")), 601);
  // Requests before the web server asked for the version.
  ExpectErrorPage(Load("web.so", false)->Play(Get("echo.zml")), 601);
  // Without a control block there is nothing to send an error page through, so the result is the
  // only answer.
  EXPECT_EQ(Load("web.so")->CallWithoutControlBlock(), HSE_STATUS_ERROR);
}

TEST_F(IisExtensionProcess, LoadsAndUnloadsAreCounted) {
  const auto extension = Load("web.so", false);
  // A refused call must not count as a load. If it did, the two unloads further down would leave
  // the client running and the 601 would not come.
  EXPECT_FALSE(extension->GetVersion(nullptr));
  HSE_VERSION_INFO version{};
  ASSERT_TRUE(extension->GetVersion(&version));
  EXPECT_EQ(version.dwExtensionVersion, 0x00080000u);
  EXPECT_STREQ(version.lpszExtensionDesc, "Quorvel for IIS");
  // The second load; from here two HSE_TERM_MUST_UNLOAD calls are needed before the client stops.
  ASSERT_TRUE(extension->GetVersion(&version));

  // An advisory unload is refused and changes nothing.
  EXPECT_FALSE(extension->Terminate(HSE_TERM_ADVISORY_UNLOAD));
  ExpectServed(extension->Play(Get("echo.zml")));
  // The first of two loads ends: the client keeps running.
  EXPECT_TRUE(extension->Terminate(HSE_TERM_MUST_UNLOAD));
  ExpectServed(extension->Play(Get("echo.zml")));
  // The last one shuts the client down; a new load sets it up again.
  EXPECT_TRUE(extension->Terminate(HSE_TERM_MUST_UNLOAD));
  ExpectErrorPage(extension->Play(Get("echo.zml")), 601);
  EXPECT_TRUE(extension->Terminate(HSE_TERM_MUST_UNLOAD)) << "one unload too many changes nothing";
  // A single load is enough after the surplus unload, which shows that the count did not fall
  // below zero.
  ASSERT_TRUE(extension->GetVersion(&version));
  ExpectServed(extension->Play(Get("echo.zml")));
}

// Answers and browsers that no real exchange should produce, played
// against a scripted server.
// What the extension passes between the browser and the server: a
// browser's QuorvelClient or routing cookie never reaches the server, and
// neither a field of the server's head that would break into lines nor one
// that frames the body or concerns the connection (IIS decides those)
// reaches IIS.
TEST_F(IisExtensionProcess, ForgedCookiesAndBrokenFieldsStayOut) {
  using Peer = test::ZospTestPeer;
  // Declared before the peer, whose handler uses both the vector and the lock, so that they are
  // destroyed after it.
  std::vector<std::string> cookies;
  std::mutex seenLock;
  Peer peer([&](net::ZospServer& server, Peer::Seen& seen) {
    {
      std::lock_guard<std::mutex> hold(seenLock);
      cookies.push_back(seen.cookie);
    }
    // X-One hides a second field behind a bare line feed and X-Two behind a bare carriage return;
    // the line that starts with a blank continues X-Two. The Content-Length of 2 contradicts the
    // four bytes of the body, which must arrive whole.
    Peer::Send(server, net::ZOSP_HEADER,
               "HTTP/1.1 200 OK\r\nX-One: a\nSet-Cookie: evil=1\r\nX-Two: b\rSet-Cookie: evil=2\r\n"
               " Set-Cookie: evil=3\r\nContent-Length: 2\r\nX-Kept: yes\r\ntransfer-encoding: chunked\r\n"
               "Connection: keep-alive\r\nKeep-Alive: timeout=99\r\n\r\n");
    Peer::Send(server, net::ZOSP_BODY, "body");
    server.EndZospRequest();
  });
  // The port is known only once the peer exists, and the stanza has to hold it before scripted.so
  // is loaded.
  WriteClients(peer.Port());
  const auto extension = Load("scripted.so");
  IsapiRequest request = Get("echo.zml");
  // The forged cookies stand between two ordinary ones, which must both survive in their order.
  // The extension then adds its own QuorvelClient with the name of its file.
  request.fields = {{"Cookie", "first=1; QuorvelClient=forged; quorvel_cgiIP=7F000001FFFF; later=2"}};
  const IsapiAnswer answer = extension->Play(request);
  EXPECT_EQ(answer.statusCode, 200u);
  EXPECT_EQ(answer.Headers(), "X-Kept: yes\r\n\r\n");
  EXPECT_EQ(answer.body, "body");
  std::lock_guard<std::mutex> hold(seenLock);
  // Exactly one request reached the peer, so the odd head did not make the extension ask again.
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0], "first=1; later=2; QuorvelClient=scripted.so") << cookies[0];
}

// The query string picks how the peer misbehaves, so one peer and one loaded extension cover all
// the cases. The order of the requests matters, because the peer's count is checked further down.
TEST_F(IisExtensionProcess, BrokenExchangesEndTheAnswer) {
  using Peer = test::ZospTestPeer;
  Peer peer([](net::ZospServer& server, Peer::Seen& seen) {
    if (seen.queryString == "head=bad") {
      // The status has two digits instead of three. No header block has left at that point, so the
      // browser can still get an error page, with code 605.
      Peer::Send(server, net::ZOSP_HEADER, "HTTP/1.1 20 Short\r\n\r\n");
    } else if (seen.queryString == "head=bare") {
      // This head has no blank line at its end. The extension still uses its status and sends an
      // empty header block, just the closing line break, ahead of the body.
      Peer::Send(server, net::ZOSP_HEADER, "HTTP/1.1 404 Not Found\r\n");
      Peer::Send(server, net::ZOSP_BODY, "gone");
    } else if (seen.queryString == "head=twice") {
      Peer::Send(server, net::ZOSP_HEADER, "HTTP/1.1 200 OK\r\nX-One: 1\r\n\r\n");
      Peer::Send(server, net::ZOSP_HEADER, "HTTP/1.1 500 Again\r\n\r\n");
    } else if (seen.queryString == "cut") {
      Peer::Send(server, net::ZOSP_HEADER, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
      Peer::Send(server, net::ZOSP_BODY, "part");
      // Returning without EndZospRequest is what tells this case from a complete answer: the
      // extension must not take "part" for the whole body.
      return;  // the connection breaks
    } else {
      Peer::DefaultAnswer(server, seen);
      return;
    }
    server.EndZospRequest();
  });
  WriteClients(peer.Port());
  const auto extension = Load("scripted.so");

  ExpectErrorPage(extension->Play(Get("echo.zml", "head=bad")), 605);

  const IsapiAnswer bare = extension->Play(Get("echo.zml", "head=bare"));
  EXPECT_EQ(bare.result, HSE_STATUS_SUCCESS);
  EXPECT_EQ(bare.statusCode, 404u);
  ASSERT_EQ(bare.heads.size(), 1u);
  EXPECT_EQ(bare.Status(), "404 Not Found");
  EXPECT_EQ(bare.Headers(), "\r\n");
  EXPECT_EQ(bare.body, "gone");

  // Once a header block has left, a failure ends the answer: no second
  // header block, no error page, and the browser's connection is ended.
  const IsapiAnswer twice = extension->Play(Get("echo.zml", "head=twice"));
  ASSERT_EQ(twice.heads.size(), 1u);
  EXPECT_EQ(twice.Headers(), "X-One: 1\r\n\r\n");
  EXPECT_EQ(twice.result, HSE_STATUS_ERROR);
  // The status stays at 200 because it has already gone out; the failure shows only in the result.
  EXPECT_EQ(twice.statusCode, 200u);
  const IsapiAnswer cut = extension->Play(Get("echo.zml", "cut"));
  ASSERT_EQ(cut.heads.size(), 1u);
  EXPECT_EQ(cut.Status(), "200 OK");
  EXPECT_EQ(cut.body, "part");
  EXPECT_EQ(cut.result, HSE_STATUS_ERROR);

  // A browser that went away.
  IsapiRequest gone = Get("echo.zml", "plain");
  gone.browserGone = true;
  EXPECT_EQ(extension->Play(gone).result, HSE_STATUS_ERROR);

  // A browser that stops sending its body: the server is never asked.
  ASSERT_TRUE(peer.WaitFor(5));
  const size_t before = peer.Count();
  // The five are bad, bare, twice, cut and the request of the browser that went away: that one did
  // reach the server, and only the way back failed.
  EXPECT_EQ(before, 5u);
  IsapiRequest stopped = Post("echo.zml", std::string(5000, 's'));
  // Of the 5000 bytes declared, 1000 are preloaded and the browser stops after 3000. A read then
  // brings 0 bytes while 2000 are still owed, which gives error 603.
  stopped.preloaded = 1000;
  stopped.sentBytes = 3000;
  const IsapiAnswer unread = extension->Play(stopped);
  ExpectErrorPage(unread, 603);
  EXPECT_EQ(unread.reads.back(), 0u);
  // This request follows the stopped one on the same extension, which must still work. Since it
  // raises the peer's count by exactly one, the stopped request cannot have reached the peer.
  ExpectServed(extension->Play(Get("echo.zml", "plain")));
  ASSERT_TRUE(peer.WaitFor(before + 1));
  EXPECT_EQ(peer.Count(), before + 1);
  EXPECT_EQ(peer.Last().queryString, "plain");
}

}  // namespace
}  // namespace quorvel
