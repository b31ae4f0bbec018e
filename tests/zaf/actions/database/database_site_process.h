#pragma once
// The server program serving application files that reach the database
// peers (SQLite, PostgreSQL, MariaDB), asked for over HTTP: the site's
// files, the pieces of their XML, and pages fetched with curl.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/program_process.h"
#include "server/server_test_environment.h"
#include "support/database_peers.h"

namespace quorvel::test {

// The DataSources section: one ODBC source "DS" for the peer's DSN.
inline std::string SiteDataSources(const DatabasePeer& peer) {
  return "<DataSources><DataSource ID=\"DS\"><DSType>ODBC</DSType><DSN>" + peer.dsn + "</DSN><Host>" + peer.dsn +
         "</Host><Database>" + peer.database + "</Database><UserInfo><UserName>" + peer.user +
         "</UserName><Password>" + peer.password + "</Password></UserInfo></DataSource></DataSources>";
}

inline std::string SiteFile(const std::string& program, const std::string& actions, const std::string& outputs,
                            const std::string& dataSources) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>" + program +
         "</Program><Actions>" + actions + "</Actions><Outputs>" + outputs + "</Outputs>" + dataSources + "</ZAF>";
}

inline std::string SiteFile(const std::string& program, const std::string& actions, const std::string& outputs,
                            const DatabasePeer& peer) {
  return SiteFile(program, actions, outputs, SiteDataSources(peer));
}

// A page of one direct-DBMS action whose result text is output.
inline std::string SiteQueryFile(const std::string& sql, const std::string& output, const DatabasePeer& peer) {
  return SiteFile("<ActionRef Ref=\"C\"/>",
                  "<DirectDBMSAction ID=\"C\" DSID=\"DS\"><Custom>" + sql +
                      "</Custom><ResultsOutput Ref=\"O\"/></DirectDBMSAction>",
                  "<Output ID=\"O\">" + output + "</Output>", peer);
}

inline std::string SiteCriterion(const std::string& column, const std::string& op, const std::string& value) {
  return "<CriteriaItem><Conjunction>and</Conjunction><ColumnName>" + column + "</ColumnName><Operator>" + op +
         "</Operator><Value>" + value + "</Value><QuoteValue>true</QuoteValue></CriteriaItem>";
}

// A request argument as a metatag inside the file's XML.
inline std::string SiteArg(const std::string& name) { return "&lt;@ARG " + name + "&gt;"; }

// The program with a private configuration whose HTTP listener serves the
// site folder; started by Start, stopped (SIGTERM) when the test ends.
class DatabaseSiteProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (DatabaseKind kind : AllDatabaseKinds()) DatabasePeerFor(kind);
  }

  void SetUp() override {
    site_ = env_.dir().file("site");
    std::filesystem::create_directories(site_);
  }

  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
    for (const auto& [kind, table] : tables_) RunSql(DatabasePeerFor(kind), "DROP TABLE IF EXISTS " + table);
  }

  // Starts the program; settings are lines of "KEY=value\n" for its stanza.
  void Start(const std::string& settings = "THREADPOOLSIZE=3\n") {
    server_ = StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), ServerTestEnvironment::UniqueName("Database Site"),
                              site_, settings, env_.dir().file("stdout"), base_);
    ASSERT_TRUE(server_->Started());
    ASSERT_TRUE(WaitFor(
        [&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; }, 90))
        << server_->Out();
  }

  // A table of the peer that the test's end drops; its name.
  std::string MakeTable(DatabaseKind kind, const std::string& columns) {
    const std::string table = UniqueName("site");
    tables_.emplace_back(kind, table);
    RunSql(DatabasePeerFor(kind), "CREATE TABLE " + table + " (" + columns + ")");
    return table;
  }

  void WriteSiteFile(const std::string& name, const std::string& text) { WriteFile(site_ + "/" + name, text); }

  std::string Get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& arguments = {},
                  int seconds = 60) {
    std::string command = "curl -s --max-time " + std::to_string(seconds) + " --get '" + base_ + path + "'";
    for (const auto& [name, value] : arguments) {
      std::string quoted;
      for (const char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command += " --data-urlencode '" + name + "=" + quoted + "'";
    }
    return RunCommand(command);
  }

  ServerTestEnvironment env_{false};
  std::unique_ptr<ServerProgram> server_;
  std::string base_;
  std::string site_;
  std::vector<std::pair<DatabaseKind, std::string>> tables_;
};

}  // namespace quorvel::test
