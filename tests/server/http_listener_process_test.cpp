// The embedded HTTP listener inside the server program: browsers' requests
// reach the server over HTTP and HTTPS through the listener's own ZOSP
// client, which follows clients.ini as it changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/program_process.h"
#include "server/raw_http.h"
#include "server/raw_zosp_client.h"
#include "server/server_test_environment.h"

namespace quorvel {
namespace {

using test::RunCommand;
using test::ServerTestEnvironment;
using test::WaitFor;

TEST(HttpListenerProcess, BrowsersReachTheServerOverHttpAndHttps) {
  ServerTestEnvironment env(false);
  const std::string name = ServerTestEnvironment::UniqueName("Http Listener");
  // Refuses connections: the ZOSP server that is down.
  const test::RefusingPort dead;
  const std::string root = env.dir().file("webroot");
  std::filesystem::create_directories(root + "/app");
  test::WriteFile(root + "/hello.txt", "static text");
  test::WriteFile(root + "/app/page.zml", "answer <@CALC \"6*7\">");
  const std::string pem = env.dir().file("server.pem");
  RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + pem +
             ".key -out " + pem + ".crt 2>/dev/null && cat " + pem + ".key " + pem + ".crt > " + pem);

  const auto writeClients = [&](const std::string& servers) {
    test::WriteFile(env.ConfigFile("clients.ini"),
                    "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=" + servers + "\n");
  };
  int zosp = 0, http = 0, https = 0;
  const auto server = test::StartOnFreePorts(
      3,
      [&](const std::vector<int>& ports) {
        zosp = ports[0];
        http = ports[1];
        https = ports[2];
        test::WriteFile(
            env.ConfigFile("server.ini"),
            "[Quorvel Definitions]\n" + name + "=\n\n[" + name + "]\nLISTENERPORT=" + std::to_string(zosp) +
                "\nTHREADPOOLSIZE=3\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                std::to_string(http) + "\nHTTPSSWITCH=on\nHTTPSLISTENERADDRESS=127.0.0.1\nHTTPSLISTENERPORT=" +
                std::to_string(https) + "\nHTTPSCERTIFICATEFILEPATH=" + pem + "\nHTTPDOCUMENTROOT=" + root + "\n");
        writeClients("127.0.0.1," + std::to_string(zosp));
        return std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, name, env.dir().file("stdout"));
      },
      60);
  ASSERT_TRUE(zosp && http && https && dead.port());
  ASSERT_TRUE(
      WaitFor([&] { return server->Out().find("User Requests: Starting processing") != std::string::npos; }, 60))
      << server->Out();
  ASSERT_NE(server->Out().find("HTTP Listener: listening on"), std::string::npos) << server->Out();

  const std::string httpBase = "http://127.0.0.1:" + std::to_string(http);
  const std::string httpsBase = "https://127.0.0.1:" + std::to_string(https);
  const auto curl = [](const std::string& url) { return RunCommand("curl -sk --max-time 30 -i '" + url + "'"); };

  // The server evaluates the page.
  for (const std::string& base : {httpBase, httpsBase}) {
    const std::string page = curl(base + "/app/page.zml?x=1");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << base << "\n" << page;
    EXPECT_NE(page.find("answer 42"), std::string::npos) << page;
  }
  EXPECT_NE(curl(httpBase + "/hello.txt").find("static text"), std::string::npos);

  // A changed clients.ini is followed: a dead server first, then failover to
  // the live one; then only the dead one, which gives the connect error page.
  writeClients("127.0.0.1," + std::to_string(dead.port()) + ":127.0.0.1," + std::to_string(zosp));
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  EXPECT_NE(curl(httpBase + "/app/page.zml").find("answer 42"), std::string::npos);
  writeClients("127.0.0.1," + std::to_string(dead.port()));
  EXPECT_TRUE(WaitFor([&] { return curl(httpBase + "/app/page.zml").find("Error Code: 602") != std::string::npos; },
                      12));

  EXPECT_EQ(server->Stop(), 0) << server->Out();
}

// A site with one page, and a server that serves it over HTTP and HTTPS on
// free ports with the given extra settings; `https` is written as the HTTPS
// port's line unless it is "same", which gives HTTP's port.
class HttpsSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = env_.dir().file("webroot");
    std::filesystem::create_directories(root_ + "/app");
    test::WriteFile(root_ + "/app/page.zml", "answer <@CALC \"6*7\">");
    const std::string dir = env_.dir().str();
    RunCommand("cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout key.pem "
               "-out cert.pem 2>/dev/null && cat key.pem cert.pem > good.pem && "
               "openssl req -x509 -newkey rsa:2048 -passout pass:secret -days 1 -subj /CN=127.0.0.1 -keyout enc.pem "
               "-out enccert.pem 2>/dev/null && cat enc.pem enccert.pem > encrypted.pem && "
               "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout other.pem "
               "-out othercert.pem 2>/dev/null && cat other.pem cert.pem > mismatched.pem");
  }

  void Start(const std::string& extra, bool samePort = false) {
    const std::string name = ServerTestEnvironment::UniqueName("Https Settings");
    server_ = test::StartOnFreePorts(
        3,
        [&](const std::vector<int>& ports) {
          http_ = ports[1];
          https_ = samePort ? ports[1] : ports[2];
          test::WriteFile(env_.ConfigFile("server.ini"),
                          "[Quorvel Definitions]\n" + name + "=\n\n[" + name + "]\nLISTENERPORT=" +
                              std::to_string(ports[0]) + "\nTHREADPOOLSIZE=2\nHTTPSWITCH=on\nHTTPLISTENERPORT=" +
                              std::to_string(http_) + "\nHTTPSSWITCH=on\nHTTPSLISTENERADDRESS=127.0.0.1\n"
                              "HTTPSLISTENERPORT=" + std::to_string(https_) + "\nHTTPDOCUMENTROOT=" + root_ + "\n" +
                              extra);
          test::WriteFile(env_.ConfigFile("clients.ini"),
                          "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1," +
                              std::to_string(ports[0]) + "\n");
          // A file of its own per start: a new program's output never mixes with the last one's.
          return std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, name,
                                                       env_.dir().file("stdout" + std::to_string(++starts_)));
        },
        60);
    ASSERT_TRUE(WaitFor([&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; },
                        60))
        << server_->Out();
  }
  std::string Curl(const std::string& url, const std::string& options = "") {
    return RunCommand("curl -sk --max-time 30 -i " + options + " '" + url + "'");
  }

  ServerTestEnvironment env_{false};
  std::string root_;
  std::unique_ptr<test::ServerProgram> server_;
  int http_ = 0, https_ = 0;
  int starts_ = 0;
};

TEST_F(HttpsSettings, OneHttpsMistakeLeavesPlainHttpServing) {
  const std::string dir = env_.dir().str();
  struct Case {
    std::string settings;
    bool samePort;
    const char* logged;
  } cases[] = {
      {"HTTPSCERTIFICATEFILEPATH=" + dir + "/missing.pem\n", false,
       "HTTPSCERTIFICATEFILEPATH: the certificate file "},
      {"HTTPSCERTIFICATEFILEPATH=" + dir + "/cert.pem\n", false, "holds no private key"},
      {"HTTPSCERTIFICATEFILEPATH=" + dir + "/encrypted.pem\n", false, "is encrypted; the listener takes only an unencrypted key"},
      {"HTTPSCERTIFICATEFILEPATH=" + dir + "/mismatched.pem\n", false, "does not belong to its certificate"},
      {"HTTPSCERTIFICATEFILEPATH=" + dir + "/good.pem\n", true, "HTTPSLISTENERPORT and HTTPLISTENERPORT must differ"},
  };
  for (const Case& c : cases) {
    Start(c.settings, c.samePort);
    const std::string out = server_->Out();
    EXPECT_NE(out.find(c.logged), std::string::npos) << c.settings << out;
    EXPECT_NE(out.find("ERROR"), std::string::npos) << c.settings;
    EXPECT_EQ(out.find("pass phrase"), std::string::npos) << out;
    EXPECT_NE(Curl("http://127.0.0.1:" + std::to_string(http_) + "/app/page.zml").find("answer 42"),
              std::string::npos)
        << c.settings;
    EXPECT_EQ(server_->Stop(), 0) << out;
  }
  // HTTPS on without a certificate: a warning, and plain HTTP serves.
  Start("HTTPSCERTIFICATEFILEPATH=\n");
  EXPECT_NE(server_->Out().find("WARNING  Configuration: HTTPSSWITCH is on but HTTPSCERTIFICATEFILEPATH is empty"),
            std::string::npos)
      << server_->Out();
  EXPECT_NE(Curl("http://127.0.0.1:" + std::to_string(http_) + "/app/page.zml").find("answer 42"), std::string::npos);
  EXPECT_EQ(server_->Stop(), 0);
}

TEST_F(HttpsSettings, IdleTlsConnectionsDelayNobodyAndFailedHandshakesAreLoggedRarely) {
  Start("HTTPSCERTIFICATEFILEPATH=" + env_.dir().str() + "/good.pem\n");
  // Connections that open the TLS port and say nothing.
  std::vector<std::unique_ptr<test::RawHttpConnection>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<test::RawHttpConnection>(https_));
  const std::string base = "https://127.0.0.1:" + std::to_string(https_);
  for (int i = 0; i < 5; ++i) EXPECT_NE(Curl(base + "/app/page.zml").find("answer 42"), std::string::npos);
  // Plain HTTP to the TLS port: every handshake fails.
  for (int i = 0; i < 20; ++i) {
    test::RawHttpConnection plain(https_);
    plain.Send("GET /app/page.zml HTTP/1.1\r\nHost: x\r\n\r\n");
    plain.ClosedWithin(5);
  }
  ASSERT_TRUE(WaitFor([&] { return server_->Out().find("TLS handshake with 127.0.0.1 failed: ") != std::string::npos; },
                      20))
      << server_->Out();
  const std::string out = server_->Out();
  size_t lines = 0;
  for (size_t at = out.find("TLS handshake with"); at != std::string::npos; at = out.find("TLS handshake with", at + 1)) {
    ++lines;
    const size_t reason = out.find("failed: ", at) + 8;
    EXPECT_NE(out[reason], '\n') << "a reason follows";
  }
  EXPECT_LE(lines, 2u) << out;
  EXPECT_NE(Curl(base + "/app/page.zml").find("answer 42"), std::string::npos);
  idle.clear();
  EXPECT_EQ(server_->Stop(), 0);
}

// An HTTPS connection that ends after an answer ends with TLS's
// close_notify, so that the browser can tell the end from a cut: after a
// page, a plain file and an error answer.
TEST_F(HttpsSettings, HttpsConnectionsEndWithCloseNotify) {
  Start("HTTPSCERTIFICATEFILEPATH=" + env_.dir().str() + "/good.pem\n");
  const std::string script = env_.dir().file("close_notify.py");
  test::WriteFile(script,
                  "import socket, ssl, sys\n"
                  "context = ssl.create_default_context()\n"
                  "context.check_hostname = False\n"
                  "context.verify_mode = ssl.CERT_NONE\n"
                  "context.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF\n"
                  "raw = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=30)\n"
                  "tls = context.wrap_socket(raw, suppress_ragged_eofs=False)\n"
                  "tls.sendall(sys.argv[2].encode().decode('unicode_escape').encode())\n"
                  "answer = b''\n"
                  "try:\n"
                  "    while True:\n"
                  "        piece = tls.recv(65536)\n"
                  "        if not piece:\n"
                  "            print('close_notify', answer.split(b'\\r\\n')[0].decode())\n"
                  "            break\n"
                  "        answer += piece\n"
                  "except ssl.SSLError:\n"
                  "    print('cut', answer.split(b'\\r\\n')[0].decode())\n");
  struct Case {
    const char* request;
    const char* status;
  } cases[] = {
      {"GET /app/page.zml HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n", "HTTP/1.1 200 OK"},
      {"GET /app/missing.txt HTTP/1.0\\r\\n\\r\\n", "HTTP/1.1 404 Not Found"},
      {"GET /app/page.zml HTTP/1.1\\r\\n\\r\\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    const std::string said = RunCommand("/usr/bin/python3 " + script + " " + std::to_string(https_) + " '" +
                                        c.request + "' 2>&1");
    EXPECT_EQ(said, std::string("close_notify ") + c.status + "\n") << c.request;
  }
  EXPECT_EQ(server_->Stop(), 0);
}

TEST_F(HttpsSettings, ListenerAddressesNameTheRealCause) {
  struct Case {
    const char* settings;
    const char* logged;  // empty: the server starts
  } cases[] = {
      {"LISTENERADDRESS=::1\n", "LISTENERADDRESS ::1 is an IPv6 address"},
      {"LISTENERADDRESS=[::1]\n", "LISTENERADDRESS [::1] is an IPv6 address"},
      {"LISTENERADDRESS=no-such-host.invalid\n", "LISTENERADDRESS no-such-host.invalid is neither an IPv4 address nor"},
      {"LISTENERADDRESS=192.0.2.1\n", "LISTENERADDRESS 192.0.2.1 is not an address of this machine"},
  };
  for (const Case& c : cases) {
    const std::string name = ServerTestEnvironment::UniqueName("Addresses");
    const std::vector<int> ports = test::FreeLoopbackPorts(2);
    test::WriteFile(env_.ConfigFile("server.ini"),
                    "[Quorvel Definitions]\n" + name + "=\n\n[" + name + "]\nLISTENERPORT=" + std::to_string(ports[0]) +
                        "\nHTTPSWITCH=on\nHTTPLISTENERPORT=" + std::to_string(ports[1]) +
                        "\nHTTPSSWITCH=off\nHTTPDOCUMENTROOT=" + root_ + "\n" + c.settings);
    test::ServerProgram server(QUORVEL_PROGRAM, name, env_.dir().file("stdout" + std::to_string(++starts_)));
    EXPECT_NE(server.Wait(60), 0) << c.settings;
    EXPECT_NE(server.Out().find(c.logged), std::string::npos) << c.settings << server.Out();
    EXPECT_EQ(server.Out().find("another server is running"), std::string::npos) << server.Out();
  }
  // A host name is resolved; the embedded listener takes IPv6 addresses and
  // host names as well.
  Start("HTTPSCERTIFICATEFILEPATH=" + env_.dir().str() + "/good.pem\nLISTENERADDRESS=localhost\n"
        "HTTPLISTENERADDRESS=::1\nHTTPSUBNETS=-0.0.0.0/0,+127.0.0.1,+::1\n");
  EXPECT_NE(server_->Out().find("HTTP Listener: listening on [::1]:"), std::string::npos) << server_->Out();
  EXPECT_NE(Curl("http://[::1]:" + std::to_string(http_) + "/app/page.zml", "-g").find("answer 42"), std::string::npos)
      << server_->Out();
  EXPECT_EQ(server_->Stop(), 0);
  // An IPv6 client that HTTPSUBNETS leaves out is refused, and that is logged.
  Start("HTTPSCERTIFICATEFILEPATH=" + env_.dir().str() + "/good.pem\nHTTPLISTENERADDRESS=::1\n"
        "HTTPSUBNETS=-0.0.0.0/0,+127.0.0.1\n");
  EXPECT_EQ(Curl("http://[::1]:" + std::to_string(http_) + "/app/page.zml", "-g").find("answer 42"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return server_->Out().find("HTTPSUBNETS refuses the connection from ::1") != std::string::npos; },
                      10))
      << server_->Out();
  EXPECT_EQ(server_->Stop(), 0);
}

// Established TCP connections to port on this machine, from /proc.
int ConnectionsTo(int port) {
  int count = 0;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = remote.find(':');
    if (state == "01" && colon != std::string::npos && std::strtol(remote.c_str() + colon + 1, nullptr, 16) == port) {
      ++count;
    }
  }
  return count;
}

// A server whose client list names only itself, with one worker.
class OwnServerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = env_.dir().file("webroot");
    std::filesystem::create_directories(root_);
    test::WriteFile(root_ + "/who.zml",
                    "client=[<@CGIPARAM ZELTO_CLIENT>]|cookie=[<@CGIPARAM HTTP_COOKIE>]|query=[<@CGIPARAM "
                    "HTTP_SEARCH_ARGS>]|method=[<@CGIPARAM METHOD>]|type=[<@CGIPARAM CONTENT_TYPE>]|length=[<@CGIPARAM "
                    "CONTENT_LENGTH>]|body=[<@CGIPARAM POST_ARGS>]|agent=[<@CGIPARAM USER_AGENT>]|referer=[<@CGIPARAM "
                    "REFERER>]|accept=[<@CGIPARAM HTTP_ACCEPT>]|address=[<@CGIPARAM CLIENT_IP>]|server=[<@CGIPARAM "
                    "SERVER_NAME>:<@CGIPARAM SERVER_PORT>]|path=[<@CGIPARAM PATH_ARGS>]|file=[<@CGIPARAM "
                    "PATH_TRANSLATED>]|plugin=[<@CGIPARAM PLUGIN_NAME>]|header=[<@CGIPARAM FULLHEADER>]");
    // About 4 MB of answer: more than the listener holds in memory.
    test::WriteFile(root_ + "/big.zml", "<@FOR START=1 STOP=40000>" + std::string(100, 'x') + "\n</@FOR>");
    std::string base;
    server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), ServerTestEnvironment::UniqueName("Own Server"),
                                    root_, "THREADPOOLSIZE=1\n", env_.dir().file("stdout"), base);
    http_ = std::stoi(base.substr(base.rfind(':') + 1));
    const std::string ini = test::ReadFile(env_.ConfigFile("server.ini"));
    zosp_ = std::stoi(ini.substr(ini.find("\nLISTENERPORT=") + std::strlen("\nLISTENERPORT=")));
    ASSERT_TRUE(WaitFor([&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; },
                        60))
        << server_->Out();
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }
  void WriteClients(const std::string& servers) {
    test::WriteFile(env_.ConfigFile("clients.ini"),
                    "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=" + servers + "\n");
  }
  // The page's body as a browser with cookies, a query and a form sees it.
  std::string Who() {
    return RunCommand("curl -s --max-time 30 -A 'Agent/1' -e 'http://ref.example/' -H 'Accept: text/x-test' "
                      "-b 'a=1; Quorvel_UserReference=ABCD0123456789abcdef01234567; QuorvelClient=forged' "
                      "-d 'p=1&q=two' 'http://127.0.0.1:" + std::to_string(http_) +
                      "/who.zml?x=1&_UserReference=ABCD0123456789abcdef01234567'");
  }

  ServerTestEnvironment env_{false};
  std::string root_;
  std::unique_ptr<test::ServerProgram> server_;
  int zosp_ = 0, http_ = 0;
};

// The request reaches the page with the attributes a ZOSP client gives it
// (client "internal", its cookies out of reach of the browser, user
// references without their server prefix) over no ZOSP connection; a list
// that names another server too sends it over ZOSP, and the page sees the
// same.
TEST_F(OwnServerRoad, ThePageSeesTheSameRequestInProcessAsOverZosp) {
  const std::string inProcess = Who();
  for (const char* part :
       {"client=[internal]|cookie=[a=1; Quorvel_UserReference=0123456789abcdef01234567]|",
        "query=[x=1&_UserReference=0123456789abcdef01234567]|method=[POST]|",
        "type=[application/x-www-form-urlencoded]|length=[9]|body=[p=1&q=two]|agent=[Agent/1]|",
        "referer=[http://ref.example/]|accept=[text/x-test]|address=[127.0.0.1]|", "path=[/who.zml]|",
        "plugin=[Plugin]|header=[Host:127.0.0.1:"}) {
    EXPECT_NE(inProcess.find(part), std::string::npos) << part << "\n" << inProcess;
  }
  EXPECT_EQ(ConnectionsTo(zosp_), 0);

  WriteClients("127.0.0.1," + std::to_string(zosp_) + ":127.0.0.1," + std::to_string(zosp_));
  std::string overZosp;
  // The list is re-read within seconds; the ZOSP road keeps its connection.
  ASSERT_TRUE(WaitFor(
      [&] {
        overZosp = Who();
        return ConnectionsTo(zosp_) > 0;
      },
      15))
      << overZosp;
  EXPECT_EQ(overZosp, inProcess);
}

// The worker hands the answer over and is free while the browser reads it
// slowly; the browser still gets it whole.
TEST_F(OwnServerRoad, ASlowReaderHoldsNoWorker) {
  test::RawHttpConnection reader(http_);
  ASSERT_TRUE(reader.Send("GET /big.zml HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The one worker answers the next request while the first answer waits.
  EXPECT_TRUE(WaitFor([&] { return Who().find("client=[internal]") != std::string::npos; }, 20));
  const test::RawHttpConnection::Response answer = reader.Read(30);
  ASSERT_TRUE(answer.complete);
  EXPECT_EQ(std::count(answer.body.begin(), answer.body.end(), 'x'), 4000000);
}

// Many browsers at once get their pages from the one worker: the
// listener's requests wait for it, whatever the queue limit of the
// connectors (REQUESTQUEUELIMIT 20 by default).
TEST_F(OwnServerRoad, ManyBrowsersAtOnceWaitForTheWorker) {
  test::WriteFile(root_ + "/nap.zml", "<@SLEEP <@ARG ms>>rested");
  std::vector<std::unique_ptr<test::RawHttpConnection>> browsers;
  for (int i = 0; i < 200; ++i) {
    browsers.push_back(std::make_unique<test::RawHttpConnection>(http_));
    ASSERT_TRUE(browsers.back()->Send("GET /nap.zml?ms=5 HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
  }
  int served = 0;
  for (auto& browser : browsers) {
    const test::RawHttpConnection::Response answer = browser->Read(60);
    served += answer.head.rfind("HTTP/1.1 200 ", 0) == 0 && answer.body == "rested" ? 1 : 0;
  }
  EXPECT_EQ(served, 200);
  EXPECT_EQ(server_->Out().find("Request Queue: The maximum value"), std::string::npos) << server_->Out();
}

// A stop under load answers every request the listener has read (with
// the page, or 503 once the server takes no more) before the connection
// closes: browsers that keep their connections busy never see one close
// under a request that was not refused.
TEST_F(OwnServerRoad, AStopUnderLoadAnswersEveryRequestRead) {
  test::WriteFile(root_ + "/nap.zml", "<@SLEEP <@ARG ms>>rested");
  constexpr int kBrowsers = 32;
  std::atomic<int> started{0}, unanswered{0}, closedAfterAnswer{0};
  std::vector<std::thread> browsers;
  for (int i = 0; i < kBrowsers; ++i) {
    browsers.emplace_back([&] {
      test::RawHttpConnection browser(http_);
      bool counted = false;
      for (int n = 0; n < 100000; ++n) {
        if (!browser.Send("GET /nap.zml?ms=20 HTTP/1.1\r\nHost: x\r\n\r\n")) break;
        const test::RawHttpConnection::Response answer = browser.Read(30);
        if (!answer.complete) {
          ++unanswered;
          return;
        }
        if (!counted) {
          counted = true;
          ++started;
        }
        if (test::RawHttpConnection::Field(answer.head, "Connection") == "close") {
          ++closedAfterAnswer;
          return;
        }
      }
    });
  }
  ASSERT_TRUE(WaitFor([&] { return started.load() == kBrowsers; }, 60));
  EXPECT_EQ(server_->Stop(), 0) << server_->Out();
  server_.reset();
  for (std::thread& browser : browsers) browser.join();
  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_EQ(closedAfterAnswer.load(), kBrowsers);
}

// A request waits for a worker within the requests' time limit; beyond it
// the browser gets 503 with Retry-After, not a wait without end.
TEST_F(OwnServerRoad, ARequestWaitsForAWorkerWithinItsTimeLimit) {
  ASSERT_EQ(server_->Stop(), 0);
  std::string base;
  server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), ServerTestEnvironment::UniqueName("Own Server"),
                                  root_, "THREADPOOLSIZE=1\nQUERYTIMEOUT=2\n", env_.dir().file("stdout2"), base);
  ASSERT_TRUE(WaitFor([&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; },
                      60))
      << server_->Out();
  http_ = std::stoi(base.substr(base.rfind(':') + 1));
  const std::string ini = test::ReadFile(env_.ConfigFile("server.ini"));
  zosp_ = std::stoi(ini.substr(ini.find("\nLISTENERPORT=") + std::strlen("\nLISTENERPORT=")));
  // A connector whose request holds the one worker: it never answers the
  // server's request for the page's file.
  rawzosp::Client holder;
  ASSERT_TRUE(holder.Connect(static_cast<uint16_t>(zosp_)));
  ASSERT_TRUE(holder.Send(rawzosp::Request({{"REQUEST_METHOD", "GET"}, {"PATH_INFO", "/who.zml"}})));
  rawzosp::Message asked;
  ASSERT_TRUE(holder.ReadMessage(asked, 30000));
  ASSERT_EQ(asked.type, 2u);
  test::RawHttpConnection browser(http_);
  ASSERT_TRUE(browser.Send("GET /who.zml HTTP/1.1\r\nHost: x\r\n\r\n"));
  const test::RawHttpConnection::Response answer = browser.Read(60);
  EXPECT_EQ(answer.head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer.head;
  EXPECT_EQ(test::RawHttpConnection::Field(answer.head, "Retry-After"), "5");
  EXPECT_NE(answer.body.find("too busy"), std::string::npos) << answer.body;
  // The worker is still held: the answer came at the time limit, not when
  // the worker was free again.
  EXPECT_TRUE(holder.Send(rawzosp::FileReply(true, "held")));
  rawzosp::Message head;
  EXPECT_TRUE(holder.ReadMessage(head, 30000));
  EXPECT_EQ(head.type, 6u);
}

}  // namespace
}  // namespace quorvel
