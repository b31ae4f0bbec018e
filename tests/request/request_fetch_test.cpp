// A request as the caller of URL fetches: the query time-out is the
// request's own, and a fetch's log lines go out with the request's columns.
#include "request/request_fetch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/worker.h"
#include "support/request_stand_ins.h"

namespace quorvel {
namespace {

// Runs test code inside a served request and watches what RequestFetchCaller takes from that
// request and its application. LoggingApplication keeps each log line in memory and gives a fixed
// identity. ServedRequest hands itself to a worker, which leads to ProcessRequest and from there
// to the test's own function. The tests also pass a null request, which must give plain defaults.
class LoggingApplication : public test::StoreApplication {
 public:
  void WriteLog(const ZoData& line, bool) override { lines.emplace_back(line.GetData(), line.GetUsableDataSize()); }
  void GetHttpIdentity(ZoText& userAgent, ZoText& from) override {
    userAgent = "Application Agent";
    from = "app@example.com";
  }
  std::vector<std::string> lines;
};

class ServedRequest : public test::UnconnectedRequest {
 public:
  using UnconnectedRequest::UnconnectedRequest;
  // Needs the function stored by Run, since calling an empty std::function throws.
  void ProcessRequest() override { body_(*this); }
  void Run(std::function<void(Request&)> body) {
    body_ = std::move(body);
    // The binding lasts only for this one run, and the thread is left with no request afterwards.
    BindCurrentRequest(this);
    server::Worker(*this).ServeOneRequest();
    BindCurrentRequest(nullptr);
  }

 private:
  std::function<void(Request&)> body_;
};

class RequestFetchTest : public ::testing::Test {
 protected:
  LoggingApplication application;
  ServedRequest request{application};
};

TEST_F(RequestFetchTest, QueryTimeOutIsTheRequests) {
  EXPECT_EQ(RequestFetchCaller(nullptr).GetQueryTimeout(), 0);
  application.SetSystem("queryTimeout", "42");
  // Starting at -1 tells a function that never ran from a time-out of 0.
  int seen = -1, ownLimit = -1;
  request.Run([&](Request& r) {
    seen = RequestFetchCaller(&r).GetQueryTimeout();
    // A page may set a limit of its own.
    r.GetVariableService()->AssignFromText(&r, ZoText("queryTimeout"), ZoText("request"), ZoText("5"));
    // The limit is read afresh for each caller, so the page's 5 now hides the application's 42.
    ownLimit = RequestFetchCaller(&r).GetQueryTimeout();
  });
  EXPECT_EQ(seen, 42);
  EXPECT_EQ(ownLimit, 5);
}

TEST_F(RequestFetchTest, LogLinesOfAFetchCarryTheRequest) {
  application.loggingLevel = 1;
  request.Run([&](Request& r) { RequestFetchCaller(&r).WriteLog(ZoText("Read key failed: reasons")); });
  // The count also shows that serving the request logs nothing else at this level.
  ASSERT_EQ(application.lines.size(), 1u);
  EXPECT_NE(application.lines[0].find("Read key failed: reasons"), std::string::npos) << application.lines[0];
  // Off below level 1.
  application.loggingLevel = 0;
  request.Run([&](Request& r) { RequestFetchCaller(&r).WriteLog(ZoText("hidden")); });
  // The count is still 1 from the first run, so the second line was dropped.
  EXPECT_EQ(application.lines.size(), 1u);
}

TEST_F(RequestFetchTest, IdentityAndHostAreTheApplications) {
  ZoText agent, from;
  request.Run([&](Request& r) {
    RequestFetchCaller(&r).GetHttpIdentity(agent, from);
    // The addresses are compared: it must be the application's own host and not a copy.
    EXPECT_EQ(&GetUrlFetchHost(&r), &application.fetchHost);
  });
  EXPECT_STREQ(agent.GetTextEx(), "Application Agent");
  EXPECT_STREQ(from.GetTextEx(), "app@example.com");
  // Without a request: no identity, and a host of the defaults.
  RequestFetchCaller(nullptr).GetHttpIdentity(agent, from);
  // Both texts were filled above, so a sum of 0 means that the call emptied both.
  EXPECT_EQ(agent.GetSize() + from.GetSize(), 0u);
  net::UrlFetchHost& none = GetUrlFetchHost(nullptr);
  EXPECT_FALSE(none.LimitUrlThreads());
  EXPECT_EQ(none.GetWorkerCount(), 0);
  EXPECT_EQ(none.GetCertificateAuthorities(), "");
}

}  // namespace
}  // namespace quorvel
