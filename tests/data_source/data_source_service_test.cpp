// The data-source service: connections pooled, reused, numbered, limited,
// expired, found dead, closed by an administrator, and the statistics
// arrays.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "data_source/data_source_errors.h"
#include "data_source/data_source_service.h"
#include "data_source_fixture.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "system/tick_clock.h"

namespace quorvel::test {
namespace {

using data_source::DataSource;
using data_source::DataSourceService;

// Runs the service on a temporary installation against a real database peer. A connection in use
// points to its request, so each test gives its connections back before its RequestFixture goes
// out of scope; TearDown runs only after that.
class DataSourceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUORVEL_PATH", install.str().c_str(), 1);
    std::filesystem::create_directory(install.path() / "Configuration");
    data_source::RegisterBuiltInKinds(service.Kinds());
    ASSERT_TRUE(service.Initialize());
    // A life above 0 keeps released connections in the pool, which most tests rely on. It is
    // counted in minutes.
    service.SetDataSourceLife(30);
    Use(DatabaseKind::kSqlite);
  }
  void TearDown() override {
    service.Deinitialize();
    unsetenv("QUORVEL_PATH");
  }

  // Later calls of Get and Configure follow the peer chosen here, so a test that wants another
  // database calls this before either of them.
  void Use(DatabaseKind kind) {
    peer = &DatabasePeerFor(kind);
    action = std::make_unique<PeerAction>(PeerDescriptor(*peer));
  }

  // The stanza of the peer's DSN in dsconfig.ini.
  void Configure(const std::string& settings) {
    WriteFile(install.path() / "Configuration" / "dsconfig.ini",
              "[Data Sources]\n" + peer->dsn + "=\n\n[" + peer->dsn + "]\nTYPE=odbc\n" + settings);
    ASSERT_TRUE(service.ReadDSConfig(ZoText("dsconfig.ini"), "Data Sources"));
  }

  // Gives null when the service refuses a connection; the reason is then in the request's error
  // codes.
  DataSource* Get(RequestFixture& fixture) { return service.GetDataSource(action.get(), &fixture.request); }

  // The connection numbers in the status array, in pool order.
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    // The array belongs to the caller. It is null when there are no connections, hence the check
    // in the loop; row 0 is the header, so data starts at row 1.
    std::unique_ptr<variable::Array> status(service.GetStatusArray(ZoText(), ZoText(), nullptr));
    for (size_t row = 1; status && row <= status->GetRows(); ++row) ids.push_back(Cell(*status, row, 4));
    return ids;
  }

  TempDir install;
  DataSourceService service;
  const DatabasePeer* peer = nullptr;
  std::unique_ptr<PeerAction> action;
};

// Follows connections through reuse, then through closing and the reuse of their numbers. Two
// requests hold one each, so the second Get cannot be served from the pool.
TEST_F(DataSourceServiceTest, ConnectionsArePooledReusedAndNumbered) {
  RequestFixture first, second;
  DataSource* a = Get(first);
  DataSource* b = Get(second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->GetRequest(), &first.request);
  EXPECT_EQ(service.TotalConnections(), 2u);
  EXPECT_EQ(service.CountPoolConnections(action.get(), nullptr), 2u);
  // Released in this order, a is the most recent one and must come back on the next Get.
  service.ReleaseDataSource(b);
  service.ReleaseDataSource(a);
  EXPECT_EQ(a->GetRequest(), nullptr);
  // The connection given back last is taken first.
  EXPECT_EQ(Get(first), a);
  service.ReleaseDataSource(a);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"10", "11"}));
  // Numbers are given again in the order they were freed.
  EXPECT_EQ(service.CloseConnections(ZoText(), ZoText(), 10, false, nullptr), 0);
  EXPECT_EQ(service.CloseConnections(ZoText(), ZoText(), 11, false, nullptr), 0);
  EXPECT_EQ(service.TotalConnections(), 0u);
  DataSource* c = Get(first);
  DataSource* d = Get(second);
  // c takes 10, which was freed first, and d takes 11. The newer connection stands first in the
  // pool, so the array reads 11, 10.
  EXPECT_EQ(Ids(), (std::vector<std::string>{"11", "10"}));
  service.ReleaseDataSource(c);
  service.ReleaseDataSource(d);
}

TEST_F(DataSourceServiceTest, WithoutDataSourceLifeEveryReleaseCloses) {
  service.SetDataSourceLife(0);
  RequestFixture fixture;
  DataSource* a = Get(fixture);
  ASSERT_NE(a, nullptr);
  service.ReleaseDataSource(a);
  EXPECT_EQ(service.TotalConnections(), 0u);
  // Values above 1193046 are divided by 3600, with the remainder dropped: 1193047 / 3600 = 331.
  // The value 1193046 is still kept as given.
  service.SetDataSourceLife(1193047);
  EXPECT_EQ(service.GetDataSourceLife(), 331u);
  service.SetDataSourceLife(1193046);
  EXPECT_EQ(service.GetDataSourceLife(), 1193046u);
}

TEST_F(DataSourceServiceTest, AFullDataSourceMakesTheNextRequestWait) {
  Configure("MAXCONNECTIONS=1\n");
  RequestFixture holder, waiter;
  DataSource* held = Get(holder);
  ASSERT_NE(held, nullptr);
  DataSource* got = nullptr;
  // The second request needs its own thread, because Get blocks until the connection is released.
  std::thread second([&] { got = Get(waiter); });
  // Releasing before this line is logged could let the second request succeed without having
  // waited, and the test would show nothing.
  ASSERT_TRUE(waiter.application.WaitFor("[Datasource] Maximum sessions currently exceeded for data source odbc." +
                                         peer->dsn));
  service.ReleaseDataSource(held);
  // got is written by the other thread and may be read only after the join.
  second.join();
  EXPECT_EQ(got, held);
  // The message is logged once per wait, not at every new attempt.
  EXPECT_EQ(waiter.application.Count("Maximum sessions currently exceeded"), 1u);
  EXPECT_EQ(waiter.request.GetErrorCount(), 0u);
  service.ReleaseDataSource(got);
}

// The limit holds also when connections are not kept after use; the wait
// ends with -106.
TEST_F(DataSourceServiceTest, AFullDataSourceFailsAfterTheTimeOut) {
  service.SetDataSourceLife(0);
  Configure("MAXCONNECTIONS=1\n");
  RequestFixture holder, waiter;
  waiter.application.SetSystem("dataSourceTimeout", "1");
  DataSource* held = Get(holder);
  ASSERT_NE(held, nullptr);
  // Holder and waiter share this thread, so nothing can release the connection meanwhile and the
  // wait runs to its end of 1 second.
  EXPECT_EQ(Get(waiter), nullptr);
  EXPECT_EQ(waiter.request.ErrorCodes(), std::vector<int>{data_source::kErrTooManyConnections});
  EXPECT_EQ(waiter.application.Count("Maximum sessions currently exceeded"), 1u);
  service.ReleaseDataSource(held);
  EXPECT_EQ(service.TotalConnections(), 0u);
}

// A request's own time limit shorter than the wait: the wait ends before
// the limit, with -106, not with the request's time-out.
TEST_F(DataSourceServiceTest, TheWaitEndsBeforeTheRequestsTimeLimit) {
  Configure("MAXCONNECTIONS=1\n");
  RequestFixture holder, waiter;
  waiter.application.SetSystem("queryTimeout", "2");
  DataSource* held = Get(holder);
  ASSERT_NE(held, nullptr);
  // The request is bound to this thread and given a start time, so that its 2-second limit is
  // running during the wait.
  ASSERT_TRUE(BindCurrentRequest(&waiter.request));
  const uint32_t start = GetTickCountEx();
  waiter.request.SetStartTime(start);
  EXPECT_EQ(Get(waiter), nullptr);
  const uint32_t waited = GetTickCountEx() - start;
  // Unbound before the request is destroyed, so the thread does not keep a pointer to it.
  BindCurrentRequest(nullptr);
  EXPECT_EQ(waiter.request.ErrorCodes(), std::vector<int>{data_source::kErrTooManyConnections});
  EXPECT_LT(waited, 2000u);
  // Both bounds matter: the wait has to end before the 2000 ms limit, yet not give up at once.
  EXPECT_GE(waited, 1000u);
  service.ReleaseDataSource(held);
}

// The global limit counts connections in use, not those open. After the release the connection
// stays in the pool, and the next request gets that same one.
TEST_F(DataSourceServiceTest, AFullGlobalPoolRefusesLikeTheOthers) {
  Configure("GLOBALPOOL=1\n");
  RequestFixture holder, waiter;
  waiter.application.SetSystem("dataSourceTimeout", "1");
  DataSource* held = Get(holder);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Get(waiter), nullptr);
  EXPECT_EQ(waiter.request.ErrorCodes(), std::vector<int>{data_source::kErrTooManyConnections});
  // At least one message is required, as this text may be logged more than once during a wait.
  EXPECT_GE(waiter.application.Count("The global connection pool (limit: 1 in-use connection/s"), 1u);
  service.ReleaseDataSource(held);
  RequestFixture later;
  EXPECT_EQ(Get(later), held);  // released: the slot is free again
  service.ReleaseDataSource(held);
}

TEST_F(DataSourceServiceTest, IdleConnectionsExpireAfterTheirLifetime) {
  uint64_t now = 1000;
  // The service reads its time from this variable, so time passes only where the test changes it.
  service.SetClock([&] { return now; });
  service.SetDataSourceLife(1);
  RequestFixture fixture;
  DataSource* a = Get(fixture);
  ASSERT_NE(a, nullptr);
  service.ReleaseDataSource(a);
  // One minute is 60000 ms. Released at 1000, the connection is kept at 60999 and expires at
  // 61000.
  now += 59999;
  service.Work();
  EXPECT_EQ(service.TotalConnections(), 1u);
  now += 1;  // idle exactly its lifetime
  service.Work();
  EXPECT_EQ(service.TotalConnections(), 0u);
}

// A long data-source life does not wrap into a short one.
TEST_F(DataSourceServiceTest, LongLivesAreComputedWithoutWrapping) {
  uint64_t now = 1000;
  service.SetClock([&] { return now; });
  service.SetDataSourceLife(100000);  // 6,000,000,000 ms: more than 32 bits hold
  RequestFixture fixture;
  service.ReleaseDataSource(Get(fixture));
  now += 1705032704ull + 1;  // where a 32-bit product would have ended
  service.Work();
  EXPECT_EQ(service.TotalConnections(), 1u);
  // Set as an absolute time: the release happened at 1000, so this is exactly the end of the
  // connection's life.
  now = 1000 + 6000000000ull;
  service.Work();
  EXPECT_EQ(service.TotalConnections(), 0u);
}

// PostgreSQL gives every session a backend number, which shows whether a connection was replaced
// and lets another session end it.
TEST_F(DataSourceServiceTest, ADeadIdleConnectionIsReplaced) {
  Use(DatabaseKind::kPostgres);
  // The alive probe names a table of the database.
  RunSql(*peer, "CREATE TABLE " + UniqueName("probe") + " (id INTEGER)");
  uint64_t now = 1000;
  service.SetClock([&] { return now; });
  RequestFixture fixture;
  // Gives the session's backend number as text, or an empty string when the query fails, so one
  // call tests both whether the connection works and which session it is.
  auto backend = [&](DataSource* source) {
    auto rows = ResultArray();
    return Query(*source, "SELECT pg_backend_pid()", *rows) == 0 ? Cell(*rows, 1, 1) : std::string();
  };
  DataSource* a = Get(fixture);
  ASSERT_NE(a, nullptr);
  const std::string first = backend(a);
  ASSERT_NE(first, "");
  service.ReleaseDataSource(a);
  RunSql(*peer, "SELECT pg_terminate_backend(" + first + ")");
  // Idle for a while, the connection is probed before it is handed out.
  now += 5000;
  DataSource* b = Get(fixture);
  ASSERT_NE(b, nullptr);
  // Still one connection: the dead one was dropped from the pool, not left beside its replacement.
  EXPECT_EQ(service.TotalConnections(), 1u);
  const std::string second = backend(b);
  ASSERT_NE(second, "");
  EXPECT_NE(second, first);
  service.ReleaseDataSource(b);

  // Given back moments ago, it is handed out without a probe: a lost
  // connection fails that statement and is not handed out again.
  RunSql(*peer, "SELECT pg_terminate_backend(" + second + ")");
  DataSource* c = Get(fixture);
  ASSERT_NE(c, nullptr);
  // The clock has not moved since the release, so c comes unprobed and its first statement finds
  // the session gone. That failure is what keeps the release below from pooling it again.
  EXPECT_EQ(backend(c), "");
  service.ReleaseDataSource(c);
  DataSource* d = Get(fixture);
  ASSERT_NE(d, nullptr);
  const std::string third = backend(d);
  EXPECT_NE(third, "");
  EXPECT_NE(third, second);
  EXPECT_EQ(service.TotalConnections(), 1u);
  service.ReleaseDataSource(d);
}

// Without force, only idle connections are closed. With force, a connection in use is marked and
// stays counted until its request releases it, so running work is not cut off.
TEST_F(DataSourceServiceTest, AForcedCloseWaitsForTheRequestThatHoldsIt) {
  RequestFixture fixture;
  DataSource* held = Get(fixture);
  DataSource* idle = Get(fixture);
  service.ReleaseDataSource(idle);
  // Empty name and kind match every data source, and -1 stands for every connection number.
  EXPECT_EQ(service.CloseConnections(ZoText(), ZoText(), -1, false, nullptr), 0);
  EXPECT_EQ(service.TotalConnections(), 1u);  // only the idle one went
  EXPECT_EQ(service.CloseConnections(ZoText(peer->dsn.c_str()), ZoText("odbc"), -1, true, nullptr), 0);
  EXPECT_EQ(service.TotalConnections(), 1u);
  auto rows = ResultArray();
  EXPECT_EQ(Query(*held, "SELECT 1", *rows), 0);  // still works for its request
  service.ReleaseDataSource(held);
  EXPECT_EQ(service.TotalConnections(), 0u);
}

TEST_F(DataSourceServiceTest, StatisticsShowDigestsAndAdministrationNeedsThePassword) {
  // With no connections at all the result is null, while a filter that matches none of the
  // existing ones gives an array without rows, as checked further down.
  EXPECT_EQ(service.ListConnections(ZoText(), ZoText(), nullptr), nullptr);
  EXPECT_EQ(service.GetStatusArray(ZoText(), ZoText(), nullptr), nullptr);
  RequestFixture fixture;
  DataSource* held = Get(fixture);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->Execute(ZoText("SELECT 1")), 0);
  ZoText reference;
  fixture.request.GetUserReference(reference);

  std::unique_ptr<variable::Array> list(service.ListConnections(ZoText(), ZoText("ODBC"), &fixture.request));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->GetRows(), 1u);
  EXPECT_EQ(Cell(*list, 0, 9), "LastUsedBy");
  EXPECT_EQ(Cell(*list, 1, 1), "1");
  EXPECT_EQ(Cell(*list, 1, 2), peer->dsn);
  // rfind with position 0 matches only at the start, so this checks a prefix; the rest of the text
  // is left open.
  EXPECT_EQ(Cell(*list, 1, 4).rfind("SQLite/", 0), 0u);
  EXPECT_NE(Cell(*list, 1, 9), reference.GetTextEx());  // a digest, never the reference
  std::unique_ptr<variable::Array> none(service.ListConnections(ZoText("other"), ZoText(), nullptr));
  EXPECT_EQ(none->GetRows(), 0u);

  std::unique_ptr<variable::Array> status(service.GetStatusArray(ZoText(), ZoText(), nullptr));
  EXPECT_EQ(status->GetColumns(), 17u);
  EXPECT_EQ(Cell(*status, 0, 12), "NumQryExecuted");
  EXPECT_EQ(Cell(*status, 1, 12), "1");

  // A page without the configuration password may not test or close.
  EXPECT_EQ(service.TestConnections(ZoText(), ZoText(), -1, &fixture.request), nullptr);
  // Given a request, the call demands the password. Passing null, as other tests do, skips that
  // check.
  EXPECT_EQ(service.CloseConnections(ZoText(), ZoText(), -1, true, &fixture.request), kErrInvalidPassword);
  EXPECT_EQ(fixture.request.ErrorCodes(), (std::vector<int>{kErrInvalidPassword, kErrInvalidPassword}));
  // The refused close must not have touched the connection.
  EXPECT_EQ(service.TotalConnections(), 1u);

  RequestFixture other;
  DataSource* idle = Get(other);
  service.ReleaseDataSource(idle);
  std::unique_ptr<variable::Array> tested(service.TestConnections(ZoText(), ZoText(), -1, nullptr));
  ASSERT_EQ(tested->GetRows(), 2u);
  // The two results are joined so that the checks do not depend on which connection comes first.
  std::string results = Cell(*tested, 1, 4) + "|" + Cell(*tested, 2, 4);
  EXPECT_NE(results.find("Active"), std::string::npos) << results;
  EXPECT_EQ(results.find(reference.GetTextEx()), std::string::npos) << results;
  EXPECT_EQ(service.TotalConnections(), 2u);  // tested connections go back
  service.ReleaseDataSource(held);
}

// Eight threads make 20 requests each for at most three connections. A null result counts as a
// failure, so every waiting request has to be served before its wait runs out.
TEST_F(DataSourceServiceTest, ManyRequestsShareALimitedPool) {
  Use(DatabaseKind::kPostgres);
  Configure("MAXCONNECTIONS=3\n");
  std::atomic<int> inUse{0}, most{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      RequestFixture fixture;
      for (int i = 0; i < 20; ++i) {
        DataSource* source = Get(fixture);
        if (source == nullptr) {
          ++failures;
          continue;
        }
        // Counted after Get and taken back before the release, so inUse never exceeds the
        // connections really held and a value above 3 proves the limit broken.
        const int now = ++inUse;
        // Raises the recorded maximum without a lock. A failed exchange reloads seen, and the loop
        // ends once the stored value is at least now.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        auto rows = ResultArray();
        if (Query(*source, "SELECT 1", *rows) != 0) ++failures;
        --inUse;
        service.ReleaseDataSource(source);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(most.load(), 3);
  // An upper bound only, as the threads may get by with fewer than three connections.
  EXPECT_LE(service.TotalConnections(), 3u);
}

}  // namespace
}  // namespace quorvel::test
