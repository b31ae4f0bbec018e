// The embedded HTTP listener inside the server program: browsers' requests
// reach the server over HTTP and HTTPS through the listener's own ZOSP
// client, which follows clients.ini as it changes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/server_test_environment.h"

extern char** environ;

namespace quorvel {
namespace {

using test::ServerTestEnvironment;
using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& condition, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

unsigned short FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  unsigned short port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

std::string RunCommand(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
  return output;
}

// The server program with its output in a file; killed when the test ends
// without having stopped it.
class Server {
 public:
  Server(const ServerTestEnvironment& env, const std::string& name) : out_(env.dir().file("stdout")) {
    std::vector<std::string> args = {QUORVEL_PROGRAM, "-console", "-c", name};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, QUORVEL_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Out() const { return test::ReadFile(out_); }
  // Stops it the way a supervisor does; its exit status.
  int Stop() {
    int status = -1;
    if (pid_ > 0 && kill(pid_, SIGTERM) == 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

TEST(HttpListenerProcess, BrowsersReachTheServerOverHttpAndHttps) {
  ServerTestEnvironment env(false);
  const std::string name = ServerTestEnvironment::UniqueName("Http Listener");
  const unsigned short zosp = FreePort(), http = FreePort(), https = FreePort(), dead = FreePort();
  ASSERT_TRUE(zosp && http && https && dead);
  const std::string root = env.dir().file("webroot");
  std::filesystem::create_directories(root + "/app");
  test::WriteFile(root + "/hello.txt", "static text");
  test::WriteFile(root + "/app/page.zml", "answer <@CALC \"6*7\">");
  const std::string pem = env.dir().file("server.pem");
  RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + pem +
             ".key -out " + pem + ".crt 2>/dev/null && cat " + pem + ".key " + pem + ".crt > " + pem);

  test::WriteFile(
      env.ConfigFile("server.ini"),
      "[Quorvel Definitions]\n" + name + "=\n\n[" + name + "]\nLISTENERPORT=" + std::to_string(zosp) +
          "\nTHREADPOOLSIZE=3\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" + std::to_string(http) +
          "\nHTTPSSWITCH=on\nHTTPSLISTENERADDRESS=127.0.0.1\nHTTPSLISTENERPORT=" + std::to_string(https) +
          "\nHTTPSCERTIFICATEFILEPATH=" + pem + "\nHTTPDOCUMENTROOT=" + root + "\n");
  const auto writeClients = [&](const std::string& servers) {
    test::WriteFile(env.ConfigFile("clients.ini"),
                    "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=" + servers + "\n");
  };
  writeClients("127.0.0.1," + std::to_string(zosp));

  Server server(env, name);
  ASSERT_TRUE(WaitFor([&] { return server.Out().find("User Requests: Starting processing") != std::string::npos; },
                      60))
      << server.Out();
  ASSERT_NE(server.Out().find("HTTP Listener: listening on"), std::string::npos) << server.Out();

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
  writeClients("127.0.0.1," + std::to_string(dead) + ":127.0.0.1," + std::to_string(zosp));
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  EXPECT_NE(curl(httpBase + "/app/page.zml").find("answer 42"), std::string::npos);
  writeClients("127.0.0.1," + std::to_string(dead));
  EXPECT_TRUE(WaitFor([&] { return curl(httpBase + "/app/page.zml").find("Error Code: 602") != std::string::npos; },
                      12));

  EXPECT_EQ(server.Stop(), 0) << server.Out();
}

}  // namespace
}  // namespace quorvel
