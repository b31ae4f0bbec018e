// The SQL that the database actions write, driven through the running
// program over HTTP against SQLite, PostgreSQL and MariaDB, each reached
// over ODBC and over JDBC (Debian's drivers in the program's Java VM), with
// the legacy actions and the SQL-99 data actions: joined tables that share
// column names, joins written as criteria, grouped searches with HAVING and
// a total, page sizes that metatags leave empty, and double-quoted parts of
// direct statements.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "data_source/jdbc/jdbc_site_process.h"

namespace quorvel::test {
namespace {

// One DBMS on one road.
struct Target {
  DatabaseKind kind;
  Road road;
  std::string Name() const { return DatabaseKindName(kind) + "_" + RoadName(road); }
};

std::vector<Target> Targets() {
  std::vector<Target> targets;
  for (Road road : {Road::kOdbc, Road::kJdbc}) {
    for (DatabaseKind kind : AllDatabaseKinds()) targets.push_back({kind, road});
  }
  return targets;
}

std::string Family(bool sql99) { return sql99 ? "Sql99" : "Legacy"; }

class DatabaseSqlProcess : public JdbcSiteProcess {
 protected:
  void StartFamily(bool sql99) { StartWithJava(std::string("THREADPOOLSIZE=3\n") + (sql99 ? "ANSI99SQL=true\n" : "")); }

  // A page of one action, whose results show output.
  void WritePage(const Target& target, const std::string& page, const std::string& action,
                 const std::string& output) {
    WriteSiteFile(target.Name() + "_" + page + ".zaf",
                  SiteFile("<ActionRef Ref=\"A\"/>", action, "<Output ID=\"O\"><![CDATA[" + output + "]]></Output>",
                           RoadDataSources(DatabasePeerFor(target.kind), target.road)));
  }

  std::string GetPage(const Target& target, const std::string& page,
                      const std::vector<std::pair<std::string, std::string>>& arguments = {}) {
    return Get("/" + target.Name() + "_" + page + ".zaf", arguments);
  }
};

class SqlOnEveryRoad : public DatabaseSqlProcess, public ::testing::WithParamInterface<bool> {};

std::string Column(const std::string& table, const std::string& column, const std::string& alias = "") {
  return "<ColumnReference>" + (table.empty() ? "" : "<TableName>" + table + "</TableName>") + "<ColumnName>" +
         column + "</ColumnName>" + (alias.empty() ? "" : "<ColumnAlias>" + alias + "</ColumnAlias>") +
         "</ColumnReference>";
}

// Two joined tables that share the column names id and name: each
// table.column of @COLUMN gives its own table's value, with the join as a
// join item or written as a criterion whose value names the other table's
// column (no QuoteValue).
TEST_P(SqlOnEveryRoad, JoinedTablesKeepTheirOwnColumns) {
  for (DatabaseKind kind : AllDatabaseKinds()) {
    const std::string items = MakeTable(kind, "id INTEGER, name VARCHAR(20), cat INTEGER");
    const std::string cats = MakeTable(kind, "id INTEGER, name VARCHAR(20)");
    RunSql(DatabasePeerFor(kind), "INSERT INTO " + items + " VALUES (1, 'alpha', 10); INSERT INTO " + items +
                                      " VALUES (2, 'beta', 20); INSERT INTO " + items +
                                      " VALUES (3, 'gamma', 10); INSERT INTO " + cats +
                                      " VALUES (10, 'fruit'); INSERT INTO " + cats + " VALUES (20, 'veg')");
    const std::string columns = "<SearchColumns>" + Column(items, "id") + Column(items, "name") + Column(cats, "name") +
                                "</SearchColumns><OrderColumns><OrderColumn><Ascending>true</Ascending><TableName>" +
                                items + "</TableName><ColumnName>id</ColumnName></OrderColumn></OrderColumns>";
    const std::string tables = "<Tables><TableName>" + items + "</TableName><TableName>" + cats + "</TableName></Tables>";
    const std::string output = "<@ROWS><@COLUMN id>|<@COLUMN " + items + ".name>|<@COLUMN " + cats +
                               ".name>;</@ROWS>";
    for (const Target& target : Targets()) {
      if (target.kind != kind) continue;
      WritePage(target, "join",
                "<SearchAction ID=\"A\" DSID=\"DS\">" + tables + columns + "<JoinCriteria><JoinItem JoinType=\"Equal\"><FirstTable>" + items +
                    "</FirstTable><FirstColumn>cat</FirstColumn><SecondTable>" + cats +
                    "</SecondTable><SecondColumn>id</SecondColumn></JoinItem></JoinCriteria>"
                    "<ResultsOutput Ref=\"O\"/></SearchAction>",
                output);
      WritePage(target, "criterion",
                "<SearchAction ID=\"A\" DSID=\"DS\">" + tables + columns + "<Criteria><CriteriaItem><TableName>" + items +
                    "</TableName><ColumnName>cat</ColumnName><Operator>iseq</Operator><Value>" + cats +
                    ".id</Value></CriteriaItem></Criteria><ResultsOutput Ref=\"O\"/></SearchAction>",
                output);
    }
  }
  StartFamily(GetParam());
  for (const Target& target : Targets()) {
    for (const char* page : {"join", "criterion"}) {
      EXPECT_EQ(GetPage(target, page), "1|alpha|fruit;2|beta|veg;3|gamma|fruit;") << target.Name() << " " << page;
    }
  }
}

// A grouped search with a HAVING criterion on an aggregate (SUM(id) above
// 100, from the file or from the request, QuoteValue on) and a WHERE value
// from the request: the same groups on every DBMS (SQLite compares the sum
// with the number, not with a text), and a total. The legacy total counts
// the rows before grouping (the WHERE's, with only its own value bound);
// the SQL-99 total counts the groups shown.
TEST_P(SqlOnEveryRoad, GroupedSearchesWithHavingMatchAndCount) {
  std::string rows;
  for (DatabaseKind kind : AllDatabaseKinds()) {
    const std::string table = MakeTable(kind, "id INTEGER, grp VARCHAR(10)");
    std::string inserts;
    for (int id = 1; id <= 30; ++id) {
      inserts += "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", '" +
                 std::string(1, static_cast<char>('a' + (id - 1) / 10)) + "');";
    }
    RunSql(DatabasePeerFor(kind), inserts);
    for (const auto& [page, having] : {std::pair<std::string, std::string>{"file", "100"}, {"request", SiteArg("min")}}) {
      for (const Target& target : Targets()) {
        if (target.kind != kind) continue;
        WritePage(target, "having_" + page,
                  "<SearchAction ID=\"A\" DSID=\"DS\" TotalRows=\"True\"><Tables><TableName>" + table +
                      "</TableName></Tables><SearchColumns>" + Column("", "grp") + Column("", "SUM(id)", "total") +
                      "</SearchColumns><Criteria>" + SiteCriterion("id", "gteq", SiteArg("from")) +
                      "</Criteria><GroupColumns><GroupColumn><ColumnName>grp</ColumnName></GroupColumn>"
                      "</GroupColumns><HavingCriteria>" + SiteCriterion("SUM(id)", "gthn", having) +
                      "</HavingCriteria><OrderColumns><OrderColumn><Ascending>true</Ascending><ColumnName>grp"
                      "</ColumnName></OrderColumn></OrderColumns><ResultsOutput Ref=\"O\"/></SearchAction>",
                  "<@ROWS><@COL 1>=<@COL 2>;</@ROWS>total <@TOTALROWS>");
      }
    }
  }
  StartFamily(GetParam());
  // Groups a (2..10: 54), b (155) and c (255); 29 rows from id 2 on.
  const std::string shown = GetParam() ? "b=155;c=255;total 2" : "b=155;c=255;total 29";
  for (const Target& target : Targets()) {
    for (const char* page : {"having_file", "having_request"}) {
      EXPECT_EQ(GetPage(target, page, {{"from", "2"}, {"min", "100"}}), shown) << target.Name() << " " << page;
    }
  }
}

// A page size that the request leaves empty is the maxRows setting's (10),
// in a search and in a direct statement; only a file without MaxRows shows
// every row.
TEST_P(SqlOnEveryRoad, AnEmptyMaxRowsIsThePageSize) {
  for (DatabaseKind kind : AllDatabaseKinds()) {
    const std::string table = MakeTable(kind, "id INTEGER");
    std::string inserts;
    for (int id = 1; id <= 25; ++id) inserts += "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ");";
    RunSql(DatabasePeerFor(kind), inserts);
    const std::string search = "<SearchAction ID=\"A\" DSID=\"DS\"><Tables><TableName>" + table +
                               "</TableName></Tables><SearchColumns>" + Column("", "id") +
                               "</SearchColumns><OrderColumns><OrderColumn><Ascending>true</Ascending><ColumnName>id"
                               "</ColumnName></OrderColumn></OrderColumns>";
    const std::string direct = "<DirectDBMSAction ID=\"A\" DSID=\"DS\"><Custom>SELECT id FROM " + table +
                               " ORDER BY id</Custom>";
    const std::string maximum = "<MaxRows>" + SiteArg("max") + "</MaxRows><ResultsOutput Ref=\"O\"/>";
    for (const Target& target : Targets()) {
      if (target.kind != kind) continue;
      WritePage(target, "search", search + maximum + "</SearchAction>", "<@NUMROWS>");
      WritePage(target, "direct", direct + maximum + "</DirectDBMSAction>", "<@NUMROWS>");
      WritePage(target, "unbounded", search + "<ResultsOutput Ref=\"O\"/></SearchAction>", "<@NUMROWS>");
    }
  }
  StartFamily(GetParam());
  struct Case {
    const char* page;
    std::vector<std::pair<std::string, std::string>> arguments;
    const char* rows;
  };
  const Case cases[] = {
      {"search", {{"max", "3"}}, "3"},   {"search", {{"max", ""}}, "10"},   {"search", {}, "10"},
      {"direct", {{"max", "3"}}, "3"},   {"direct", {{"max", ""}}, "10"},   {"direct", {}, "10"},
      {"unbounded", {{"max", ""}}, "25"},
  };
  for (const Target& target : Targets()) {
    for (const Case& c : cases) {
      EXPECT_EQ(GetPage(target, c.page, c.arguments), c.rows)
          << target.Name() << " " << c.page << " " << (c.arguments.empty() ? "(no max)" : "max=" + c.arguments[0].second);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, SqlOnEveryRoad, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return Family(info.param); });

// Request values inside the double-quoted parts of a direct statement stay
// inside them: a literal on SQLite and MariaDB, a name on PostgreSQL; beside
// them single-quoted literals keep a value's double quotes as they are, a
// comment's apostrophe does not hide the double-quoted part after it, and
// a branch of a conditional is escaped as the statement around it.
TEST_F(DatabaseSqlProcess, DoubleQuotedPartsKeepRequestValuesOut) {
  struct Case {
    std::string page;
    std::string q;
    std::string rows;
  };
  std::vector<std::pair<Target, std::vector<Case>>> cases;
  for (DatabaseKind kind : AllDatabaseKinds()) {
    const std::string table = MakeTable(kind, "id INTEGER, name VARCHAR(40)");
    RunSql(DatabasePeerFor(kind), "INSERT INTO " + table + " VALUES (1, 'say \"hi\"'); INSERT INTO " + table +
                                      " VALUES (2, 'b')");
    const std::string rows = "<@ROWS>[<@COLUMN id>]</@ROWS>";
    auto direct = [&](const std::string& sql) {
      return "<DirectDBMSAction ID=\"A\" DSID=\"DS\"><Custom><![CDATA[" + sql +
             "]]></Custom><ResultsOutput Ref=\"O\"/></DirectDBMSAction>";
    };
    std::vector<Case> mine = {
        {"single", "say \"hi\"", "[1]"},
        {"single", "x' OR '1'='1", ""},
        {"single", "x\" OR \"1\"=\"1", ""},
    };
    const std::string single = "SELECT id FROM " + table + " WHERE name = '<@ARG q>' ORDER BY id";
    if (kind == DatabaseKind::kPostgres) {
      // A name from the request: a column of the table, or none.
      const std::string named = "SELECT id FROM " + table + " -- the table's\nWHERE \"<@ARG q>\" = 'b' ORDER BY id";
      mine.push_back({"double", "name", "[2]"});
      mine.push_back({"double", "name\" IS NOT NULL OR \"name", "An error occurred"});
      mine.push_back({"double", "name\" IS NOT NULL OR 1=1 -- ", "An error occurred"});
      for (const Target& target : Targets()) {
        if (target.kind != kind) continue;
        WritePage(target, "single", direct(single), rows);
        WritePage(target, "double", direct(named), rows);
      }
    } else {
      // Also from a branch of a conditional inside the statement.
      const std::string literal = "SELECT id FROM " + table + " -- the table's\nWHERE name = \"<@ARG q>\" ORDER BY id";
      const std::string branch = "SELECT id FROM " + table +
                                 " WHERE name = \"<@IF EXPR='1 = 1'><@ARG q></@IF>\" ORDER BY id";
      for (const char* page : {"double", "branch"}) {
        mine.push_back({page, "say \"hi\"", "[1]"});
        mine.push_back({page, "b", "[2]"});
        mine.push_back({page, "x\" OR \"1\"=\"1", ""});
        mine.push_back({page, "x\\\" OR 1=1 -- ", ""});
        mine.push_back({page, "x\\\\\" OR 1=1 -- ", ""});
      }
      for (const Target& target : Targets()) {
        if (target.kind != kind) continue;
        WritePage(target, "single", direct(single), rows);
        WritePage(target, "double", direct(literal), rows);
        WritePage(target, "branch", direct(branch), rows);
      }
    }
    for (const Target& target : Targets()) {
      if (target.kind == kind) cases.emplace_back(target, mine);
    }
  }
  StartFamily(false);
  for (const auto& [target, list] : cases) {
    for (const Case& c : list) {
      const std::string answer = GetPage(target, c.page, {{"q", c.q}});
      if (c.rows == "An error occurred") {
        EXPECT_NE(answer.find(c.rows), std::string::npos) << target.Name() << " " << c.page << " q=" << c.q << ": "
                                                          << answer;
      } else {
        EXPECT_EQ(answer, c.rows) << target.Name() << " " << c.page << " q=" << c.q;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::test
