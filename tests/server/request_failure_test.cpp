// The worker loop's failure end: each exception of the family becomes its
// error, event-log line and error page; a transaction left open is rolled
// back and its connection returned; the next request starts clean.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "email/email_session.h"
#include "net/event_log_lines.h"
#include "request/test_application.h"
#include "server/server_request.h"
#include "system/exceptions.h"

namespace quorvel::test {
namespace {

// Lets each test decide what happens inside ProcessRequest: the function stored in body runs
// there, so whatever it throws leaves through the same path as a failing page. With no body set
// the request does nothing.
class ThrowingRequest : public OfflineRequest {
 public:
  using OfflineRequest::OfflineRequest;
  void ProcessRequest() override {
    if (body) body(*this);
  }
  std::function<void(ThrowingRequest&)> body;
};

// Records what the request's clean-up does with its connections. It never looks into the
// DataSource references it gets, which lets a test pass addresses that are not real data sources.
class FakeLink : public RequestDataSources {
 public:
  data_source::DataSource* AcquireDataSource(const DataSourceUse&, Request&) override {
    return nullptr;
  }
  void GetName(data_source::DataSource&, ZoText& out) override { out = "orders"; }
  void EndTransaction(data_source::DataSource&, bool commit) override {
    ++ended;
    committed = commit;
  }
  void ReleaseDataSource(data_source::DataSource&, Request&) override { ++released; }

  int ended = 0;
  int released = 0;
  // Starts as true, so a rollback has to change it; a missing EndTransaction call cannot pass for
  // one.
  bool committed = true;
};

class RequestFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTagEngine(application);
    // The array's size counts the closing zero, so one is taken off: 11 bytes become the 10
    // characters of the path.
    const char path[] = "/app/x.zaf";
    request.SetRequestAttribute(kAttrPathArgs, path, sizeof path - 1);
  }
  // Runs one whole request around body. The checks that follow it therefore see the state after
  // the request's own clean-up.
  void Serve(std::function<void(ThrowingRequest&)> body) {
    request.body = std::move(body);
    request.Serve();
  }

  // Members are destroyed in reverse order: the request goes before the application it refers to,
  // and the event log lasts longest.
  EventLogLines events;
  TestApplication application;
  ThrowingRequest request{application};
};

// The family's exceptions are thrown as pointers and the library's by value, so the loop has to
// handle both forms. Just the memory failure has a number of its own, -1; the other three give
// -1072.
TEST_F(RequestFailureTest, EachExceptionBecomesItsErrorAndLogLine) {
  struct Case {
    std::function<void(ThrowingRequest&)> body;
    const char* number;
    const char* logText;
  } cases[] = {
      {[](ThrowingRequest&) { throw new ExError("disk %s", "gone"); }, "-1072",
       "caused a general exception (disk gone)."},
      {[](ThrowingRequest&) { throw new ExMemAllocError(); }, "-1",
       "caused a memory allocation exception (0 bytes)"},
      {[](ThrowingRequest&) { throw new ExOSException(nullptr); }, "-1072",
       "caused an unrecoverable OS exception"},
      {[](ThrowingRequest&) { throw std::runtime_error("library failure"); }, "-1072",
       "caused a general exception (library failure)."},
  };
  int failures = 0;
  for (const Case& c : cases) {
    // Pages would otherwise add up, and three of the cases share -1072, so an earlier page could
    // satisfy the search.
    request.sent.clear();
    Serve(c.body);
    ++failures;
    EXPECT_EQ(application.failures.load(), failures);
    EXPECT_NE(request.sent.find(std::string("Main Error Number: <b>") + c.number + "</b>"),
              std::string::npos)
        << request.sent;
    // The event log is not cleared between cases, but each text is distinct, so one hit still
    // means one line for this case.
    EXPECT_EQ(events.Count(c.logText), 1u) << c.logText;
    // The next request starts clean.
    EXPECT_EQ(request.GetErrorCount(), 0u);
    EXPECT_STREQ(request.GetHttpStatusCode().GetTextEx(), "200");
  }
  EXPECT_EQ(events.Count("System Exception at"), 1u);
}

// Marking sets the state and ThrowIfTimedOut turns it into the exception, the same two steps as a
// running page would take. The second search starts one past the first hit, so finding nothing
// proves that the page shows a single error.
TEST_F(RequestFailureTest, TimeoutIsRecordedOnceWithItsSeconds) {
  Serve([](ThrowingRequest& r) {
    r.MarkTimedOut();
    r.ThrowIfTimedOut();
  });
  EXPECT_EQ(events.Count("has timed out in the \"\" action and has been terminated (0 seconds)"), 1u);
  const std::string& page = request.sent;
  const size_t first = page.find("Main Error Number: <b>-28</b>");
  ASSERT_NE(first, std::string::npos) << page;
  EXPECT_EQ(page.find("Main Error Number", first + 1), std::string::npos);
}

TEST_F(RequestFailureTest, OpenTransactionIsRolledBackAndReturned) {
  FakeLink link;
  application.dataSources = &link;
  // These two integers just lend distinct addresses to stand for two connections; nothing reads
  // through the cast pointers.
  int transactionConnection = 0;
  int otherConnection = 0;
  auto* transaction = reinterpret_cast<data_source::DataSource*>(&transactionConnection);
  auto* other = reinterpret_cast<data_source::DataSource*>(&otherConnection);
  // The transaction's connection and the current one differ on purpose: the clean-up ends one
  // transaction but must release both, hence ended is 1 and released is 2.
  Serve([&](ThrowingRequest& r) {
    r.Actions().SetTransactionOpen(true);
    r.Actions().SetTransactionDataSource(transaction);
    r.Actions().SetCurrentDataSource(other);
    throw new ExError("broken");
  });
  // The link is a local of this test while the application belongs to the fixture and outlives it,
  // so the pointer is cleared before the link goes away.
  application.dataSources = nullptr;
  EXPECT_EQ(link.ended, 1);
  EXPECT_FALSE(link.committed);
  EXPECT_EQ(link.released, 2);
  EXPECT_EQ(events.Count("Execution ending before close transaction, performing rollback. "
                         "Application file: , DSN: orders"),
            1u);
  EXPECT_FALSE(request.Actions().IsTransactionOpen());
  EXPECT_EQ(request.Actions().GetCurrentDataSource(), nullptr);
  EXPECT_EQ(request.Actions().GetTransactionDataSource(), nullptr);
}

TEST_F(RequestFailureTest, ServerCheckSeesTheLimitWithoutReadingSettings) {
  application.SetSystem("queryTimeout", "90");
  unsigned seenTimeout = 0;
  unsigned seenStart = 0;
  Serve([&](ThrowingRequest& r) {
    // Plays the server's check, which looks at a running request from another thread.
    std::thread check([&] {
      seenTimeout = r.GetQueryTimeout();
      seenStart = r.GetQueryStartTime();
      r.CancelQuery();
    });
    // The thread must be finished before the values are read and before the captured references
    // end; destroying a thread that is still joinable would terminate the process.
    check.join();
    // CancelQuery left its mark from the other thread; the first look takes it up and the second
    // finds nothing more to do.
    EXPECT_TRUE(r.CheckTimedOut());
    EXPECT_FALSE(r.CheckTimedOut());  // a request is stopped once
  });
  EXPECT_EQ(seenTimeout, 90u);
  EXPECT_NE(seenStart, 0u);
  // The start time and the timeout state are back at their idle values, so the next request does
  // not inherit the cancellation.
  EXPECT_EQ(request.GetQueryStartTime(), 0u);
  EXPECT_EQ(request.GetTimeoutState(), kTimeoutRunning);
}

TEST_F(RequestFailureTest, RequestAndCookieKeysLiveForOneRequest) {
  ZoText requestKey;
  Serve([&](ThrowingRequest& r) {
    // Saved outside the request, because the request's own key is empty once Serve returns.
    requestKey = r.GetRequestKey();
    ZoText name("v");
    ZoText scope("request");
    // Storing a variable in request scope gives the key something to hold, so its absence from the
    // store below is the result of the clean-up.
    EXPECT_EQ(application.service.AssignFromText(&r, name, scope, ZoText("1")), 0);
  });
  ASSERT_GT(requestKey.GetSize(), 2u);
  // Searching backwards from position 0 can match just there, so this checks that the key begins
  // with two underscores.
  EXPECT_EQ(std::string(requestKey.GetTextEx()).rfind("__", 0), 0u);
  EXPECT_FALSE(application.service.GetWorkerStore(0)->HasKey(requestKey.GetTextEx()));
  EXPECT_EQ(request.GetRequestKey().GetSize(), 0u);
}

// An e-mail session that never connects.
class IdleSession : public email::EmailSession {
 public:
  explicit IdleSession(int* loggedOut) : loggedOut_(loggedOut) {}
  bool Connect(const char*, const char*) override { return false; }
  bool Login(const char*, const char*) override { return false; }
  // One counter records both number and kind: a plain logout adds 1 and a committing one 100, so a
  // total of 1 means exactly one logout, without commit.
  bool Logout(bool commit) override {
    *loggedOut_ += commit ? 100 : 1;
    return true;
  }
  bool Send(email::EmailEntity*) override { return false; }
  bool ListWithHeaders(email::EmailMessageInfoList&, bool) override { return false; }
  bool List(email::EmailMessageInfoList&) override { return false; }
  bool FetchHeader(email::EmailMessageInfo*&) override { return false; }
  email::EmailMessage* FetchMessage(const char*) override { return nullptr; }
  bool DeleteMessage(const char*) override { return false; }

 private:
  int* loggedOut_;
};

TEST_F(RequestFailureTest, EmailSessionsAreHeldByIdentifierAndEndedAtTheReset) {
  application.loggingLevel = 2;
  int loggedOut = 0;
  // Handed over as a bare pointer, since the request owns a session once it accepts it. The twin
  // and the anonymous one are refused, so they stay in their unique_ptr here.
  auto* first = new IdleSession(&loggedOut);
  first->id = "Mail1";
  auto twin = std::make_unique<IdleSession>(&loggedOut);
  twin->id = "mail1";
  auto anonymous = std::make_unique<IdleSession>(&loggedOut);
  EXPECT_TRUE(request.Mail().AddEmailSession(first));
  // "mail1" counts as a duplicate of "Mail1": identifiers are compared without regard to case. A
  // session without an identifier and a null pointer are refused as well.
  EXPECT_FALSE(request.Mail().AddEmailSession(twin.get()));
  EXPECT_FALSE(request.Mail().AddEmailSession(anonymous.get()));
  EXPECT_FALSE(request.Mail().AddEmailSession(nullptr));
  EXPECT_EQ(request.Mail().FindEmailSession(ZoText("MAIL1"), false), first);
  EXPECT_EQ(request.Mail().FindEmailSession(ZoText("other"), false), nullptr);

  auto* second = new IdleSession(&loggedOut);
  second->id = "kept";
  ASSERT_TRUE(request.Mail().AddEmailSession(second));
  // Passing true takes the session out of the request and gives ownership back to the caller, so
  // the reset below no longer logs it out.
  std::unique_ptr<email::EmailSession> taken(request.Mail().FindEmailSession(ZoText("KEPT"), true));
  EXPECT_EQ(taken.get(), second);
  EXPECT_EQ(request.Mail().FindEmailSession(ZoText("kept"), false), nullptr);

  request.Reset();
  EXPECT_EQ(loggedOut, 1);  // only the held one, without committing
  EXPECT_EQ(request.Mail().FindEmailSession(ZoText("Mail1"), false), nullptr);
  EXPECT_NE(application.LogText().find("[Email Session] Email session (Mail1) was not closed "
                                       "properly. Some of the modifications made using this "
                                       "connection may be lost."),
            std::string::npos);
}

TEST(ServerRequestPaths, PathTextsFeedTheServicesView) {
  TestApplication application;
  server::Request request(application, nullptr, nullptr);
  server::RequestPaths paths;
  // Both paths end in "/dir/page.zml". What precedes this common tail becomes the prefix "/alias/"
  // on the URL side and the web root "/files/" on the file side, and the tail's directory "/dir/"
  // is the base directory.
  server::DeriveRequestPaths("/alias/dir/page.zml", "/files/dir/page.zml", paths);
  request.SetRequestPaths(paths);
  ZoText out;
  request.GetWebRoot(out);
  EXPECT_STREQ(out.GetTextEx(), "/files/");
  request.GetBaseDirectory(out);
  EXPECT_STREQ(out.GetTextEx(), "/dir/");
  request.GetVirtualDirectoryPrefix(out);
  EXPECT_STREQ(out.GetTextEx(), "/alias/");
  request.GetCurrentDirectory(out);
  EXPECT_STREQ(out.GetTextEx(), "/alias/dir/");
  // The request was built without a connection source, so there is no connector to fetch a file
  // from and the call fails.
  EXPECT_FALSE(request.HasConnection());
  ZoData contents;
  EXPECT_FALSE(request.GetNetworkFile(ZoText("/x"), contents));

  // A later request without a URL root keeps the last one.
  server::DeriveRequestPaths("/dir/page.zml", "/web/dir/page.zml", paths);
  request.SetRequestPaths(paths);
  request.GetVirtualDirectoryPrefix(out);
  EXPECT_STREQ(out.GetTextEx(), "/alias/");
}

}  // namespace
}  // namespace quorvel::test
