// The statements that the data actions (ANSI99SQL) build as construct trees,
// on a connection that only answers the DBMS questions and takes bound
// values: correlation names printed from the tree, criteria groups, values
// bound item by item, names from the request, nested joins, the count, the
// refusals and the building errors.
#include <gtest/gtest.h>

#include "database_actions_fixture.h"
#include "request/column_cache.h"
#include "support/action_kinds.h"
#include "zaf/actions/database/sql99/change_data_actions.h"
#include "zaf/actions/database/sql99/select_data_action.h"
#include "zaf/zaf_errors.h"

namespace quorvel::test {
namespace {

// The angle brackets are written as entities because the result is placed inside an XML element.
// Once the XML is read the text is <@VAR name>, while raw brackets would be markup there.
std::string Var(const std::string& name) { return "&lt;@VAR " + name + "&gt;"; }

// Build is the usual way in: it loads one action, prepares it and returns the statement text. What
// the text does not show stays in the members for the assertions: loaded, count, aliases and
// connection.Bound(). GoogleTest makes a new fixture for each test, so request variables and
// connection settings do not pass between tests, but within a test they last from one Build to the
// next until they are set again.
class Sql99StatementTest : public ::testing::Test {
 protected:
  // Set before the test body, so that it is already in the request that Load hands to LoadFile.
  void SetUp() override { request.Set("ANSI99SQL", "true"); }

  // Each call replaces file with a new ActionFile. The pointer returned is only borrowed from that
  // file, so do not keep it across another Load or Build.
  zaf::Action::Specification* Load(const std::string& action) {
    file = std::make_shared<zaf::ActionFile>(zaf::ActionFile::kNotRead, test::ActionKinds());
    loaded = LoadFile(*file, DatabaseFile("<ActionRef Ref=\"A\"/>", action, ""), &request);
    // The code stays in loaded, which lets Build report a refused file as, for example, "load
    // -510" and lets the reader test compare the number itself.
    if (loaded != 0) return nullptr;
    return file->FindAction("A", nullptr)->Spec();
  }

  // The statement the file's only action builds, or "!" and the building
  // error's text.
  std::string Build(const std::string& action) {
    // Reading can throw as well as return a code, so Load is inside the try. Prepare handles the
    // errors of generator->Prepare() itself, but one thrown by BeginRun or CreateGenerator ends up
    // here.
    try {
      zaf::Action::Specification* spec = Load(action);
      if (spec == nullptr) return "load " + std::to_string(loaded);
      return Prepare(*spec);
    } catch (ExError* error) {
      // Errors are thrown as pointers, so whoever catches one deletes it. The text is copied into
      // a std::string first because the error is gone afterwards.
      const std::string text = std::string("!") + error->GetMessage().GetTextEx();
      delete error;
      return text;
    }
  }

  // Runs a specification that is already loaded, so a clone can be run like the original. The
  // connection is reset before the generator exists, and Bound() afterwards holds this run's
  // values alone. Reset has to leave dbms and binds as they are, since tests set them before
  // calling Build.
  std::string Prepare(const zaf::Action::Specification& spec) {
    spec.BeginRun(&request);
    connection.Reset();
    std::unique_ptr<zaf::Action::Generator> generator = spec.CreateGenerator(&request, &connection);
    try {
      generator->Prepare();
    } catch (ExError* error) {
      const std::string text = std::string("!") + error->GetMessage().GetTextEx();
      delete error;
      return text;
    }
    // Only a search has a count statement and an alias map. After another kind of action, or after
    // a building error, both members still hold the results of the last search that succeeded, so
    // check them directly after the search they belong to.
    if (auto* select = dynamic_cast<zaf::actions::SelectDataAction::Generator*>(generator.get())) {
      count = select->GetCountStatement();
      aliases = select->GetAliasMap();
    }
    // The text can be empty without an exception: a refused change gives "" and leaves its error
    // in the request.
    return generator->GetStatement().GetTextEx();
  }

  // The arguments go into the XML unescaped, so a value with markup must come escaped, as from
  // Var. Further elements such as TableName, Operator or QuoteValue go into extra, after the
  // value.
  static std::string Criterion(const std::string& column, const std::string& value, const std::string& extra = "",
                               const std::string& conjunction = "and") {
    return "<CriteriaItem><Conjunction>" + conjunction + "</Conjunction><ColumnName>" + column +
           "</ColumnName><Value>" + value + "</Value>" + extra + "</CriteriaItem>";
  }
  // An item with a conjunction and no column. Between criteria it closes one group and links it to
  // the next, and the criterion after it must then carry the conjunction "none".
  static std::string Separator(const std::string& conjunction) {
    return "<CriteriaItem><Conjunction>" + conjunction + "</Conjunction></CriteriaItem>";
  }
  // The table is t and the one column, a, names no table. That is why the expected texts read
  // "select a from t t1": the table gets a correlation name, but the column is printed without it.
  static std::string Search(const std::string& inner, const std::string& attributes = "") {
    return "<SearchAction ID=\"A\" " + attributes +
           "><Tables><TableName>t</TableName></Tables><SearchColumns>"
           "<ColumnReference><ColumnName>a</ColumnName></ColumnReference></SearchColumns>" +
           inner + "</SearchAction>";
  }

  // Members are built in the order of declaration. The request and the runner take the application
  // in their constructors, so it has to come before them.
  TestApplication application;
  DatabaseRequest request{application};
  DatabaseRunner runner{application};
  TextConnection connection;
  std::shared_ptr<zaf::ActionFile> file;
  // Zero means the file was read; otherwise it is the code from LoadFile, such as -510 or -116.
  int loaded = 0;
  std::string count;
  ColumnCache aliases;
};

// The correlation name of a table under a schema in the alias map, or "-".
std::string AliasOf(const ColumnCache& aliases, const std::string& schema, const std::string& table) {
  // Find gives a null pointer for an unknown table. "-" cannot be mistaken for a correlation name,
  // which starts with the table's letter and ends in a number.
  const std::string* alias = aliases.Find(schema, table);
  return alias != nullptr ? *alias : "-";
}

// A correlation name is the table's first letter and a number that runs through the whole
// statement instead of restarting for each letter. It need not follow the table list: orders is
// listed before myorders, yet they become o2 and m1. The list itself keeps the file's order.
TEST_F(Sql99StatementTest, CorrelationNamesComeFromTheTreeNotFromText) {
  // The literal that holds the table's name keeps it.
  EXPECT_EQ(Build("<SearchAction ID=\"A\"><Tables><TableName>customers</TableName></Tables><SearchColumns>"
                  "<ColumnReference><TableName>customers</TableName><ColumnName>name</ColumnName></ColumnReference>"
                  "</SearchColumns><Criteria>" +
                  Criterion("name", "'customers.x'", "<TableName>customers</TableName>") +
                  "</Criteria><OrderColumns><OrderColumn><Ascending>TRUE</Ascending><TableName>customers</TableName>"
                  "<ColumnName>name</ColumnName></OrderColumn></OrderColumns></SearchAction>"),
            "select c1.name from customers c1 WHERE (c1.name = 'customers.x') ORDER BY c1.name ASC");
  // The count keeps the tables and the WHERE clause but drops ORDER BY, which has no effect on the
  // number of rows.
  EXPECT_EQ(count, "select COUNT(*) from customers c1 WHERE (c1.name = 'customers.x')");
  // Longer names first, each table its own name; a missing direction sorts
  // descending.
  EXPECT_EQ(Build("<SearchAction ID=\"A\"><Tables><TableName>orders</TableName><TableName>myorders</TableName>"
                  "</Tables><SearchColumns><ColumnReference><TableName>orders</TableName><ColumnName>id</ColumnName>"
                  "</ColumnReference><ColumnReference><TableName>myorders</TableName><ColumnName>id</ColumnName>"
                  "</ColumnReference></SearchColumns><OrderColumns><OrderColumn><TableName>myorders</TableName>"
                  "<ColumnName>id</ColumnName></OrderColumn></OrderColumns></SearchAction>"),
            "select o2.id, m1.id from orders o2, myorders m1 ORDER BY m1.id DESC");
  // The file's own expressions name the table by its correlation name too;
  // their literals stay.
  EXPECT_EQ(Build("<SearchAction ID=\"A\"><Tables><TableName>orders</TableName></Tables><SearchColumns>"
                  "<ColumnReference><ColumnName>SUM(Orders.qty)</ColumnName></ColumnReference><ColumnReference>"
                  "<ColumnName>MAX(COALESCE(myorders.note, 'orders.x'))</ColumnName></ColumnReference>"
                  "</SearchColumns></SearchAction>"),
            "select SUM(o1.qty), MAX(COALESCE(myorders.note, 'orders.x')) from orders o1");
  // A schema comes from the table list; two schemas keep two names.
  EXPECT_EQ(Build("<SearchAction ID=\"A\"><Tables><TableName>s1.items</TableName></Tables><SearchColumns>"
                  "<ColumnReference><TableName>items</TableName><ColumnName>id</ColumnName></ColumnReference>"
                  "<ColumnReference><TableOwner>s2</TableOwner><TableName>items</TableName><ColumnName>id"
                  "</ColumnName></ColumnReference></SearchColumns></SearchAction>"),
            "select i1.id, i2.id from s1.items i1");
  // The alias map that @COLUMN reads: schema, table and name in lower case.
  EXPECT_EQ(AliasOf(aliases, "s1", "items"), "i1");
  // s2.items appears only as the owner of a column and not in the table list. It still gets its
  // own entry, i2, although the from clause holds s1.items alone.
  EXPECT_EQ(AliasOf(aliases, "s2", "items"), "i2");
  // The column that named items without a schema was resolved to s1, so nothing is stored under
  // the empty schema.
  EXPECT_EQ(AliasOf(aliases, "", "items"), "-");
  // A value the file writes as SQL names the other table by its correlation
  // name; quoted values and LIKE patterns are texts and stay.
  EXPECT_EQ(Build("<SearchAction ID=\"A\"><Tables><TableName>Orders</TableName><TableName>customers</TableName>"
                  "</Tables><SearchColumns><ColumnReference><TableName>Orders</TableName><ColumnName>id</ColumnName>"
                  "</ColumnReference></SearchColumns><Criteria>" +
                  Criterion("cust", "customers.id", "<TableName>Orders</TableName>") +
                  Criterion("note", "customers.x", "<TableName>Orders</TableName><QuoteValue>true</QuoteValue>") +
                  Criterion("note", "customers.y", "<TableName>Orders</TableName><Operator>cont</Operator>") +
                  "</Criteria></SearchAction>"),
            "select O1.id from Orders O1, customers c2 WHERE (((((O1.cust = c2.id)) AND ((O1.note = 'customers.x')))) "
            "AND ((O1.note LIKE '%customers.y%')))");
  // Tables listed without a schema are stored under "". The statement prints O1, keeping the case
  // of Orders, while the map holds o1.
  EXPECT_EQ(AliasOf(aliases, "", "orders"), "o1");
  EXPECT_EQ(AliasOf(aliases, "", "customers"), "c2");
}

// On SQLite a value compared with an expression and without a data-
// dictionary type is read as a number, from the request (bound) and from
// the file; columns, texts and the other DBMS keep their form.
TEST_F(Sql99StatementTest, SqliteComparesExpressionsWithNumbers) {
  // having is a fragment to be found in the statement, not the whole text. value is a std::string
  // because Var returns a temporary, to which a plain pointer would be left dangling.
  struct Case {
    const char* dbms;
    const char* column;
    std::string value;
    const char* having;
  };
  // SQLite sorts any number below any text, and an expression such as SUM(id) has no column type
  // that would convert the text. SUM(id) > '100' would therefore be false even for a sum of 500,
  // hence the CAST. A plain column keeps '100' or the bare marker, and abc stays a text because it
  // is not a number.
  const Case cases[] = {
      {"SQLite", "SUM(id)", Var("v"), "HAVING SUM(id) > CAST(? AS NUMERIC)"},
      {"SQLite", "SUM(id)", "100", "HAVING SUM(id) > CAST(100 AS NUMERIC)"},
      {"SQLite", "SUM(id)", "abc", "HAVING SUM(id) > 'abc'"},
      {"SQLite", "id", Var("v"), "HAVING id > ?"},
      {"SQLite", "id", "100", "HAVING id > '100'"},
      {"PostgreSQL", "SUM(id)", Var("v"), "HAVING SUM(id) > ?"},
      {"PostgreSQL", "SUM(id)", "100", "HAVING SUM(id) > '100'"},
  };
  request.Set("v", "100");
  for (const Case& c : cases) {
    connection.dbms = c.dbms;
    // QuoteValue is on in each case, so a 100 from the file would normally be printed as '100'.
    // The case with SUM(id) on SQLite shows that the CAST takes the number without quotes.
    const std::string statement =
        Build(Search("<GroupColumns><GroupColumn><ColumnName>a</ColumnName></GroupColumn></GroupColumns>"
                     "<HavingCriteria>" +
                     Criterion(c.column, c.value, "<Operator>gthn</Operator><QuoteValue>true</QuoteValue>") +
                     "</HavingCriteria>"));
    // All cases share this line, so the message names the DBMS and the value and prints the full
    // statement.
    EXPECT_NE(statement.find(c.having), std::string::npos) << c.dbms << " " << c.value << ": " << statement;
  }
}

// In the first statement a and b form a group, the separator "or" ends it, and e and f form the
// second, giving (a AND b) OR (e AND f). Here e carries "none" because the separator has already
// supplied the link.
TEST_F(Sql99StatementTest, CriteriaGroupsFollowTheirConjunctions) {
  EXPECT_EQ(Build(Search("<Criteria>" + Criterion("a", "1") + Criterion("b", "2") + Separator("or") +
                         Criterion("e", "3", "", "none") + Criterion("f", "4") + "</Criteria>")),
            "select a from t t1 WHERE ((((a = 1)) AND ((b = 2))) OR ((((e = 3)) AND ((f = 4)))))");
  // An "or" on the criterion itself also starts a new group: b opens it and e joins b, so the
  // result is a OR (b AND e), not (a OR b) AND e.
  EXPECT_EQ(Build(Search("<Criteria>" + Criterion("a", "1") + Criterion("b", "2", "", "or") + Criterion("e", "3") +
                         "</Criteria>")),
            "select a from t t1 WHERE ((a = 1) OR ((((b = 2)) AND ((e = 3)))))");
  // After a separator the next criterion may not bring a conjunction of its own. Criterion
  // defaults to "and", so b would be linked twice.
  EXPECT_EQ(Build(Search("<Criteria>" + Criterion("a", "1") + Separator("or") + Criterion("b", "2") + "</Criteria>")),
            "!error building WHERE clause");
  // The opposite case: without a separator before it, "none" leaves nothing to link b to a.
  EXPECT_EQ(Build(Search("<Criteria>" + Criterion("a", "1") + Criterion("b", "2", "", "none") + "</Criteria>")),
            "!error building boolean value expression");
  // With no group before it, the leading item is read as a criterion, and as such it lacks a
  // column.
  EXPECT_EQ(Build(Search("<Criteria>" + Separator("and") + Criterion("b", "2") + "</Criteria>")),
            "!CriteriaItem missing column reference");
  // A criterion whose value is empty drops out with its operator.
  EXPECT_EQ(Build(Search("<Criteria>" + Criterion("a", Var("none")) + Criterion("b", "2") + "</Criteria>")),
            "select a from t t1 WHERE (b = 2)");
}

// The list in ids, 1, 'x,y', 3, becomes three markers: the comma inside the quotes does not split,
// and the quotes and outer blanks are removed. For "cont" the percent signs are put round the
// value before binding, so 50% is bound as %50%%. The list 3, 4 comes from the file and is printed
// as it stands.
TEST_F(Sql99StatementTest, RequestValuesAreBoundItemByItem) {
  request.Set("v", "O'Brien");
  request.Set("p", "50%");
  request.Set("n", "7 OR 1=1");
  request.Set("ids", "1, 'x,y', 3");
  EXPECT_EQ(Build(Search("<Criteria>" + Criterion("a", Var("v"), "<QuoteValue>true</QuoteValue>") +
                         Criterion("b", Var("p"), "<Operator>cont</Operator>") + Criterion("c", Var("n")) +
                         Criterion("d", Var("ids"), "<Operator>isin</Operator>") +
                         Criterion("e", "3, 4", "<Operator>ntin</Operator>") + "</Criteria>")),
            "select a from t t1 WHERE (((((((((a = ?)) AND ((b LIKE ?)))) AND ((c = ?)))) AND ((d IN (?, ?, ?))))) "
            "AND ((e NOT IN (3, 4))))");
  // Markers are matched by position, so the bound values must come in the order in which their
  // markers appear in the text. "7 OR 1=1" is one value here and never part of the statement.
  EXPECT_EQ(connection.Bound(), (std::vector<std::string>{"O'Brien", "%50%%", "7 OR 1=1", "1", "x,y", "3"}));

  // A connection that binds nothing takes numbers only.
  connection.binds = false;
  request.Set("n", "12.5");
  EXPECT_EQ(Build(Search("<Criteria>" + Criterion("c", Var("n")) + "</Criteria>")),
            "select a from t t1 WHERE (c = 12.5)");
  // The same kind of text that was bound above is now an error: without binding it would have to
  // be written into the statement, where OR would be read as SQL.
  request.Set("n", "1 OR 1=1");
  EXPECT_EQ(Build(Search("<Criteria>" + Criterion("c", Var("n")) + "</Criteria>")),
            "!a value for column \"c\" could not be bound and is not a number");
  // A LIKE pattern that cannot be bound is a character literal.
  request.Set("p", "it's");
  // "swth" adds a percent sign at the end only, and the quote inside the value is doubled so that
  // the literal does not end early.
  EXPECT_EQ(Build(Search("<Criteria>" + Criterion("b", Var("p"), "<Operator>swth</Operator>") + "</Criteria>")),
            "select a from t t1 WHERE (b LIKE 'it''s%')");
}

// The dictionary type date turns the file's 2024-05-01 into the ODBC escape {d '2024-05-01'}. The
// date from the request becomes a marker although its column has the same type.
TEST_F(Sql99StatementTest, DatesOfTheFileAreLiteralsAndOfTheRequestBound) {
  request.Set("when", "2024-06-01");
  EXPECT_EQ(Build(Search("<DataDictionary><Column DataType=\"date\"><ColumnName>d</ColumnName></Column>"
                         "</DataDictionary><Criteria>" +
                         Criterion("d", "2024-05-01", "<Operator>gteq</Operator>") +
                         Criterion("d", Var("when"), "<Operator>lthn</Operator>") + "</Criteria>")),
            "select a from t t1 WHERE (((d >= {d '2024-05-01'})) AND ((d < ?)))");
  // One marker, one value: the file's date must not show up among the bound values.
  EXPECT_EQ(connection.Bound(), std::vector<std::string>{"2024-06-01"});
}

// The action text holds only the placeholder, so one string serves all the cases below and each
// Build picks up the current value of sort.
TEST_F(Sql99StatementTest, NamesFromTheRequestMustBeKnownOrBecomeIdentifiers) {
  const std::string action = Search(
      "<DataDictionary><Column DataType=\"vcha\"><ColumnName>name</ColumnName></Column>"
      "</DataDictionary><OrderColumns><OrderColumn><Ascending>true</Ascending>"
      "<ColumnName>" +
      Var("sort") + "</ColumnName></OrderColumn></OrderColumns>");
  // NAME matches the dictionary's name without regard to case, so it is printed unquoted and as
  // the request spelled it.
  request.Set("sort", "NAME");
  EXPECT_EQ(Build(action), "select a from t t1 ORDER BY NAME ASC");
  // A name that the dictionary does not hold becomes a single quoted identifier. The semicolon and
  // the dashes are then characters of a column name and do not end the statement or start a
  // comment.
  request.Set("sort", "a; DROP TABLE t --");
  EXPECT_EQ(Build(action), "select a from t t1 ORDER BY \"a; DROP TABLE t --\" ASC");
  request.Set("sort", "x`y");
  // The quoting follows the DBMS that the connection reports. MySQL takes backticks, and a
  // backtick inside the name is doubled, so x`y becomes `x``y`.
  connection.dbms = "MySQL";
  EXPECT_EQ(Build(action), "select a from t t1 ORDER BY `x``y` ASC");
  // SQL Server takes brackets, and only the closing one needs doubling, as it alone could end the
  // name early.
  connection.dbms = "Microsoft SQL Server";
  request.Set("sort", "x]y");
  EXPECT_EQ(Build(action), "select a from t t1 ORDER BY [x]]y] ASC");
}

// Items between the same two tables are gathered into one ON condition, and groups that share a
// table are chained, whatever their order in the file. In the third search r-x comes before the
// item that links r to q, yet the chain runs p, q, r, x. To attach r to q, "r RightOuter q" is
// turned into "q LEFT OUTER JOIN r" and its columns swap sides: q2.f = r3.e.
TEST_F(Sql99StatementTest, JoinsNestPerChainOfTables) {
  // Type, then table and column of each side. The order of the sides matters for the outer types.
  // An empty type is accepted, and such an item joins the Equal group of its tables.
  auto join = [](const std::string& type, const std::string& t1, const std::string& c1, const std::string& t2,
                 const std::string& c2) {
    return "<JoinItem JoinType=\"" + type + "\"><FirstTable>" + t1 + "</FirstTable><FirstColumn>" + c1 +
           "</FirstColumn><SecondTable>" + t2 + "</SecondTable><SecondColumn>" + c2 + "</SecondColumn></JoinItem>";
  };
  // The four tables are the same for each search, so their names stay p1, q2, r3 and x4. A table
  // that no join uses is still selected from and is printed ahead of the chains.
  auto search = [&](const std::string& joins) {
    return Build(
        "<SearchAction ID=\"A\"><Tables><TableName>p</TableName><TableName>q</TableName><TableName>r"
        "</TableName><TableName>x</TableName></Tables><SearchColumns><ColumnReference><TableName>p"
        "</TableName><ColumnName>id</ColumnName></ColumnReference></SearchColumns><JoinCriteria>" +
        joins + "</JoinCriteria></SearchAction>");
  };
  // Two conditions between p and q form one join, and r joins that.
  EXPECT_EQ(
      search(join("Equal", "p", "x", "q", "y") + join("LeftOuter", "q", "z", "r", "w") + join("", "p", "u", "q", "v")),
      "select p1.id from x x4, p p1 INNER JOIN q q2 ON ((p1.x = q2.y) AND (p1.u = q2.v)) LEFT OUTER JOIN r r3 "
      "ON (q2.z = r3.w)");
  // A mirrored item joins its group reversed; another type between the same
  // tables is dropped.
  EXPECT_EQ(search(join("LeftOuter", "p", "x", "q", "y") + join("RightOuter", "q", "v", "p", "u") +
                   join("Equal", "p", "a", "q", "b")),
            "select p1.id from r r3, x x4, p p1 LEFT OUTER JOIN q q2 ON ((p1.x = q2.y) AND (p1.u = q2.v))");
  // A group that reaches the chain by its second table is turned round;
  // tables that share nothing make two entries.
  EXPECT_EQ(search(join("Equal", "p", "a", "q", "b") + join("Equal", "r", "c", "x", "d") +
                   join("RightOuter", "r", "e", "q", "f")),
            "select p1.id from p p1 INNER JOIN q q2 ON (p1.a = q2.b) LEFT OUTER JOIN r r3 ON (q2.f = r3.e) "
            "INNER JOIN x x4 ON (r3.c = x4.d)");
  // The same two groups as above without the item between q and r: nothing connects them, so they
  // are separated by a comma.
  EXPECT_EQ(search(join("Equal", "p", "a", "q", "b") + join("Equal", "r", "c", "x", "d")),
            "select p1.id from p p1 INNER JOIN q q2 ON (p1.a = q2.b), r r3 INNER JOIN x x4 ON (r3.c = x4.d)");
  // The file's word for an inner join is Equal. An unknown type is an error and does not fall back
  // to a default join.
  EXPECT_EQ(Build("<SearchAction ID=\"A\"><JoinCriteria>" + join("Inner", "p", "a", "q", "b") +
                  "</JoinCriteria></SearchAction>"),
            "!unknown join type Inner");
}

// Putting COUNT(*) in place of the columns would count the rows before duplicates are removed or
// groups are formed. The whole statement is therefore wrapped as a derived table, q0, and its rows
// are counted.
TEST_F(Sql99StatementTest, DistinctAndGroupingCountTheRowsTheyShow) {
  EXPECT_EQ(Build(Search("", "DistinctRows=\"true\"")), "select DISTINCT a from t t1");
  EXPECT_EQ(count, "SELECT COUNT(*) FROM (select DISTINCT a from t t1) q0");
  EXPECT_EQ(Build("<SearchAction ID=\"A\"><Tables><TableName>t</TableName></Tables><SearchColumns><ColumnReference>"
                  "<ColumnName>a</ColumnName></ColumnReference><ColumnReference><ColumnName>COUNT(*)</ColumnName>"
                  "<ColumnAlias>n</ColumnAlias></ColumnReference></SearchColumns><GroupColumns><GroupColumn>"
                  "<ColumnName>a</ColumnName></GroupColumn></GroupColumns><HavingCriteria>" +
                  Criterion("COUNT(*)", "1", "<Operator>gthn</Operator>") + "</HavingCriteria></SearchAction>"),
            "select a, COUNT(*) \"n\" from t t1 GROUP BY a HAVING COUNT(*) > 1");
  // With the values 1, 1 and 2 in column a, only the group for 1 passes HAVING, so this count is
  // 1, while a plain COUNT(*) on t would be 3.
  EXPECT_EQ(count, "SELECT COUNT(*) FROM (select a, COUNT(*) \"n\" from t t1 GROUP BY a HAVING COUNT(*) > 1) q0");
}

// Change statements name the table itself, without the correlation name a search would add, and
// their criteria use bare column names.
TEST_F(Sql99StatementTest, DeleteInsertAndUpdate) {
  EXPECT_EQ(Build("<DeleteAction ID=\"A\"><Tables><TableName>orders</TableName></Tables><Criteria>" +
                  Criterion("id", "7") + "</Criteria></DeleteAction>"),
            "DELETE FROM orders WHERE id = 7");
  // Without a Criteria element the statement covers the whole table and is allowed. Only criteria
  // that were given and then fell away are refused, as the next test shows.
  EXPECT_EQ(Build("<DeleteAction ID=\"A\"><Tables><TableName>orders</TableName></Tables></DeleteAction>"),
            "DELETE FROM orders");
  // The insert shows four ways to a value: 7 is printed as it is, note comes from the request and
  // is bound, the empty qty of type long becomes NULL, and memo is quoted because of QuoteValue.
  request.Set("note", "it's");
  EXPECT_EQ(Build("<InsertAction ID=\"A\"><Tables><TableName>dbo.orders</TableName></Tables><DataDictionary>"
                  "<Column DataType=\"long\"><ColumnName>qty</ColumnName></Column><Column DataType=\"vcha\">"
                  "<ColumnName>note</ColumnName></Column></DataDictionary><ValueList><ValueItem><Name>id</Name>"
                  "<Value>7</Value></ValueItem><ValueItem><Name>note</Name><Value>" +
                  Var("note") +
                  "</Value></ValueItem><ValueItem><Name>qty</Name><Value></Value></ValueItem><ValueItem><Name>memo"
                  "</Name><Value>n/a</Value><QuoteValue>true</QuoteValue></ValueItem></ValueList></InsertAction>"),
            "INSERT INTO dbo.orders (\"id\", \"note\", \"qty\", \"memo\") VALUES (7, ?, NULL, 'n/a')");
  // Values written in the file go into the text, so note is the only one bound.
  EXPECT_EQ(connection.Bound(), std::vector<std::string>{"it's"});
  // Set values are bound before the criteria: the markers' order.
  request.Set("id", "9");
  // NullValue outranks the value beside it: abc is dropped and NULL is written.
  EXPECT_EQ(Build("<UpdateAction ID=\"A\"><Tables><TableName>orders</TableName></Tables><ValueList><ValueItem>"
                  "<Name>note</Name><Value>" +
                  Var("note") +
                  "</Value><QuoteValue>true</QuoteValue></ValueItem>"
                  "<ValueItem><Name>gone</Name><Value>abc</Value><NullValue>true</NullValue></ValueItem>"
                  "</ValueList><Criteria>" +
                  Criterion("id", Var("id")) + "</Criteria></UpdateAction>"),
            "UPDATE orders SET \"note\" = ?, \"gone\" = NULL WHERE id = ?");
  EXPECT_EQ(connection.Bound(), (std::vector<std::string>{"it's", "9"}));
  // Zero counts as a value, not as an empty one, so it must not turn into NULL.
  EXPECT_EQ(Build("<UpdateAction ID=\"A\"><Tables><TableName>orders</TableName></Tables><ValueList><ValueItem>"
                  "<Name>n</Name><Value>0</Value></ValueItem></ValueList></UpdateAction>"),
            "UPDATE orders SET \"n\" = 0");
  // file still holds the action of the last Build, so this line has to follow a Build of an
  // UpdateAction.
  EXPECT_EQ(file->FindAction("A", nullptr)->Spec()->GetTypeCode(), zaf::kTypeUpdate);
}

// The request has no variable named missing, so the only criterion drops out as empty. The
// statement left over would change or delete all rows of the table, and for that reason none is
// built.
TEST_F(Sql99StatementTest, ChangesWhoseCriteriaAllFellAwayAreRefused) {
  for (const char* kind : {"DeleteAction", "UpdateAction"}) {
    // Both rounds use the same request. Without this, the error left by the delete would satisfy
    // the check for the update.
    request.ClearErrors();
    // The update needs a column to set, so that the lost criteria are the only reason for refusing
    // it.
    const std::string values = std::string(kind) == "UpdateAction"
                                   ? "<ValueList><ValueItem><Name>note</Name><Value>1</Value></ValueItem></ValueList>"
                                   : "";
    // The refusal is not thrown: the statement is empty and the reason is found in the request's
    // errors.
    EXPECT_EQ(Build(std::string("<") + kind + " ID=\"A\"><Tables><TableName>orders</TableName></Tables>" + values +
                    "<Criteria>" + Criterion("id", Var("missing")) + "</Criteria></" + kind + ">"),
              "")
        << kind;
    EXPECT_TRUE(request.HasError(-119)) << request.ErrorText();
  }
}

TEST_F(Sql99StatementTest, ReaderRefusesBrokenElements) {
  // Stops after reading, so what it returns comes from the reader alone: the code as text, or the
  // message if an error was thrown. It adds no "!", unlike Build.
  auto load = [&](const std::string& action) {
    try {
      Load(action);
      return std::to_string(loaded);
    } catch (ExError* error) {
      const std::string text = error->GetMessage().GetTextEx();
      delete error;
      return text;
    }
  };
  EXPECT_EQ(load("<InsertAction ID=\"A\"/>"), "-510");
  EXPECT_EQ(load("<DeleteAction ID=\"A\"><Tables><TableName>a</TableName><TableName>b</TableName></Tables>"
                 "</DeleteAction>"),
            "-510");
  // The update refuses a second table just as the delete does, but with a different code.
  EXPECT_EQ(load("<UpdateAction ID=\"A\"><Tables><TableName>a</TableName><TableName>b</TableName></Tables>"
                 "</UpdateAction>"),
            "-116");
  EXPECT_EQ(load("<SearchAction ID=\"A\" DSID=\"nowhere\"/>"), "-510");
  // An empty element inside a list is reported by a thrown error with a text, not by a return
  // code.
  EXPECT_EQ(load("<SearchAction ID=\"A\"><SearchColumns><ColumnReference/></SearchColumns></SearchAction>"),
            "empty column name");
  EXPECT_EQ(load("<InsertAction ID=\"A\"><Tables><TableName>a</TableName></Tables><ValueList><ValueItem/>"
                 "</ValueList></InsertAction>"),
            "empty ValueItem name");
  // One dot separates schema and table, as in dbo.orders above; a name of three parts is refused.
  EXPECT_EQ(Build("<DeleteAction ID=\"A\"><Tables><TableName>c.s.t</TableName></Tables></DeleteAction>"),
            "!invalid schema name");
}

TEST_F(Sql99StatementTest, CopiesShareTheirRecordsAndRun) {
  zaf::Action::Specification* spec =
      Load(Search("<Criteria>" + Criterion("a", "1") + "</Criteria>", "DistinctRows=\"true\""));
  // An ASSERT, because the lines below dereference the pointer and must not run if loading failed.
  ASSERT_NE(spec, nullptr);
  // The clone belongs to the test, while spec still belongs to the loaded file.
  std::unique_ptr<zaf::Action::Specification> copy = spec->Clone();
  EXPECT_TRUE(copy->Equals(*spec));
  // The two calls may run in either order. That does no harm, since each resets the connection and
  // makes its own generator.
  EXPECT_EQ(Prepare(*copy), Prepare(*spec));
  // Comparing the two with each other would also succeed if both gave the same error, so the text
  // itself is checked. It is the copy's second run, which shows that running does not use a
  // specification up.
  EXPECT_EQ(Prepare(*copy), "select DISTINCT a from t t1 WHERE (a = 1)");
}

}  // namespace
}  // namespace quorvel::test
