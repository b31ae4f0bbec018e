// The server's own URL traffic: the start-up and shutdown URLs of the run
// phases and the cron scheduler the application starts, against nginx.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "net/http/nginx_fixture.h"
#include "resource/string_tables.h"
#include "server/application.h"
#include "server/cron.h"
#include "server/server_test_environment.h"

namespace quorvel {
namespace {

// Reaches the URL, time-out and scheduler members inherited from Application, so a test can set or
// read them without going through a configuration file.
class UrlApplication : public Application {
 public:
  using Application::Application;
  // The time-out is in milliseconds, while the log reports whole seconds: 5000 shows up as
  // "waiting for 5 seconds". The tests call this between Initialize and the first Step, because
  // that Step already enters the start-up URL phase.
  void SetUrls(const std::string& startup, const std::string& shutdown, unsigned timeoutMs) {
    startupUrl_ = startup.c_str();
    shutdownUrl_ = shutdown.c_str();
    startStopTimeout_ = timeoutMs;
  }
  bool HasScheduler() const { return scheduler_ != nullptr; }
};

class ServerUrls : public ::testing::Test {
 protected:
  // One nginx serves the whole suite, so its access log is shared too. Each test that looks in
  // that log asks for a path of its own, and a line left by another test cannot satisfy it.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_ALL);
    server_ = std::make_unique<test::NginxServer>();
  }
  static void TearDownTestSuite() {
    // Taken down in the reverse order of the set-up, so libcurl's global state outlives the server
    // object.
    server_.reset();
    curl_global_cleanup();
  }
  void SetUp() override { LoadStringResources(); }
  void TearDown() override { UnloadStringResources(); }

  // Steps while the phase stays the waiting one, a pass every 50 ms.
  static RunPhase StepWhile(Application& app, RunPhase waiting, bool stopping) {
    // Starting from the waiting phase makes the loop take at least one step.
    RunPhase phase = waiting;
    // At most 200 passes of 50 ms, about 10 seconds. A phase that never ends is then returned
    // unchanged and fails the caller's comparison instead of hanging the suite. URL time-outs used
    // here must stay below that bound.
    for (int i = 0; i < 200 && phase == waiting; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      phase = app.Step(stopping);
    }
    return phase;
  }

  static std::unique_ptr<test::NginxServer> server_;
  test::ServerTestEnvironment env_;
  std::string name_ = test::ServerTestEnvironment::UniqueName("Url Test");
};

std::unique_ptr<test::NginxServer> ServerUrls::server_;

TEST_F(ServerUrls, StartupAndShutdownUrlsAreSentAndAnswered) {
  UrlApplication app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize()) << env_.Log();
  app.SetUrls(server_->Url("/hello.txt?start"), server_->Url("/chunked?stop"), 5000);

  EXPECT_EQ(app.Step(false), kPhaseStartupUrl);
  EXPECT_EQ(StepWhile(app, kPhaseStartupUrl, false), kPhaseStartingUsers);
  EXPECT_EQ(app.Step(false), kPhaseRunning);
  // Passing true asks for the stop: the running phase gives way to the shutdown URL, and the flag
  // stays true in StepWhile until the stopping phase is reached.
  EXPECT_EQ(app.Step(true), kPhaseShutdownUrl);
  EXPECT_EQ(StepWhile(app, kPhaseShutdownUrl, true), kPhaseStopping);

  const std::string log = env_.Log();
  EXPECT_NE(log.find("Startup URL: Sent " + server_->Url("/hello.txt?start") + ", waiting for 5 seconds"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Startup URL: Received"), std::string::npos) << log;
  EXPECT_NE(log.find("Shutdown URL: " + server_->Url("/chunked?stop") + ", waiting for 5 seconds"), std::string::npos);
  EXPECT_NE(log.find("Shutdown URL: Received"), std::string::npos) << log;
  // The access log is waited for, not read once, since nginx writes a request's line only when it
  // has finished with the request.
  EXPECT_TRUE(server_->WaitForAccess("GET /hello.txt?start 200 \"-\" \"Quorvel Server 7.1.5\""));
  EXPECT_TRUE(server_->WaitForAccess("GET /chunked?stop 200"));
  EXPECT_TRUE(app.Shutdown());
}

TEST_F(ServerUrls, AnUnansweredStartupUrlTimesOut) {
  UrlApplication app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize()) << env_.Log();
  // One second is well inside StepWhile's 10 seconds, so the application's own time-out ends the
  // phase. The start-up then goes on to the users phase as it does after an answer.
  app.SetUrls(server_->Url("/slow"), "", 1000);
  EXPECT_EQ(app.Step(false), kPhaseStartupUrl);
  EXPECT_EQ(StepWhile(app, kPhaseStartupUrl, false), kPhaseStartingUsers);
  EXPECT_NE(env_.Log().find("Startup URL: Timed out"), std::string::npos) << env_.Log();
  EXPECT_TRUE(app.Shutdown());
}

TEST_F(ServerUrls, TheApplicationRunsTheCrontab) {
  UrlApplication app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize()) << env_.Log();
  const std::string crontab = env_.dir().file("crontab");
  // Five stars match every minute, so the entry is due whenever the first check happens to run.
  test::WriteFile(crontab, "* * * * * " + server_->Url("/from-the-server") + "\n");
  app.SetSystemVariable("crontabFile", crontab.c_str());
  app.StartScheduler(false);
  ASSERT_TRUE(app.HasScheduler());
  // The first check runs as the thread starts.
  EXPECT_TRUE(server_->WaitForAccess("GET /from-the-server 404 \"-\" \"Quorvel Server 7.1.5\""));
  EXPECT_NE(env_.Log().find("Crontab: Loading " + crontab), std::string::npos) << env_.Log();
  EXPECT_NE(env_.Log().find("Crontab: Parsed 1 entries"), std::string::npos);
  app.StartScheduler(true);  // a reload keeps the one scheduler
  EXPECT_TRUE(app.Shutdown());
  EXPECT_FALSE(app.HasScheduler());
}

TEST_F(ServerUrls, NoCrontabNoScheduler) {
  UrlApplication app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize()) << env_.Log();
  // No crontabFile was set in this test, and without one the call leaves the scheduler pointer
  // null.
  app.StartScheduler(false);
  EXPECT_FALSE(app.HasScheduler());
}

}  // namespace
}  // namespace quorvel
