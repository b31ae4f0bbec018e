// The embedded HTTP listener inside the server program: browsers' requests
// reach the server over HTTP and HTTPS through the listener's own ZOSP
// client, which follows clients.ini as it changes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/server_test_environment.h"
#include "server/program_process.h"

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

}  // namespace
}  // namespace quorvel
