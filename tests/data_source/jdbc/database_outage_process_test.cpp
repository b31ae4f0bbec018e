// A PostgreSQL server of the test's own, restarted and frozen (every
// process stopped, as on a hung host) under pages that keep asking for it,
// through ODBC and through the JDBC bridge of the running program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data_source/jdbc/jdbc_site_process.h"
#include "support/wait_until.h"

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// The pages' time limit (QUERYTIMEOUT) while the database is frozen, and
// the seconds a loaded machine may add to an answer (a cancel that the
// server does not take is given one of them).
constexpr int kLimit = 4;
constexpr double kSlack = 3.0;

// One answer of a client: when it was asked for, how long it took, and
// whether the page showed the count.
struct Answer {
  Clock::time_point asked;
  double seconds;
  std::string body;
};

class DatabaseOutage : public JdbcSiteProcess, public ::testing::WithParamInterface<Road> {
 protected:
  void SetUp() override {
    JdbcSiteProcess::SetUp();
    RunSql(pg_.Peer(), "CREATE TABLE items (n INTEGER); INSERT INTO items VALUES (1), (2), (3); CREATE ROLE "
                       "aside LOGIN PASSWORD 'aside-pw'; GRANT SELECT ON items TO aside");
    WritePage("count.zaf", pg_.Peer());
    // The same page as another user, so that its connections keep a pool
    // (and sessions) of their own.
    DatabasePeer aside = pg_.Peer();
    aside.user = "aside";
    aside.password = "aside-pw";
    WritePage("aside.zaf", aside);
    WriteSiteFile("plain.zhtml", "plain");
  }

  void TearDown() override {
    StopClients();
    JdbcSiteProcess::TearDown();
  }

  void WritePage(const std::string& name, const DatabasePeer& peer) {
    WriteSiteFile(name, SiteFile("<ActionRef Ref=\"C\"/>",
                                 "<DirectDBMSAction ID=\"C\" DSID=\"DS\"><Custom>SELECT COUNT(*) AS n FROM items"
                                 "</Custom><ResultsOutput Ref=\"O\"/></DirectDBMSAction>",
                                 "<Output ID=\"O\"><![CDATA[n=<@COLUMN n>]]></Output>",
                                 RoadDataSources(peer, GetParam())));
  }

  void StartServer(const std::string& settings) { StartWithJava(settings, JdbcStanza(pg_.Peer())); }

  // The sessions of a user on the server.
  int Sessions(const std::string& user) {
    return std::stoi(RunSql(pg_.Peer(), "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + user + "'"));
  }

  // Clients that ask for the counting page one after the other.
  void StartClients(int count) {
    for (int i = 0; i < count; ++i) {
      clients_.emplace_back([this] {
        while (!stop_) {
          const Clock::time_point asked = Clock::now();
          std::string body = Get("/count.zaf", {}, 60);
          const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
          std::lock_guard<std::mutex> lock(mutex_);
          answers_.push_back({asked, seconds, std::move(body)});
        }
      });
    }
  }

  void StopClients() {
    stop_ = true;
    for (auto& client : clients_) client.join();
    clients_.clear();
  }

  std::vector<Answer> Answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

  // Whether the last `run` answers, all asked for after since, showed the
  // count.
  bool Recovered(Clock::time_point since, size_t run) {
    const std::vector<Answer> all = Answers();
    size_t good = 0;
    for (auto it = all.rbegin(); it != all.rend() && it->asked >= since && it->body == "n=3"; ++it) ++good;
    return good >= run;
  }

  PrivatePostgres pg_;
  std::vector<std::thread> clients_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Answer> answers_;
};

// After a restart the pooled connections are dead. A statement that finds
// its link gone closes its connection, the pool probes the idle ones given
// back before that, and pages get fresh connections: the road recovers
// under continuous traffic (JDBC's pages kept failing on the dead ones).
TEST_P(DatabaseOutage, PagesRecoverFromARestartUnderLoad) {
  // More clients than workers: every connection given back is taken again
  // at once.
  StartServer("THREADPOOLSIZE=4\nQUERYTIMEOUT=20\n");
  StartClients(8);
  ASSERT_TRUE(WaitUntil([&] { return Recovered(Clock::time_point(), 20); }, 60000));
  pg_.Stop();
  pg_.Start();
  const Clock::time_point back = Clock::now();
  EXPECT_TRUE(WaitUntil([&] { return Recovered(back, 40); }, 15000)) << Answers().back().body;
}

// With every PostgreSQL process stopped, no page waits past its time limit:
// a statement whose cancel the server does not take loses its link, a
// pooled connection whose alive check hangs is given up without another
// call into its driver and closed once the driver lets it go, a new one
// gives up at the limit, and each page ends with -28 (they waited for ever
// in the driver's lock). Pages that use no database are served meanwhile,
// and the database's pages work again once it runs on.
TEST_P(DatabaseOutage, AHungDatabaseHoldsNoPagePastItsLimit) {
  StartServer("THREADPOOLSIZE=6\nQUERYTIMEOUT=" + std::to_string(kLimit) + "\n");
  ASSERT_EQ(Get("/aside.zaf"), "n=3");
  const Clock::time_point asideUsed = Clock::now();
  StartClients(4);
  // The aside connection is checked before its next use once it was idle
  // for a second.
  ASSERT_TRUE(WaitUntil(
      [&] { return Recovered(Clock::time_point(), 20) && Clock::now() - asideUsed > std::chrono::seconds(2); },
      60000));
  pg_.Freeze();
  const Clock::time_point frozen = Clock::now();
  std::string aside;
  double asideSeconds = 0;
  std::thread asideClient([&] {
    const Clock::time_point asked = Clock::now();
    aside = Get("/aside.zaf", {}, 60);
    asideSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
  });
  // Until each client had two pages after the freeze.
  const size_t before = Answers().size();
  while (Answers().size() < before + 12) {
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(Get("/plain.zhtml", {}, 30), "plain");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), kSlack);
  }
  asideClient.join();
  EXPECT_LT(asideSeconds, kLimit + kSlack) << aside;
  EXPECT_NE(aside.find("-28"), std::string::npos) << aside;
  // Every page that was still running at the freeze or came after it.
  for (const Answer& answer : Answers()) {
    if (answer.asked + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(answer.seconds)) <
        frozen)
      continue;
    EXPECT_LT(answer.seconds, kLimit + kSlack) << answer.body;
    if (answer.body != "n=3") EXPECT_NE(answer.body.find("-28"), std::string::npos) << answer.body;
  }
  pg_.Thaw();
  const Clock::time_point thawed = Clock::now();
  EXPECT_TRUE(WaitUntil([&] { return Recovered(thawed, 20); }, 20000)) << Answers().back().body;
  // The aside connection given up during the freeze is closed once its
  // driver let it go.
  EXPECT_TRUE(WaitUntil([&] { return Sessions("aside") == 0; }, 20000));
}

INSTANTIATE_TEST_SUITE_P(Roads, DatabaseOutage, ::testing::Values(Road::kOdbc, Road::kJdbc),
                         [](const ::testing::TestParamInfo<Road>& info) { return RoadName(info.param); });

}  // namespace
}  // namespace quorvel::test
