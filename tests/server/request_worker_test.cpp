// The worker loop: requests over ZOSP through the listener, the idle pass,
// failing requests and the time limit of scripts.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "request/script_engine.h"
#include "request/test_application.h"
#include "server/raw_zosp_client.h"
#include "server/server_request.h"
#include "server/server_socket_thread.h"
#include "server/worker.h"
#include "support/wait_until.h"
#include "system/exceptions.h"
#include "system/server_statistics.h"

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Fixture for tests that go through a real socket. The workers hold pointers to the listener and
// the application, and members are destroyed in reverse order of declaration, so workers_ must
// stay the last of the three.
class WorkerLoopTest : public ::testing::Test {
 protected:
  void Start(int workers) {
    UseTagEngine(application_);
    // Port "0" lets the system pick a free port, so test runs side by side do not collide. Ask
    // gets the chosen one from GetPort, which is why the listener must be started first.
    ASSERT_EQ(listener_.StartListener(AF_INET, "127.0.0.1", "0"), 0);
    listener_.SetValidHosts("127.0.0.1");
    listener_.SetQueueLimit(20);
    ASSERT_EQ(listener_.StartNewThread(), 0);
    for (int i = 0; i < workers; ++i) {
      auto worker = std::make_unique<server::Worker>(
          std::make_unique<server::Request>(application_, &listener_, nullptr));
      worker->SetWorkerIndex(static_cast<unsigned>(i));
      ASSERT_EQ(worker->StartNewThread(), 0);
      worker->SeedRandomEngine();
      // A worker is stored only once its thread has started, so TearDown never waits for a thread
      // that does not exist.
      workers_.push_back(std::move(worker));
    }
  }

  void TearDown() override {
    // All workers are asked to stop before the first is waited for, so they wind down side by side
    // and not one after the other. The listener is stopped last, because the workers' requests
    // point to it.
    for (auto& worker : workers_) worker->SetStopRequested(true);
    for (auto& worker : workers_) EXPECT_EQ(worker->WaitForThread(5000), Thread::Ended);
    for (auto& worker : workers_) worker->Reset();
    workers_.clear();
    listener_.SetStopRequested(true);
    listener_.WaitForThread(5000);
    listener_.StopListener(0);
  }

  // Sends one request over a connection of its own and returns the messages that came back. It
  // uses EXPECT and not ASSERT because it returns a value. After a failure it returns what it has,
  // so callers check the number of messages before they index them.
  std::vector<rawzosp::Message> Ask(const std::map<std::string, std::string>& attributes) {
    rawzosp::Client client;
    std::vector<rawzosp::Message> messages;
    EXPECT_TRUE(client.Connect(listener_.GetPort()));
    EXPECT_TRUE(client.Send(rawzosp::Request(attributes)));
    EXPECT_TRUE(client.Converse(messages));
    return messages;
  }

  TestApplication application_;
  server::ServerSocketThread listener_;
  std::vector<std::unique_ptr<server::Worker>> workers_;
};

TEST_F(WorkerLoopTest, EmptyPathGetsTheIllegalRequestPage) {
  Start(1);
  const auto messages = Ask({{"REQUEST_METHOD", "GET"}});
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].type, 6u);
  // The header block is the evaluated template: status, content type and
  // the user reference that the request made for this client.
  const std::string& head = messages[0].text;
  // rfind with position 0 can only match at the very start, which makes it a prefix test.
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
                       "Set-Cookie: Quorvel_UserReference=", 0),
            0u)
      << head;
  // The user reference itself differs between clients, so the test pins the text before it and the
  // 22 characters after it.
  EXPECT_EQ(head.substr(head.size() - 22), "; path=/; HttpOnly\r\n\r\n") << head;
  EXPECT_EQ(messages[1].type, 4u);
  EXPECT_EQ(messages[1].text,
            "<h2>Illegal Request</h2><hr />The request was not processed because it has a corrupt "
            "structure.");
  EXPECT_EQ(messages[2].type, 7u);
  // The client can have its whole reply before the worker has counted the request as ended, so
  // this count is waited for and not read at once.
  EXPECT_TRUE(WaitUntil([&] { return application_.ended.load() == 1; }));
  EXPECT_EQ(application_.begun.load(), 1);
  EXPECT_EQ(application_.failures.load(), 0);
}

// A missing document fails the request with the error page of its error,
// sent with 404.
TEST_F(WorkerLoopTest, AMissingDocumentGetsStatus404AndTheErrorPage) {
  Start(2);
  // Three requests on two workers mean that at least one worker serves twice, so a failed request
  // must leave its worker able to take the next one.
  for (int i = 0; i < 3; ++i) {
    const auto messages = Ask({{"REQUEST_METHOD", "GET"}, {"PATH_INFO", "/app/<b>missing.zaf"}});
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << messages[0].text;
    const std::string& page = messages[1].text;
    EXPECT_NE(page.find("<title>An error occurred while processing your request</title>"),
              std::string::npos);
    EXPECT_NE(page.find("Main Error Number: <b>-3</b>"), std::string::npos) << page;
    EXPECT_NE(page.find("The application file was either missing or invalid."), std::string::npos);
    // The path comes from the client and is shown in the page, so its markup must arrive escaped:
    // <b> turns into &lt;b&gt;.
    EXPECT_NE(page.find("/app/&lt;b&gt;missing.zaf"), std::string::npos) << page;
  }
}

TEST_F(WorkerLoopTest, HeadRequestGetsNoBody) {
  Start(1);
  // The lower-case method must be recognised too. The reply keeps its header message and its
  // closing message and loses the one between them.
  const auto messages = Ask({{"REQUEST_METHOD", "head"}});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, 6u);
  EXPECT_EQ(messages[1].type, 7u);
}

TEST_F(WorkerLoopTest, IdleWorkersRunTheIdlePass) {
  Start(1);
  // Waiting for a second pass shows that the idle pass repeats. No request is sent, so nothing
  // else can wake the worker's loop.
  EXPECT_TRUE(WaitUntil([&] { return application_.idlePasses.load() >= 2; }, 5000));
}

TEST_F(WorkerLoopTest, CurrentRequestIsTheWorkersOwn) {
  // No request has been bound on either thread, so both the test's thread and a new one must see
  // null.
  EXPECT_EQ(GetCurrentRequest(), nullptr);
  std::thread other([] { EXPECT_EQ(GetCurrentRequest(), nullptr); });
  other.join();
}

// Requests served on the test's thread, processing them with a script.
class ScriptRequest : public OfflineRequest {
 public:
  using OfflineRequest::OfflineRequest;
  // When RunScript returns false the errors are already recorded in the request, and
  // WriteErrorPage builds the reply from them. A time-out leaves RunScript as an exception instead
  // and is handled by the caller of this method.
  void ProcessRequest() override {
    ZoText result;
    if (RunScript(ZoText(script.c_str()), result)) {
      GetOutputBuffer().Replace(0, 0, result.GetTextEx(), result.GetSize());
    } else {
      WriteErrorPage();
    }
  }
  // Set by the test before Serve. It stays in place for later calls until it is changed.
  std::string script;
};

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTagEngine(application);
    // Makes the fixture's request the current one of the test's thread, since no worker does it
    // here.
    BindCurrentRequest(&request);
  }
  // Unbinds before the request member is destroyed, so the thread does not keep a pointer to a
  // dead object.
  void TearDown() override { BindCurrentRequest(nullptr); }

  TestApplication application;
  ScriptRequest request{application};
};

TEST_F(ScriptTest, ScriptsOfOneRequestShareTheirGlobals) {
  application.SetSystem("queryTimeout", "90");
  ZoText result;
  // The time limit counts from the start time. These tests call RunScript without Serve, so they
  // set it themselves.
  request.SetStartTime(GetTickCountEx());
  ASSERT_TRUE(request.RunScript(ZoText("var n = 40; n"), result));
  EXPECT_STREQ(result.GetTextEx(), "40");
  ASSERT_TRUE(request.RunScript(ZoText("n + 2"), result));
  EXPECT_STREQ(result.GetTextEx(), "42");
  request.Reset();
  EXPECT_FALSE(request.RunScript(ZoText("n"), result));  // a fresh context
  ASSERT_EQ(request.GetErrorCount(), 1u);
  EXPECT_EQ(request.GetError(0)->errorClass, kErrorClassJavaScript);
  EXPECT_NE(std::string(request.GetError(0)->message2.GetTextEx()).find("n is not defined"),
            std::string::npos);
}

TEST_F(ScriptTest, EndlessScriptIsStoppedAtTheTimeLimitAndTheWorkerGoesOn) {
  application.SetSystem("queryTimeout", "1");
  request.script = "while (true) {}";
  const auto started = Clock::now();
  request.Serve();
  const auto took = Clock::now() - started;
  // The lower bound leaves 100 ms for coarse clocks, and the upper one leaves room for a loaded
  // machine.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(application.failures.load(), 1);
  EXPECT_NE(request.sent.find("Request timeout."), std::string::npos) << request.sent;
  EXPECT_NE(request.sent.find("Requests which take longer than 1 seconds are stopped."),
            std::string::npos);
  EXPECT_NE(request.sent.find("Main Error Number: <b>-28</b>"), std::string::npos);
  // Exactly one record: the time-out is not recorded twice.
  EXPECT_EQ(request.sent.find("Main Error Number", request.sent.find("Main Error Number") + 1),
            std::string::npos);

  // Cleared so that the exact comparison below sees the second reply alone.
  request.sent.clear();
  request.script = "6 * 7";
  request.Serve();
  EXPECT_EQ(request.sent, "42");
  EXPECT_EQ(application.failures.load(), 1);
  // Both served requests are recorded, the stopped one included, while the failure count stays at
  // 1.
  EXPECT_EQ(application.recorded.load(), 2);
}

TEST_F(ScriptTest, ATimeLimitOfZeroLetsScriptsRun) {
  application.SetSystem("queryTimeout", "0");
  // Started long ago: a limit of 0 is no limit, not one already passed.
  request.SetStartTime(GetTickCountEx() - 3600u * 1000u);
  ZoText result;
  ASSERT_TRUE(request.RunScript(ZoText("var s = 0; for (var i = 0; i < 100000; ++i) s += i; s"), result));
  // The sum of 0 to 99999 is 100000 * 99999 / 2. The exact result proves that the loop ran to its
  // end.
  EXPECT_STREQ(result.GetTextEx(), "4999950000");
  EXPECT_EQ(request.GetTimeoutState(), kTimeoutRunning);
  EXPECT_EQ(request.GetErrorCount(), 0u);
}

TEST_F(ScriptTest, ALimitOfMonthsLetsScriptsRun) {
  // 50 and 30 days: beyond the 32-bit millisecond tick and beyond its
  // signed half, where a deadline would seem to have passed already.
  for (const char* seconds : {"4320000", "2592000"}) {
    application.SetSystem("queryTimeout", seconds);
    request.SetStartTime(GetTickCountEx());
    ZoText result;
    ASSERT_TRUE(request.RunScript(ZoText("var s = 0; for (var i = 0; i < 1000000; ++i) s += i; s"), result))
        << seconds;
    EXPECT_STREQ(result.GetTextEx(), "499999500000");
    EXPECT_EQ(request.GetTimeoutState(), kTimeoutRunning) << seconds;
  }
  application.SetSystem("queryTimeout", "0");
}

// A stop asked while a script is being started (the server's check marks
// the request a few microseconds after the script was asked for) is kept:
// the script stops instead of running on to the end of its time limit.
TEST_F(ScriptTest, AStopAskedWhileAScriptStartsIsKept) {
  application.SetSystem("queryTimeout", "600");
  for (int round = 0; round < 100; ++round) {
    ScriptRequest late{application};
    BindCurrentRequest(&late);
    late.SetStartTime(GetTickCountEx());
    ZoText result;
    // Running a trivial script first leaves the start of the endless script as the moment that the
    // stop races with.
    ASSERT_TRUE(late.RunScript(ZoText("1"), result));  // the context is made
    std::atomic<bool> asked{false};
    std::atomic<bool> ended{false};
    bool rescued = false;
    std::thread checker([&] {
      while (!asked.load()) {
      }
      // Over the rounds the delay steps from 0 to 49 microseconds, twice, to hit different points
      // of the script's start. The thread spins because a sleep is too coarse for such short
      // times.
      const auto at = Clock::now() + std::chrono::microseconds(round % 50);
      while (Clock::now() < at) {
      }
      late.MarkTimedOut();
      // A lost stop would leave the script running for ten minutes.
      if (!WaitUntil([&] { return ended.load(); }, 60000)) {
        rescued = true;
        late.GetScriptEngine()->Terminate();
      }
    });
    bool threw = false;
    asked = true;
    try {
      late.RunScript(ZoText("for (;;) {}"), result);
    } catch (ExError* error) {
      // Errors are thrown as pointers and the catcher owns them, so the type is tested before the
      // object is deleted.
      threw = dynamic_cast<ExTimeoutError*>(error) != nullptr;
      delete error;
    }
    // Must come before the join: the checker waits for this flag and would otherwise sit out its
    // 60 seconds and report a rescue.
    ended = true;
    checker.join();
    // Rebinds the fixture's request before late is destroyed at the end of the round, and before
    // the ASSERT below can leave the test.
    BindCurrentRequest(&request);
    ASSERT_FALSE(rescued) << "round " << round;
    EXPECT_TRUE(threw) << "round " << round;
    EXPECT_EQ(late.GetTimeoutState(), kTimeoutActedUpon) << "round " << round;
  }
}

TEST_F(ScriptTest, MarkedRequestStopsItsRunningScript) {
  application.SetSystem("queryTimeout", "600");
  request.SetStartTime(GetTickCountEx());
  std::thread checker([&] {
    // The pause lets the script get well into its loop, so this covers a stop of a running script
    // and not of a starting one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    request.MarkTimedOut();  // as the server's time-limit check does
  });
  ZoText result;
  bool threw = false;
  try {
    request.RunScript(ZoText("for (;;) {}"), result);
  } catch (ExError* error) {
    threw = dynamic_cast<ExTimeoutError*>(error) != nullptr;
    delete error;
  }
  checker.join();
  EXPECT_TRUE(threw);
  EXPECT_EQ(request.GetTimeoutState(), kTimeoutActedUpon);
  // A stop from outside leaves the same single record, number -28, as a script that runs into its
  // own time limit.
  ASSERT_EQ(request.GetErrorCount(), 1u);
  EXPECT_EQ(request.GetError(0)->number1, -28);
}

}  // namespace
}  // namespace quorvel::test
