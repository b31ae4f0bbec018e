// The statements that the legacy search, delete, insert and update actions
// write, on a connection that only answers the DBMS questions and takes
// bound values (the same statements run on the real peers in the other
// tests): aliases, joins, criteria groups, ordering, quoting of odd names,
// and every value from the request a bound parameter.
#include <gtest/gtest.h>

#include "database_actions_fixture.h"
#include "support/action_kinds.h"
#include "zaf/actions/database/modify_actions.h"
#include "zaf/actions/database/search_action.h"
#include "zaf/zaf_errors.h"

namespace quorvel::test {
namespace {

using zaf::actions::SearchAction;

// The angle brackets are written as entities because the result is pasted into XML element text;
// plain ones would be parsed as markup. The reader turns them back, so the action sees an ordinary
// VAR tag for the given request variable.
std::string Var(const std::string& name) { return "&lt;@VAR " + name + "&gt;"; }

class StatementTextTest : public ::testing::Test {
 protected:
  // The statement the file's only action builds for the request.
  std::string Build(const std::string& action) {
    // A new file is loaded for each build, so "A" can be reused by one test for several actions.
    // It is held in a member because the specification found below is a plain pointer obtained
    // from it.
    file = std::make_shared<zaf::ActionFile>(zaf::ActionFile::kNotRead, test::ActionKinds());
    const std::string text = DatabaseFile("<ActionRef Ref=\"A\"/>", action, "");
    EXPECT_EQ(LoadFile(*file, text, &request), 0);
    zaf::Action::Specification* spec = file->FindAction("A", nullptr)->Spec();
    spec->BeginRun(&request);
    // Clears the values bound by an earlier build, so that Bound() afterwards lists just this
    // statement's values. Tests choose the DBMS before calling Build, and their expected texts
    // rely on that choice outliving the reset.
    connection.Reset();
    std::unique_ptr<zaf::Action::Generator> generator;
    // Search generators are constructed by hand so that a test can pick the Oracle form itself. A
    // specification must pass both the class check and the type code check to get here; other
    // actions go through their own CreateGenerator.
    if (const auto* search = dynamic_cast<const SearchAction::Specification*>(spec);
        search != nullptr && spec->GetTypeCode() == zaf::kTypeSearch) {
      if (oracle) {
        // The flag alone selects this generator. The DBMS name on the connection is a separate
        // setting, so a test of the Oracle form sets both.
        generator = std::make_unique<SearchAction::OCISelectGenerator>(&request, search, &connection);
      } else {
        generator = std::make_unique<SearchAction::SelectGenerator>(&request, search, &connection);
      }
    } else {
      generator = spec->CreateGenerator(&request, &connection);
    }
    // Both the statement and the count text are read after this call, so it has to stay ahead of
    // them.
    generator->Prepare();
    if (auto* select = dynamic_cast<SearchAction::SelectGenerator*>(generator.get())) {
      // Written for search generators only. After a delete, insert or update the member still
      // holds the text of an earlier search.
      count = select->GetCountStatement();
    }
    // The text is copied into the returned string before the generator goes out of scope, so
    // callers may keep it across later builds.
    return generator->GetStatement().GetTextEx();
  }

  static std::string Criterion(const std::string& column, const std::string& value, const std::string& extra = "",
                               const std::string& conjunction = "and") {
    // The arguments are joined in without escaping, so they must already be valid XML text, which
    // is why tags come from Var(). The extra text lands beside the value and can carry further
    // elements of the item, such as Operator, QuoteValue or IncludeIfEmpty.
    return "<CriteriaItem><Conjunction>" + conjunction + "</Conjunction><ColumnName>" + column +
           "</ColumnName><Value>" + value + "</Value>" + extra + "</CriteriaItem>";
  }

  // Declared before the request and the runner because both are constructed with it; members are
  // built in declaration order and destroyed in reverse, so it also outlives them.
  TestApplication application;
  DatabaseRequest request{application};
  DatabaseRunner runner{application};
  TextConnection connection;
  std::shared_ptr<zaf::ActionFile> file;
  std::string count;
  bool oracle = false;
};

TEST_F(StatementTextTest, SearchWritesAliasesOrderAndBoundValues) {
  // An alias is the table's first letter and its position, here C1. The criterion's value 'Oslo'
  // carries its own quotes: they are taken off and the bare text is bound. The sort direction
  // follows the Ascending element, read without regard to case, and not the attribute "x".
  EXPECT_EQ(Build("<SearchAction ID=\"A\"><Tables><TableName>Customers</TableName></Tables>"
                  "<SearchColumns><ColumnReference><TableName>Customers</TableName><ColumnName>name</ColumnName>"
                  "</ColumnReference><ColumnReference><TableName>Customers</TableName><ColumnName>city</ColumnName>"
                  "</ColumnReference></SearchColumns><Criteria>" +
                  Criterion("city", "'Oslo'", "<TableName>Customers</TableName>") +
                  "</Criteria><OrderColumns><OrderColumn Ascending=\"x\"><Ascending>TRUE</Ascending>"
                  "<TableName>Customers</TableName><ColumnName>name</ColumnName></OrderColumn></OrderColumns>"
                  "</SearchAction>"),
            "SELECT C1.name,C1.city FROM Customers C1 WHERE (C1.city=?) ORDER BY C1.name ASC");
  EXPECT_EQ(connection.Bound(), std::vector<std::string>{"Oslo"});
  // The count keeps the FROM and WHERE parts and drops the column list and the ordering.
  EXPECT_EQ(count, "SELECT COUNT(*) FROM Customers C1 WHERE (C1.city=?)");

  // With two tables the aliases number on, C1 and O2, and the join condition gets its own
  // parentheses inside those of the WHERE. A column that names no table is written without an
  // alias, and an order column without an Ascending element sorts descending.
  EXPECT_EQ(Build("<SearchAction ID=\"A\" DistinctRows=\"true\" TotalRows=\"TRUE\"><Tables><TableName>Customers"
                  "</TableName><TableName>Orders</TableName></Tables><SearchColumns><ColumnReference><ColumnName>"
                  "city</ColumnName></ColumnReference></SearchColumns><JoinCriteria><JoinItem><FirstTable>Customers"
                  "</FirstTable><FirstColumn>id</FirstColumn><SecondTable>Orders</SecondTable><SecondColumn>cust"
                  "</SecondColumn></JoinItem></JoinCriteria><OrderColumns><OrderColumn><ColumnName>city"
                  "</ColumnName></OrderColumn></OrderColumns></SearchAction>"),
            "SELECT  DISTINCT city FROM Customers C1,Orders O2 WHERE ((C1.id=O2.cust)) ORDER BY city DESC");
  // DISTINCT does not carry over, so for this search the count is of the joined rows, not of the
  // different cities.
  EXPECT_EQ(count, "SELECT COUNT(*) FROM Customers C1,Orders O2 WHERE ((C1.id=O2.cust))");
}

// On SQLite a value compared with an expression that is no column and has
// no data-dictionary type is read as a number (the drivers bind text, and
// SQLite orders numbers below texts); a column, a typed one, a text and the
// other DBMS keep the plain marker.
TEST_F(StatementTextTest, SqliteComparesExpressionsWithNumbers) {
  struct Case {
    const char* dbms;
    const char* column;
    const char* value;
    const char* having;
  };
  // The first two rows show what counts as a number, 1.5e2 included, and "abc" shows what does
  // not. SUM(n) keeps the plain marker because n is declared as text in the dictionary used below,
  // so a typed column is recognised inside an expression too. The row t.id also shows that a table
  // is matched without regard to case, since the action names it T.
  const Case cases[] = {
      {"SQLite", "SUM(id)", "100", "(SUM(id)>CAST(? AS NUMERIC))"},
      {"SQLite", "SUM(id)", "1.5e2", "(SUM(id)>CAST(? AS NUMERIC))"},
      {"SQLite", "SUM(id)", "abc", "(SUM(id)>?)"},
      {"SQLite", "SUM(n)", "100", "(SUM(n)>?)"},
      {"SQLite", "id", "100", "(id>?)"},
      {"SQLite", "t.id", "100", "(T1.id>?)"},
      {"PostgreSQL", "SUM(id)", "100", "(SUM(id)>?)"},
  };
  for (const Case& c : cases) {
    // Must be set before Build, since the form of the marker is decided while the statement is
    // written.
    connection.dbms = c.dbms;
    const std::string statement =
        Build("<SearchAction ID=\"A\"><Tables><TableName>T</TableName></Tables><DataDictionary><Column "
              "DataType=\"vcha\"><ColumnName>n</ColumnName></Column></DataDictionary><SearchColumns>"
              "<ColumnReference><ColumnName>g</ColumnName></ColumnReference></SearchColumns><GroupColumns>"
              "<GroupColumn><ColumnName>g</ColumnName></GroupColumn></GroupColumns><HavingCriteria>" +
              Criterion(c.column, c.value, "<Operator>gthn</Operator><QuoteValue>true</QuoteValue>") +
              "</HavingCriteria></SearchAction>");
    // The prefix " HAVING " is 8 characters long, so the comparison starts right after it. Were
    // the clause absent, find() would return npos and the sum would wrap round to 7, giving a tail
    // of the SELECT text that matches no expected value.
    EXPECT_EQ(statement.substr(statement.find(" HAVING ") + 8), c.having) << c.dbms << " " << c.column << " " << c.value;
    // The cast changes the statement only; the value is still bound as the text that was given, so
    // 1.5e2 stays "1.5e2".
    EXPECT_EQ(connection.Bound(), std::vector<std::string>{c.value}) << c.dbms << " " << c.column << " " << c.value;
  }
}

TEST_F(StatementTextTest, CriteriaFormGroupsAndNullTests) {
  const std::string tables = "<Tables><TableName>t</TableName></Tables><SearchColumns><ColumnReference><ColumnName>a"
                             "</ColumnName></ColumnReference></SearchColumns>";
  // An item that holds only a conjunction closes one group and opens the next: a and b form the
  // first, c the second, and the "or" joins them. The "and" on the first item of a group writes
  // nothing. Unquoted values that stand in the file itself go straight into the text, so no
  // markers appear here.
  EXPECT_EQ(Build("<SearchAction ID=\"A\">" + tables + "<Criteria>" + Criterion("a", "1") + Criterion("b", "2") +
                  "<CriteriaItem><Conjunction>or</Conjunction></CriteriaItem>" + Criterion("c", "3") +
                  "</Criteria></SearchAction>"),
            "SELECT a FROM t t1 WHERE ((a=1 AND b=2) OR (c=3))");
  // An empty value is skipped, unless it is to be included: then an integer
  // column tests for NULL and a text column compares with the empty text.
  EXPECT_EQ(Build("<SearchAction ID=\"A\">" + tables +
                  "<DataDictionary><Column DataType=\"long\"><ColumnName>n</ColumnName></Column>"
                  "<Column DataType=\"vcha\"><ColumnName>s</ColumnName></Column></DataDictionary><Criteria>" +
                  Criterion("a", Var("missing")) +
                  Criterion("n", "", "<IncludeIfEmpty>true</IncludeIfEmpty>") +
                  Criterion("s", "", "<IncludeIfEmpty>true</IncludeIfEmpty><Operator>isnt</Operator>") +
                  Criterion("a", "", "<Operator>nnul</Operator>") + "</Criteria></SearchAction>"),
            "SELECT a FROM t t1 WHERE (n IS NULL AND s<>'' AND a IS NOT NULL)");
}

TEST_F(StatementTextTest, RequestValuesAreBoundAndLikePatternsEscaped) {
  // Each variable takes a different path: v is quoted text with an apostrophe, p holds the LIKE
  // wildcards and the escape character itself, n starts like a number but is none, and k is a
  // whole number.
  request.Set("v", "O'Brien");
  request.Set("p", "50%_off!");
  request.Set("n", "7 OR 1=1");
  request.Set("k", "12");
  const std::string head = "<SearchAction ID=\"A\"><Tables><TableName>t</TableName></Tables><SearchColumns>"
                           "<ColumnReference><ColumnName>a</ColumnName></ColumnReference></SearchColumns><Criteria>";
  EXPECT_EQ(Build(head + Criterion("a", Var("v"), "<QuoteValue>true</QuoteValue>") +
                  Criterion("b", Var("p"), "<Operator>cont</Operator>") + Criterion("c", Var("n")) +
                  Criterion("d", Var("k")) + "</Criteria></SearchAction>"),
            "SELECT a FROM t t1 WHERE (a=? AND b LIKE ? ESCAPE '!' AND c=? AND d=?)");
  // For the "contains" operator 50%_off! first gets a ! before each of %, _ and !, giving
  // 50!%!_off!!, and is then wrapped in two unescaped % signs. The apostrophe in O'Brien needs no
  // doubling because the value never becomes part of the statement text.
  EXPECT_EQ(connection.Bound(), (std::vector<std::string>{"O'Brien", "%50!%!_off!!%", "7 OR 1=1", "12"}));
  // Indexes follow the order of the criteria, so 3 is d. Its value 12 is a whole number and is
  // bound with an integer type although no dictionary describes the column.
  EXPECT_EQ(connection.GetBoundParameters()[3]->typeCode, data_source::kColumnLong);
  // The text "7 OR 1=1" does not pass as a number, so it is bound as one piece of text and cannot
  // add a condition to the WHERE clause.
  EXPECT_EQ(connection.GetBoundParameters()[2]->typeCode, data_source::kColumnVarChar);
}

TEST_F(StatementTextTest, InListsBindEachItem) {
  // The list mixes a space after a comma with a quoted item, to cover trimming and unquoting as
  // well as splitting.
  request.Set("ids", "1, 2,'x'");
  const std::string head = "<SearchAction ID=\"A\"><Tables><TableName>t</TableName></Tables><SearchColumns>"
                           "<ColumnReference><ColumnName>a</ColumnName></ColumnReference></SearchColumns><Criteria>";
  // The request's list becomes three markers, one for each item, while the list written in the
  // file is copied as it stands and binds nothing.
  EXPECT_EQ(Build(head + Criterion("a", Var("ids"), "<Operator>isin</Operator>") +
                  Criterion("b", "3, 4", "<Operator>ntin</Operator>") + "</Criteria></SearchAction>"),
            "SELECT a FROM t t1 WHERE (a IN (?, ?, ?) AND b NOT IN (3, 4))");
  EXPECT_EQ(connection.Bound(), (std::vector<std::string>{"1", "2", "x"}));
  // An empty list from the request leaves its criterion out.
  for (const char* empty : {"", "x"}) {
    request.Set("ids", empty);
    const std::string built = Build(head + Criterion("a", Var("ids"), "<Operator>isin</Operator>") +
                                    Criterion("b", "3, 4", "<Operator>ntin</Operator>") + "</Criteria></SearchAction>");
    // The first pass expects the IN criterion to vanish along with its AND; the second expects a
    // list of one item to get a single marker. The NOT IN criterion stays in both.
    EXPECT_EQ(built, *empty == '\0' ? "SELECT a FROM t t1 WHERE (b NOT IN (3, 4))"
                                     : "SELECT a FROM t t1 WHERE (a IN (?) AND b NOT IN (3, 4))");
  }
}

TEST_F(StatementTextTest, NamesFromTheRequestMustBeKnownOrBecomeIdentifiers) {
  const std::string action = "<SearchAction ID=\"A\"><Tables><TableName>t</TableName></Tables>"
                             "<DataDictionary><Column DataType=\"vcha\"><ColumnName>name</ColumnName></Column>"
                             "</DataDictionary><SearchColumns><ColumnReference><ColumnName>a</ColumnName>"
                             "</ColumnReference></SearchColumns><OrderColumns><OrderColumn><Ascending>true"
                             "</Ascending><ColumnName>&lt;@VAR sort&gt;</ColumnName></OrderColumn></OrderColumns>"
                             "</SearchAction>";
  // This differs from the dictionary's column only in case. It counts as known and is written
  // undelimited, in the spelling of the request.
  request.Set("sort", "NAME");
  EXPECT_EQ(Build(action), "SELECT a FROM t t1 ORDER BY NAME ASC");
  // This matches no known column, so the whole text becomes one delimited identifier: the
  // semicolon and the comment dashes lie inside the quotes and end nothing.
  request.Set("sort", "a; DROP TABLE t --");
  EXPECT_EQ(Build(action), "SELECT a FROM t t1 ORDER BY \"a; DROP TABLE t --\" ASC");
  request.Set("sort", "x\"y");
  // MySQL delimits with backticks, so the double quote inside the name needs no change here. The
  // setting stays in force for the build after this one too.
  connection.dbms = "MySQL";
  EXPECT_EQ(Build(action), "SELECT a FROM t t1 ORDER BY `x\"y` ASC");
  request.Set("sort", "x`y");
  // The delimiter itself is doubled when it occurs in a name; otherwise the backtick in x`y would
  // close the identifier early.
  EXPECT_EQ(Build(action), "SELECT a FROM t t1 ORDER BY `x``y` ASC");
}

TEST_F(StatementTextTest, OddTableNamesAreDelimitedIdentifiers) {
  const std::string action = "<SearchAction ID=\"A\"><Tables><TableName>dbo.2020 sales</TableName></Tables>"
                             "<SearchColumns><ColumnReference><ColumnName>a</ColumnName></ColumnReference>"
                             "</SearchColumns></SearchAction>";
  // The name is split at the dot and each part judged separately: dbo stays plain, while "2020
  // sales", with its leading digit and its space, is delimited. The alias skips the digits and the
  // space and takes the first letter, giving s1.
  EXPECT_EQ(Build(action), "SELECT a FROM dbo.\"2020 sales\" s1");
  connection.dbms = "Microsoft SQL Server";
  EXPECT_EQ(Build(action), "SELECT a FROM dbo.[2020 sales] s1");
}

TEST_F(StatementTextTest, FileMakerAndOracleForms) {
  connection.dbms = "FileMaker Pro";
  // FileMaker gets no table aliases. The order column "2" is a position in the column list and is
  // replaced by that column's name, age. "Ends with" is written as a plain comparison, with the
  // wildcard placed in the bound value instead of a LIKE pattern.
  EXPECT_EQ(Build("<SearchAction ID=\"A\"><Tables><TableName>People</TableName></Tables><SearchColumns>"
                  "<ColumnReference><ColumnName>name</ColumnName></ColumnReference><ColumnReference><ColumnName>"
                  "age</ColumnName></ColumnReference></SearchColumns><Criteria>" +
                  Criterion("name", "son", "<Operator>ewth</Operator>") +
                  "</Criteria><OrderColumns><OrderColumn><ColumnName>2</ColumnName></OrderColumn></OrderColumns>"
                  "</SearchAction>"),
            "SELECT name,age FROM People WHERE (name=?) ORDER BY age DESC");
  EXPECT_EQ(connection.Bound(), std::vector<std::string>{"*son"});

  connection.dbms = "Oracle";
  oracle = true;
  // A left outer join keeps the comma list of tables and marks the second table's column with (+),
  // the side whose rows may be absent.
  EXPECT_EQ(Build("<SearchAction ID=\"A\"><Tables><TableName>Customers</TableName><TableName>Orders</TableName>"
                  "</Tables><SearchColumns><ColumnReference><ColumnName>id</ColumnName></ColumnReference>"
                  "</SearchColumns><JoinCriteria><JoinItem JoinType=\"leftouter\"><FirstTable>Customers</FirstTable>"
                  "<FirstColumn>id</FirstColumn><SecondTable>Orders</SecondTable><SecondColumn>cust</SecondColumn>"
                  "</JoinItem></JoinCriteria></SearchAction>"),
            "SELECT id FROM Customers C1,Orders O2 WHERE ((C1.id=O2.cust(+)))");
}

TEST_F(StatementTextTest, DeleteInsertAndUpdate) {
  // The table has no alias in a delete, so the criterion's column is written bare.
  EXPECT_EQ(Build("<DeleteAction ID=\"A\"><Tables><TableName>Orders</TableName></Tables><Criteria>" +
                  Criterion("id", "7") + "</Criteria></DeleteAction>"),
            "DELETE FROM Orders  WHERE (id=7)");
  // A delete that has no criteria at all is accepted and covers the whole table. That differs from
  // one whose criteria were given but dropped out, which is refused.
  EXPECT_EQ(Build("<DeleteAction ID=\"A\"><Tables><TableName>Orders</TableName></Tables></DeleteAction>"),
            "DELETE FROM Orders ");
  // An insert has no Tables element: the table comes from the qualified name dbo.Orders.id, and
  // the column list keeps just the last part. An unquoted value with no text becomes NULL, while
  // the quoted one is bound even though it is a literal from the file.
  EXPECT_EQ(Build("<InsertAction ID=\"A\"><ValueList><ValueItem><Name>dbo.Orders.id</Name><Value>7</Value>"
                  "</ValueItem><ValueItem><Name>note</Name><Value>n/a</Value><QuoteValue>true</QuoteValue>"
                  "</ValueItem><ValueItem><Name>qty</Name><Value></Value></ValueItem></ValueList></InsertAction>"),
            "INSERT INTO dbo.Orders (id,note,qty) VALUES (7,?,NULL)");
  EXPECT_EQ(connection.Bound(), std::vector<std::string>{"n/a"});
  request.Set("note", "x");
  // The NullValue flag wins over the value beside it, so "abc" appears neither in the statement
  // nor among the bound values.
  EXPECT_EQ(Build("<UpdateAction ID=\"A\"><Tables><TableName>Orders</TableName></Tables><ValueList><ValueItem><Name>"
                  "note</Name><Value>&lt;@VAR note&gt;</Value><QuoteValue>true</QuoteValue></ValueItem><ValueItem>"
                  "<Name>gone</Name><Value>abc</Value><NullValue>true</NullValue></ValueItem></ValueList><Criteria>" +
                  Criterion("id", "7") + "</Criteria></UpdateAction>"),
            "UPDATE Orders  SET note=?,gone=NULL WHERE (id=7)");
}

TEST_F(StatementTextTest, ChangesWhoseCriteriaAllFellAwayAreRefused) {
  for (const char* kind : {"DeleteAction", "UpdateAction"}) {
    // Without this the error left by the delete would still be there, and the check for the update
    // could pass on it.
    request.ClearErrors();
    const std::string values =
        std::string(kind) == "UpdateAction"
            ? "<ValueList><ValueItem><Name>note</Name><Value>x</Value></ValueItem></ValueList>"
            : "";
    // The variable is not set, so its value is empty and the only criterion is skipped. Writing
    // the statement without a WHERE clause would touch every row of the table, so the generator
    // leaves the statement empty and records an error.
    EXPECT_EQ(Build(std::string("<") + kind + " ID=\"A\"><Tables><TableName>Orders</TableName></Tables>" + values +
                    "<Criteria>" + Criterion("id", Var("missing")) + "</Criteria></" + kind + ">"),
              "")
        << kind;
    EXPECT_TRUE(request.HasError(-119)) << request.ErrorText();
  }
}

TEST_F(StatementTextTest, ReaderRefusesBrokenElements) {
  auto load = [&](const std::string& action) {
    // A file of its own for each call, so a refused load leaves nothing behind for the next one.
    // The status is returned to the caller, unlike in Build, which expects every load to succeed.
    zaf::ActionFile broken(zaf::ActionFile::kNotRead, test::ActionKinds());
    return LoadFile(broken, DatabaseFile("<ActionRef Ref=\"A\"/>", action, ""), &request);
  };
  EXPECT_EQ(load("<InsertAction ID=\"A\"/>"), zaf::kErrCorrupt);
  EXPECT_EQ(load("<SearchAction ID=\"A\"><JoinCriteria><JoinItem JoinType=\"Full\"/></JoinCriteria></SearchAction>"),
            zaf::kErrCorrupt);
  EXPECT_EQ(load("<SearchAction ID=\"A\"><SearchColumns><ColumnReference/></SearchColumns></SearchAction>"),
            zaf::kErrCorrupt);
  EXPECT_EQ(load("<SearchAction ID=\"A\" DSID=\"nowhere\"/>"), zaf::kErrCorrupt);
  EXPECT_EQ(load("<BeginTransactionAction ID=\"A\"><Isolation>Serializable</Isolation></BeginTransactionAction>"),
            zaf::kErrCorrupt);
  EXPECT_EQ(load("<EndTransactionAction ID=\"A\"><EndType>Later</EndType></EndTransactionAction>"), zaf::kErrCorrupt);
  // The counterpart to the refused "Serializable": the same element loads once its isolation value
  // is a known one, so it was the value that was rejected.
  EXPECT_EQ(load("<BeginTransactionAction ID=\"A\"><Isolation>exclusive</Isolation></BeginTransactionAction>"), 0);
}

}  // namespace
}  // namespace quorvel::test
