// The data actions that build construct trees (ANSI99SQL) against SQLite,
// PostgreSQL and MariaDB: paged and counted searches, DISTINCT, GROUP BY
// with HAVING, ORDER BY, nested joins, rows inserted, updated and deleted,
// and values and names from the request that try to change the SQL.
#include <gtest/gtest.h>

#include "database_actions_fixture.h"

namespace quorvel::test {
namespace {

// Runs the data actions with the ANSI99SQL setting on and checks rows, totals, errors and, where
// the rows cannot tell, the SQL statement itself. The fixture makes three related tables on the
// peer, items that refer to kinds and makers, and turns the setting on in the request, where it
// stays for all runs of a test. Helpers write the XML, Run executes it, and the results are read
// from the runner's first run or straight from the tables through Select. Errors can surface in
// two places, on the request and as the runner's exception text, so many failure messages print
// both.
std::string Var(const std::string& name) { return "&lt;@VAR " + name + "&gt;"; }

class Sql99PeerActionsTest : public ::testing::TestWithParam<DatabaseKind> {
 protected:
  void SetUp() override {
    peer = &DatabasePeerFor(GetParam());
    // All three names are set before the first CREATE TABLE, so TearDown can go through them with
    // IF EXISTS whichever statement failed.
    items = UniqueName("itm");
    kinds = UniqueName("knd");
    makers = UniqueName("mkr");
    RunSql(*peer, "CREATE TABLE " + items + " (id INTEGER, name VARCHAR(200), kind VARCHAR(20), maker INTEGER)");
    RunSql(*peer, "CREATE TABLE " + kinds + " (code VARCHAR(20), title VARCHAR(50))");
    RunSql(*peer, "CREATE TABLE " + makers + " (mid INTEGER, city VARCHAR(50))");
    // Without this the same XML would go to the other family of data actions, and the tests would
    // pass or fail for the wrong code.
    request.Set("ANSI99SQL", "true");
  }
  void TearDown() override {
    if (peer == nullptr) return;  // the peer could not start
    for (const std::string& table : {items, kinds, makers}) RunSql(*peer, "DROP TABLE IF EXISTS " + table);
  }

  bool Run(const std::string& program, const std::string& actions) {
    return runner.Run(request, DatabaseFile(program, actions, PeerDataSources(*peer)));
  }
  std::string Select(const std::string& sql) { return RunSql(*peer, sql); }
  // A missing run gives a text that matches no expected rows, so the check fails with a message
  // instead of reading past the end of runs. The namespace is spelled out because this member
  // hides the free function of the same name.
  std::string Rows(size_t run = 0) {
    return run < runner.runs.size() ? test::Rows(runner.runs[run].rows.get()) : "<not run>";
  }

  // A search over items; columns and extra elements as given.
  std::string Search(const std::string& criteria, const std::string& extra = "", const std::string& attributes = "",
                     const std::string& columns =
                         "<ColumnReference><ColumnName>id</ColumnName></ColumnReference>"
                         "<ColumnReference><ColumnName>name</ColumnName></ColumnReference>") {
    return "<SearchAction ID=\"S\" DSID=\"DS\" " + attributes + "><Tables><TableName>" + items +
           "</TableName></Tables><DataDictionary><Column DataType=\"long\"><ColumnName>id</ColumnName></Column>"
           "<Column DataType=\"vcha\"><ColumnName>name</ColumnName></Column></DataDictionary><SearchColumns>" +
           columns + "</SearchColumns><Criteria>" + criteria + "</Criteria>" + extra + "</SearchAction>";
  }
  // Descending is written as an empty Ascending element, not as "false". Column may be a metatag,
  // which is how a test gets a request value into the place of a name.
  static std::string Order(const std::string& column, bool ascending) {
    return "<OrderColumns><OrderColumn><Ascending>" + std::string(ascending ? "true" : "") +
           "</Ascending><ColumnName>" + column + "</ColumnName></OrderColumn></OrderColumns>";
  }
  // The data dictionary gives a type for name only. Kind and maker are not in the value list, so
  // they stay NULL in the new row.
  std::string Insert(const std::string& id, const std::string& idValue, const std::string& nameValue) {
    return "<InsertAction ID=\"" + id + "\" DSID=\"DS\"><Tables><TableName>" + items +
           "</TableName></Tables><DataDictionary><Column DataType=\"vcha\"><ColumnName>name</ColumnName></Column>"
           "</DataDictionary><ValueList><ValueItem><Name>id</Name><Value>" +
           idValue + "</Value></ValueItem><ValueItem><Name>name</Name><Value>" + nameValue +
           "</Value><QuoteValue>true</QuoteValue></ValueItem></ValueList></InsertAction>";
  }
  static std::string Criterion(const std::string& column, const std::string& value, const std::string& op = "iseq") {
    return "<CriteriaItem><Conjunction>and</Conjunction><ColumnName>" + column + "</ColumnName><Operator>" + op +
           "</Operator><Value>" + value + "</Value><QuoteValue>true</QuoteValue></CriteriaItem>";
  }
  // The data holds the cases the joins and groups need: hw and tool have two items each and misc
  // one, glue has no maker at all, and drill's maker 30 has no row in makers.
  void Fill() {
    RunSql(*peer, "INSERT INTO " + items + " VALUES (1, 'bolt', 'hw', 10);INSERT INTO " + items +
                      " VALUES (2, 'nut', 'hw', 20);INSERT INTO " + items + " VALUES (3, 'saw', 'tool', 10);" +
                      "INSERT INTO " + items + " VALUES (4, 'drill', 'tool', 30);INSERT INTO " + items +
                      " VALUES (5, 'glue', 'misc', NULL)");
    RunSql(*peer, "INSERT INTO " + kinds + " VALUES ('hw', 'Hardware');INSERT INTO " + kinds +
                      " VALUES ('tool', 'Tools');INSERT INTO " + kinds + " VALUES ('misc', 'Other')");
    RunSql(*peer, "INSERT INTO " + makers + " VALUES (10, 'Oslo');INSERT INTO " + makers + " VALUES (20, 'Bergen')");
  }

  const DatabasePeer* peer = nullptr;
  std::string items, kinds, makers;
  // Request and runner are constructed with this object, so it has to be declared before them and
  // is destroyed after them.
  TestApplication application;
  DatabaseRequest request{application};
  DatabaseRunner runner{application};
};

TEST_P(Sql99PeerActionsTest, SearchPagesCountsAndOrders) {
  Fill();
  request.Set("from", "2");
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>",
                  Search(Criterion("id", Var("from"), "gteq"),
                         Order("id", false) + "<StartRow>2</StartRow><MaxRows>2</MaxRows>", "TotalRows=\"True\"")));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText() << runner.exception;
  // Ids 5, 4, 3 and 2 match in descending order; the page starts at the second and holds two, so 4
  // and 3 are shown while the total stays 4.
  EXPECT_EQ(Rows(), "4|drill;3|saw") << runner.runs[0].statement;
  EXPECT_EQ(runner.runs[0].totalRows, 4);
  ZoText start;
  request.Actions().GetStartRow(start);
  EXPECT_STREQ(start.GetTextEx(), "2");

  // Without TotalRows the count is not run.
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>", Search("", Order("name", true) + "<StartRow>abc</StartRow>")));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText();
  EXPECT_EQ(Rows(), "1|bolt;4|drill;5|glue;2|nut;3|saw");
  EXPECT_EQ(runner.runs[0].totalRows, -1);
}

TEST_P(Sql99PeerActionsTest, DistinctAndGroupsCountWhatTheyShow) {
  Fill();
  const std::string kindColumn = "<ColumnReference><ColumnName>kind</ColumnName></ColumnReference>";
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>",
                  Search("", Order("kind", true), "DistinctRows=\"True\" TotalRows=\"True\"", kindColumn)));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText() << runner.exception;
  EXPECT_EQ(Rows(), "hw;misc;tool");
  // Five items have three different kinds. The total must count after DISTINCT has been applied; a
  // plain count of the table would give 5.
  EXPECT_EQ(runner.runs[0].totalRows, 3);

  // COUNT(*) stands where a column name is expected, both in the search columns and in HAVING, and
  // must reach the DBMS as an aggregate and not as a quoted name.
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>",
                  Search("",
                         Order("kind", false) +
                             "<GroupColumns><GroupColumn><ColumnName>kind</ColumnName></GroupColumn></GroupColumns>"
                             "<HavingCriteria><CriteriaItem><ColumnName>COUNT(*)</ColumnName><Operator>gthn"
                             "</Operator><Value>1</Value></CriteriaItem></HavingCriteria>",
                         "TotalRows=\"True\"",
                         kindColumn + "<ColumnReference><ColumnName>COUNT(*)</ColumnName><ColumnAlias>n"
                                      "</ColumnAlias></ColumnReference>")));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText() << runner.exception;
  EXPECT_EQ(Rows(), "tool|2;hw|2") << runner.runs[0].statement;
  // The groups are hw with 2, tool with 2 and misc with 1. HAVING drops misc, and the total counts
  // the two groups left, neither the three before HAVING nor the five rows.
  EXPECT_EQ(runner.runs[0].totalRows, 2);
}

TEST_P(Sql99PeerActionsTest, NestedQualifiedJoins) {
  Fill();
  auto column = [](const std::string& table, const std::string& name) {
    return "<ColumnReference><TableName>" + table + "</TableName><ColumnName>" + name +
           "</ColumnName></ColumnReference>";
  };
  // The second join starts from items again, not from kinds, so it has to be nested around the
  // first one. Each column carries its table's name, in the criterion and the order as well.
  const std::string search =
      "<SearchAction ID=\"S\" DSID=\"DS\" TotalRows=\"True\"><Tables><TableName>" + items + "</TableName><TableName>" +
      kinds + "</TableName><TableName>" + makers + "</TableName></Tables><SearchColumns>" + column(items, "name") +
      column(kinds, "title") + column(makers, "city") +
      "</SearchColumns><JoinCriteria><JoinItem JoinType=\"Equal\">"
      "<FirstTable>" +
      items + "</FirstTable><FirstColumn>kind</FirstColumn><SecondTable>" + kinds +
      "</SecondTable><SecondColumn>code</SecondColumn></JoinItem><JoinItem JoinType=\"LeftOuter\"><FirstTable>" +
      items + "</FirstTable><FirstColumn>maker</FirstColumn><SecondTable>" + makers +
      "</SecondTable><SecondColumn>mid</SecondColumn></JoinItem></JoinCriteria><Criteria>" +
      "<CriteriaItem><TableName>" + kinds +
      "</TableName><ColumnName>title</ColumnName><Operator>isnt</Operator>"
      "<Value>" +
      Var("skip") +
      "</Value></CriteriaItem></Criteria><OrderColumns><OrderColumn><Ascending>true"
      "</Ascending><TableName>" +
      items +
      "</TableName><ColumnName>id</ColumnName></OrderColumn></OrderColumns>"
      "</SearchAction>";
  request.Set("skip", "Tools");
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>", search));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText() << runner.exception;
  // Saw and drill fall to the criterion on the title. Glue has a NULL maker and stays with an
  // empty city only because the second join is a left outer one; an equal join would leave two
  // rows.
  EXPECT_EQ(Rows(), "bolt|Hardware|Oslo;nut|Hardware|Bergen;glue|Other|") << runner.runs[0].statement;
  EXPECT_EQ(runner.runs[0].totalRows, 3);
}

TEST_P(Sql99PeerActionsTest, InsertUpdateAndDeleteChangeTheRows) {
  request.Set("who", "O'Brien \\ co");
  request.Set("id", "7");
  const std::string update = "<UpdateAction ID=\"U\" DSID=\"DS\"><Tables><TableName>" + items +
                             "</TableName></Tables><ValueList><ValueItem><Name>name</Name><Value>renamed</Value>"
                             "<QuoteValue>true</QuoteValue></ValueItem></ValueList><Criteria>" +
                             Criterion("id", Var("id")) + "</Criteria></UpdateAction>";
  // The three actions run in the order of the program's references. The update has to come after
  // the insert of row 7, or it would find nothing to rename.
  ASSERT_TRUE(Run("<ActionRef Ref=\"I\"/><ActionRef Ref=\"J\"/><ActionRef Ref=\"U\"/>",
                  Insert("I", Var("id"), Var("who")) + Insert("J", "8", "plain") + update));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText() << runner.exception;
  EXPECT_EQ(Select("SELECT id, name FROM " + items + " ORDER BY id"), "7\trenamed\n8\tplain\n");

  ASSERT_TRUE(Run("<ActionRef Ref=\"I\"/>", Insert("I", "9", Var("who"))));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText() << runner.exception;
  // The length is compared because clients may print a backslash differently. The value has 12
  // characters; one doubled quote or backslash would make it 13.
  EXPECT_EQ(Select("SELECT LENGTH(name) FROM " + items + " WHERE id = 9 AND name LIKE 'O''Brien %co'"), "12\n");

  const std::string remove = "<DeleteAction ID=\"D\" DSID=\"DS\"><Tables><TableName>" + items +
                             "</TableName></Tables><Criteria>" + Criterion("id", Var("gone")) +
                             "</Criteria></DeleteAction>";
  // A criterion that the request leaves empty refuses the delete.
  ASSERT_TRUE(Run("<ActionRef Ref=\"D\"/>", remove));
  EXPECT_TRUE(request.HasError(-119)) << request.ErrorText();
  // The count proves that the refused action left all three rows alone; the error code by itself
  // would not show that.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM " + items), "3\n");
  request.ClearErrors();
  request.Set("gone", "8");
  ASSERT_TRUE(Run("<ActionRef Ref=\"D\"/>", remove));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText();
  EXPECT_EQ(Select("SELECT id FROM " + items + " ORDER BY id"), "7\n9\n");

  // An update without criteria changes every row.
  ASSERT_TRUE(Run("<ActionRef Ref=\"U\"/>", "<UpdateAction ID=\"U\" DSID=\"DS\"><Tables><TableName>" + items +
                                                "</TableName></Tables><ValueList><ValueItem><Name>maker</Name><Value>" +
                                                Var("id") + "</Value></ValueItem></ValueList></UpdateAction>"));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText() << runner.exception;
  // Insert leaves maker NULL, so both sevens can come only from this update. The value is the
  // request's id variable, still set from the start of the test.
  EXPECT_EQ(Select("SELECT maker FROM " + items + " ORDER BY id"), "7\n7\n");
}

// Values and names from the request that try to change the statement stay
// values and names.
TEST_P(Sql99PeerActionsTest, RequestValuesNeverChangeTheStatement) {
  // Row i + 1 holds values[i], and the expected rows further down name ids by that rule: 1 for the
  // first text, 3 for "1 OR 1=1" and 12 for "50%_!".
  const std::vector<std::string> values = {"' OR '1'='1",
                                           "\\' OR 1=1 --x",
                                           "1 OR 1=1",
                                           "x'; DROP TABLE t; --",
                                           "a /* c */ b",
                                           "-- comment",
                                           "%",
                                           "_",
                                           "back\\slash\\",
                                           "\\",
                                           "\"dq\"",
                                           "50%_!"};
  std::string program, actions;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string name = "v" + std::to_string(i);
    request.Set(name, values[i]);
    program += "<ActionRef Ref=\"I" + std::to_string(i) + "\"/>";
    actions += Insert("I" + std::to_string(i), std::to_string(i + 1), Var(name));
  }
  ASSERT_TRUE(Run(program, actions));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText() << runner.exception;
  EXPECT_EQ(Select("SELECT COUNT(*) FROM " + items), std::to_string(values.size()) + "\n");

  for (size_t i = 0; i < values.size(); ++i) {
    request.Set("probe", values[i]);
    ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>", Search(Criterion("name", Var("probe")))));
    ASSERT_EQ(request.GetErrorCount(), 0u) << values[i] << ": " << request.ErrorText() << runner.exception;
    // Exactly one row may match, so "%" and "_" must not act as patterns and the backslashes must
    // come back just as they were sent.
    EXPECT_EQ(Rows(), std::to_string(i + 1) + "|" + values[i]) << runner.runs[0].statement;
    // A contains search finds the value itself among others.
    ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>", Search(Criterion("name", Var("probe"), "cont"))));
    ASSERT_EQ(request.GetErrorCount(), 0u) << values[i] << ": " << request.ErrorText() << runner.exception;
    EXPECT_NE(Rows().find(std::to_string(i + 1) + "|" + values[i]), std::string::npos) << values[i];
  }
  // An IN list from the request: items bound one by one, never SQL.
  request.Set("probe", "1, 3) OR (1=1");
  // The list splits at the comma into "1" and "3) OR (1=1", and neither is a stored name. The
  // second criterion holds for all twelve rows, so it hides nothing: if the parenthesis closed the
  // list, rows would appear.
  ASSERT_TRUE(
      Run("<ActionRef Ref=\"S\"/>", Search("<CriteriaItem><ColumnName>name</ColumnName><Operator>isin"
                                           "</Operator><Value>" +
                                           Var("probe") + "</Value></CriteriaItem>" + Criterion("id", "0", "gthn"))));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText() << runner.exception;
  EXPECT_EQ(Rows(), "");
  // Three items: the first begins and ends with different characters and stays whole, the second
  // becomes dq without its quotes and so misses row 11, which holds them, and the third is row 12.
  request.Set("probe", "' OR '1'='1, \"dq\", 50%_!");
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>", Search("<CriteriaItem><ColumnName>name</ColumnName><Operator>isin"
                                                   "</Operator><Value>" +
                                                       Var("probe") + "</Value></CriteriaItem>",
                                                   Order("id", true))));
  ASSERT_EQ(request.GetErrorCount(), 0u) << request.ErrorText() << runner.exception;
  // The first item is that text itself; quotes around an item are taken off.
  EXPECT_EQ(Rows(), "1|' OR '1'='1;12|50%_!") << runner.runs[0].statement;
  // A number compared without quoting is bound too.
  request.Set("probe", "1 OR 1=1");
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>", Search("<CriteriaItem><ColumnName>name</ColumnName><Value>" + Var("probe") +
                                                   "</Value></CriteriaItem>")));
  EXPECT_EQ(Rows(), "3|1 OR 1=1") << request.ErrorText();
  // A column name nobody knows is one identifier, between backquotes where
  // double quotes could be read as a text (MariaDB, SQLite).
  request.ClearErrors();
  request.Set("sort", "id; DROP TABLE " + items);
  // The DBMS may well refuse a column of this name, so neither the errors nor the rows are
  // checked. The statement shows whether the text was kept together as one identifier.
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>", Search("", Order(Var("sort"), true))));
  EXPECT_NE(runner.runs[0].statement.find("ORDER BY " + std::string(GetParam() == DatabaseKind::kPostgres ? "\"" : "`") +
                                          "id; DROP TABLE " + items),
            std::string::npos)
      << runner.runs[0].statement;
  request.ClearErrors();
  // The table still has its twelve rows, so the DROP TABLE inside the sort name was not executed.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM " + items), std::to_string(values.size()) + "\n");
}

// The first criterion needs no conjunction, but the second must say how it joins the first, and
// "none" is no such word. Run still returns true: the failure shows as -1072 on the request and as
// the text the runner kept from the exception.
TEST_P(Sql99PeerActionsTest, BuildingErrorsEndTheRequest) {
  Fill();
  ASSERT_TRUE(Run("<ActionRef Ref=\"S\"/>",
                  Search("<CriteriaItem><ColumnName>id</ColumnName><Value>1</Value></CriteriaItem>"
                         "<CriteriaItem><Conjunction>none</Conjunction><ColumnName>id</ColumnName><Value>2</Value>"
                         "</CriteriaItem>")));
  EXPECT_TRUE(request.HasError(-1072)) << request.ErrorText();
  EXPECT_EQ(runner.exception, "error building boolean value expression");
}

INSTANTIATE_TEST_SUITE_P(Peers, Sql99PeerActionsTest, ::testing::ValuesIn(AllDatabaseKinds()),
                         [](const ::testing::TestParamInfo<DatabaseKind>& info) {
                           // The name becomes part of the test's name, where googletest accepts
                           // only letters, digits and underscores and needs each one to be unique.
                           return DatabaseKindName(info.param);
                         });

}  // namespace
}  // namespace quorvel::test
