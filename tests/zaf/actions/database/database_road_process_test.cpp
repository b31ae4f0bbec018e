// The database actions through the running program: application files with
// a search (paging, total count, row tags), a transaction of insert, update
// and delete committed or rolled back, unbalanced transaction actions, and a
// direct-DBMS statement with @BIND, each on SQLite, PostgreSQL and MariaDB,
// asked for over HTTP with values that try to change the SQL.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "server/server_test_environment.h"
#include "support/database_peers.h"

namespace quorvel {
namespace {

using test::DatabaseKind;
using test::DatabasePeer;
using test::ServerTestEnvironment;

// Generates small XML application files for each database kind, starts the server program on free
// ports with their folder as document root, and fetches them with curl. The string helpers build
// the XML pieces, and WriteSite joins them around a freshly created table whose name is written
// into the files, so it runs before the first request. Tests compare the response text and, for
// changes, also read the table through RunSql, which bypasses the server. A second fixture adds
// one setting and sends mostly the same requests.
std::string DataSources(const DatabasePeer& peer) {
  return "<DataSources><DataSource ID=\"DS\"><DSType>ODBC</DSType><DSN>" + peer.dsn + "</DSN><Host>" + peer.dsn +
         "</Host><Database>" + peer.database + "</Database><UserInfo><UserName>" + peer.user +
         "</UserName><Password>" + peer.password + "</Password></UserInfo></DataSource></DataSources>";
}

// Joins ready-made XML fragments without escaping them, so callers pass well-formed markup and
// escape tags in element text themselves. The program argument is the run order as ActionRef
// elements, while actions holds the definitions those refer to by ID.
std::string File(const std::string& program, const std::string& actions, const std::string& outputs,
                 const DatabasePeer& peer) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>" + program +
         "</Program><Actions>" + actions + "</Actions><Outputs>" + outputs + "</Outputs>" + DataSources(peer) +
         "</ZAF>";
}

// Builds one WHERE condition. The conjunction is written even when the item stands alone, as it
// does in the files that use this helper; the file that needs items without one spells them out by
// hand.
std::string Criterion(const std::string& column, const std::string& op, const std::string& value) {
  return "<CriteriaItem><Conjunction>and</Conjunction><ColumnName>" + column + "</ColumnName><Operator>" + op +
         "</Operator><Value>" + value + "</Value><QuoteValue>true</QuoteValue></CriteriaItem>";
}

// Yields a request argument tag for use in element text. The angle brackets are entities because a
// raw "<@ARG" would not be well-formed XML there; the Output blocks use CDATA instead and can
// write their tags plainly.
std::string Arg(const std::string& name) { return "&lt;@ARG " + name + "&gt;"; }

// Each test gets its own server process, site folder and tables, so rows changed by one test are
// not seen by the next. Derived fixtures vary the server's configuration through ExtraSettings.
class DatabaseRoadProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Looks up each peer once before the first test, so that any work a first lookup needs is not
    // mixed into a test's own server start.
    for (DatabaseKind kind : test::AllDatabaseKinds()) test::DatabasePeerFor(kind);
  }

  void SetUp() override {
    const std::string name = ServerTestEnvironment::UniqueName("Database Road");
    site_ = env_.dir().file("site");
    std::filesystem::create_directories(site_);
    // The site is complete before the server starts, since HTTPDOCUMENTROOT below points at this
    // folder.
    for (DatabaseKind kind : test::AllDatabaseKinds()) WriteSite(kind);
    server_ = test::StartOnFreePorts(
        2,
        [&](const std::vector<int>& ports) {
          // The first port goes into both ini files, which must agree on it; the second is the one
          // the tests' HTTP requests use. base_ and both files are written inside the callback, so
          // they match whatever ports this call was handed.
          const int zosp = ports[0], http = ports[1];
          base_ = "http://127.0.0.1:" + std::to_string(http);
          // The same name appears as the entry in the definitions list, as the section heading and
          // as the program's argument; these must match for the settings to apply. ExtraSettings
          // comes last, inside that section, so its text must be whole lines.
          test::WriteFile(env_.ConfigFile("server.ini"),
                          "[Quorvel Definitions]\n" + name + "=\n\n[" + name +
                              "]\nLISTENERPORT=" + std::to_string(zosp) +
                              "\nTHREADPOOLSIZE=3\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                              std::to_string(http) + "\nHTTPSSWITCH=off\nHTTPDOCUMENTROOT=" + site_ + "\n" +
                              ExtraSettings());
          test::WriteFile(env_.ConfigFile("clients.ini"),
                          "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1," +
                              std::to_string(zosp) + "\n");
          return std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, name, env_.dir().file("stdout"));
        },
        90);
    ASSERT_TRUE(server_->Started());
    // A started process is not yet a ready one, so this waits for the log line about request
    // processing. A failed assertion here skips the test body, while TearDown still runs.
    ASSERT_TRUE(test::WaitFor(
        [&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; }, 90))
        << server_->Out();
  }
  void TearDown() override {
    // The pointer is empty if SetUp ended before a server was made. Stopping comes before the
    // drops so that no connection of the server still holds a table that is about to go.
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
    for (const auto& [kind, table] : tables_) test::RunSql(test::DatabasePeerFor(kind), "DROP TABLE IF EXISTS " + table);
    for (const std::string& function : functions_) {
      // Only the PostgreSQL branch of WriteSite creates functions, so the drops go to that peer
      // alone. The name without an argument list is enough because each function has a unique name
      // and no overloads.
      test::RunSql(test::DatabasePeerFor(DatabaseKind::kPostgres), "DROP FUNCTION IF EXISTS " + function);
    }
  }

  // Lines added to the server's section.
  virtual std::string ExtraSettings() const { return ""; }

  // Creates one table for the given kind and writes its application files, named after the peer.
  // The tests build their URLs from DatabaseKindName, so that name and peer.name have to be the
  // same text.
  void WriteSite(DatabaseKind kind) {
    const DatabasePeer& peer = test::DatabasePeerFor(kind);
    const std::string table = test::UniqueName("road");
    // Recorded before the table is created, so TearDown covers it even when creation fails; IF
    // EXISTS makes that drop harmless.
    tables_.emplace_back(kind, table);
    test::RunSql(peer, "CREATE TABLE " + table + " (id INTEGER, name VARCHAR(200))");
    std::string fill;
    for (int i = 1; i <= 5; ++i) {
      // Gives the rows 1 "item 1" to 5 "item 5". The expected results in the tests rely on these
      // five names and on none of them containing a quote or a percent sign.
      fill += "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'item " + std::to_string(i) + "');";
    }
    test::RunSql(peer, fill);
    const std::string prefix = site_ + "/" + peer.name;
    const std::string tables = "<Tables><TableName>" + table + "</TableName></Tables>";
    const std::string dictionary =
        "<DataDictionary><Column DataType=\"long\"><ColumnName>id</ColumnName></Column><Column DataType=\"vcha\">"
        "<ColumnName>name</ColumnName></Column></DataDictionary>";

    // A paged search: "q" filters on name, "start" picks the first row and the page holds two.
    // With q=item and start=2, all five rows match and ordering by id makes the page rows 2 and 3,
    // so the text is "[2:item 2][3:item 3] total=5 max=2 start=2". The order column is needed, as
    // SQL promises no row order without it.
    test::WriteFile(prefix + "_list.zaf",
                    File("<ActionRef Ref=\"S\"/>",
                         "<SearchAction ID=\"S\" DSID=\"DS\" TotalRows=\"True\">" + tables + dictionary +
                             "<SearchColumns><ColumnReference><ColumnName>id</ColumnName></ColumnReference>"
                             "<ColumnReference><ColumnName>name</ColumnName></ColumnReference></SearchColumns>"
                             "<Criteria>" + Criterion("name", "cont", Arg("q")) +
                             "</Criteria><OrderColumns><OrderColumn><Ascending>true</Ascending><ColumnName>id"
                             "</ColumnName></OrderColumn></OrderColumns><StartRow>" + Arg("start") +
                             "</StartRow><MaxRows>2</MaxRows><ResultsOutput Ref=\"O\"/><NoResultsOutput Ref=\"N\"/>"
                             "</SearchAction>",
                         "<Output ID=\"O\"><![CDATA[<@ROWS>[<@COLUMN id>:<@COLUMN name>]</@ROWS> total=<@TOTALROWS> "
                         "max=<@MAXROWS> start=<@STARTROW>]]></Output><Output ID=\"N\">none</Output>",
                         peer));
    const std::string begin = "<BeginTransactionAction ID=\"B\" DSID=\"DS\"/>";
    // The id goes in without quotes as a number, while name is marked QuoteValue because it is
    // text. Unlike the update and delete, the insert carries no dictionary, so that mark is what
    // tells the two apart here.
    const std::string insert = "<InsertAction ID=\"I\" DSID=\"DS\">" + tables +
                               "<ValueList><ValueItem><Name>id</Name><Value>" + Arg("id") +
                               "</Value></ValueItem><ValueItem><Name>name</Name><Value>" + Arg("name") +
                               "</Value><QuoteValue>true</QuoteValue></ValueItem></ValueList></InsertAction>";
    const std::string update = "<UpdateAction ID=\"U\" DSID=\"DS\">" + tables + dictionary +
                               "<ValueList><ValueItem><Name>name</Name><Value>changed</Value><QuoteValue>true"
                               "</QuoteValue></ValueItem></ValueList><Criteria>" +
                               Criterion("id", "iseq", Arg("uid")) + "</Criteria></UpdateAction>";
    // Its criterion depends on "did", which a request may leave out; the refused request in the
    // tests uses this to make the delete fail after the insert and update have already run.
    const std::string remove = "<DeleteAction ID=\"D\" DSID=\"DS\">" + tables + dictionary + "<Criteria>" +
                               Criterion("id", "iseq", Arg("did")) + "</Criteria></DeleteAction>";
    // The references fix the order: begin, insert, update, delete, commit. An error in any of the
    // middle three comes before the commit, so the earlier changes are still uncommitted at that
    // point.
    test::WriteFile(prefix + "_change.zaf",
                    File("<ActionRef Ref=\"B\"/><ActionRef Ref=\"I\"/><ActionRef Ref=\"U\"/><ActionRef Ref=\"D\"/>"
                         "<ActionRef Ref=\"E\"/>",
                         begin + insert + update + remove +
                             "<EndTransactionAction ID=\"E\" DSID=\"DS\"><EndType>Commit"
                             "</EndType><ResultsOutput Ref=\"O\"/></EndTransactionAction>",
                         "<Output ID=\"O\">changed</Output>", peer));
    // Reuses the same begin and insert, so the two files differ in what follows the insert: here
    // the rollback comes at once.
    test::WriteFile(prefix + "_rollback.zaf",
                    File("<ActionRef Ref=\"B\"/><ActionRef Ref=\"I\"/><ActionRef Ref=\"E\"/>",
                         begin + insert +
                             "<EndTransactionAction ID=\"E\" DSID=\"DS\"><EndType>Rollback</EndType>"
                             "<ResultsOutput Ref=\"O\"/></EndTransactionAction>",
                         "<Output ID=\"O\">rolled back</Output>", peer));
    // Two criteria without a conjunction between them cannot be built.
    test::WriteFile(prefix + "_broken.zaf",
                    File("<ActionRef Ref=\"S\"/>",
                         "<SearchAction ID=\"S\" DSID=\"DS\">" + tables + "<SearchColumns><ColumnReference>"
                             "<ColumnName>id</ColumnName></ColumnReference></SearchColumns><Criteria>"
                             "<CriteriaItem><ColumnName>id</ColumnName><Value>1</Value></CriteriaItem><CriteriaItem>"
                             "<ColumnName>id</ColumnName><Value>2</Value></CriteriaItem></Criteria></SearchAction>",
                         "", peer));
    // Ends a transaction that nothing in the file has begun.
    test::WriteFile(prefix + "_unbalanced.zaf",
                    File("<ActionRef Ref=\"E\"/>", "<EndTransactionAction ID=\"E\" DSID=\"DS\"/>", "", peer));
    if (kind == DatabaseKind::kPostgres) {
      // An output parameter: the function's result comes back into a
      // variable that the result text shows.
      const std::string function = test::UniqueName("twice");
      functions_.push_back(function);
      test::RunSql(peer, "CREATE FUNCTION " + function +
                             "(IN a INTEGER, OUT b INTEGER) AS $$ SELECT a * 2 $$ LANGUAGE sql");
      // The assign action copies argument "n" into the request variable "in", which the first
      // @BIND sends; the second receives the output into "result". With n=21 the function returns
      // 42 and the text is "result=42". Both output references name O, so the text appears whether
      // or not the call counts as having rows.
      test::WriteFile(prefix + "_out.zaf",
                      File("<ActionRef Ref=\"A\"/><ActionRef Ref=\"C\"/>",
                           "<AssignAction ID=\"A\"><AssignItem><Name>in</Name><Value>" + Arg("n") +
                               "</Value><Scope>request</Scope></AssignItem></AssignAction>"
                               "<DirectDBMSAction ID=\"C\" DSID=\"DS\"><Custom>{call " + function +
                               "(&lt;@BIND NAME=in SCOPE=request DATATYPE=INTEGER&gt;, &lt;@BIND NAME=result "
                               "SCOPE=request BINDTYPE=out DATATYPE=INTEGER&gt;)}</Custom><ResultsOutput Ref=\"O\"/>"
                               "<NoResultsOutput Ref=\"O\"/></DirectDBMSAction>",
                           "<Output ID=\"O\"><![CDATA[result=<@VAR result SCOPE=request>]]></Output>", peer));
      // A CHAR out value longer than four bytes comes back whole.
      const std::string greeting = test::UniqueName("greeting");
      functions_.push_back(greeting);
      // "hello world!" is exactly 12 characters, so CHAR(12) adds no padding blanks and the
      // expected text needs no trimming. The integer argument is not used by the function.
      test::RunSql(peer, "CREATE FUNCTION " + greeting +
                             "(IN a INTEGER, OUT b CHAR(12)) AS $$ SELECT 'hello world!'::CHAR(12) $$ LANGUAGE sql");
      test::WriteFile(prefix + "_char_out.zaf",
                      File("<ActionRef Ref=\"C\"/>",
                           "<DirectDBMSAction ID=\"C\" DSID=\"DS\"><Custom>{call " + greeting +
                               "(1, &lt;@BIND NAME=result SCOPE=request BINDTYPE=out DATATYPE=CHAR "
                               "PRECISION=12&gt;)}</Custom><ResultsOutput Ref=\"O\"/>"
                               "<NoResultsOutput Ref=\"O\"/></DirectDBMSAction>",
                           "<Output ID=\"O\"><![CDATA[result=<@VAR result SCOPE=request>]]></Output>", peer));
    }
    // The same value reaches the statement by two routes: as a bound parameter, and as text placed
    // between single quotes. Because OR joins them, a value that breaks out of the quoted half
    // would bring back extra rows even though the bound half holds.
    test::WriteFile(prefix + "_bind.zaf",
                    File("<ActionRef Ref=\"A\"/><ActionRef Ref=\"C\"/>",
                         "<AssignAction ID=\"A\"><AssignItem><Name>wanted</Name><Value>" + Arg("name") +
                             "</Value><Scope>request</Scope></AssignItem></AssignAction>"
                             "<DirectDBMSAction ID=\"C\" DSID=\"DS\"><Custom>SELECT id FROM " + table +
                             " WHERE name = &lt;@BIND NAME=wanted SCOPE=request&gt; OR name = '" + Arg("name") +
                             "' ORDER BY id</Custom><ResultsOutput Ref=\"O\"/><NoResultsOutput Ref=\"N\"/>"
                             "</DirectDBMSAction>",
                         "<Output ID=\"O\"><![CDATA[<@ROWS>[<@COLUMN id>]</@ROWS>]]></Output>"
                         "<Output ID=\"N\">none</Output>",
                         peer));
  }

  // For requests without arguments. The path is placed between single quotes in a shell command,
  // so it must not contain one.
  std::string Get(const std::string& path) {
    return test::RunCommand("curl -s --max-time 60 --get '" + base_ + path + "'");
  }
  std::string Get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& arguments) {
    std::string command = "curl -s --max-time 60 --get '" + base_ + path + "'";
    for (const auto& [name, value] : arguments) {
      std::string quoted;
      // Inside single quotes the shell has no escape, so each quote in the value closes the
      // string, adds an escaped quote and opens it again: a'b becomes a'\''b. Without this, the
      // hostile values would break the curl command and never reach the server.
      for (const char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      // curl encodes what follows the first "=", and --get moves it to the query string. The name
      // is not encoded or quoted, so it must be a plain word.
      command += " --data-urlencode '" + name + "=" + quoted + "'";
    }
    return test::RunCommand(command);
  }
  // Returns an empty string for a kind that WriteSite has not handled; SetUp handles them all
  // before a test body runs.
  std::string Table(DatabaseKind kind) const {
    for (const auto& [k, table] : tables_) {
      if (k == kind) return table;
    }
    return "";
  }

  // Declared before server_ and therefore destroyed after it, because the program's ini files and
  // its captured output live in this environment's folder.
  ServerTestEnvironment env_{false};
  std::unique_ptr<test::ServerProgram> server_;
  // Has no trailing slash, so the paths given to Get begin with one.
  std::string base_;
  std::string site_;
  std::vector<std::pair<DatabaseKind, std::string>> tables_;
  std::vector<std::string> functions_;
};

TEST_F(DatabaseRoadProcess, SearchPagesCountsAndKeepsValuesOut) {
  for (DatabaseKind kind : test::AllDatabaseKinds()) {
    const std::string name = test::DatabaseKindName(kind);
    EXPECT_EQ(Get("/" + name + "_list.zaf", {{"q", "item"}, {"start", "2"}}), "[2:item 2][3:item 3] total=5 max=2 start=2")
        << name;
    // Taken as plain text, this matches no name and gives "none". Were it to end the string
    // literal, the added condition would be true for every row and the list would appear.
    EXPECT_EQ(Get("/" + name + "_list.zaf", {{"q", "' OR '1'='1"}, {"start", "1"}}), "none") << name;
    // Here "%" is searched for as a character, which no name contains; as a wildcard it would
    // match all five rows.
    EXPECT_EQ(Get("/" + name + "_list.zaf", {{"q", "%"}, {"start", "x"}}), "none") << name;
  }
}

TEST_F(DatabaseRoadProcess, TransactionsCommitAndRollBack) {
  for (DatabaseKind kind : test::AllDatabaseKinds()) {
    const std::string name = test::DatabaseKindName(kind);
    const DatabasePeer& peer = test::DatabasePeerFor(kind);
    const std::string table = Table(kind);
    // One request inserts row 6, renames row 1 and deletes row 2. The name tries to close the
    // VALUES list and empty the table.
    EXPECT_EQ(Get("/" + name + "_change.zaf",
                  {{"id", "6"}, {"name", "x'); DELETE FROM " + table + "; --"}, {"uid", "1"}, {"did", "2"}}),
              "changed")
        << name;
    // Row 2 is missing, row 1 is renamed and row 6 holds the hostile name unchanged, so the text
    // was stored and not run. RunSql separates columns with tabs and ends each row with a newline.
    EXPECT_EQ(test::RunSql(peer, "SELECT id, name FROM " + table + " WHERE id IN (1, 2, 6) ORDER BY id"),
              "1\tchanged\n6\tx'); DELETE FROM " + table + "; --\n")
        << name;
    EXPECT_EQ(Get("/" + name + "_rollback.zaf", {{"id", "7"}, {"name", "gone"}}), "rolled back") << name;
    EXPECT_EQ(test::RunSql(peer, "SELECT COUNT(*) FROM " + table + " WHERE id = 7"), "0\n") << name;
    // A delete whose criterion the request leaves empty changes nothing, and
    // the transaction is rolled back with the request's end.
    const std::string refused = Get("/" + name + "_change.zaf", {{"id", "8"}, {"name", "y"}, {"uid", "3"}});
    EXPECT_NE(refused.find("-119"), std::string::npos) << refused;
    // AND binds tighter than OR, so this counts row 8, or row 3 if it was renamed. Zero means both
    // earlier steps were undone, not just the delete stopped.
    EXPECT_EQ(test::RunSql(peer, "SELECT COUNT(*) FROM " + table + " WHERE id = 8 OR name = 'changed' AND id = 3"), "0\n")
        << name;
    // Comes after the refused request, which never reached its own end action; the error shows
    // that no transaction was left open for this one to end.
    const std::string unbalanced = Get("/" + name + "_unbalanced.zaf");
    EXPECT_NE(unbalanced.find("End Transaction encountered with no open transaction."), std::string::npos)
        << unbalanced;
  }
}

TEST_F(DatabaseRoadProcess, DirectDBMSBindsAndEscapes) {
  for (DatabaseKind kind : test::AllDatabaseKinds()) {
    const std::string name = test::DatabaseKindName(kind);
    EXPECT_EQ(Get("/" + name + "_bind.zaf", {{"name", "item 3"}}), "[3]") << name;
    EXPECT_EQ(Get("/" + name + "_bind.zaf", {{"name", "' OR '1'='1"}}), "none") << name;
    // Aimed at databases where a backslash escapes a quote, as MariaDB does by default. If only
    // the quote were doubled, the literal would read '\'' and end there, OR 1=1 would select all
    // rows and "--" would hide the rest.
    EXPECT_EQ(Get("/" + name + "_bind.zaf", {{"name", "\\' OR 1=1 -- x"}}), "none") << name;
  }
  EXPECT_EQ(Get("/PostgreSQL_out.zaf", {{"n", "21"}}), "result=42");
  EXPECT_EQ(Get("/PostgreSQL_char_out.zaf"), "result=hello world!");
}

// The same files with ANSI99SQL "true": the data actions build construct
// trees. Their LIKE patterns keep "%" as a wildcard; a statement that cannot
// be built ends the request with -1072.
class DatabaseRoadProcessSql99 : public DatabaseRoadProcess {
 protected:
  // The trailing newline keeps this a whole line at the end of the server's section. SetUp makes
  // the virtual call after construction, so the override takes effect.
  std::string ExtraSettings() const override { return "ANSI99SQL=true\n"; }
};

TEST_F(DatabaseRoadProcessSql99, SearchPagesCountsAndKeepsValuesOut) {
  for (DatabaseKind kind : test::AllDatabaseKinds()) {
    const std::string name = test::DatabaseKindName(kind);
    EXPECT_EQ(Get("/" + name + "_list.zaf", {{"q", "item"}, {"start", "2"}}), "[2:item 2][3:item 3] total=5 max=2 start=2")
        << name;
    EXPECT_EQ(Get("/" + name + "_list.zaf", {{"q", "' OR '1'='1"}, {"start", "1"}}), "none") << name;
    // "m 4" lies inside "item 4" alone, which shows that the pattern matches in the middle of a
    // name. The start value "x" is not a number, and the output shows that row 1 is used instead.
    EXPECT_EQ(Get("/" + name + "_list.zaf", {{"q", "m 4"}, {"start", "x"}}), "[4:item 4] total=1 max=2 start=1") << name;
    const std::string broken = Get("/" + name + "_broken.zaf");
    EXPECT_NE(broken.find("-1072"), std::string::npos) << broken;
  }
  // Checked once after the loop, so the message from a single database is enough; the -1072 check
  // above covers each kind.
  EXPECT_NE(server_->Out().find("error building boolean value expression"), std::string::npos) << server_->Out();
}

// Sends the same change, rollback and refused requests as the base fixture's test and expects the
// same rows, so both ways of building statements must agree on quoting and on undoing a refused
// request.
TEST_F(DatabaseRoadProcessSql99, TransactionsCommitAndRollBack) {
  for (DatabaseKind kind : test::AllDatabaseKinds()) {
    const std::string name = test::DatabaseKindName(kind);
    const DatabasePeer& peer = test::DatabasePeerFor(kind);
    const std::string table = Table(kind);
    EXPECT_EQ(Get("/" + name + "_change.zaf",
                  {{"id", "6"}, {"name", "x'); DELETE FROM " + table + "; --"}, {"uid", "1"}, {"did", "2"}}),
              "changed")
        << name;
    EXPECT_EQ(test::RunSql(peer, "SELECT id, name FROM " + table + " WHERE id IN (1, 2, 6) ORDER BY id"),
              "1\tchanged\n6\tx'); DELETE FROM " + table + "; --\n")
        << name;
    EXPECT_EQ(Get("/" + name + "_rollback.zaf", {{"id", "7"}, {"name", "gone"}}), "rolled back") << name;
    EXPECT_EQ(test::RunSql(peer, "SELECT COUNT(*) FROM " + table + " WHERE id = 7"), "0\n") << name;
    const std::string refused = Get("/" + name + "_change.zaf", {{"id", "8"}, {"name", "y"}, {"uid", "3"}});
    EXPECT_NE(refused.find("-119"), std::string::npos) << refused;
    EXPECT_EQ(test::RunSql(peer, "SELECT COUNT(*) FROM " + table + " WHERE id = 8 OR name = 'changed' AND id = 3"), "0\n")
        << name;
  }
}

}  // namespace
}  // namespace quorvel
