// JDBC data sources through the running program, asked for over HTTP: an
// H2 database in the server's Java VM through the bridge, whose long query
// the request's time limit and a stop of the server cancel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "server/program_process.h"
#include "server/server_test_environment.h"

namespace quorvel::test {
namespace {

// Runs for minutes, on a processor, unless cancelled.
constexpr const char* kLongQuery = "SELECT SUM(X) AS total FROM SYSTEM_RANGE(1, 1500000000)";

// The processor time a process used, in clock ticks.
long long CpuTicks(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoll(field);
  }
  return ticks;
}

class JDBCProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = env_.dir().file("site");
    std::filesystem::create_directories(site_);
    WriteFile(env_.ConfigFile("jdbc.ini"),
              "[Drivers]\nh2 = /usr/share/java/h2.jar\n\n[h2]\nurl=jdbc:h2:mem:quorvel;DB_CLOSE_DELAY=-1\n");
    WritePage("long.zaf", kLongQuery, "<![CDATA[total=<@COLUMN total>]]>");
    WritePage("quick.zaf", "SELECT 6 * 7 AS answer", "<![CDATA[answer=<@COLUMN answer>]]>");
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  void WritePage(const std::string& name, const std::string& sql, const std::string& output) {
    WriteFile(site_ + "/" + name,
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program><ActionRef "
              "Ref=\"C\"/></Program><Actions><DirectDBMSAction ID=\"C\" DSID=\"DS\"><Custom>" + sql +
                  "</Custom><ResultsOutput Ref=\"O\"/></DirectDBMSAction></Actions><Outputs><Output ID=\"O\">" +
                  output + "</Output></Outputs><DataSources><DataSource ID=\"DS\"><DSType>JDBC</DSType><DSN>h2"
                  "</DSN><Host>h2</Host></DataSource></DataSources></ZAF>");
  }

  void Start(const std::string& settings) {
    server_ = StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), ServerTestEnvironment::UniqueName("JDBC Site"), site_,
                              "JAVAVIRTUALMACHINE=" QUORVEL_TEST_JVM_LIBRARY "\n" + settings,
                              env_.dir().file("stdout"), base_);
    ASSERT_TRUE(server_->Started());
    ASSERT_TRUE(WaitFor(
        [&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; }, 90))
        << server_->Out();
  }

  std::string Get(const std::string& path, int seconds) {
    return RunCommand("curl -s --max-time " + std::to_string(seconds) + " '" + base_ + path + "'");
  }

  ServerTestEnvironment env_{false};
  std::unique_ptr<ServerProgram> server_;
  std::string base_;
  std::string site_;
};

// At the time limit the query is cancelled: the page reports the time-out,
// the only worker serves the next page, and the stop finds nothing running.
TEST_F(JDBCProcess, TimeLimitCancelsALongQuery) {
  Start("THREADPOOLSIZE=1\nQUERYTIMEOUT=3\n");
  // curl's limits only end a hang: what the pages say shows the cancel.
  EXPECT_EQ(Get("/quick.zaf", 30), "answer=42");
  const std::string answer = Get("/long.zaf", 120);
  EXPECT_NE(answer.find("-28"), std::string::npos) << answer << server_->Out();
  EXPECT_EQ(Get("/quick.zaf", 60), "answer=42");
}

// A stop while the query runs cancels it: the worker ends, the program
// exits in order instead of leaving the worker running into freed objects.
TEST_F(JDBCProcess, StopCancelsALongQuery) {
  Start("THREADPOOLSIZE=2\nQUERYTIMEOUT=600\n");
  EXPECT_EQ(Get("/quick.zaf", 30), "answer=42");
  const long long before = CpuTicks(server_->pid());
  std::thread page([&] { Get("/long.zaf", 150); });
  // The query runs once the program spends a second of processor time.
  EXPECT_TRUE(WaitFor([&] { return CpuTicks(server_->pid()) - before > sysconf(_SC_CLK_TCK); }, 60));
  EXPECT_EQ(server_->Stop(), 0);
  page.join();
  const std::string out = server_->Out();
  EXPECT_EQ(out.find("did not stop"), std::string::npos) << out;
  server_.reset();
}

}  // namespace
}  // namespace quorvel::test
