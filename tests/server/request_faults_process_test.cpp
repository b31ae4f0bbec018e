// Faults found by probing the running program from outside, on the road of
// a request: secrets in the logs and pages, logging that is off, header
// lines from request values, forged client names, many posted arguments,
// deep nesting on the error page, application files that do not load, and
// allocations that fail.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/server_test_environment.h"
#include "server/program_process.h"
#include "support/loopback.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

class RequestFaults : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  // Starts the program with the stanza's own lines after its ports.
  void Start(const std::string& lines) {
    std::filesystem::create_directories(site_);
    server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigFile(""), ServerTestEnvironment::UniqueName("Request Faults"),
                                    site_, "THREADPOOLSIZE=3\nLOGDIR=" + logs_ + "\n" + lines,
                                    env_.dir().file("stdout" + std::to_string(++starts_)), base_);
    ASSERT_TRUE(server_->Started());
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
  }

  void Page(const std::string& name, const std::string& text) {
    const std::filesystem::path path = site_ + "/" + name;
    std::filesystem::create_directories(path.parent_path());
    test::WriteFile(path, text);
  }

  std::string Curl(const std::string& path, const std::string& options = "") {
    return test::RunCommand("curl -s -i --max-time 120 " + options + " '" + base_ + path + "'");
  }
  static std::string Body(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
  }
  static std::string Head(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 2); }
  // Everything the program wrote: its application logs and its event log.
  std::string Logs() { return test::ReadTree(logs_) + server_->Out(); }

  ServerTestEnvironment env_{false};
  const std::string logs_ = env_.dir().file("logs");
  const std::string site_ = env_.dir().file("site");
  std::unique_ptr<test::ServerProgram> server_;
  std::string base_;
  int starts_ = 0;
};

// ---- secrets ----

// What one request with secrets in its query string and posted fields
// leaves in the logs, at each logging level.
TEST_F(RequestFaults, SecretArgumentsAreMaskedAndLoggingOffWritesNone) {
  struct Case {
    const char* level;
    bool logged;  // whether the request's plain arguments reach the log
  };
  for (const Case& c : {Case{"0", false}, Case{"1", true}}) {
    SCOPED_TRACE(std::string("LOGGINGLEVEL=") + c.level);
    std::filesystem::remove_all(logs_);
    Start(std::string("LOGGINGLEVEL=") + c.level + "\nLOGARGUMENTS=true\n");
    Page("args.zml", "done");
    const std::string page =
        Curl("/args.zml?item=visibleQ&api_key=AK-0001&card_number=4111111111111111",
             "-d 'note=visibleP&password=PW-0002&token=TK-0003&client_secret=CS-0004'");
    EXPECT_EQ(Body(page), "done") << page;
    ASSERT_EQ(server_->Stop(), 0) << server_->Out();
    const std::string logs = Logs();
    server_.reset();
    for (const char* secret : {"AK-0001", "4111111111111111", "PW-0002", "TK-0003", "CS-0004"}) {
      EXPECT_EQ(logs.find(secret), std::string::npos) << secret << "\n" << logs;
    }
    for (const char* plain : {"visibleQ", "visibleP"}) {
      EXPECT_EQ(logs.find(plain) != std::string::npos, c.logged) << plain << "\n" << logs;
    }
    if (c.logged) {
      EXPECT_NE(logs.find("api_key=********&card_number=********"), std::string::npos) << logs;
      EXPECT_NE(logs.find("password=********"), std::string::npos) << logs;
    }
  }
}

// An object identity's credentials stay out of the error page and the logs;
// so do a scheduled address's secret query values.
TEST_F(RequestFaults, IdentityAndSchedulerSecretsAreMasked) {
  test::RefusingPort refusing;
  const std::string crontab = env_.dir().file("crontab");
  test::WriteFile(crontab, "* * * * * http://127.0.0.1:" + std::to_string(refusing.port()) +
                               "/nobody?cron=x&password=cronpw77\n");
  Start("LOGGINGLEVEL=4\nCRONTABFILE=" + crontab + "\n");
  Page("com.zml", "<@ASSIGN NAME=o VALUE='<@CREATEOBJECT TYPE=COM "
                  "OBJECTID=\"COM://No.Such.Thing?Username=alice?Password=hunter22\">'>[<@ISNULLOBJECT o>]");
  const std::string page = Curl("/com.zml");
  EXPECT_NE(page.find("-622"), std::string::npos) << page;
  EXPECT_NE(page.find("Password=********"), std::string::npos) << page;
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadTree(logs_).find("[Cron] Failed. Url: ") != std::string::npos; }, 30))
      << Logs();
  const std::string logs = Logs();
  EXPECT_NE(logs.find("/nobody?cron=x&password=********"), std::string::npos) << logs;
  for (const char* secret : {"hunter22", "cronpw77"}) {
    EXPECT_EQ(page.find(secret), std::string::npos) << secret << "\n" << page;
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret << "\n" << logs;
  }
}

// ---- error page bounds ----

// Tags nested too deeply are refused, and the error page repeats only a
// bounded part of the page: so many notes of the meta stack, each cut.
TEST_F(RequestFaults, DeepNestingGivesABoundedErrorPage) {
  Start("LOGGINGLEVEL=1\n");
  for (const int depth : {1000, 100000}) {
    SCOPED_TRACE(depth);
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<@UPPER ";
    text += "x";
    text += std::string(static_cast<size_t>(depth), '>');
    Page("deep.zml", text);
    const auto start = std::chrono::steady_clock::now();
    const std::string page = Curl("/deep.zml");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << page.substr(0, 2000);
    EXPECT_NE(page.find("Main Error Number: <b>-20</b>"), std::string::npos) << page.substr(0, 4000);
    EXPECT_LT(page.size(), 64u * 1024) << page.substr(0, 4000);
    size_t rows = 0;
    for (size_t at = page.find("<tr><td>0001</td>"); at != std::string::npos; at = page.find("<tr><td>0001</td>", at + 1)) ++rows;
    EXPECT_GE(rows, 1u);
    EXPECT_LE(rows, 25u);
  }
  EXPECT_LT(test::ReadTree(logs_).size(), 256u * 1024);
}

}  // namespace
}  // namespace quorvel
