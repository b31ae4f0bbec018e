// The road of a request through the running server program with the
// sample site: the embedded listener forwards to the workers, which
// evaluate template pages and application files, keep the user's
// variables across requests by the user-reference cookie, and stop a
// request at its time limit.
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
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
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
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
  return output;
}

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
  int Stop() {
    int status = -1;
    if (pid_ > 0 && kill(pid_, SIGTERM) == 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

// All the text of the files below a directory.
std::string ReadTree(const std::string& directory) {
  std::string all;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
    if (entry.is_regular_file()) all += test::ReadFile(entry.path().string());
  }
  return all;
}

class RequestRoadProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ServerTestEnvironment::UniqueName("Request Road");
    const unsigned short zosp = FreePort(), http = FreePort();
    ASSERT_TRUE(zosp && http);
    logs_ = env_.dir().file("logs");
    test::WriteFile(env_.ConfigFile("server.ini"),
                    "[Quorvel Definitions]\n" + name + "=\n\n[" + name + "]\nLISTENERPORT=" + std::to_string(zosp) +
                        "\nTHREADPOOLSIZE=3\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                        std::to_string(http) + "\nHTTPSSWITCH=off\nHTTPDOCUMENTROOT=" + QUORVEL_SAMPLE_SITE +
                        "\nLOGGINGLEVEL=4\nLOGDIR=" + logs_ + "\n");
    test::WriteFile(env_.ConfigFile("clients.ini"),
                    "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1," +
                        std::to_string(zosp) + "\n");
    server_ = std::make_unique<Server>(env_, name);
    ASSERT_TRUE(WaitFor([&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; },
                        60))
        << server_->Out();
    base_ = "http://127.0.0.1:" + std::to_string(http);
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }
  std::string Curl(const std::string& options, const std::string& path) {
    return RunCommand("curl -s -i --max-time 60 " + options + " '" + base_ + path + "'");
  }

  ServerTestEnvironment env_{false};
  std::unique_ptr<Server> server_;
  std::string base_;
  std::string logs_;
};

TEST_F(RequestRoadProcess, TemplatePageIsEvaluatedAndFramed) {
  const std::string page = Curl("", "/demo.zml?name=Ann%3Cb%3E");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << page;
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

  // An HTTP/1.0 client gets the body ended by the close.
  const std::string old = Curl("--http1.0", "/demo.zml");
  EXPECT_EQ(old.find("Transfer-Encoding"), std::string::npos) << old;
  EXPECT_NE(old.find("</html>"), std::string::npos) << old;

  // The application log carries a digest in place of the user reference.
  EXPECT_TRUE(WaitFor([&] { return ReadTree(logs_).find("demo.zml") != std::string::npos; }, 10)) << ReadTree(logs_);
  EXPECT_EQ(ReadTree(logs_).find(cookie[1].str()), std::string::npos);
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

}  // namespace
}  // namespace quorvel
