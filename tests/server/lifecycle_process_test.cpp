// The life of the running program at its edges: a stop with a worker stuck
// in a call that nothing cancels, a stop that itself cannot finish, and
// the variables saved before anything waits.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/program_process.h"
#include "server/server_test_environment.h"
#include "support/loopback.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;
using Clock = std::chrono::steady_clock;

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = env_.dir().file("site");
    cache_ = env_.dir().file("cache");
    jar_ = env_.dir().file("cookies");
    std::filesystem::create_directories(site_);
    Page("set.zml", "<@ASSIGN NAME=note VALUE='<@ARG note>' SCOPE=user>set");
    Page("get.zml", "[<@VAR note SCOPE=user>]");
    Page("hello.zml", "hello");
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }

  void Page(const std::string& name, const std::string& text) { test::WriteFile(site_ + "/" + name, text); }

  // The program on free ports with extraKeys ("KEY=value\n" lines) in its
  // stanza.
  void Start(const std::string& extraKeys) {
    server_.reset();
    server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), name_, site_,
                                    "VARCACHEPATH=" + cache_ + "/\n" + extraKeys,
                                    env_.dir().file("stdout." + std::to_string(++runs_)), base_);
    ASSERT_TRUE(server_->Started());
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
  }
  std::string Curl(const std::string& path, int seconds = 60) {
    return test::RunCommand("curl -s -i --max-time " + std::to_string(seconds) + " -b " + jar_ + " -c " + jar_ +
                            " '" + base_ + path + "'");
  }
  static std::string Body(const std::string& page) {
    const size_t end = page.find("\r\n\r\n");
    return end == std::string::npos ? "<no answer>" : page.substr(end + 4);
  }
  std::string DumpPath() const { return cache_ + "/" + name_ + ".dump"; }

  ServerTestEnvironment env_{false};
  std::string name_ = ServerTestEnvironment::UniqueName("Lifecycle");
  std::string site_, cache_, jar_, base_;
  std::unique_ptr<test::ServerProgram> server_;
  int runs_ = 0;
};

// A worker inside a user library that does not return for two minutes, as
// one stuck inside a driver: the stop saves the variables first, waits
// within its shutdown time and ends the process without freeing what the
// worker still uses.
TEST_F(Lifecycle, AStopWithAStuckWorkerEndsWithinTheShutdownTimeAndSavesFirst) {
  const std::string marker = env_.dir().file("stalled");
  Page("stall.zaf",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>"
       "<ActionRef Ref=\"Stall\"/></Program><Actions><ExternalDLLAction ID=\"Stall\"><Target>" +
           std::filesystem::path(QUORVEL_TEST_EXTSRC).filename().string() +
           "</Target><ParameterList><ParameterItem>stall 120 " + marker +
           "</ParameterItem></ParameterList><ResultSet Name=\"rows\"/></ExternalDLLAction></Actions></ZAF>");
  Start("THREADPOOLSIZE=2\nSHUTDOWNTIMEOUT=8\nEXTERNALSWITCH=on\nEXTERNALLIBRARYPATH=" +
        std::filesystem::path(QUORVEL_TEST_EXTSRC).parent_path().string() + "\n");
  ASSERT_EQ(Body(Curl("/set.zml?note=kept")), "set");
  std::thread client([&] { Curl("/stall.zaf", 150); });
  ASSERT_TRUE(test::WaitFor([&] { return std::filesystem::exists(marker); }, 30)) << server_->Out();

  const auto asked = Clock::now();
  ASSERT_EQ(kill(server_->pid(), SIGTERM), 0);
  // The dump is there while the stop still waits for the worker.
  ASSERT_TRUE(test::WaitFor([&] { return std::filesystem::exists(DumpPath()) || server_->Ended(); }, 30));
  EXPECT_FALSE(server_->Ended()) << "the variables are saved before the wait, not after it\n" << server_->Out();
  EXPECT_TRUE(std::filesystem::exists(DumpPath()));
  EXPECT_EQ(server_->Wait(30), 0) << server_->Out();
  const auto took = Clock::now() - asked;
  EXPECT_LT(took, std::chrono::seconds(8 + 3)) << server_->Out();
  const std::string out = server_->Out();
  EXPECT_NE(out.find("did not stop within the shutdown time (SHUTDOWNTIMEOUT, 8 seconds) and is left running"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("de-initialize"), std::string::npos) << "nothing is freed under the stuck worker\n" << out;
  server_.reset();
  client.join();

  Start("THREADPOOLSIZE=2\n");
  EXPECT_EQ(Body(Curl("/get.zml")), "[kept]");
}

// A stop that cannot finish by itself (a shutdown URL that never answers,
// waited for without limit) still ends the process within its shutdown
// time, with the variables saved as the stop began.
TEST_F(Lifecycle, AStopThatCannotFinishEndsTheProcessAtTheShutdownTime) {
  test::LoopbackSocket silent;  // takes connections and never answers
  Start("SHUTDOWNTIMEOUT=4\nSTARTSTOPTIMEOUT=0\nSHUTDOWNURL=" + silent.Url("/bye.zml") + "\n");
  ASSERT_EQ(Body(Curl("/set.zml?note=saved")), "set");
  const auto asked = Clock::now();
  ASSERT_EQ(kill(server_->pid(), SIGTERM), 0);
  EXPECT_EQ(server_->Wait(30), 1) << server_->Out();
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(4 + 3)) << server_->Out();
  EXPECT_NE(server_->Out().find("The stop did not end within the shutdown time (SHUTDOWNTIMEOUT, 4 seconds)"),
            std::string::npos)
      << server_->Out();
  EXPECT_TRUE(std::filesystem::exists(DumpPath()));
  server_.reset();

  Start("");
  EXPECT_EQ(Body(Curl("/get.zml")), "[saved]");
}

// A page longer than the server reads from a connector (64 MiB, one body
// message) reaches the browser whole through the embedded listener's client.
TEST_F(Lifecycle, APageOverSixtyFourMebibytesArrivesWhole) {
  std::string page = "<@ASSIGN NAME=b VALUE='x' SCOPE=request>";
  for (int i = 0; i < 26; ++i) page += "<@ASSIGN NAME=b VALUE='<@VAR b SCOPE=request><@VAR b SCOPE=request>' SCOPE=request>";
  Page("large.zml", page + "<@VAR b SCOPE=request>y");
  Start("");
  const std::string got = test::RunCommand("curl -s -o /dev/null --max-time 120 -w '%{http_code} %{size_download}' '" +
                                           base_ + "/large.zml'");
  EXPECT_EQ(got, "200 " + std::to_string((64u << 20) + 1)) << server_->Out();
}

// While the server starts (waiting here for a start-up URL that never
// answers) a page is refused with 503 and Retry-After, so that browsers and
// balancers try again, and the connectors' own field stays with them.
TEST_F(Lifecycle, PagesRefusedWhileStartingAreUnavailableForAWhile) {
  test::LoopbackSocket silent;
  // Started again on other ports when one of them was taken meanwhile: the
  // program then runs on without the listener the page is asked through.
  server_ = test::StartOnFreePorts(
      2,
      [&](const std::vector<int>& ports) {
        base_ = "http://127.0.0.1:" + std::to_string(ports[1]);
        test::WriteFile(env_.ConfigFile("server.ini"),
                        "[Quorvel Definitions]\n" + name_ + "=\n\n[" + name_ + "]\nLISTENERPORT=" +
                            std::to_string(ports[0]) +
                            "\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                            std::to_string(ports[1]) + "\nHTTPSSWITCH=off\nHTTPDOCUMENTROOT=" + site_ +
                            "\nSTARTSTOPTIMEOUT=0\nSHUTDOWNTIMEOUT=3\nSTARTUPURL=" + silent.Url("/start.zml") + "\n");
        test::WriteFile(env_.ConfigFile("clients.ini"), "[Quorvel Client Definitions]\ninternal=\n\n[internal]\n"
                                                        "QUORVEL_SERVER=127.0.0.1," + std::to_string(ports[0]) + "\n");
        return std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, name_, env_.dir().file("stdout.start"));
      },
      90, "Startup URL: Sent");
  ASSERT_NE(server_->Out().find("Startup URL: Sent"), std::string::npos) << server_->Out();
  const std::string page = Curl("/hello.zml");
  EXPECT_EQ(page.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("\r\nRetry-After: 5\r\n"), std::string::npos) << page;
  EXPECT_EQ(page.find("Quorvel-Refused"), std::string::npos) << page;
  EXPECT_EQ(Body(page), "<h2>Application server can not process regular requests</h2><hr />The server is starting up");
}

}  // namespace
}  // namespace quorvel
