// The Apache module in front of two running servers of one client stanza:
// a server whose queue is full refuses with the busy answer and the module
// sends the request to the other server; a planned stop of one server
// under load loses no request; with one server the refusal reaches the
// browser as 503 with Retry-After.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/program_process.h"
#include "server/server_test_environment.h"
#include "support/apache_peer.h"

namespace quorvel {
namespace {

using test::ApachePeer;
using test::ServerTestEnvironment;

class ApacheLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = env_.dir().file("site");
    std::filesystem::create_directories(site_);
    // Apache's children run as www-data when the tests run as root.
    chmod(env_.Root().c_str(), 0755);
    test::WriteFile(site_ + "/who.zml", "<@SLEEP <@ARG ms>>[<@SERVERNAME>]");
  }
  void TearDown() override {
    apache_.reset();
    for (auto& [name, server] : servers_) {
      if (server) server->Stop();
    }
  }

  // Starts server `name` with its stanza's extra keys; the stanzas of the
  // servers started before stay in server.ini.
  void StartServer(const std::string& name, const std::string& keys) {
    auto server = test::StartOnFreePorts(
        1,
        [&](const std::vector<int>& ports) {
          stanzas_[name] = "LISTENERPORT=" + std::to_string(ports[0]) + "\nHTTPSWITCH=off\nHTTPSSWITCH=off\n" + keys;
          ports_[name] = ports[0];
          WriteServerIni();
          return std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, name,
                                                       env_.dir().file("stdout-" + name));
        },
        60);
    ASSERT_NE(server->Out().find("User Requests: Starting processing"), std::string::npos) << server->Out();
    servers_[name] = std::move(server);
  }
  void WriteServerIni() {
    std::string ini = "[Quorvel Definitions]\n";
    for (const auto& [name, keys] : stanzas_) ini += name + "=\n";
    for (const auto& [name, keys] : stanzas_) ini += "\n[" + name + "]\n" + keys;
    test::WriteFile(env_.ConfigFile("server.ini"), ini);
  }
  std::string Entry(const std::string& name) { return "127.0.0.1," + std::to_string(ports_[name]); }

  // Apache whose module uses a stanza of the given servers.
  void StartApache(const std::vector<std::string>& servers) {
    std::string list;
    for (const std::string& name : servers) list += (list.empty() ? "" : ":") + Entry(name);
    test::WriteFile(env_.ConfigFile("clients.ini"),
                    "[Quorvel Client Definitions]\nweb=\n\n[web]\nQUORVEL_SERVER=" + list + "\n");
    const std::string dir = env_.dir().file("apache-" + std::to_string(++apaches_));
    std::filesystem::create_directories(dir);
    apache_ = std::make_unique<ApachePeer>(
        dir, "LoadModule QuorvelModule " + std::string(QUORVEL_APACHE_MODULE) + "\nQuorvelModule web\nDocumentRoot \"" +
                 site_ + "\"\n<Directory \"" + site_ + "\">\n  Require all granted\n</Directory>\n");
    ASSERT_TRUE(apache_->Start()) << apache_->ErrorLog() << apache_->Err();
  }

  // count requests for path, parallel at a time through Apache, each
  // answer (status line, fields, body) into a file of its own; the files'
  // texts.
  std::vector<std::string> Load(const std::string& path, int count, int parallel, const std::string& tag) {
    const std::string dir = env_.dir().file("answers-" + tag);
    std::filesystem::create_directories(dir);
    test::RunCommand("seq 1 " + std::to_string(count) + " | xargs -P " + std::to_string(parallel) +
                     " -I{} sh -c \"curl -s -i --max-time 60 '" + apache_->Url(path) + "' > '" + dir +
                     "/{}'\"");
    std::vector<std::string> answers;
    for (int i = 1; i <= count; ++i) answers.push_back(test::ReadFile(dir + "/" + std::to_string(i)));
    return answers;
  }
  static size_t CountStarting(const std::vector<std::string>& answers, const std::string& start) {
    size_t n = 0;
    for (const std::string& answer : answers) n += answer.rfind(start, 0) == 0 ? 1 : 0;
    return n;
  }

  ServerTestEnvironment env_{false};
  std::string site_;
  std::map<std::string, std::string> stanzas_;
  std::map<std::string, int> ports_;
  std::map<std::string, std::unique_ptr<test::ServerProgram>> servers_;
  std::unique_ptr<ApachePeer> apache_;
  int apaches_ = 0;
  const std::string small_ = ServerTestEnvironment::UniqueName("Small");
  const std::string large_ = ServerTestEnvironment::UniqueName("Large");
};

TEST_F(ApacheLifecycle, ABusyServersRefusalGoesToTheOtherServer) {
  // Two workers and one place in the queue: most of 16 requests at once
  // find the queue full. Each page takes two seconds, so that the requests
  // overlap also where a loaded machine starts the clients slowly.
  StartServer(small_, "THREADPOOLSIZE=2\nREQUESTQUEUELIMIT=1\n");
  StartServer(large_, "THREADPOOLSIZE=16\nREQUESTQUEUELIMIT=0\n");
  StartApache({small_, large_});
  const std::vector<std::string> answers = Load("/who.zml?ms=2000", 48, 16, "pair");
  EXPECT_EQ(CountStarting(answers, "HTTP/1.1 200 "), answers.size()) << answers.front();
  size_t bySmall = 0;
  for (const std::string& answer : answers) bySmall += answer.find("[" + small_ + "]") != std::string::npos ? 1 : 0;
  EXPECT_GT(bySmall, 0u);
  EXPECT_LT(bySmall, answers.size());
  EXPECT_NE(servers_[small_]->Out().find("Request Queue: The maximum value has been reached"), std::string::npos)
      << "the small server refused some";

  // Alone, the small server's refusal reaches the browser as what it is.
  StartApache({small_});
  const std::vector<std::string> alone = Load("/who.zml?ms=2000", 16, 16, "alone");
  const size_t refused = CountStarting(alone, "HTTP/1.1 503 Service Unavailable\r\n");
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(refused + CountStarting(alone, "HTTP/1.1 200 "), alone.size());
  for (const std::string& answer : alone) {
    if (answer.rfind("HTTP/1.1 503 ", 0) != 0) continue;
    EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("The server is too busy."), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Quorvel-Refused"), std::string::npos) << answer;
  }
}

TEST_F(ApacheLifecycle, APlannedStopOfOneServerUnderLoadLosesNothing) {
  StartServer(small_, "THREADPOOLSIZE=4\n");
  StartServer(large_, "THREADPOOLSIZE=4\n");
  StartApache({small_, large_});
  std::vector<std::string> answers;
  std::thread load([&] { answers = Load("/who.zml?ms=20", 1200, 16, "stop"); });
  const std::string answered = env_.dir().file("answers-stop");
  // The stop comes once the load runs on both servers.
  ASSERT_TRUE(test::WaitFor(
      [&] {
        std::error_code error;
        size_t files = 0;
        for (auto it = std::filesystem::directory_iterator(answered, error);
             !error && it != std::filesystem::directory_iterator(); ++it)
          ++files;
        return files >= 200;
      },
      60));
  ASSERT_EQ(kill(servers_[small_]->pid(), SIGTERM), 0);
  EXPECT_EQ(servers_[small_]->Wait(60), 0) << servers_[small_]->Out();
  load.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].rfind("HTTP/1.1 200 ", 0), 0u) << "request " << i + 1 << ":\n" << answers[i];
  }
  EXPECT_EQ(CountStarting(answers, "HTTP/1.1 200 "), answers.size());
}

// A server listens with the system's largest backlog, and the module tries
// a connection that no server took again for a while before it answers
// 502: a request sent while the server restarts is served by it.
TEST_F(ApacheLifecycle, AConnectionNoServerTookIsTriedAgainBefore502) {
  StartServer(small_, "THREADPOOLSIZE=2\n");
  std::istringstream listening(
      test::RunCommand("ss -Hltn '( sport = :" + std::to_string(ports_[small_]) + " )'"));
  std::string state;
  long waiting = -1, backlog = -1;
  listening >> state >> waiting >> backlog;
  EXPECT_EQ(backlog, std::stol(test::ReadFile("/proc/sys/net/core/somaxconn"))) << listening.str();
  StartApache({small_});
  ASSERT_EQ(servers_[small_]->Stop(), 0);
  std::string answer;
  std::thread browser(
      [&] { answer = test::RunCommand("curl -s -i --max-time 60 '" + apache_->Url("/who.zml?ms=1") + "'"); });
  const bool retrying = test::WaitFor(
      [&] { return apache_->ErrorLog().find("took the connection; trying again for up to") != std::string::npos; },
      30);
  EXPECT_TRUE(retrying) << apache_->ErrorLog();
  // The server comes back on its port.
  servers_[small_] = std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, small_, env_.dir().file("stdout-again"));
  browser.join();
  // Reached: its page, or its own refusal while it starts up; never the
  // module's 502.
  const bool served = answer.rfind("HTTP/1.1 200 ", 0) == 0 && answer.find("[" + small_ + "]") != std::string::npos;
  const bool starting =
      answer.rfind("HTTP/1.1 503 ", 0) == 0 && answer.find("The server is starting up") != std::string::npos;
  EXPECT_TRUE(served || starting) << answer;
  EXPECT_EQ(answer.find("Error Code: 602"), std::string::npos) << answer;
}

// A server that dies in the middle of a request (after it asked the module
// for the page's file) leaves the browser the client's error page with
// 503, as a server that closed the connection without an answer does.
TEST_F(ApacheLifecycle, AServerKilledMidRequestAnswers503) {
  StartServer(small_, "THREADPOOLSIZE=2\n");
  StartApache({small_});
  std::string answer;
  std::thread browser(
      [&] { answer = test::RunCommand("curl -s -i --max-time 60 '" + apache_->Url("/who.zml?ms=30000") + "'"); });
  // The request is under way once the module's connection to the server
  // has nothing left unread either way (the file request went back and
  // forth: the page sleeps).
  const std::string connections =
      "ss -Htn state established '( sport = :" + std::to_string(ports_[small_]) + " )'";
  const bool underWay = test::WaitFor(
      [&] {
        std::istringstream line(test::RunCommand(connections));
        long received = -1, sent = -1;
        return static_cast<bool>(line >> received >> sent) && received == 0 && sent == 0;
      },
      30);
  EXPECT_TRUE(underWay);
  ASSERT_EQ(kill(servers_[small_]->pid(), SIGKILL), 0);
  servers_[small_]->Wait(30);
  browser.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
  EXPECT_NE(answer.find("Error Code: 605"), std::string::npos) << answer;
}

}  // namespace
}  // namespace quorvel
