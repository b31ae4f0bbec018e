// Faults of the database actions found from outside, driven through the
// running program over HTTP against SQLite, PostgreSQL and MariaDB.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback.h"

#include "database_site_process.h"

namespace quorvel::test {
namespace {

class DatabaseFaultsProcess : public DatabaseSiteProcess {
 protected:
  // plain.zaf: a page that uses no database.
  void WritePlainPage() {
    WriteSiteFile("plain.zaf", SiteFile("<ActionRef Ref=\"A\"/>",
                                        "<AssignAction ID=\"A\"><AssignItem><Name>x</Name><Value>1</Value>"
                                        "</AssignItem><ResultsOutput Ref=\"O\"/></AssignAction>",
                                        "<Output ID=\"O\">plain</Output>", ""));
  }
};

// A session of the database's own client that holds an uncommitted row
// (id 5) of a table for a while (about 9 seconds; SQLite 5) and then rolls
// back; a write of the same key waits for it meanwhile.
class LockHolder {
 public:
  LockHolder(const DatabasePeer& peer, const std::string& table, const std::string& scratch) {
    const std::string insert = "INSERT INTO " + table + " VALUES (5, 'held')";
    const std::string marker = scratch + "/held-" + UniqueName("lock");
    switch (peer.kind) {
      case DatabaseKind::kPostgres:
        thread_ = std::thread([=] { RunSql(peer, "BEGIN; " + insert + "; SELECT pg_sleep(9.321); ROLLBACK"); });
        held_ = [=] {
          return RunSql(peer, "SELECT COUNT(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(9.321)%' "
                              "AND pid <> pg_backend_pid()") == "1\n";
        };
        break;
      case DatabaseKind::kMariaDb:
        thread_ = std::thread([=] { RunSql(peer, "START TRANSACTION; " + insert + "; DO SLEEP(9.321); ROLLBACK"); });
        held_ = [=] {
          return RunSql(peer, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                              "'DO SLEEP(9.321)%'") == "1\n";
        };
        break;
      case DatabaseKind::kSqlite:
        WriteFile(marker + ".sql", "BEGIN IMMEDIATE;\n" + insert + ";\n.shell touch " + marker +
                                       "\n.shell sleep 5\nROLLBACK;\n");
        thread_ = std::thread([=] { RunCommand("/usr/bin/sqlite3 -batch " + peer.database + " < " + marker + ".sql"); });
        held_ = [=] { return std::filesystem::exists(marker); };
        break;
    }
  }
  ~LockHolder() {
    if (thread_.joinable()) thread_.join();
  }
  bool WaitHeld() { return WaitFor(held_, 30); }
  // Waits for the rollback.
  void Join() { thread_.join(); }

 private:
  std::thread thread_;
  std::function<bool()> held_;
};

// A TCP relay to a database server on 127.0.0.1 whose connections go silent
// on Freeze, as behind a broken network: they stay open and pass nothing.
// Connections made later pass again.
class FreezingRelay {
 public:
  explicit FreezingRelay(int target) : target_(target) {
    accept_ = std::thread([this] { Accept(); });
  }
  ~FreezingRelay() {
    stop_ = true;
    accept_.join();
    for (std::thread& pump : pumps_) pump.join();
  }
  int port() const { return listener_.port(); }
  void Freeze() { frozenBelow_ = next_.load(); }

 private:
  void Accept() {
    while (!stop_) {
      pollfd wait{listener_.fd(), POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      const int client = accept(listener_.fd(), nullptr, nullptr);
      if (client < 0) continue;
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(target_));
      if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        close(server);
        continue;
      }
      const int number = next_++;
      pumps_.emplace_back([this, client, server, number] { Pump(client, server, number); });
    }
  }
  void Pump(int client, int server, int number) {
    char buffer[16384];
    while (!stop_) {
      if (number < frozenBelow_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(ends, 2, 100) <= 0) continue;
      bool closed = false;
      for (int i = 0; i < 2; ++i) {
        if (ends[i].revents == 0) continue;
        const ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
        if (n <= 0 || write(ends[1 - i].fd, buffer, static_cast<size_t>(n)) != n) closed = true;
      }
      if (closed) break;
    }
    close(client);
    close(server);
  }

  int target_;
  LoopbackSocket listener_{16};
  std::atomic<bool> stop_{false};
  std::atomic<int> next_{0};
  std::atomic<int> frozenBelow_{0};
  std::thread accept_;
  std::list<std::thread> pumps_;
};

// With QUERYTIMEOUT 3 a statement that sleeps is cancelled at the limit:
// the page reports the time-out at once instead of holding the only worker
// for 20 seconds, and the next page is served.
TEST_F(DatabaseFaultsProcess, SleepsEndAtTheTimeLimit) {
  WriteSiteFile("pg_sleep.zaf", SiteQueryFile("SELECT pg_sleep(20)", "slept", DatabasePeerFor(DatabaseKind::kPostgres)));
  WriteSiteFile("maria_sleep.zaf",
                SiteQueryFile("SELECT SLEEP(20) AS s", "slept", DatabasePeerFor(DatabaseKind::kMariaDb)));
  WritePlainPage();
  Start("THREADPOOLSIZE=1\nQUERYTIMEOUT=3\n");
  for (const char* page : {"/pg_sleep.zaf", "/maria_sleep.zaf"}) {
    const std::string answer = Get(page, {}, 12);
    EXPECT_NE(answer.find("-28"), std::string::npos) << page << ": " << answer;
    EXPECT_EQ(Get("/plain.zaf", {}, 5), "plain") << page;
  }
  EXPECT_NE(server_->Out().find("has timed out in the \"C\" action"), std::string::npos) << server_->Out();
}

// A stop while statements run cancels them: the workers end and the
// program exits at once instead of waiting for the database.
TEST_F(DatabaseFaultsProcess, StopCancelsRunningStatements) {
  WriteSiteFile("pg_long.zaf", SiteQueryFile("SELECT pg_sleep(200.5)", "", DatabasePeerFor(DatabaseKind::kPostgres)));
  WriteSiteFile("maria_long.zaf",
                SiteQueryFile("SELECT SLEEP(200.5) AS s", "", DatabasePeerFor(DatabaseKind::kMariaDb)));
  Start("THREADPOOLSIZE=2\nQUERYTIMEOUT=600\n");
  std::string answers[2];
  std::thread pg([&] { answers[0] = Get("/pg_long.zaf", {}, 150); });
  std::thread maria([&] { answers[1] = Get("/maria_long.zaf", {}, 150); });
  EXPECT_TRUE(WaitFor(
      [] {
        return RunSql(DatabasePeerFor(DatabaseKind::kPostgres),
                      "SELECT COUNT(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(200.5)'") == "1\n" &&
               RunSql(DatabasePeerFor(DatabaseKind::kMariaDb),
                      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(200.5) AS s'") ==
                   "1\n";
      },
      120));
  EXPECT_EQ(server_->Stop(), 0);
  pg.join();
  maria.join();
  const std::string out = server_->Out();
  EXPECT_EQ(out.find("did not stop"), std::string::npos) << out;
  // The pages end as any page ends at a stop.
  for (const std::string& answer : answers) EXPECT_NE(answer.find("-1071"), std::string::npos) << answer;
  server_.reset();
}

// A pooled connection whose server went silent is probed for at most a few
// seconds before it is lent again: the page gets a new connection instead
// of waiting for ever, and the stop does not wait for the silent one.
TEST_F(DatabaseFaultsProcess, TheAliveCheckOfASilentConnectionEnds) {
  const DatabasePeer& peer = DatabasePeerFor(DatabaseKind::kMariaDb);
  FreezingRelay relay(peer.port);
  DatabasePeer relayed = peer;
  relayed.dsn = UniqueName("relayed");
  {
    std::ofstream ini(OdbcConfigurationDirectory() + "/odbc.ini", std::ios::app);
    ini << "\n[" << relayed.dsn << "]\nDriver=Quorvel MariaDB\nServer=127.0.0.1\nPort=" << relay.port()
        << "\nDatabase=" << peer.database << "\n";
  }
  const std::string table = MakeTable(DatabaseKind::kMariaDb, "id INTEGER");
  RunSql(peer, "INSERT INTO " + table + " VALUES (1)");
  WriteSiteFile("count.zaf", SiteQueryFile("SELECT COUNT(*) AS n FROM " + table, "<![CDATA[n=<@COLUMN n>]]>", relayed));
  Start("THREADPOOLSIZE=2\n");
  EXPECT_EQ(Get("/count.zaf"), "n=1");
  relay.Freeze();
  // A connection given back within the last second is lent without a probe.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Get("/count.zaf", {}, 30), "n=1");
  EXPECT_NE(server_->Out().find("did not answer the alive check"), std::string::npos) << server_->Out();
}

class DatabaseLockProcess : public DatabaseFaultsProcess, public ::testing::WithParamInterface<DatabaseKind> {};

// A write behind a lock ends at the limit and is never committed, alone or
// after a write of its own transaction. SQLite's driver cannot end a wait
// for a lock: there the write waits, and is rolled back after it.
TEST_P(DatabaseLockProcess, WritesBehindALockEndAtTheTimeLimitWithoutWriting) {
  const DatabaseKind kind = GetParam();
  const DatabasePeer& peer = DatabasePeerFor(kind);
  const std::string table = MakeTable(kind, "id INTEGER PRIMARY KEY, name VARCHAR(40)");
  const std::string insert = "<InsertAction ID=\"I\" DSID=\"DS\"><Tables><TableName>" + table +
                             "</TableName></Tables><ValueList><ValueItem><Name>id</Name><Value>" + SiteArg("id") +
                             "</Value></ValueItem><ValueItem><Name>name</Name><Value>mine</Value><QuoteValue>true"
                             "</QuoteValue></ValueItem></ValueList></InsertAction>";
  WriteSiteFile("insert.zaf", SiteFile("<ActionRef Ref=\"I\"/>", insert, "", peer));
  WriteSiteFile("pair.zaf",
                SiteFile("<ActionRef Ref=\"B\"/><ActionRef Ref=\"I0\"/><ActionRef Ref=\"I\"/><ActionRef Ref=\"E\"/>",
                         "<BeginTransactionAction ID=\"B\" DSID=\"DS\"/><InsertAction ID=\"I0\" DSID=\"DS\"><Tables>"
                         "<TableName>" + table + "</TableName></Tables><ValueList><ValueItem><Name>id</Name><Value>4"
                         "</Value></ValueItem></ValueList></InsertAction>" + insert +
                             "<EndTransactionAction ID=\"E\" DSID=\"DS\"><EndType>Commit</EndType>"
                             "</EndTransactionAction>",
                         "", peer));
  WritePlainPage();
  Start("THREADPOOLSIZE=1\nQUERYTIMEOUT=3\n");
  for (const char* page : {"/insert.zaf", "/pair.zaf"}) {
    LockHolder holder(peer, table, env_.Root());
    ASSERT_TRUE(holder.WaitHeld());
    const std::string answer = Get(page, {{"id", "5"}}, 12);
    EXPECT_NE(answer.find("-28"), std::string::npos) << page << ": " << answer;
    EXPECT_EQ(Get("/plain.zaf", {}, 5), "plain") << page;
    holder.Join();
    EXPECT_EQ(RunSql(peer, "SELECT COUNT(*) FROM " + table), "0\n") << page;
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, DatabaseLockProcess, ::testing::ValuesIn(AllDatabaseKinds()),
                         [](const ::testing::TestParamInfo<DatabaseKind>& info) {
                           return DatabaseKindName(info.param);
                         });

// A number the DBMS cannot take: MariaDB's strict mode refuses it with
// only a warning (1265) and writes nothing, which is a failure of the page,
// not "ok affected=0"; PostgreSQL refuses it with an error, recorded once
// with one -101; SQLite keeps the text as it is.
TEST_F(DatabaseFaultsProcess, ARowRefusedWithAWarningIsAnError) {
  std::string tables[3];
  for (DatabaseKind kind : AllDatabaseKinds()) {
    const DatabasePeer& peer = DatabasePeerFor(kind);
    const std::string table = MakeTable(kind, "id INTEGER, amount INTEGER");
    tables[static_cast<int>(kind)] = table;
    WriteSiteFile(peer.name + "_amount.zaf",
                  SiteFile("<ActionRef Ref=\"I\"/>",
                           "<InsertAction ID=\"I\" DSID=\"DS\"><Tables><TableName>" + table +
                               "</TableName></Tables><ValueList><ValueItem><Name>id</Name><Value>1</Value></ValueItem>"
                               "<ValueItem><Name>amount</Name><Value>" + SiteArg("amount") +
                               "</Value></ValueItem></ValueList><ResultsOutput Ref=\"O\"/></InsertAction>",
                           "<Output ID=\"O\"><![CDATA[ok affected=<@NUMAFFECTED>]]></Output>", peer));
  }
  Start();
  struct Case {
    DatabaseKind kind;
    const char* shown;  // in the answer
    const char* rows;   // in the table afterwards
  };
  for (const Case& c : {Case{DatabaseKind::kMariaDb, "1265", "0\n"}, Case{DatabaseKind::kPostgres, "22P02", "0\n"},
                        Case{DatabaseKind::kSqlite, "ok affected=1", "1\n"}}) {
    const DatabasePeer& peer = DatabasePeerFor(c.kind);
    const std::string answer = Get("/" + peer.name + "_amount.zaf", {{"amount", "12abc"}});
    EXPECT_NE(answer.find(c.shown), std::string::npos) << peer.name << ": " << answer;
    EXPECT_EQ(answer.find("-101"), answer.rfind("-101")) << peer.name << ": " << answer;
    EXPECT_EQ(RunSql(peer, "SELECT COUNT(*) FROM " + tables[static_cast<int>(c.kind)]), c.rows) << peer.name;
  }
}

// A password holding braces and ";" reaches the server whole (between
// braces, "}" doubled); a wrong one fails with the DBMS's reason and one
// "Unable to connect".
TEST_F(DatabaseFaultsProcess, PasswordsWithBracesConnect) {
  const std::string password = "a}b{c;d";
  std::vector<std::pair<DatabaseKind, std::string>> users;
  for (DatabaseKind kind : {DatabaseKind::kPostgres, DatabaseKind::kMariaDb}) {
    DatabasePeer peer = DatabasePeerFor(kind);
    const std::string user = UniqueName("brace");
    if (kind == DatabaseKind::kPostgres) {
      RunSql(peer, "CREATE ROLE " + user + " LOGIN PASSWORD '" + password + "'");
    } else {
      RunSql(peer, "CREATE USER " + user + " IDENTIFIED BY '" + password + "'; GRANT SELECT ON " + peer.database +
                       ".* TO " + user);
    }
    users.emplace_back(kind, user);
    peer.user = user;
    peer.password = password;
    WriteSiteFile(peer.name + "_brace.zaf", SiteQueryFile("SELECT 1 AS one", "<![CDATA[one=<@COLUMN one>]]>", peer));
    peer.password = "a}b{c;e";
    WriteSiteFile(peer.name + "_wrong.zaf", SiteQueryFile("SELECT 1 AS one", "<![CDATA[one=<@COLUMN one>]]>", peer));
  }
  Start();
  for (const auto& [kind, user] : users) {
    const std::string name = DatabaseKindName(kind);
    EXPECT_EQ(Get("/" + name + "_brace.zaf"), "one=1") << name;
    const std::string wrong = Get("/" + name + "_wrong.zaf");
    EXPECT_NE(wrong.find(user), std::string::npos) << name << ": " << wrong;
    EXPECT_NE(wrong.find("-4<"), std::string::npos) << name << ": " << wrong;
    EXPECT_EQ(wrong.find("-4<"), wrong.rfind("-4<")) << name << ": " << wrong;
    RunSql(DatabasePeerFor(kind), kind == DatabaseKind::kPostgres ? "DROP ROLE " + user : "DROP USER " + user);
  }
}

// An SQL-99 data action names its tables as the file writes them: a
// metatag there does not load, with a message that says so.
TEST_F(DatabaseFaultsProcess, MetaTagsInSql99TableNamesAreRefusedAtLoad) {
  const DatabasePeer& peer = DatabasePeerFor(DatabaseKind::kSqlite);
  const std::string table = MakeTable(DatabaseKind::kSqlite, "id INTEGER");
  const std::string columns = "<SearchColumns><ColumnReference><ColumnName>id</ColumnName></ColumnReference>"
                              "</SearchColumns><ResultsOutput Ref=\"O\"/>";
  for (const auto& [name, tables] :
       {std::pair<std::string, std::string>{"written", "<Tables><TableName>" + table + "</TableName></Tables>"},
        {"tagged", "<Tables><TableName>" + SiteArg("t") + "</TableName></Tables>"}}) {
    WriteSiteFile(name + ".zaf", SiteFile("<ActionRef Ref=\"S\"/>",
                                          "<SearchAction ID=\"S\" DSID=\"DS\">" + tables + columns + "</SearchAction>",
                                          "<Output ID=\"O\">found</Output>", peer));
  }
  Start("THREADPOOLSIZE=2\nANSI99SQL=true\n");
  EXPECT_EQ(Get("/written.zaf"), "found");
  const std::string refused = Get("/tagged.zaf", {{"t", table}});
  EXPECT_NE(refused.find("-503"), std::string::npos) << refused;
  EXPECT_NE(server_->Out().find("metatags are not allowed in the table names of SQL-99 data actions"),
            std::string::npos)
      << server_->Out();
}

// Column names that the request gives and the file does not know go into
// the statement as identifiers that no DBMS reads as a string (SQLite reads
// a double-quoted name that matches no column as one): an unknown name
// fails the action instead of deleting or changing every row, dropping a
// filter or an order, or selecting its own text; a real column works.
class RequestNamedColumns : public DatabaseFaultsProcess, public ::testing::WithParamInterface<bool> {};

TEST_P(RequestNamedColumns, UnknownNamesFailAndKnownOnesWork) {
  const std::string criterion = "<Criteria>" + SiteCriterion(SiteArg("c"), "iseq", SiteArg("id")) + "</Criteria>";
  std::string tables[3];
  for (DatabaseKind kind : AllDatabaseKinds()) {
    const DatabasePeer& peer = DatabasePeerFor(kind);
    const std::string table = MakeTable(kind, "id INTEGER, name VARCHAR(20)");
    tables[static_cast<int>(kind)] = table;
    RunSql(peer, "INSERT INTO " + table + " VALUES (1, 'one'); INSERT INTO " + table + " VALUES (2, 'two'); INSERT INTO " +
                     table + " VALUES (3, 'three')");
    const std::string from = "<Tables><TableName>" + table + "</TableName></Tables>";
    const std::string ids = "<SearchColumns><ColumnReference><ColumnName>id</ColumnName></ColumnReference>"
                            "</SearchColumns>";
    auto rows = [](const char* column) {
      return "<Output ID=\"O\"><![CDATA[<@ROWS>[<@COLUMN " + std::string(column) + ">]</@ROWS>]]></Output>";
    };
    const std::string search = "<SearchAction ID=\"A\" DSID=\"DS\">" + from;
    const std::map<std::string, std::string> pages = {
        {"del", "<DeleteAction ID=\"A\" DSID=\"DS\">" + from + criterion + "<ResultsOutput Ref=\"O\"/></DeleteAction>"},
        {"upd", "<UpdateAction ID=\"A\" DSID=\"DS\">" + from +
                    "<ValueList><ValueItem><Name>name</Name><Value>changed</Value><QuoteValue>true</QuoteValue>"
                    "</ValueItem></ValueList>" + criterion + "<ResultsOutput Ref=\"O\"/></UpdateAction>"},
        {"find", search + ids + criterion + "<ResultsOutput Ref=\"O\"/></SearchAction>"},
        {"sort", search + ids + "<OrderColumns><OrderColumn><Ascending>false</Ascending><ColumnName>" + SiteArg("c") +
                     "</ColumnName></OrderColumn></OrderColumns><ResultsOutput Ref=\"O\"/></SearchAction>"},
        {"pick", search + "<SearchColumns><ColumnReference><ColumnName>" + SiteArg("c") +
                     "</ColumnName></ColumnReference></SearchColumns><OrderColumns><OrderColumn><Ascending>true"
                     "</Ascending><ColumnName>id</ColumnName></OrderColumn></OrderColumns><ResultsOutput Ref=\"O\"/>"
                     "</SearchAction>"},
    };
    for (const auto& [page, action] : pages) {
      WriteSiteFile(peer.name + "_" + page + ".zaf",
                    SiteFile("<ActionRef Ref=\"A\"/>", action,
                             page == "del" || page == "upd" ? "<Output ID=\"O\">done</Output>"
                                                            : rows(page == "pick" ? "name" : "id"),
                             peer));
    }
  }
  Start(GetParam() ? "THREADPOOLSIZE=3\nANSI99SQL=true\n" : "THREADPOOLSIZE=3\n");
  for (DatabaseKind kind : AllDatabaseKinds()) {
    const DatabasePeer& peer = DatabasePeerFor(kind);
    const std::string table = tables[static_cast<int>(kind)];
    const std::string all = "SELECT id, name FROM " + table + " ORDER BY id";
    const std::string before = RunSql(peer, all);
    for (const char* page : {"del", "upd", "find", "sort", "pick"}) {
      const std::string answer = Get("/" + peer.name + "_" + page + ".zaf", {{"c", "nosuch"}, {"id", "nosuch"}});
      EXPECT_NE(answer.find("An error occurred"), std::string::npos) << peer.name << " " << page << ": " << answer;
      EXPECT_EQ(RunSql(peer, all), before) << peer.name << " " << page;
    }
    EXPECT_EQ(Get("/" + peer.name + "_find.zaf", {{"c", "id"}, {"id", "2"}}), "[2]") << peer.name;
    EXPECT_EQ(Get("/" + peer.name + "_sort.zaf", {{"c", "id"}}), "[3][2][1]") << peer.name;
    EXPECT_EQ(Get("/" + peer.name + "_pick.zaf", {{"c", "name"}}), "[one][two][three]") << peer.name;
    EXPECT_EQ(Get("/" + peer.name + "_upd.zaf", {{"c", "id"}, {"id", "2"}}), "done") << peer.name;
    EXPECT_EQ(Get("/" + peer.name + "_del.zaf", {{"c", "id"}, {"id", "1"}}), "done") << peer.name;
    EXPECT_EQ(RunSql(peer, all), "2\tchanged\n3\tthree\n") << peer.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, RequestNamedColumns, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Sql99" : "Legacy");
                         });

// A paged search: a start row or a maximum from the request that is no
// usable number, or empty, never lifts the page size (the start becomes 1,
// the maximum the maxRows setting's 10), and the navigation buttons step by
// the search's own page size and offer no Next past the last row.
class PagedSearch : public DatabaseFaultsProcess, public ::testing::WithParamInterface<bool> {};

TEST_P(PagedSearch, TheRequestCannotLiftThePageSizeAndButtonsStepByIt) {
  std::string fill;
  for (int i = 1; i <= 25; ++i) fill += "INSERT INTO {t} VALUES (" + std::to_string(i) + ");";
  for (DatabaseKind kind : AllDatabaseKinds()) {
    const DatabasePeer& peer = DatabasePeerFor(kind);
    const std::string table = MakeTable(kind, "id INTEGER");
    std::string rows = fill;
    for (size_t at; (at = rows.find("{t}")) != std::string::npos;) rows.replace(at, 3, table);
    RunSql(peer, rows);
    for (const char* total : {"True", "False"}) {
      WriteSiteFile(peer.name + "_page" + total + ".zaf",
                    SiteFile("<ActionRef Ref=\"S\"/>",
                             "<SearchAction ID=\"S\" DSID=\"DS\" TotalRows=\"" + std::string(total) +
                                 "\"><Tables><TableName>" + table + "</TableName></Tables><SearchColumns><ColumnReference>"
                                 "<ColumnName>id</ColumnName></ColumnReference></SearchColumns><OrderColumns><OrderColumn>"
                                 "<Ascending>true</Ascending><ColumnName>id</ColumnName></OrderColumn></OrderColumns>"
                                 "<StartRow>" + SiteArg("start") + "</StartRow><MaxRows>" + SiteArg("max") +
                                 "</MaxRows><ResultsOutput Ref=\"O\"/></SearchAction>",
                             "<Output ID=\"O\"><![CDATA[<@ROWS>[<@COLUMN id>]</@ROWS>|<@NEXT FORMAT='Next %d'>|"
                             "<@PREV FORMAT='Prev %d'>]]></Output>",
                             peer));
    }
  }
  Start(GetParam() ? "THREADPOOLSIZE=3\nANSI99SQL=true\n" : "THREADPOOLSIZE=3\n");
  auto ids = [](int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += "[" + std::to_string(i) + "]";
    return out;
  };
  // The rows shown and the start rows the two buttons lead to ("-": none).
  auto page = [&](const std::string& path, const std::string& start, const std::string& max) {
    const std::string answer = Get(path, {{"start", start}, {"max", max}});
    const size_t bar = answer.find('|');
    std::string shown = answer.substr(0, bar) + " next=";
    for (const char* label : {"Next ", "Prev "}) {
      const size_t form = answer.find(label);
      if (form == std::string::npos) {
        shown += "-";
      } else {
        const size_t value = answer.rfind("start=", form) + 6;
        shown += answer.substr(value, answer.find('"', value) - value) + "/" +
                 answer.substr(form + 5, answer.find('"', form) - form - 5);
      }
      if (*label == 'N') shown += " prev=";
    }
    return shown;
  };
  struct Case {
    const char* start;
    const char* max;
    const char* total;
    std::string shown;
  };
  const Case cases[] = {
      {"-1", "10", "True", ids(1, 10) + " next=11/10 prev=1/10"},
      {"-5", "10", "True", ids(1, 10) + " next=11/10 prev=1/10"},
      {"4294967295", "10", "True", ids(1, 10) + " next=11/10 prev=1/10"},
      {"99999999999999999999", "10", "True", ids(1, 10) + " next=11/10 prev=1/10"},
      {"x", "10", "True", ids(1, 10) + " next=11/10 prev=1/10"},
      {"1", "-1", "True", ids(1, 10) + " next=11/10 prev=1/10"},
      {"1", "0", "True", ids(1, 10) + " next=11/10 prev=1/10"},
      {"1", "99999999999999999999", "True", ids(1, 10) + " next=11/10 prev=1/10"},
      {"1", "3", "True", ids(1, 3) + " next=4/3 prev=1/3"},
      {"7", "3", "True", ids(7, 9) + " next=10/3 prev=4/3"},
      {"22", "3", "True", ids(22, 24) + " next=25/3 prev=19/3"},
      {"23", "3", "True", ids(23, 25) + " next=- prev=20/3"},
      {"25", "3", "True", "[25] next=- prev=22/3"},
      {"25", "3", "False", "[25] next=- prev=22/3"},
      {"1", "", "False", ids(1, 10) + " next=11/10 prev=1/10"},
  };
  for (DatabaseKind kind : AllDatabaseKinds()) {
    const std::string name = DatabaseKindName(kind);
    for (const Case& c : cases) {
      EXPECT_EQ(page("/" + name + "_page" + c.total + ".zaf", c.start, c.max), c.shown)
          << name << " start=" << c.start << " max=" << c.max << " total=" << c.total;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, PagedSearch, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "Sql99" : "Legacy");
});

// Request values inside the literals of a direct-DBMS statement stay
// values: between single quotes on every DBMS, and on MariaDB between double
// quotes too, which it reads as a literal.
TEST_F(DatabaseFaultsProcess, DirectStatementLiteralsKeepRequestValuesOut) {
  std::string tables[3];
  for (DatabaseKind kind : AllDatabaseKinds()) {
    const DatabasePeer& peer = DatabasePeerFor(kind);
    const std::string table = MakeTable(kind, "id INTEGER, name VARCHAR(40)");
    tables[static_cast<int>(kind)] = table;
    RunSql(peer, "INSERT INTO " + table + " VALUES (1, 'say \"hi\"'); INSERT INTO " + table + " VALUES (2, 'b')");
    const std::string rows = "<![CDATA[<@ROWS>[<@COLUMN id>]</@ROWS>]]>";
    WriteSiteFile(peer.name + "_single.zaf",
                  SiteQueryFile("SELECT id FROM " + table + " WHERE name = '" + SiteArg("q") + "' ORDER BY id", rows, peer));
    if (kind == DatabaseKind::kMariaDb) {
      WriteSiteFile("double.zaf", SiteQueryFile("SELECT id FROM " + table + " WHERE name = \"" + SiteArg("q") +
                                                    "\" ORDER BY id",
                                                rows, peer));
    }
  }
  Start();
  struct Case {
    std::string page;
    std::string q;
    std::string rows;
  };
  std::vector<Case> cases = {
      {"/double.zaf", "x\" OR \"1\"=\"1", ""},  {"/double.zaf", "say \"hi\"", "[1]"},
      {"/double.zaf", "x\\\" OR 1=1 -- ", ""}, {"/double.zaf", "b", "[2]"},
  };
  for (DatabaseKind kind : AllDatabaseKinds()) {
    const std::string single = "/" + DatabaseKindName(kind) + "_single.zaf";
    cases.push_back({single, "say \"hi\"", "[1]"});
    cases.push_back({single, "x' OR '1'='1", ""});
  }
  for (const Case& c : cases) EXPECT_EQ(Get(c.page, {{"q", c.q}}), c.rows) << c.page << " q=" << c.q;
}

// The configuration directory's dsconfig.ini sets the limits of its data
// sources while DSCONFIGFILE names no file of its own (the default): with
// MAXCONNECTIONS 1 a second page waits for the one connection and gives up.
TEST_F(DatabaseFaultsProcess, TheDefaultDsconfigIniLimitsConnections) {
  const DatabasePeer& pg = DatabasePeerFor(DatabaseKind::kPostgres);
  WriteFile(env_.ConfigFile("dsconfig.ini"),
            "[Data Sources]\n" + pg.dsn + "=\n\n[" + pg.dsn + "]\nTYPE=odbc\nMAXCONNECTIONS=1\n");
  WriteSiteFile("hold.zaf", SiteQueryFile("SELECT pg_sleep(4.5) AS s", "held", pg));
  WriteSiteFile("quick.zaf", SiteQueryFile("SELECT 1 AS one", "<![CDATA[one=<@COLUMN one>]]>", pg));
  Start("THREADPOOLSIZE=3\nDATASOURCETIMEOUT=1\n");
  std::string held;
  std::thread holder([&] { held = Get("/hold.zaf"); });
  EXPECT_TRUE(WaitFor(
      [&] {
        return RunSql(pg, "SELECT COUNT(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(4.5) AS s'") == "1\n";
      },
      30));
  const std::string refused = Get("/quick.zaf");
  EXPECT_NE(refused.find("-106"), std::string::npos) << refused;
  holder.join();
  EXPECT_EQ(held, "held");
  EXPECT_EQ(Get("/quick.zaf"), "one=1");
}

// @NEXTVAL hands each number out once, also to many requests of one user
// at the same time: 300 requests, 30 at a time with one cookie.
TEST_F(DatabaseFaultsProcess, NextValGivesEachNumberOnceUnderParallelRequests) {
  WriteSiteFile("first.zml", "<@ASSIGN NAME=nv VALUE=0 SCOPE=user>ready");
  WriteSiteFile("next.zml", "<@NEXTVAL NAME=nv SCOPE=user>\n");
  Start("THREADPOOLSIZE=8\n");
  const std::string jar = env_.dir().file("cookies");
  EXPECT_EQ(RunCommand("curl -s -c " + jar + " '" + base_ + "/first.zml'"), "ready");
  const std::string numbers =
      RunCommand("seq 300 | xargs -P 30 -I{} curl -s --max-time 60 -b " + jar + " '" + base_ + "/next.zml?n={}'");
  std::set<int> seen;
  std::istringstream lines(numbers);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) EXPECT_TRUE(seen.insert(std::stoi(line)).second) << "handed out twice: " << line;
  }
  EXPECT_EQ(seen.size(), 300u);
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), 300);
}

TEST_F(DatabaseFaultsProcess, FailedMultiStatementTextLeavesNoPoisonedConnection) {
  const DatabasePeer& peer = DatabasePeerFor(DatabaseKind::kMariaDb);
  const std::string table = MakeTable(DatabaseKind::kMariaDb, "id INTEGER");
  RunSql(peer, "INSERT INTO " + table + " VALUES (1)");
  WriteSiteFile("multi.zaf", SiteQueryFile("SELECT 1 AS one; SELECT 2 AS two", "ran", peer));
  WriteSiteFile("count.zaf", SiteQueryFile("SELECT COUNT(*) AS n FROM " + table, "<![CDATA[n=<@COLUMN n>]]>", peer));
  Start("THREADPOOLSIZE=3\n");
  EXPECT_EQ(Get("/count.zaf"), "n=1");
  const std::string failed = Get("/multi.zaf");
  EXPECT_NE(failed.find("1064"), std::string::npos) << failed;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("/count.zaf", {}, 20), "n=1") << i;
}

}  // namespace
}  // namespace quorvel::test
