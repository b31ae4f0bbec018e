/*
 * Drives an Application through its life, mostly by calling Step and Tick by hand, so that each
 * phase change or housekeeping pass can be checked alone. TestApplication opens up the phase, the
 * two URLs and the worker list, and supplies workers that only wait for a stop, while TestRequest
 * feeds the time-limit check its numbers and records a cancel. The last two tests run the
 * application on its own thread instead, one through a normal stop and one through a failed start.
 * Many checks read the log that env_ gathers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <chrono>
#include <thread>

#include "resource/string_tables.h"
#include "server/application.h"
#include "server/server_test_environment.h"
#include "support/request_stand_ins.h"
#include "system/tick_clock.h"
#include "variable/variable_store_service.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

// Occupies its thread without serving anything: Process polls for the stop request and returns
// only once it has come, so a started pool stays up until StopWorkers.
class TestWorker : public server::Worker {
 public:
  bool Process() override {
    while (!IsStopRequested()) Sleep(20);
    return true;
  }
  void Reset() override { reset = true; }

  std::atomic<bool> reset{false};
};

// A running request as the server's time-limit check sees it.
class TestRequest : public test::UnconnectedRequest {
 public:
  using UnconnectedRequest::UnconnectedRequest;
  unsigned GetQueryStartTime() override { return queryStart; }
  unsigned GetQueryTimeout() override { return queryTimeout; }
  void CancelQuery() override { cancelled = true; }

  unsigned queryStart = 0;
  unsigned queryTimeout = 0;
  std::atomic<bool> cancelled{false};
};

class TestApplication : public Application {
 public:
  using Application::Application;
  // Hands over a bare new object; the pool keeps its workers in smart pointers, which delete them.
  server::Worker* CreateWorkerRequest() override { return new TestWorker; }
  // Sets the phase directly, so a test can put the application in a phase without taking the steps
  // that lead there.
  void SetPhase(RunPhase phase) { runPhase_ = phase; }
  void SetUrls(const char* startup, const char* shutdown) {
    startupUrl_ = startup;
    shutdownUrl_ = shutdown;
  }
  // The pointer is borrowed from the pool and the index is not checked here, so use it only
  // between StartWorkers and StopWorkers, with an index below the worker count.
  server::Worker* WorkerAt(std::size_t i) { return workers_[i].get(); }
};

// The string tables are loaded around each test. An Application is local to a test body, so it is
// destroyed before TearDown unloads the strings and before env_ goes.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadStringResources(); }
  void TearDown() override { UnloadStringResources(); }
  ServerTestEnvironment env_;
  std::string name_ = ServerTestEnvironment::UniqueName("Run Test");
};

// The argument of Step says whether a stop is asked. One call can pass through a URL phase and
// beyond, which is why the URL phases do not show up here as results; once stopped, further steps
// change nothing.
TEST_F(RunTest, PhasesWithoutUrls) {
  TestApplication app("server.ini", name_.c_str());
  EXPECT_EQ(app.Step(false), kPhaseStartingUsers);
  EXPECT_EQ(app.Step(false), kPhaseRunning);
  EXPECT_EQ(app.Step(false), kPhaseRunning) << "running until a stop is asked";
  EXPECT_EQ(app.Step(true), kPhaseStopping);
  EXPECT_EQ(app.Step(true), kPhaseStopped);
  EXPECT_EQ(app.Step(true), kPhaseStopped);
  const std::string log = env_.Log();
  const std::size_t skipped = log.find("Startup URL: Skipped empty URL");
  const std::size_t users = log.find("User Requests: Starting processing");
  const std::size_t stopped = log.find("User Requests: Stopped processing");
  const std::size_t shutdown = log.find("Shutdown URL: Skipped empty URL");
  ASSERT_NE(skipped, std::string::npos);
  // find gives the first offset in the log, so a smaller offset means an earlier line: the startup
  // URL is dealt with before users are let in, and the shutdown URL after they are shut out.
  EXPECT_LT(skipped, users);
  EXPECT_LT(users, stopped);
  EXPECT_LT(stopped, shutdown);
}

TEST_F(RunTest, UrlsThatCannotBeSentDoNotStopTheStart) {
  TestApplication app("server.ini", name_.c_str());
  // Nothing is expected to listen on port 1 of the loopback address, so both sends fail; each
  // failure is logged and the phases move on as usual.
  app.SetUrls("http://127.0.0.1:1/start", "http://127.0.0.1:1/stop");
  EXPECT_EQ(app.Step(false), kPhaseStartingUsers);
  EXPECT_EQ(app.Step(false), kPhaseRunning);
  EXPECT_EQ(app.Step(true), kPhaseStopping);
  EXPECT_NE(env_.Log().find("Startup URL: Error sending http://127.0.0.1:1/start"), std::string::npos);
  EXPECT_NE(env_.Log().find("Shutdown URL: Error sending http://127.0.0.1:1/stop"), std::string::npos);
}

TEST_F(RunTest, RunPhaseAdmission) {
  TestApplication app("server.ini", name_.c_str());
  app.SetUrls("http://host/app/start.zml", "http://host/app/stop.zml");
  // During a URL phase only that URL's own document gets in, and the document may be given with
  // its path or, as with stop.zml, by its last part. The error tells the refusals apart: -1070
  // before running, -1071 during the shutdown URL and -1072 from stopping on, when even the
  // shutdown document is refused.
  struct Case {
    RunPhase phase;
    const char* document;
    bool admitted;
    int error;
  } cases[] = {
      {kPhaseStarting, "/app/start.zml", false, -1070},
      {kPhaseStartupUrl, "/app/start.zml", true, 0},
      {kPhaseStartupUrl, "/other.zml", false, -1070},
      {kPhaseStartingUsers, "/other.zml", false, -1070},
      {kPhaseRunning, "/other.zml", true, 0},
      {kPhaseShutdownUrl, "stop.zml", true, 0},
      {kPhaseShutdownUrl, "/other.zml", false, -1071},
      {kPhaseStopping, "/app/stop.zml", false, -1072},
      {kPhaseStopped, "/other.zml", false, -1072},
  };
  for (const Case& c : cases) {
    app.SetPhase(c.phase);
    // Starts at 0 each round, so that an admitted case shows that the check reported no error.
    int error = 0;
    EXPECT_EQ(app.CheckRunPhase(c.document, error), c.admitted) << c.phase << " " << c.document;
    EXPECT_EQ(error, c.error) << c.phase << " " << c.document;
  }
  app.SetUrls("", "");
  app.SetPhase(kPhaseStartupUrl);
  int error = 0;
  EXPECT_TRUE(app.CheckRunPhase("/anything", error)) << "an empty URL admits all";
}

TEST_F(RunTest, TickSignalsMaintenanceEveryThirtyPasses) {
  TestApplication app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize()) << env_.Log();
  EXPECT_FALSE(app.RunServiceMaintenance());
  EXPECT_TRUE(app.Tick(0));
  EXPECT_TRUE(app.RunServiceMaintenance()) << "pass 0 signals";
  // Taking the signal clears it, so a second caller gets nothing until another pass signals.
  EXPECT_FALSE(app.RunServiceMaintenance()) << "one worker per signal";
  // Passes 1 to 29 must leave no signal behind; pass 30 gives the next one.
  for (unsigned pass = 1; pass < 30; ++pass) app.Tick(pass);
  EXPECT_FALSE(app.RunServiceMaintenance());
  app.Tick(30);
  EXPECT_TRUE(app.RunServiceMaintenance());
}

// No worker is started and nothing calls RunServiceMaintenance, so the signals stay untaken and
// only Tick can remove the key.
TEST_F(RunTest, VariablesExpireWhenNoWorkerIsIdle) {
  TestApplication app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize()) << env_.Log();
  ASSERT_TRUE(app.InitializeServices()) << env_.Log();
  variable::VariableStore& shared = app.GetVariableStoreService()->GetSharedStore();
  ASSERT_EQ(shared.StoreText(nullptr, "v", "USR@busy", "1", 1, nullptr, nullptr), variable::kStoreDone);
  ASSERT_TRUE(shared.SetKeyTimeout("USR@busy", 1));
  // Every worker is busy: none takes the signal, and the tick expires the
  // variables itself. (IsCopiedKey looks without counting a use; it is
  // true once the key has gone.)
  app.Tick(0);
  unsigned pass = 0;
  // Bounds the wait; the unsigned difference gives the right elapsed time even if the tick count
  // wraps.
  const unsigned start = GetTickCountEx();
  while (!shared.IsCopiedKey("USR@busy") && GetTickCountEx() - start < 10000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Steps by 30 so that each call lands on a signalling pass (30, 60, 90); passes in between
    // would not signal.
    app.Tick(pass += 30);
  }
  EXPECT_TRUE(shared.IsCopiedKey("USR@busy")) << "the key has gone";
  EXPECT_TRUE(app.Shutdown());
}

TEST_F(RunTest, LongQueriesAreCancelled) {
  TestApplication app("server.ini", name_.c_str());
  test::StoreApplication requests;
  TestRequest slow(requests);
  TestRequest idle(requests);
  TestRequest young(requests);
  TestRequest unlimited(requests);
  // A start tick of 0 means "no query": keep clear of the clock's origin.
  while (GetTickCountEx() < 50) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Read after the wait above, so the start given to young is not the 0 that means no query.
  const unsigned now = GetTickCountEx();
  slow.queryStart = now - 2000;
  slow.queryTimeout = 1;
  young.queryStart = now;
  young.queryTimeout = 90;
  // If the clock is younger than this, the subtraction wraps, but now minus the start is still
  // 3,600,000 in unsigned arithmetic.
  unlimited.queryStart = now - 3600 * 1000;
  unlimited.queryTimeout = 0;  // no limit, however long it runs
  TestRequest* all[] = {&slow, &idle, &young, &unlimited};
  // The application is handed plain pointers to locals, so they are unregistered below before the
  // requests go out of scope.
  for (Request* r : all) app.RegisterRunningRequest(r);
  // Pass 1 is no maintenance pass, so the time limits are checked outside the thirty-pass rhythm
  // too.
  app.Tick(1);
  EXPECT_TRUE(slow.cancelled);
  EXPECT_FALSE(idle.cancelled);
  EXPECT_FALSE(young.cancelled);
  EXPECT_FALSE(unlimited.cancelled);
  // Cancelling does not unregister: the slow request still counts until it is taken off the list.
  EXPECT_EQ(app.GetRunningRequestCount(), 4u);
  for (Request* r : all) app.UnregisterRunningRequest(r);
  EXPECT_EQ(app.GetRunningRequestCount(), 0u);
}

TEST_F(RunTest, WorkerPoolFlagsStartAndStop) {
  struct Case {
    unsigned workers;
    // Flagged workers come first by index: with 20 workers, 0 to 2 carry the flag and 3 to 19 do
    // not, while pools of 9 or fewer here have none.
    unsigned flagged;  // the first this many carry the maintenance flag
  } cases[] = {{4, 0}, {9, 0}, {10, 1}, {20, 3}, {1, 0}};
  for (const Case& c : cases) {
    TestApplication app("server.ini", name_.c_str());
    // The count has to be set before StartWorkers, which creates that many workers.
    app.SetWorkerCount(c.workers);
    app.StartWorkers();
    ASSERT_EQ(app.GetWorkerThreadCount(), c.workers);
    for (unsigned i = 0; i < c.workers; ++i) {
      EXPECT_EQ(app.WorkerAt(i)->GetWorkerIndex(), i);
      EXPECT_EQ(app.WorkerAt(i)->GetIdleFlag(), i < c.flagged) << c.workers << " workers, worker " << i;
      EXPECT_TRUE(app.WorkerAt(i)->IsRunning());
    }
    app.StopWorkers();
    EXPECT_EQ(app.GetWorkerThreadCount(), 0u);
  }
  EXPECT_NE(env_.Log().find("Worker Threads: 20"), std::string::npos);
}

TEST_F(RunTest, MainLoopStopsOnRequest) {
  TestApplication app("server.ini", name_.c_str());
  ASSERT_EQ(app.StartNewThread(), 0);
  ASSERT_EQ(app.WaitForStartup(10000), Application::StartState::Started) << env_.Log();
  // Started only says that initialization succeeded; the loop may still be on its way to the
  // running phase, so that is waited for separately.
  const unsigned deadline = GetTickCountEx() + 10000;
  while (app.GetRunPhase() != kPhaseRunning && GetTickCountEx() < deadline) std::this_thread::yield();
  ASSERT_EQ(app.GetRunPhase(), kPhaseRunning);
  app.SetStopRequested(true);
  // Joining first means the result and the final phase are read after the loop has ended.
  EXPECT_EQ(app.WaitForThread(10000), Thread::Ended);
  EXPECT_TRUE(app.HasSucceeded());
  EXPECT_EQ(app.GetRunPhase(), kPhaseStopped);
}

TEST_F(RunTest, FailedStartEndsTheThread) {
  TestApplication app("", name_.c_str());
  // The thread itself starts well even though the configuration path is unusable; the failure
  // arises inside it and reaches the caller through WaitForStartup.
  ASSERT_EQ(app.StartNewThread(), 0);
  EXPECT_EQ(app.WaitForStartup(10000), Application::StartState::Failed);
  EXPECT_EQ(app.WaitForThread(10000), Thread::Ended);
  EXPECT_FALSE(app.HasSucceeded());
  const std::string log = env_.Log();
  EXPECT_NE(log.find("Configuration File: The path is invalid"), std::string::npos);
  EXPECT_NE(log.find("Startup: Can't initialize Quorvel Server. See the previous error for details."),
            std::string::npos);
}

}  // namespace
}  // namespace quorvel
