// Transactions and database switches on JDBC data sources through the
// running program: a transaction that needs a new connection (the first
// after the start, and more at once than the pool holds), a second begin
// within a transaction, and PostgreSQL's search path after a page that
// switched to another schema.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "data_source/jdbc/jdbc_site_process.h"

namespace quorvel::test {
namespace {

class JdbcTransactions : public JdbcSiteProcess {
 protected:
  void TearDown() override {
    JdbcSiteProcess::TearDown();
    for (const std::string& schema : schemas_) {
      RunSql(DatabasePeerFor(DatabaseKind::kPostgres), "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    }
  }

  // A page of direct-DBMS statements in turn on the peer's JDBC source,
  // between the actions before and after them; output is the result text
  // of every statement.
  void WritePage(const std::string& name, DatabaseKind kind, const std::vector<std::string>& statements,
                 const std::string& before = "", const std::string& after = "", const std::string& output = "",
                 const std::string& database = "") {
    std::string program, actions;
    auto add = [&](const std::string& id, const std::string& action) {
      program += "<ActionRef Ref=\"" + id + "\"/>";
      actions += action;
    };
    if (!before.empty()) add("B", before);
    for (size_t i = 0; i < statements.size(); ++i) {
      const std::string id = "S" + std::to_string(i);
      add(id, "<DirectDBMSAction ID=\"" + id + "\" DSID=\"DS\"><Custom>" + statements[i] +
                  "</Custom><ResultsOutput Ref=\"O\"/><NoResultsOutput Ref=\"O\"/></DirectDBMSAction>");
    }
    if (!after.empty()) add("E", after);
    WriteSiteFile(name, SiteFile(program, actions,
                                 "<Output ID=\"O\"><![CDATA[" + output + "]]></Output><Output ID=\"T\"></Output>",
                                 RoadDataSources(DatabasePeerFor(kind), Road::kJdbc, database)));
  }

  static std::string Begin() { return "<BeginTransactionAction ID=\"B\" DSID=\"DS\"/>"; }
  static std::string End(bool commit) {
    return std::string("<EndTransactionAction ID=\"E\" DSID=\"DS\"><EndType>") + (commit ? "Commit" : "Rollback") +
           "</EndType><ResultsOutput Ref=\"T\"/></EndTransactionAction>";
  }

  std::vector<std::string> schemas_;
};

// Every transaction that needed a new connection failed with 08003: the
// first after the start and those beyond the pooled connections. Each now
// commits, and a rolled-back one leaves nothing behind, so the mode held
// from its first statement on.
TEST_F(JdbcTransactions, ATransactionOnANewConnectionBeginsOnceItIsOpen) {
  const struct {
    DatabaseKind kind;
    const char* pause;
  } peers[] = {{DatabaseKind::kPostgres, "SELECT pg_sleep(0.3)"}, {DatabaseKind::kMariaDb, "SELECT SLEEP(0.3)"}};
  std::vector<std::pair<DatabaseKind, std::string>> tables;
  for (const auto& peer : peers) {
    const std::string table = MakeTable(peer.kind, "id INTEGER");
    tables.emplace_back(peer.kind, table);
    const std::string name = DatabaseKindName(peer.kind);
    const std::string end = "<Output ID=\"T\">ended</Output>";
    for (const bool commit : {true, false}) {
      const std::string file = SiteFile(
          "<ActionRef Ref=\"B\"/><ActionRef Ref=\"I\"/><ActionRef Ref=\"P\"/><ActionRef Ref=\"E\"/>",
          Begin() + "<DirectDBMSAction ID=\"I\" DSID=\"DS\"><Custom>INSERT INTO " + table + " VALUES (" +
              SiteArg("id") + ")</Custom></DirectDBMSAction><DirectDBMSAction ID=\"P\" DSID=\"DS\"><Custom>" +
              peer.pause + "</Custom></DirectDBMSAction>" + End(commit),
          end, RoadDataSources(DatabasePeerFor(peer.kind), Road::kJdbc));
      WriteSiteFile(std::string(commit ? "commit_" : "rollback_") + name + ".zaf", file);
    }
  }
  StartWithJava("THREADPOOLSIZE=4\n");
  for (const auto& [kind, table] : tables) {
    const std::string name = DatabaseKindName(kind);
    SCOPED_TRACE(name);
    // The first transaction after the start, then four at once while the
    // pool holds one connection.
    EXPECT_EQ(Get("/commit_" + name + ".zaf", {{"id", "1"}}), "ended");
    std::vector<std::string> pages(4);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < pages.size(); ++i) {
      clients.emplace_back([&, i] { pages[i] = Get("/commit_" + name + ".zaf", {{"id", std::to_string(i + 2)}}); });
    }
    for (auto& client : clients) client.join();
    for (const std::string& page : pages) EXPECT_EQ(page, "ended");
    std::vector<std::string> rolledBack(4);
    clients.clear();
    for (size_t i = 0; i < rolledBack.size(); ++i) {
      clients.emplace_back(
          [&, i] { rolledBack[i] = Get("/rollback_" + name + ".zaf", {{"id", std::to_string(i + 10)}}); });
    }
    for (auto& client : clients) client.join();
    for (const std::string& page : rolledBack) EXPECT_EQ(page, "ended");
    EXPECT_EQ(RunSql(DatabasePeerFor(kind), "SELECT id FROM " + table + " ORDER BY id"), "1\n2\n3\n4\n5\n");
  }
}

// A second begin inside a transaction is refused with -16 before it reaches
// the connection (PostgreSQL's driver answered 25001 first), the open
// transaction is rolled back at the request's end, and the connection serves
// the next page.
TEST_F(JdbcTransactions, ASecondBeginIsRefusedBeforeTheConnection) {
  const std::string table = MakeTable(DatabaseKind::kPostgres, "id INTEGER");
  WriteSiteFile("twice.zaf",
                SiteFile("<ActionRef Ref=\"B\"/><ActionRef Ref=\"I\"/><ActionRef Ref=\"C\"/>",
                         Begin() + "<DirectDBMSAction ID=\"I\" DSID=\"DS\"><Custom>INSERT INTO " + table +
                             " VALUES (1)</Custom></DirectDBMSAction><BeginTransactionAction ID=\"C\" DSID=\"DS\"/>",
                         "", RoadDataSources(DatabasePeerFor(DatabaseKind::kPostgres), Road::kJdbc)));
  WritePage("count.zaf", DatabaseKind::kPostgres, {"SELECT COUNT(*) AS n FROM " + table}, "", "",
            "<@COLUMN n> rows");
  StartWithJava("THREADPOOLSIZE=1\n");
  const std::string page = Get("/twice.zaf");
  EXPECT_NE(page.find("-16"), std::string::npos) << page;
  EXPECT_NE(page.find("Begin Transaction encountered while existing transaction still open."), std::string::npos)
      << page;
  EXPECT_EQ(page.find("25001"), std::string::npos) << page;
  EXPECT_EQ(page.find("-101"), std::string::npos) << page;
  EXPECT_EQ(Get("/count.zaf"), "0 rows");
}

// A page that runs in another schema leaves the pooled connection's whole
// search path as it found it ("$user", public), also when the switch was
// inside a transaction that was rolled back.
TEST_F(JdbcTransactions, ASchemaSwitchKeepsTheWholeSearchPath) {
  const DatabasePeer& pg = DatabasePeerFor(DatabaseKind::kPostgres);
  const std::string schema = UniqueName("qv");
  schemas_.push_back(schema);
  RunSql(pg, "CREATE SCHEMA " + schema + "; CREATE TABLE " + schema + ".inside (n INTEGER); INSERT INTO " + schema +
                 ".inside VALUES (7)");
  const std::string table = MakeTable(DatabaseKind::kPostgres, "n INTEGER");
  RunSql(pg, "INSERT INTO " + table + " VALUES (5)");
  WritePage("inside.zaf", DatabaseKind::kPostgres, {"SELECT n FROM inside"}, "", "", "inside=<@COLUMN n>", schema);
  WritePage("own.zaf", DatabaseKind::kPostgres,
            {"SELECT current_setting('search_path') AS p, n FROM " + table}, "", "", "[<@COLUMN p>][<@COLUMN n>]");
  WritePage("rolled.zaf", DatabaseKind::kPostgres, {"SELECT n FROM inside"}, Begin(), End(false),
            "inside=<@COLUMN n>", schema);
  StartWithJava("THREADPOOLSIZE=1\n");
  EXPECT_EQ(Get("/own.zaf"), "[\"$user\", public][5]");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Get("/inside.zaf"), "inside=7");
    EXPECT_EQ(Get("/own.zaf"), "[\"$user\", public][5]");
    EXPECT_EQ(Get("/rolled.zaf"), "inside=7");
    EXPECT_EQ(Get("/inside.zaf"), "inside=7");
    EXPECT_EQ(Get("/own.zaf"), "[\"$user\", public][5]");
  }
}

}  // namespace
}  // namespace quorvel::test
