// The running server as the host of URL fetches, seen from a request: the
// query time-out is the request's own, and a fetch's log lines go out with
// the request's columns.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/url_fetch_host.h"
#include "support/request_stand_ins.h"

namespace quorvel {
namespace {

class LoggingApplication : public test::StoreApplication {
 public:
  void WriteLog(const ZoData& line, bool) override {
    lines.emplace_back(line.GetData(), line.GetUsableDataSize());
  }
  std::vector<std::string> lines;
};

class ServedRequest : public test::UnconnectedRequest {
 public:
  using UnconnectedRequest::UnconnectedRequest;
  void ProcessRequest() override { body_(*this); }
  void Run(std::function<void(Request&)> body) {
    body_ = std::move(body);
    BindCurrentRequest(this);
    ServeOneRequest();
    BindCurrentRequest(nullptr);
  }

 private:
  std::function<void(Request&)> body_;
};

class FetchHostTest : public ::testing::Test {
 protected:
  void SetUp() override { server::InstallApplicationFetchHost(); }
  void TearDown() override { server::RemoveApplicationFetchHost(); }
  LoggingApplication application;
  ServedRequest request{application};
};

TEST_F(FetchHostTest, QueryTimeOutIsTheRequests) {
  server::UrlFetchHost& host = server::GetUrlFetchHost();
  EXPECT_EQ(host.GetQueryTimeout(nullptr), 0);
  application.SetSystem("queryTimeout", "42");
  int seen = -1, ownLimit = -1;
  request.Run([&](Request& r) {
    seen = host.GetQueryTimeout(&r);
    // A page may set a limit of its own.
    r.GetVariableService()->AssignFromText(&r, ZoText("queryTimeout"), ZoText("request"), ZoText("5"));
    ownLimit = host.GetQueryTimeout(&r);
  });
  EXPECT_EQ(seen, 42);
  EXPECT_EQ(ownLimit, 5);
}

TEST_F(FetchHostTest, LogLinesOfAFetchCarryTheRequest) {
  application.loggingLevel = 1;
  request.Run([&](Request& r) { server::GetUrlFetchHost().WriteLog(ZoText("Read key failed: reasons"), &r); });
  ASSERT_EQ(application.lines.size(), 1u);
  EXPECT_NE(application.lines[0].find("Read key failed: reasons"), std::string::npos) << application.lines[0];
  // Off below level 1.
  application.loggingLevel = 0;
  request.Run([&](Request& r) { server::GetUrlFetchHost().WriteLog(ZoText("hidden"), &r); });
  EXPECT_EQ(application.lines.size(), 1u);
}

}  // namespace
}  // namespace quorvel
