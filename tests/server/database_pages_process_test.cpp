// Application files on pooled ODBC connections through the running program:
// the Database of a data source selects a database of the server (MariaDB)
// or a schema (PostgreSQL) before the statement, and the next user of the
// connection that names none is back in the connection's own; the pool tags
// name the connection's user by the digest the application log shows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/site_process_fixture.h"
#include "support/database_peers.h"

namespace quorvel {
namespace {

using test::DatabaseKind;
using test::DatabasePeer;

// A data source element of the peer's DSN with a Database of its own.
std::string Source(const DatabasePeer& peer, const std::string& id, const std::string& database) {
  return "<DataSource ID=\"" + id + "\"><DSType>ODBC</DSType><DSN>" + peer.dsn + "</DSN><Host>" + peer.dsn +
         "</Host><Database>" + database + "</Database><UserInfo><UserName>" + peer.user +
         "</UserName><Password>" + peer.password + "</Password></UserInfo></DataSource>";
}

// An application file of one search per data source given, each writing
// "[id:first cell]" (its own output: the pool tags' text).
std::string File(const DatabasePeer& peer, const std::string& table,
                 const std::vector<std::pair<std::string, std::string>>& sources, const std::string& output = "") {
  std::string program, actions, outputs, elements;
  for (const auto& [id, database] : sources) {
    program += "<ActionRef Ref=\"" + id + "\"/>";
    actions += "<DirectDBMSAction ID=\"" + id + "\" DSID=\"" + id + "\"><Custom>SELECT name FROM " + table +
               "</Custom><ResultsOutput Ref=\"o" + id + "\"/></DirectDBMSAction>";
    outputs += "<Output ID=\"o" + id + "\"><![CDATA[" +
               (output.empty() ? "<@ROWS>[" + id + ":<@COLUMN name>]</@ROWS>" : output) + "]]></Output>";
    elements += Source(peer, id, database);
  }
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>" + program +
         "</Program><Actions>" + actions + "</Actions><Outputs>" + outputs + "</Outputs><DataSources>" + elements +
         "</DataSources></ZAF>";
}

class DatabasePages : public test::SiteProcessTest {
 protected:
  // Starts the program; one connection at most per DSN, so that every
  // request gets the one the previous request gave back.
  void Start(const std::vector<const DatabasePeer*>& peers) {
    std::string sections = "[Data Sources]\n", stanzas;
    for (const DatabasePeer* peer : peers) {
      sections += peer->dsn + "=\n";
      stanzas += "\n[" + peer->dsn + "]\nTYPE=odbc\nMAXCONNECTIONS=1\n";
    }
    test::WriteFile(env_.ConfigFile("dsconfig.ini"), sections + stanzas);
    StartSite("Database Pages", "LOGGINGLEVEL=3\nCONFIGPASSWD=pool-admin\nDSCONFIGFILE=dsconfig.ini\n");
  }

  // The same table in the connection's own database (or schema) and in
  // another one; the pages of this peer's switches.
  void SwitchesAndComesBack(const DatabasePeer& peer, const std::string& other) {
    const std::string table = test::UniqueName("items");
    test::RunSql(peer, "CREATE TABLE " + table + " (name VARCHAR(20))");
    test::RunSql(peer, "INSERT INTO " + table + " VALUES ('own')");
    test::RunSql(peer, "CREATE TABLE " + other + "." + table + " (name VARCHAR(20))");
    test::RunSql(peer, "INSERT INTO " + other + "." + table + " VALUES ('other')");
    const std::string stem = peer.name;
    Page(stem + "-both.zaf", File(peer, table, {{"A", other}, {"B", ""}}));
    Page(stem + "-other.zaf", File(peer, table, {{"A", other}}));
    Page(stem + "-own.zaf", File(peer, table, {{"B", ""}}));
    Page(stem + "-named.zaf", File(peer, table, {{"C", peer.database}}));
    Page(stem + "-missing.zaf", File(peer, table, {{"D", "no_such_database"}}));
    // One connection serves the two actions of a page and every page after.
    EXPECT_EQ(Body("/" + stem + "-both.zaf"), "[A:other][B:own]");
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(Body("/" + stem + "-other.zaf"), "[A:other]");
      EXPECT_EQ(Body("/" + stem + "-own.zaf"), "[B:own]");
      EXPECT_EQ(Body("/" + stem + "-other.zaf"), "[A:other]");
      EXPECT_EQ(Body("/" + stem + "-named.zaf"), "[C:own]");
    }
    // A database the server does not have: the action does not run.
    const std::string missing = Body("/" + stem + "-missing.zaf");
    EXPECT_NE(missing.find("Main Error Number: <b>-107</b>"), std::string::npos) << missing;
    EXPECT_NE(missing.find("no_such_database"), std::string::npos) << missing;
    EXPECT_EQ(missing.find("[D:"), std::string::npos) << missing;
    EXPECT_EQ(Body("/" + stem + "-own.zaf"), "[B:own]");
  }

};

TEST_F(DatabasePages, TheDatabaseElementSelectsADatabaseOfTheServer) {
  const DatabasePeer& maria = test::DatabasePeerFor(DatabaseKind::kMariaDb);
  const DatabasePeer& pg = test::DatabasePeerFor(DatabaseKind::kPostgres);
  const std::string database = test::UniqueName("second");
  test::RunSql(maria, "CREATE DATABASE " + database);
  const std::string schema = test::UniqueName("second");
  test::RunSql(pg, "CREATE SCHEMA " + schema);
  ASSERT_NO_FATAL_FAILURE(Start({&maria, &pg}));
  SwitchesAndComesBack(maria, database);
  SwitchesAndComesBack(pg, schema);
}

// LastUsedBy of @CONNECTIONS and the test result of @DATASOURCEADMIN for a
// connection in use show the digest the application log gives the user.
TEST_F(DatabasePages, PoolTagsShowTheLogsDigest) {
  const DatabasePeer& lite = test::DatabasePeerFor(DatabaseKind::kSqlite);
  const std::string table = test::UniqueName("items");
  test::RunSql(lite, "CREATE TABLE " + table + " (name VARCHAR(20)); INSERT INTO " + table + " VALUES ('x')");
  Page("digest.zaf", File(lite, table, {{"A", ""}},
                          "<@ASSIGN pool <@CONNECTIONS DSN=" + lite.dsn + ">>[<@VAR pool[1,9]>]"
                          "<@ASSIGN NAME=configPasswd VALUE=pool-admin SCOPE=user>"
                          "<@ASSIGN tested <@DATASOURCEADMIN ACTION=test DSN=" + lite.dsn + ">>[<@VAR tested[1,4]>]"));
  ASSERT_NO_FATAL_FAILURE(Start({&lite}));
  const std::string body = Body("/digest.zaf");
  // The digest of the request's line in the application log: its fourth field.
  std::string digest;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        std::istringstream lines(test::ReadTree(logs_));
        for (std::string line; std::getline(lines, line);) {
          if (line.find("/digest.zaf") == std::string::npos) continue;
          std::vector<std::string> fields;
          std::istringstream cells(line);
          for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
          if (fields.size() > 3 && !fields[3].empty()) digest = fields[3];
        }
        return !digest.empty();
      },
      30))
      << test::ReadTree(logs_);
  EXPECT_EQ(body, "[" + digest + "][" + digest + "]") << test::ReadTree(logs_);
}

}  // namespace
}  // namespace quorvel
