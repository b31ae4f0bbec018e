// Application files whose data source is a JDBC one: the database actions
// search (paged, with the total count), insert, update and delete through
// the data-source service's JDBC connections, on PostgreSQL and SQLite.
#include <gtest/gtest.h>

#include "jdbc_bridge_fixture.h"
#include "zaf/actions/database/database_actions_fixture.h"

namespace quorvel::test {
namespace {

// Runs database actions from generated application files over a JDBC data source and checks the
// outcome by the rows an action returns and by a separate RunSql query. SetUp needs the bridge
// first, then picks the peer and creates a table with a unique name. Run wraps a test's actions in
// a file whose data source names the peer's jdbc.ini stanza. The request is a member, so variables
// set on it and errors it collects are shared by the Run calls of one test.
class JDBCActionsTest : public ::testing::TestWithParam<DatabaseKind> {
 protected:
  void SetUp() override {
    Bridge& bridge = StartBridge();
    // A failure here returns from SetUp with peer still null, and TearDown runs all the same.
    ASSERT_TRUE(bridge.ready) << bridge.message;
    peer = &DatabasePeerFor(GetParam());
    table = UniqueName("jact");
    RunSql(*peer, "CREATE TABLE " + table + " (id INTEGER, name VARCHAR(200))");
  }
  // A peer that could not start leaves nothing to drop.
  void TearDown() override {
    if (peer != nullptr) RunSql(*peer, "DROP TABLE IF EXISTS " + table);
  }

  bool Run(const std::string& program, const std::string& actions) {
    // The suite is instantiated for two kinds only, so whatever is not PostgreSQL is SQLite. The
    // fixture writes that stanza as [Lite], so the lookup has to ignore case.
    const char* name = GetParam() == DatabaseKind::kPostgres ? "pg" : "lite";
    const std::string source = "<DataSource ID=\"DS\"><DSType>JDBC</DSType><DSN>" + std::string(name) +
                               "</DSN><Host>" + name + "</Host><UserInfo><UserName>" + peer->user +
                               "</UserName><Password>" + peer->password + "</Password></UserInfo></DataSource>";
    return runner.Run(request, DatabaseFile(program, actions, source));
  }

  // The value goes into the XML as it stands. A caller that passes a meta tag must escape its
  // angle brackets, as the search below does for its from variable.
  std::string Criterion(const std::string& column, const std::string& value, const std::string& op) {
    return "<CriteriaItem><Conjunction>and</Conjunction><ColumnName>" + column + "</ColumnName><Operator>" + op +
           "</Operator><Value>" + value + "</Value><QuoteValue>true</QuoteValue></CriteriaItem>";
  }

  const DatabasePeer* peer = nullptr;
  std::string table;
  TestApplication application;
  // Request and runner are both built from application, so it has to be declared before them.
  DatabaseRequest request{application};
  DatabaseRunner runner{application};
};

INSTANTIATE_TEST_SUITE_P(Peers, JDBCActionsTest, ::testing::Values(DatabaseKind::kPostgres, DatabaseKind::kSqlite),
                         [](const auto& info) { return DatabaseKindName(info.param); });

TEST_P(JDBCActionsTest, SearchInsertUpdateAndDelete) {
  std::string program, actions;
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "I" + std::to_string(i);
    program += "<ActionRef Ref=\"" + id + "\"/>";
    // The tag in the name value is escaped to keep the file well-formed and is evaluated when the
    // action runs, so row 4 gets O'Brien 4. The id carries no QuoteValue because its column is
    // numeric.
    actions += "<InsertAction ID=\"" + id + "\" DSID=\"DS\"><Tables><TableName>" + table +
               "</TableName></Tables><ValueList><ValueItem><Name>id</Name><Value>" + std::to_string(i) +
               "</Value></ValueItem><ValueItem><Name>name</Name><Value>&lt;@VAR who&gt;" + std::to_string(i) +
               "</Value><QuoteValue>true</QuoteValue></ValueItem></ValueList></InsertAction>";
  }
  // The apostrophe would end the SQL string early if the insert did not quote the value properly.
  // The trailing blank separates the name from the number.
  request.Set("who", "O'Brien ");
  ASSERT_TRUE(Run(program, actions));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText();
  EXPECT_EQ(RunSql(*peer, "SELECT COUNT(*) FROM " + table + " WHERE name LIKE 'O''Brien %'"), "5\n");

  const std::string update = "<UpdateAction ID=\"U\" DSID=\"DS\"><Tables><TableName>" + table +
                             "</TableName></Tables><ValueList><ValueItem><Name>name</Name><Value>renamed</Value>"
                             "<QuoteValue>true</QuoteValue></ValueItem></ValueList><Criteria>" +
                             Criterion("id", "3", "iseq") + "</Criteria></UpdateAction>";
  // Deleting row 5 makes the total differ from a plain count of the ids from 2 upwards that were
  // inserted: three rows match, not four.
  const std::string remove = "<DeleteAction ID=\"D\" DSID=\"DS\"><Tables><TableName>" + table +
                             "</TableName></Tables><Criteria>" + Criterion("id", "5", "iseq") + "</Criteria></DeleteAction>";
  const std::string search =
      "<SearchAction ID=\"S\" DSID=\"DS\" TotalRows=\"True\"><Tables><TableName>" + table +
      "</TableName></Tables><DataDictionary><Column DataType=\"long\"><ColumnName>id</ColumnName></Column>"
      "<Column DataType=\"vcha\"><ColumnName>name</ColumnName></Column></DataDictionary><SearchColumns>"
      "<ColumnReference><ColumnName>id</ColumnName></ColumnReference><ColumnReference><ColumnName>name"
      "</ColumnName></ColumnReference></SearchColumns><Criteria>" +
      Criterion("id", "&lt;@VAR from&gt;", "gteq") +
      "</Criteria><OrderColumns><OrderColumn><Ascending>true</Ascending><ColumnName>id</ColumnName></OrderColumn>"
      "</OrderColumns><StartRow>2</StartRow><MaxRows>2</MaxRows></SearchAction>";
  request.Set("from", "2");
  // The references set the order, so the search already sees the renamed row 3 and misses the
  // deleted row 5.
  ASSERT_TRUE(Run("<ActionRef Ref=\"U\"/><ActionRef Ref=\"D\"/><ActionRef Ref=\"S\"/>", update + remove + search));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText();
  // Rows 2 to 4 match; the page holds the second and third of them.
  EXPECT_EQ(Rows(runner.runs[2].rows.get()), "3|renamed;4|O'Brien 4");
  // The total counts all matching rows, although MaxRows limits the page to two.
  EXPECT_EQ(runner.runs[2].totalRows, 3);
}

}  // namespace
}  // namespace quorvel::test
