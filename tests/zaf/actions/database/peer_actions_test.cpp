// Application files with search, insert, update, delete, direct-DBMS and
// transaction actions run against SQLite, PostgreSQL and MariaDB: rows
// found and changed, paging and the total count, transactions committed and
// rolled back, and values that try to change what the SQL does.
#include <gtest/gtest.h>

#include "database_actions_fixture.h"

namespace quorvel::test {
namespace {

// Builds small application files as XML text, runs them against a real DBMS and compares the
// outcome with what that DBMS then holds. The fixture gives each test a table of its own; the
// helpers write action elements, Run wraps them with the peer's data source, and a test reads the
// rows the runner kept or asks the table itself through Select. Request variables enter the XML as
// metatags with escaped angle brackets, so the parser takes them for text and not for elements.
// Variables and errors live on one request across the runs of a test, so an expected error is
// cleared before the next step.
std::string Var(const std::string& name) { return "&lt;@VAR " + name + "&gt;"; }

// An expectation here has to hold on each DBMS the suite is instantiated with. Where they differ,
// the check allows for it, as with the IN list, or the query avoids it, as with LENGTH instead of
// the printed text.
class PeerActionsTest : public ::testing::TestWithParam<DatabaseKind> {
 protected:
  void SetUp() override {
    peer = &DatabasePeerFor(GetParam());
    // The name is chosen before the table is created, so TearDown can drop it with IF EXISTS even
    // when CREATE TABLE fails.
    table = UniqueName("act");
    RunSql(*peer, "CREATE TABLE " + table + " (id INTEGER, name VARCHAR(200))");
  }
  // A peer that could not start leaves nothing to drop.
  void TearDown() override {
    if (peer != nullptr) RunSql(*peer, "DROP TABLE IF EXISTS " + table);
  }

  // The result does not tell whether the actions succeeded: their errors gather on the request, so
  // callers check both. A refused delete, for example, returns true here and leaves -119 on the
  // request.
  bool Run(const std::string& program, const std::string& actions) {
    return runner.Run(request, DatabaseFile(program, actions, PeerDataSources(*peer)));
  }
  std::string Select(const std::string& sql) { return RunSql(*peer, sql); }

  // The fixed order by id makes the joined row text comparable across DBMSs. Paging elements go
  // into extra, after the order columns, while switches such as TotalRows are attributes of the
  // opening tag.
  std::string Search(const std::string& id, const std::string& criteria, const std::string& extra = "",
                     const std::string& attributes = "") {
    return "<SearchAction ID=\"" + id + "\" DSID=\"DS\" " + attributes + "><Tables><TableName>" + table +
           "</TableName></Tables><DataDictionary><Column DataType=\"long\"><ColumnName>id</ColumnName></Column>"
           "<Column DataType=\"vcha\"><ColumnName>name</ColumnName></Column></DataDictionary><SearchColumns>"
           "<ColumnReference><ColumnName>id</ColumnName></ColumnReference><ColumnReference><ColumnName>name"
           "</ColumnName></ColumnReference></SearchColumns><Criteria>" +
           criteria + "</Criteria><OrderColumns><OrderColumn><Ascending>true</Ascending><ColumnName>id</ColumnName>"
           "</OrderColumn></OrderColumns>" + extra + "</SearchAction>";
  }
  // Only the name carries QuoteValue; the id goes without it because its column is an INTEGER.
  // Both values may be metatags.
  std::string Insert(const std::string& id, const std::string& idValue, const std::string& nameValue) {
    return "<InsertAction ID=\"" + id + "\" DSID=\"DS\"><Tables><TableName>" + table +
           "</TableName></Tables><ValueList><ValueItem><Name>id</Name><Value>" + idValue +
           "</Value></ValueItem><ValueItem><Name>name</Name><Value>" + nameValue +
           "</Value><QuoteValue>true</QuoteValue></ValueItem></ValueList></InsertAction>";
  }
  static std::string Criterion(const std::string& column, const std::string& value, const std::string& op = "iseq") {
    return "<CriteriaItem><Conjunction>and</Conjunction><ColumnName>" + column + "</ColumnName><Operator>" + op +
           "</Operator><Value>" + value + "</Value><QuoteValue>true</QuoteValue></CriteriaItem>";
  }
  // Row i is (i, 'ni'), so Fill(2) gives (1, 'n1') and (2, 'n2'). The statements are joined with
  // semicolons and sent in one call.
  void Fill(int rows) {
    std::string sql;
    for (int i = 1; i <= rows; ++i) {
      sql += "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "');";
    }
    RunSql(*peer, sql);
  }

  const DatabasePeer* peer = nullptr;
  std::string table;
  // Must stay declared before request and runner: both are constructed with it, and members are
  // destroyed in reverse order, so it outlives them.
  TestApplication application;
  DatabaseRequest request{application};
  DatabaseRunner runner{application};
};

TEST_P(PeerActionsTest, SearchPagesAndCountsAllMatches) {
  Fill(5);
  request.Set("from", "2");
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>",
                  Search("S", Criterion("id", Var("from"), "gteq"), "<StartRow>2</StartRow><MaxRows>2</MaxRows>",
                         "TotalRows=\"True\"")));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText();
  // Ids 2 to 5 match the criterion; starting at the second match with two rows a page gives 3 and
  // 4. The total is 4 because it counts the matches of all pages, not the two rows shown.
  EXPECT_EQ(Rows(runner.runs[0].rows.get()), "3|n3;4|n4");
  EXPECT_EQ(runner.runs[0].totalRows, 4);
  ZoText start;
  request.Actions().GetStartRow(start);
  EXPECT_STREQ(start.GetTextEx(), "2");
}

TEST_P(PeerActionsTest, InsertUpdateAndDeleteChangeTheRows) {
  // An apostrophe and a backslash in one value: the first could end a literal, the second is an
  // escape character in MariaDB's literals but an ordinary one in SQLite's.
  request.Set("who", "O'Brien \\ co");
  request.Set("id", "7");
  const std::string update = "<UpdateAction ID=\"U\" DSID=\"DS\"><Tables><TableName>" + table +
                             "</TableName></Tables><ValueList><ValueItem><Name>name</Name><Value>renamed</Value>"
                             "<QuoteValue>true</QuoteValue></ValueItem></ValueList><Criteria>" +
                             Criterion("id", Var("id")) + "</Criteria></UpdateAction>";
  ASSERT_TRUE(Run("<ActionRef Ref=\"I\"/><ActionRef Ref=\"J\"/><ActionRef Ref=\"U\"/>",
                  Insert("I", Var("id"), Var("who")) + Insert("J", "8", "plain") + update));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText();
  EXPECT_EQ(Select("SELECT id, name FROM " + table + " ORDER BY id"), "7\trenamed\n8\tplain\n");

  ASSERT_TRUE(Run("<ActionRef Ref=\"I\"/>", Insert("I", "9", Var("who"))));
  // (The MariaDB client escapes backslashes in what it prints.)
  EXPECT_EQ(Select("SELECT LENGTH(name) FROM " + table + " WHERE id = 9 AND name LIKE 'O''Brien %co'"), "12\n");

  const std::string remove = "<DeleteAction ID=\"D\" DSID=\"DS\"><Tables><TableName>" + table +
                             "</TableName></Tables><Criteria>" + Criterion("id", Var("gone")) + "</Criteria></DeleteAction>";
  // A criterion that the request leaves empty refuses the delete.
  ASSERT_TRUE(Run("<ActionRef Ref=\"D\"/>", remove));
  EXPECT_TRUE(request.HasError(-119)) << request.ErrorText();
  // Rows 7, 8 and 9 are all still there, so the refusal came before any row was touched.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM " + table), "3\n");
  request.ClearErrors();
  request.Set("gone", "8");
  ASSERT_TRUE(Run("<ActionRef Ref=\"D\"/>", remove));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText();
  EXPECT_EQ(Select("SELECT id FROM " + table + " ORDER BY id"), "7\n9\n");
}

// Values from the request that try to change the statement stay values.
TEST_P(PeerActionsTest, RequestValuesNeverChangeTheStatement) {
  // The position fixes the id: values[i] is stored in row i + 1, so "%" is row 7 and "50%_!" is
  // row 12. The later expectations rely on this order.
  const std::vector<std::string> values = {"' OR '1'='1",       "\\' OR 1=1 --x",  "1 OR 1=1", "x'; DROP TABLE t; --",
                                           "a /* c */ b",       "-- comment",      "%",        "_",
                                           "back\\slash\\",     "\\",              "\"dq\"",   "50%_!"};
  std::string program, actions;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string name = "v" + std::to_string(i);
    request.Set(name, values[i]);
    program += "<ActionRef Ref=\"I" + std::to_string(i) + "\"/>";
    actions += Insert("I" + std::to_string(i), std::to_string(i + 1), Var(name));
  }
  ASSERT_TRUE(Run(program, actions));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText();
  EXPECT_EQ(Select("SELECT COUNT(*) FROM " + table), std::to_string(values.size()) + "\n");

  for (size_t i = 0; i < values.size(); ++i) {
    request.Set("probe", values[i]);
    // Equality must find one row, even for "%" and "_". A contains search may find more: "_" is in
    // row 8 and also in row 12.
    for (const char* op : {"iseq", "cont"}) {
      ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>", Search("S", Criterion("name", Var("probe"), op))));
      ASSERT_EQ(request.GetErrorCount(), 0u) << values[i] << " " << op << ": " << request.ErrorText();
      const std::string found = Rows(runner.runs[0].rows.get());
      const std::string expected = std::to_string(i + 1) + "|" + values[i];
      if (std::string(op) == "iseq") {
        EXPECT_EQ(found, expected) << op << " " << runner.runs[0].statement;
      } else {
        // A contains search finds the value itself, and values holding it.
        EXPECT_NE(found.find(expected), std::string::npos) << op << " " << values[i];
      }
    }
  }
  request.Set("probe", "%");
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>", Search("S", Criterion("name", Var("probe"), "cont"))));
  // As a wildcard the percent sign would match all twelve rows; taken literally it is found only
  // in the two values that hold it.
  EXPECT_EQ(Rows(runner.runs[0].rows.get()), "7|%;12|50%_!");
  // A request value can neither widen an IN list nor a comparison: at most
  // the DBMS reads it as a number (MariaDB takes the leading 1).
  request.Set("probe", "1) OR (1=1");
  // The result is not asserted, since a DBMS may refuse to compare this text with an INTEGER
  // column. What counts is that the other eleven rows never appear; a possible error is cleared
  // afterwards.
  Run("<ActionRef Ref=\"S\"/>", Search("S", Criterion("id", Var("probe"), "isin")));
  const std::string inList = Rows(runner.runs[0].rows.get());
  EXPECT_TRUE(inList == "" || inList == "<none>" || inList == "1|" + values[0]) << inList;
  request.ClearErrors();
  request.Set("probe", "1 OR 1=1");
  // Neither Operator nor QuoteValue is given, so this covers the defaults: the comparison is an
  // equality and the whole text is still one value, found in row 3.
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>", Search("S", "<CriteriaItem><ColumnName>name</ColumnName><Value>" +
                                                          Var("probe") + "</Value></CriteriaItem>")));
  EXPECT_EQ(Rows(runner.runs[0].rows.get()), "3|1 OR 1=1") << request.ErrorText();
}

TEST_P(PeerActionsTest, DirectDBMSEscapesTagResults) {
  Fill(2);
  RunSql(*peer, "INSERT INTO " + table + " VALUES (3, 'it''s')");
  // The quotes stand in the statement's own text, so the metatag's result has to be escaped for
  // the literal around it. MaxRows is above the three rows in the table, so a literal that broke
  // open would show them all.
  const std::string custom = "<DirectDBMSAction ID=\"C\" DSID=\"DS\"><Custom>SELECT id FROM " + table +
                             " WHERE name = '" + Var("probe") + "' ORDER BY id</Custom><StartRow>1</StartRow>"
                             "<MaxRows>10</MaxRows></DirectDBMSAction>";
  for (const std::string& probe : {std::string("it's"), std::string("' OR '1'='1"), std::string("\\' OR 1=1 --x")}) {
    request.Set("probe", probe);
    ASSERT_TRUE(Run("<ActionRef Ref=\"C\"/>", custom));
    ASSERT_EQ(request.GetErrorCount(), 0u) << probe << ": " << request.ErrorText();
    EXPECT_EQ(Rows(runner.runs[0].rows.get()), probe == "it's" ? "3" : "") << runner.runs[0].statement;
  }
}

TEST_P(PeerActionsTest, TransactionsCommitRollBackAndPair) {
  const std::string begin = "<BeginTransactionAction ID=\"B\" DSID=\"DS\"/>";
  const std::string commit = "<EndTransactionAction ID=\"E\" DSID=\"DS\"><EndType>Commit</EndType></EndTransactionAction>";
  const std::string rollback =
      "<EndTransactionAction ID=\"R\" DSID=\"DS\"><EndType>rollback</EndType></EndTransactionAction>";
  // The insert must run on the connection that began the transaction; otherwise the rollback would
  // not reach it and the count would be 1.
  ASSERT_TRUE(Run("<ActionRef Ref=\"B\"/><ActionRef Ref=\"I\"/><ActionRef Ref=\"R\"/>",
                  begin + Insert("I", "1", "gone") + rollback));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText();
  EXPECT_EQ(Select("SELECT COUNT(*) FROM " + table), "0\n");

  ASSERT_TRUE(Run("<ActionRef Ref=\"B\"/><ActionRef Ref=\"I\"/><ActionRef Ref=\"J\"/><ActionRef Ref=\"E\"/>",
                  begin + Insert("I", "1", "kept") + Insert("J", "2", "kept") + commit));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText();
  EXPECT_EQ(Select("SELECT COUNT(*) FROM " + table), "2\n");

  ASSERT_TRUE(Run("<ActionRef Ref=\"B\"/><ActionRef Ref=\"B2\"/>",
                  begin + "<BeginTransactionAction ID=\"B2\" DSID=\"DS\"/>"));
  EXPECT_EQ(request.ErrorCodes(), std::vector<int>{-16});
  request.ClearErrors();
  // The run before began a transaction and never ended it. That this commit finds nothing to end
  // shows that an open transaction does not carry over into the next run.
  ASSERT_TRUE(Run("<ActionRef Ref=\"E\"/>", commit));
  EXPECT_EQ(request.ErrorCodes(), std::vector<int>{-17});
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerActionsTest, ::testing::ValuesIn(AllDatabaseKinds()),
                         [](const ::testing::TestParamInfo<DatabaseKind>& info) {
                           // Googletest needs unique test names of letters, digits and
                           // underscores; the kind's name also tells in the output which DBMS
                           // failed.
                           return DatabaseKindName(info.param);
                         });

}  // namespace
}  // namespace quorvel::test
