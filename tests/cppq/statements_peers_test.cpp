// Statement trees printed in the dialect of each database and run there:
// SQLite and PostgreSQL take the ISO text, MariaDB the MySQL text. The
// statements go through plain unixODBC; tables are made and filled apart
// from the code under test.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cppq/iso_dialect.h"
#include "cppq/mysql_dialect.h"
#include "sample_trees.h"
#include "support/database_peers.h"

namespace quorvel::cppq {
namespace {

using namespace sql99;
using quorvel::test::DatabaseKind;
using quorvel::test::DatabasePeer;
using quorvel::test::DatabasePeerFor;
using quorvel::test::RunSql;
using quorvel::test::UniqueName;
using Primary = ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary;

// One ODBC connection; Run gives the rows of a statement as lines of
// tab-separated fields (NULL for a null), or throws with the driver's
// diagnostic.
class OdbcConnection {
 public:
  // The order is fixed by ODBC: the environment comes first, its version is set before any
  // connection handle is allocated from it, and only then can the connection be opened. Each check
  // names the handle that holds the diagnostic of the call just made.
  explicit OdbcConnection(const DatabasePeer& peer) {
    Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_HANDLE_ENV, env_, "environment");
    // ODBC passes this integer attribute in the pointer argument itself, hence the cast; nothing
    // is pointed to.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Check(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_HANDLE_ENV, env_, "connection handle");
    Check(SQLConnect(dbc_, Text(peer.dsn), SQL_NTS, Text(peer.user), SQL_NTS, Text(peer.password), SQL_NTS),
          SQL_HANDLE_DBC, dbc_, "connect to " + peer.dsn);
    connected_ = true;
  }
  // The object owns raw handles, so a copy would free them a second time.
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;
  // Teardown runs in reverse order: an open connection must be disconnected before its handle is
  // freed, and the environment goes last because the connection was allocated from it.
  ~OdbcConnection() {
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  // Works for queries and for changes alike: a statement without result columns gives an empty
  // string, and so does a query that finds no rows.
  std::string Run(const std::string& sql) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_HANDLE_DBC, dbc_, "statement handle");
    // Frees the statement on each way out, including the exceptions thrown by Check. Check copies
    // the diagnostic into its message before the handle goes away.
    const std::unique_ptr<void, void (*)(void*)> owned(stmt, [](void* h) { SQLFreeHandle(SQL_HANDLE_STMT, h); });
    const SQLRETURN executed = SQLExecDirect(stmt, Text(sql), SQL_NTS);
    // ODBC 3 reports an UPDATE or DELETE that touched no row as SQL_NO_DATA. SQL_SUCCEEDED is
    // false for that code, so it has to be caught before Check turns it into an error.
    if (executed == SQL_NO_DATA) return "";
    Check(executed, SQL_HANDLE_STMT, stmt, sql);
    SQLSMALLINT columns = 0;
    Check(SQLNumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt, sql);
    std::string rows;
    // INSERT, UPDATE and DELETE have zero result columns. Fetching from them would be an error, so
    // the loop is not entered.
    while (columns > 0) {
      const SQLRETURN fetched = SQLFetch(stmt);
      if (fetched == SQL_NO_DATA) break;
      Check(fetched, SQL_HANDLE_STMT, stmt, sql);
      for (SQLSMALLINT column = 1; column <= columns; ++column) {
        // The buffer holds 255 characters and a terminator; the widest column the tests create is
        // VARCHAR(40). It is cleared for each field, so no text is left over from the field
        // before.
        char value[256] = {0};
        SQLLEN length = 0;
        // SQL_C_CHAR makes the driver convert numbers to text as well, so integer and character
        // columns can be compared as plain strings. The columns are read in ascending order, which
        // each driver supports.
        Check(SQLGetData(stmt, column, SQL_C_CHAR, value, sizeof value, &length), SQL_HANDLE_STMT, stmt, sql);
        // The length indicator, not the buffer, tells a null from an empty string. A row of 14 and
        // a null becomes "14", a tab, "NULL" and a newline.
        rows += (column > 1 ? "\t" : "") + (length == SQL_NULL_DATA ? std::string("NULL") : std::string(value));
      }
      rows += "\n";
    }
    return rows;
  }

 private:
  // ODBC declares its input text as non-const, hence the const_cast. The pointer belongs to the
  // string passed in, so that string must outlive the call that uses the result.
  static SQLCHAR* Text(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

  // Success with information counts as success. For other results the first diagnostic record of
  // the handle is thrown, so type and handle must be those the failed call reported on: the
  // environment when a connection handle could not be allocated, the statement when a query
  // failed.
  static void Check(SQLRETURN result, SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
    if (SQL_SUCCEEDED(result)) return;
    // An SQLSTATE has five characters; the sixth place is for the terminator.
    SQLCHAR state[6] = {0};
    SQLCHAR text[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length);
    throw std::runtime_error(what + ": " + reinterpret_cast<char*>(state) + " " + reinterpret_cast<char*>(text));
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

// Gives rows a fixed order when the query sets none. Sorting is by character code, so a line
// starting with 5 comes before one starting with NULL. Each line ends in a newline, and empty text
// stays empty.
std::string SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line + "\n";
  return sorted;
}

// The names of one run's tables.
struct Tables {
  std::string customers;
  std::string orders;
  std::string cities;
  std::string notes;
  std::string schema;  // the schema (database) that holds them
};

// Builds trees over the run's tables with regular names, correlation names
// c, o and t.
class Builder {
 public:
  // Default SampleTrees make regular identifiers, so names print without quotes and the same tree
  // suits each dialect.
  explicit Builder(const Tables& tables) : tables_(tables) {}

  const ConstructFactory& f() const { return trees_.Factory(); }
  const test::SampleTrees& trees() const { return trees_; }

  // An empty alias leaves the correlation name out; a given one must be a valid regular
  // identifier, or the factory throws.
  TableReference::FromTablePrimary Table(const std::string& name, const std::string& alias) const {
    return f().MakeTableReference(LocalOrSchemaQualifiedName(RegularIdentifier(name)), alias);
  }
  // An empty qualifier gives the bare column, which the DELETE test needs because its table has no
  // correlation name.
  IdentifierChain Column(const std::string& qualifier, const std::string& name) const {
    return trees_.Column(qualifier, name);
  }
  RowValueExpression::FromRowValueSpecialCase Row(const std::string& qualifier, const std::string& name) const {
    return trees_.Row(Column(qualifier, name));
  }
  ComparisonPredicate Compare(const std::string& qualifier, const std::string& name, const CompOp& op,
                              const RowValueExpression& value) const {
    return trees_.Compare(Row(qualifier, name), op, value);
  }
  DerivedColumn Select(const std::string& qualifier, const std::string& name) const {
    return f().MakeDerivedColumn(Column(qualifier, name));
  }
  SortSpecification Sort(const std::string& qualifier, const std::string& name, bool ascending) const {
    const ReferenceValueExpression key = f().MakeColumnValueExpression(Column(qualifier, name));
    if (ascending) return SortSpecification(key, OrderingSpecification::Asc::kConstant);
    return SortSpecification(key, OrderingSpecification::Desc::kConstant);
  }
  // c.id = o.customer_id as a join condition.
  JoinCondition CustomerOfOrder() const {
    // The test data makes the join types differ on this condition: customer 5 has no order and
    // order 14 names customer 6, who does not exist. An inner join drops both, while an outer join
    // keeps one or both with nulls.
    return f().MakeJoinCondition(f().MakeBooleanTerm(trees_.Equals(Row("c", "id"), Row("o", "customer_id"))));
  }
  // Turns a whole condition back into a single factor by putting it in parentheses. That lets an
  // OR, or any other full condition, stand where the grammar allows only one operand of AND,
  // without changing how the rest is grouped.
  BooleanFactor Grouped(const BooleanValueExpression& condition) const {
    return BooleanFactor(BooleanTest(
        BooleanPrimary::FromParenthesizedBooleanValueExpression(ParenthesizedBooleanValueExpression(condition))));
  }

  const Tables& tables() const { return tables_; }

 private:
  Tables tables_;
  test::SampleTrees trees_;
};

// One query and its expected result. The tree is built anew for each database, because the table
// names and the dialect for nested statements are known only while a test runs.
struct SelectCase {
  const char* name;
  // The tree, and a dialect for printing nested statements.
  std::function<std::shared_ptr<const Construct>(const Builder&, Dialect&)> build;
  // Written in the form OdbcConnection::Run returns: tabs between fields, a newline after each
  // row, NULL for a null.
  const char* rows;
  // True compares the rows as they arrive, which needs an ORDER BY or a result of at most one row.
  // With false only the actual rows are sorted, so the expected text must already be in sorted
  // order.
  bool ordered = true;
  bool onMariaDb = true;
};

// Assembles a select from its clauses; a null pointer leaves that clause out. The result is
// wrapped as a cursor specification even without an ORDER BY, since that is the node able to carry
// one.
std::shared_ptr<const Construct> Query(const Builder& b, const SelectList& columns, const TableReferenceList& from,
                                       const WhereClause* where, const GroupByClause* groupBy = nullptr,
                                       const HavingClause* having = nullptr, const OrderByClause* orderBy = nullptr,
                                       bool distinct = false) {
  const TableExpression table(b.f().MakeFromClause(from), where, groupBy, having);
  // The cast gives the conditional the base pointer type, so the null branch means "no quantifier"
  // to the factory.
  const QuerySpecification query = b.f().MakeQuerySpecification(
      distinct ? static_cast<const SetQuantifier*>(&SetQuantifier::Distinct::kConstant) : nullptr, columns, table);
  if (orderBy) return std::make_shared<CursorSpecification>(query, *orderBy);
  return std::make_shared<CursorSpecification>(query);
}

// The expected rows follow from the data inserted in SetUp, so a change to that data means working
// them out again. The lambdas capture nothing and take the table names from the Builder.
const SelectCase kSelects[] = {
    {"OuterJoinLikeGroupOrderDistinct",
     [](const Builder& b, Dialect&) {
       const ConstructFactory& f = b.f();
       const TableReferenceList from(f.MakeTableReference(
           QualifiedJoin(b.Table(b.tables().customers, "c"), JoinType::Outer(OuterJoinType::Left::kConstant),
                         b.Table(b.tables().orders, "o"), b.CustomerOfOrder())));
       // The pattern keeps Alice, Anton and Arno. Arno has no order, but the left join still gives
       // him one row of nulls and COUNT(*) counts rows, so Oslo gets 1. Berlin gets 3: two orders
       // of Alice and one of Anton.
       const WhereClause where = f.MakeWhereClause(f.MakeBooleanValueExpression(
           f.MakeAnd(b.Compare("c", "id", CompOp::GreaterThanOperator::kConstant, b.trees().Number("0")),
                     f.MakeLikePredicate(b.Column("c", "name"), "A%"))));
       const GroupByClause groupBy{GroupingColumnList(b.Column("c", "city"))};
       const OrderByClause orderBy = f.MakeOrderByClause(b.Sort("c", "city", false));
       return Query(b,
                    f.MakeSelectList(b.Select("c", "city"),
                                     f.MakeDerivedColumn(SetFunctionSpecification::CountAsterisk::kConstant)),
                    from, &where, &groupBy, nullptr, &orderBy, true);
     },
     "Oslo\t1\nBerlin\t3\n"},
    {"InnerJoinOnTwoConditionsOrderedByTwoKeys",
     [](const Builder& b, Dialect&) {
       const ConstructFactory& f = b.f();
       // The amount limit is part of the join condition. With an inner join this filters as a
       // WHERE would: orders 10, 11 and 13 remain, and Alice's two are sorted by falling amount,
       // 250 before 100.
       const JoinCondition on = f.MakeJoinCondition(f.MakeAnd(
           b.trees().Equals(b.Row("c", "id"), b.Row("o", "customer_id")),
           b.Compare("o", "amount", CompOp::GreaterThanOrEqualsOperator::kConstant, b.trees().Number("100"))));
       const TableReferenceList from(f.MakeTableReference(QualifiedJoin(
           b.Table(b.tables().customers, "c"), JoinType::Inner::kConstant, b.Table(b.tables().orders, "o"), on)));
       const OrderByClause orderBy = f.MakeOrderByClause(b.Sort("c", "name", true), b.Sort("o", "amount", false));
       return Query(b, f.MakeSelectList(b.Select("c", "name"), b.Select("o", "amount")), from, nullptr, nullptr,
                    nullptr, &orderBy);
     },
     "Alice\t250\nAlice\t100\nBob\t300\n"},
    {"NestedJoins",
     [](const Builder& b, Dialect&) {
       const ConstructFactory& f = b.f();
       const QualifiedJoin inner(b.Table(b.tables().customers, "c"), JoinType::Inner::kConstant,
                                 b.Table(b.tables().orders, "o"), b.CustomerOfOrder());
       // The first join becomes the left operand of the second through MakeTableReference. The
       // inner join drops order 14, and the left join keeps Carla although Rome is not in the
       // cities table, so her country is NULL.
       const QualifiedJoin outer(
           f.MakeTableReference(inner), JoinType::Outer(OuterJoinType::Left::kConstant),
           b.Table(b.tables().cities, "t"),
           f.MakeJoinCondition(f.MakeBooleanTerm(b.trees().Equals(b.Row("c", "city"), b.Row("t", "name")))));
       const WhereClause where =
           f.MakeWhereClause(b.Compare("o", "amount", CompOp::LessThanOperator::kConstant, b.trees().Number("300")));
       const OrderByClause orderBy = f.MakeOrderByClause(b.Sort("o", "id", true));
       return Query(b, f.MakeSelectList(b.Select("c", "name"), b.Select("o", "id"), b.Select("t", "country")),
                    TableReferenceList(f.MakeTableReference(outer)), &where, nullptr, nullptr, &orderBy);
     },
     "Alice\t10\tDE\nAlice\t11\tDE\nAnton\t12\tDE\nCarla\t15\tNULL\n"},
    {"RightOuterJoin",
     [](const Builder& b, Dialect&) {
       const ConstructFactory& f = b.f();
       const TableReferenceList from(f.MakeTableReference(
           QualifiedJoin(b.Table(b.tables().customers, "c"), JoinType::Outer(OuterJoinType::Right::kConstant),
                         b.Table(b.tables().orders, "o"), b.CustomerOfOrder())));
       // Testing the customer side for null keeps just the orders without a customer. That is
       // order 14 alone, so no ORDER BY is needed.
       const WhereClause where = f.MakeWhereClause(f.MakeNullPredicate(b.Row("c", "id")));
       return Query(b, f.MakeSelectList(b.Select("o", "id"), b.Select("c", "name")), from, &where);
     },
     "14\tNULL\n"},
    {"FullOuterJoin",
     [](const Builder& b, Dialect&) {
       const ConstructFactory& f = b.f();
       const TableReferenceList from(f.MakeTableReference(
           QualifiedJoin(b.Table(b.tables().customers, "c"), JoinType::Outer(OuterJoinType::Full::kConstant),
                         b.Table(b.tables().orders, "o"), b.CustomerOfOrder())));
       // The two null tests pick out what each side of the full join adds: customer 5 without an
       // order and order 14 without a customer. Or takes a full expression on its left but a term
       // on its right, hence the different wrappers.
       const WhereClause where = f.MakeWhereClause(
           BooleanValueExpression::Or(f.MakeBooleanValueExpression(f.MakeNullPredicate(b.Row("c", "id"))),
                                      f.MakeBooleanTerm(f.MakeNullPredicate(b.Row("o", "id")))));
       return Query(b, f.MakeSelectList(b.Select("c", "id"), b.Select("o", "id")), from, &where);
     },
     "5\tNULL\nNULL\t14\n", false, false},  // MariaDB has no FULL OUTER JOIN
    {"GroupByHaving",
     [](const Builder& b, Dialect&) {
       const ConstructFactory& f = b.f();
       // HAVING needs the count as a value to compare, so the set function is wrapped up to a
       // value expression here, while the select list can take it directly. Only customer 1 has
       // more than one order.
       const ReferenceValueExpression count(
           Primary(NonparenthesizedValueExpressionPrimary::FromSetFunctionSpecification(
               SetFunctionSpecification::CountAsterisk::kConstant)));
       const HavingClause having(f.MakeBooleanValueExpression(ComparisonPredicate(
           f.MakeRowValueExpression(count), CompOp::GreaterThanOperator::kConstant, b.trees().Number("1"))));
       const GroupByClause groupBy{GroupingColumnList(b.Column("o", "customer_id"))};
       return Query(b,
                    f.MakeSelectList(b.Select("o", "customer_id"),
                                     f.MakeDerivedColumn(SetFunctionSpecification::CountAsterisk::kConstant)),
                    TableReferenceList(b.Table(b.tables().orders, "o")), nullptr, &groupBy, &having);
     },
     "1\t2\n"},
    {"InNotInOrAndGrouping",
     [](const Builder& b, Dialect&) {
       const ConstructFactory& f = b.f();
       // The list is built by hand because the factory call used for Paris below takes a single
       // value.
       const InValueList ids({CloneOf<RowValueExpression>(b.trees().Number("1")),
                              CloneOf<RowValueExpression>(b.trees().Number("3")),
                              CloneOf<RowValueExpression>(b.trees().Number("5"))});
       const InPredicate inIds(b.Row("c", "id"), InPredicateValue::FromInValueList(ids));
       const InPredicate notParis = f.MakeInPredicate(b.Row("c", "city"), true, b.trees().String("Paris"));
       // The AND gives customers 1 and 5, since 3 lives in Paris; the parenthesized name test adds
       // Carla, who is 4. The right side must be a term, which is why the comparison goes through
       // Grouped.
       const BooleanValueExpression::Or condition(
           f.MakeBooleanValueExpression(f.MakeAnd(inIds, notParis)),
           BooleanTerm::FromBooleanFactor(b.Grouped(f.MakeBooleanValueExpression(
               b.Compare("c", "name", CompOp::EqualsOperator::kConstant, b.trees().String("Carla"))))));
       const WhereClause where = f.MakeWhereClause(condition);
       const OrderByClause orderBy = f.MakeOrderByClause(b.Sort("c", "id", true));
       return Query(b, f.MakeSelectList(b.Select("c", "id")), TableReferenceList(b.Table(b.tables().customers, "c")),
                    &where, nullptr, nullptr, &orderBy);
     },
     "1\n4\n5\n"},
    {"MultiplicationAndIsNull",
     [](const Builder& b, Dialect&) {
       const ConstructFactory& f = b.f();
       // Only order 11 has a null note, and its amount of 250 doubles to 500.
       const DerivedColumn doubled = f.MakeDerivedColumn(
           f.MakeMultiplication(f.MakeTerm(b.Column("o", "amount")), f.MakeFactor(ExactNumericLiteral("2"))));
       const WhereClause where = f.MakeWhereClause(f.MakeNullPredicate(b.Row("o", "note")));
       return Query(b, f.MakeSelectList(b.Select("o", "id"), doubled),
                    TableReferenceList(b.Table(b.tables().orders, "o")), &where);
     },
     "11\t500\n"},
    {"NotNullNotLikeAndNotEquals",
     [](const Builder& b, Dialect&) {
       const ConstructFactory& f = b.f();
       const Primary note{NonparenthesizedValueExpressionPrimary::FromColumnReference(b.Column("o", "note"))};
       const Primary pattern{NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification(
           UnsignedLiteral::FromGeneralLiteral(CharacterStringLiteral("%i%")))};
       // NOT LIKE '%i%' drops the notes "first" and "big", and the inequality drops order 12 with
       // its amount of 50. Orders 15 and 14 remain. The upper limit includes 300, the largest
       // amount in the data.
       const BooleanTerm::And condition = f.MakeAnd(
           {CloneOf<Predicate>(f.MakeNullPredicate(true, b.Row("o", "note"))),
            CloneOf<Predicate>(CharacterLikePredicate(note, true, pattern)),
            CloneOf<Predicate>(b.Compare("o", "amount", CompOp::NotEqualsOperator::kConstant, b.trees().Number("50"))),
            CloneOf<Predicate>(
                b.Compare("o", "amount", CompOp::LessThanOrEqualsOperator::kConstant, b.trees().Number("300")))});
       const WhereClause where = f.MakeWhereClause(condition);
       const OrderByClause orderBy = f.MakeOrderByClause(b.Sort("o", "id", false));
       return Query(b, f.MakeSelectList(b.Select("o", "id")), TableReferenceList(b.Table(b.tables().orders, "o")),
                    &where, nullptr, nullptr, &orderBy);
     },
     "15\n14\n"},
    {"SubQueryInInList",
     [](const Builder& b, Dialect& dialect) {
       const ConstructFactory& f = b.f();
       // The catalogue has no sub-query node: the inner query is printed by
       // the same dialect and placed as finished SQL.
       const WhereClause innerWhere =
           f.MakeWhereClause(b.Compare("o", "amount", CompOp::GreaterThanOperator::kConstant, b.trees().Number("200")));
       const QuerySpecification inner = f.MakeQuerySpecification(
           f.MakeSelectList(b.Select("o", "customer_id")),
           f.MakeTableExpression(f.MakeFromClause(b.Table(b.tables().orders, "o")), &innerWhere));
       // The single value becomes a one-element list, and the parentheses of that list enclose the
       // inner query. Orders above 200 belong to customers 1 and 3, so Alice and Bob are found.
       const InPredicate in = f.MakeInPredicate(
           b.Row("c", "id"), f.MakeRowValueExpression(f.MakeVerbatimValueExpression(dialect.Print(inner))));
       const WhereClause where = f.MakeWhereClause(in);
       const OrderByClause orderBy = f.MakeOrderByClause(b.Sort("c", "name", true));
       return Query(b, f.MakeSelectList(b.Select("c", "name")), TableReferenceList(b.Table(b.tables().customers, "c")),
                    &where, nullptr, nullptr, &orderBy);
     },
     "Alice\nBob\n"},
    {"SchemaQualifiedDelimitedNames",
     [](const Builder& b, Dialect&) {
       const ConstructFactory& f = b.f();
       // Schema, table and columns are quoted here, while the tables were created with unquoted
       // names. PostgreSQL folds unquoted names to lower case, so the strings must already be
       // lower case to match. The alias c is declared unquoted and referred to in quotes under the
       // same rule.
       const TableReferenceList from(
           f.MakeTableReference(f.MakeLocalOrSchemaQualifiedName(b.tables().schema, b.tables().customers), "c"));
       const WhereClause where =
           f.MakeWhereClause(ComparisonPredicate(f.MakeRowValueExpression(f.MakeColumnReference("c", "id")),
                                                 CompOp::EqualsOperator::kConstant, b.trees().Number("3")));
       const AsClause alias = f.MakeAsClause("town");
       return Query(b, f.MakeSelectList(f.MakeDerivedColumn(f.MakeColumnReference("c", "city"), &alias)), from, &where);
     },
     "Paris\n"},
    {"CrossProductOfTwoTablesWithAllColumns",
     [](const Builder& b, Dialect&) {
       const ConstructFactory& f = b.f();
       // The city comparison turns the product of the two tables into a join, and the id test
       // leaves one row. The asterisk returns the columns in table order, three of customers and
       // then two of cities, so Paris appears twice.
       const WhereClause where =
           f.MakeWhereClause(f.MakeAnd(b.trees().Equals(b.Row("c", "city"), b.Row("t", "name")),
                                       b.Compare("c", "id", CompOp::EqualsOperator::kConstant, b.trees().Number("3"))));
       return Query(b, SelectList::Asterisk::kConstant,
                    f.MakeTableReferenceList(b.Table(b.tables().customers, "c"), b.Table(b.tables().cities, "t")),
                    &where);
     },
     "3\tBob\tParis\tParis\tFR\n"},
};

struct Peer {
  DatabaseKind kind;
  // A function rather than an instance, so each use gets its own dialect and no printing state
  // passes between statements or tests.
  std::function<std::unique_ptr<Dialect>()> dialect;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in
// messages; otherwise it would dump the bytes of the struct.
void PrintTo(const Peer& peer, std::ostream* out) { *out << quorvel::test::DatabaseKindName(peer.kind); }

class StatementsTest : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    peer_ = &DatabasePeerFor(GetParam().kind);
    connection_ = std::make_unique<OdbcConnection>(*peer_);
    tables_ = {UniqueName("customers"), UniqueName("orders"), UniqueName("cities"), UniqueName("notes"), ""};
    // Each database has its own name for the place where unqualified tables land: public in
    // PostgreSQL, main in SQLite, and in MariaDB the database itself, which MySQL syntax treats as
    // a schema.
    switch (GetParam().kind) {
      case DatabaseKind::kPostgres:
        tables_.schema = "public";
        break;
      case DatabaseKind::kMariaDb:
        tables_.schema = peer_->database;
        break;
      case DatabaseKind::kSqlite:
        tables_.schema = "main";
        break;
    }
    RunSql(*peer_, "CREATE TABLE " + tables_.customers + " (id INTEGER, name VARCHAR(40), city VARCHAR(40))");
    // Two customers share Berlin to give grouping something to combine, and Arno has no order, for
    // the outer joins.
    RunSql(*peer_, "INSERT INTO " + tables_.customers +
                       " VALUES (1, 'Alice', 'Berlin'), (2, 'Anton', 'Berlin'), (3, 'Bob', 'Paris'), "
                       "(4, 'Carla', 'Rome'), (5, 'Arno', 'Oslo')");
    RunSql(*peer_,
           "CREATE TABLE " + tables_.orders + " (id INTEGER, customer_id INTEGER, amount INTEGER, note VARCHAR(40))");
    // Order 11 has the only null note, order 14 belongs to a customer who does not exist, and
    // customer 1 is the only one with two orders. Several expected results rest on these three
    // facts.
    RunSql(*peer_, "INSERT INTO " + tables_.orders +
                       " VALUES (10, 1, 100, 'first'), (11, 1, 250, NULL), (12, 2, 50, 'x'), (13, 3, 300, 'big'), "
                       "(14, 6, 70, 'orphan'), (15, 4, 20, 'rome')");
    RunSql(*peer_, "CREATE TABLE " + tables_.cities + " (name VARCHAR(40), country VARCHAR(2))");
    // Rome and Oslo are left out on purpose of the joins on city, and Madrid has no customer.
    RunSql(*peer_, "INSERT INTO " + tables_.cities + " VALUES ('Berlin', 'DE'), ('Paris', 'FR'), ('Madrid', 'ES')");
    RunSql(*peer_, "CREATE TABLE " + tables_.notes + " (id INTEGER, label VARCHAR(40), qty INTEGER)");
  }

  // Prints the tree in the peer's dialect and runs it.
  std::string Run(const Construct& tree, std::string* printed = nullptr) {
    // A new dialect prints each tree, and the text is stored in printed before the statement runs,
    // so the caller has it even when execution throws.
    const std::string sql = GetParam().dialect()->Print(tree);
    if (printed) *printed = sql;
    return connection_->Run(sql);
  }

  // This query is written by hand, so reading back does not depend on the trees or dialects being
  // tested. Ordering by id makes the text comparable whatever order the rows were inserted in.
  std::string Notes() { return connection_->Run("SELECT id, label, qty FROM " + tables_.notes + " ORDER BY id"); }

  const DatabasePeer* peer_ = nullptr;
  std::unique_ptr<OdbcConnection> connection_;
  Tables tables_;
};

TEST_P(StatementsTest, SelectsReturnTheExpectedRows) {
  const Builder b(tables_);
  for (const SelectCase& c : kSelects) {
    if (!c.onMariaDb && GetParam().kind == DatabaseKind::kMariaDb) continue;
    // This dialect serves only the queries nested inside a tree. Run prints the outer statement
    // with another one of the same kind, so both parts follow the same rules.
    const auto dialect = GetParam().dialect();
    std::string sql;
    // Catching inside the loop lets the remaining cases run after one fails. The message from
    // OdbcConnection already contains the SQL text when executing or fetching went wrong.
    try {
      const std::string rows = Run(*c.build(b, *dialect), &sql);
      EXPECT_EQ(c.ordered ? rows : SortedLines(rows), c.rows) << c.name << ": " << sql;
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << c.name << ": " << error.what();
    }
  }
}

TEST_P(StatementsTest, InsertsUpdatesAndDeletesChangeTheExpectedRows) {
  const Builder b(tables_);
  const ConstructFactory& f = b.f();
  const test::SampleTrees& trees = b.trees();
  const LocalOrSchemaQualifiedName notes(RegularIdentifier(tables_.notes));
  // These helpers hide the wrapping that the statement nodes require: a literal becomes a value
  // expression, and row turns that into the special-case node a row list holds.
  const auto number = [&](const char* text) { return f.MakeNumericValueExpression(ExactNumericLiteral(text)); };
  const auto text = [&](const char* body) { return f.MakeStringValueExpression(CharacterStringLiteral(body)); };
  const auto row = [&](const ValueExpression& value) {
    return CloneOf<RowValueSpecialCase>(RowValueSpecialCase::FromValueExpression(value));
  };
  const auto name = [&](const char* column) { return CloneOf<Identifier>(RegularIdentifier(column)); };
  // An empty column list leaves the columns out of the statement, so the values must then follow
  // the order in which the table declares its columns.
  const auto insert = [&](const InsertColumnList::Elements& columns, const RowValueList::Elements& values) {
    Run(InsertStatement(
        notes, InsertColumnsAndSource::FromConstructor(InsertColumnList(columns),
                                                       ContextuallyTypedTableValueConstructor(RowValueList(values)))));
  };

  // A quote and a backslash reach the table unchanged in every dialect.
  insert({name("id"), name("label"), name("qty")}, {row(number("1")), row(text("O'Brien \\ x")), row(number("5"))});
  // No column list: the table's columns in order.
  insert({}, {row(number("2")), row(text("two")), row(number("7"))});
  // Columns in another order, a negative number.
  insert({name("qty"), name("id"), name("label")}, {row(number("-3")), row(number("3")), row(text("three"))});
  EXPECT_EQ(Notes(), "1\tO'Brien \\ x\t5\n2\ttwo\t7\n3\tthree\t-3\n");

  // Both conditions hold for row 2 alone, and both assignments must reach it: qty goes from 7 to
  // 10 and the label from two to ten.
  Run(UpdateStatementSearched(
      notes,
      SetClauseList({CloneOf(SetClause(RegularIdentifier("qty"), number("10"))),
                     CloneOf(SetClause(RegularIdentifier("label"), text("ten")))}),
      f.MakeBooleanValueExpression(f.MakeAnd(trees.ColumnEquals("id", "2"), trees.ColumnEquals("qty", "7")))));
  // The verbatim node places the keyword NULL in the assignment without quotes; a character
  // literal would store the four letters instead.
  Run(UpdateStatementSearched(
      notes, SetClauseList(SetClause(RegularIdentifier("label"), f.MakeVerbatimValueExpression("NULL"))),
      f.MakeBooleanValueExpression(trees.ColumnEquals("id", "3"))));
  EXPECT_EQ(Notes(), "1\tO'Brien \\ x\t5\n2\tten\t10\n3\tNULL\t-3\n");

  // Without a condition the statement has no WHERE and changes all three rows.
  Run(UpdateStatementSearched(notes, SetClauseList(SetClause(RegularIdentifier("qty"), number("0")))));
  EXPECT_EQ(Notes(), "1\tO'Brien \\ x\t0\n2\tten\t0\n3\tNULL\t0\n");

  const InValueList oneAndThree(
      {CloneOf<RowValueExpression>(trees.Number("1")), CloneOf<RowValueExpression>(trees.Number("3"))});
  std::string printed;
  Run(DeleteStatementSearched(notes, f.MakeBooleanValueExpression(
                                         InPredicate(b.Row("", "id"), InPredicateValue::FromInValueList(oneAndThree)))),
      &printed);
  // One text fits all dialects here, because regular names print without quotes and the numbers
  // need none.
  EXPECT_EQ(printed, "DELETE FROM " + tables_.notes + " WHERE id IN (1, 3)");
  EXPECT_EQ(Notes(), "2\tten\t0\n");

  // One row is left at this point, so the delete does find something; the empty result afterwards
  // comes from the SELECT returning no rows.
  Run(DeleteStatementSearched(notes));
  EXPECT_EQ(Notes(), "");
}

// A delimited name that holds the dialect's own delimiter still names the
// one column: the delimiter is doubled.
TEST_P(StatementsTest, DelimitedNamesHoldingTheDelimiter) {
  // MySQL syntax delimits names with backticks, the ISO text with double quotes, so the awkward
  // character in the column name has to differ as well.
  const bool mysql = GetParam().kind == DatabaseKind::kMariaDb;
  const std::string column = mysql ? "we`ird" : "we\"ird";
  // The doubled form is spelled out by hand for CREATE TABLE, so the column exists under the right
  // name whatever the dialect prints. In ISO form, we"ird becomes "we""ird".
  const std::string quoted = mysql ? "`we``ird`" : "\"we\"\"ird\"";
  const std::string table = UniqueName("odd");
  RunSql(*peer_, "CREATE TABLE " + table + " (" + quoted + " INTEGER, other INTEGER)");
  const ConstructFactory f;
  const LocalOrSchemaQualifiedName target = f.MakeLocalOrSchemaQualifiedName(table);
  // The two columns get different values, 7 and 8, so the result read back also shows which column
  // the name reached.
  Run(InsertStatement(target, InsertColumnsAndSource::FromConstructor(
                                  InsertColumnList({CloneOf<Identifier>(f.MakeDelimitedIdentifier(column)),
                                                    CloneOf<Identifier>(f.MakeDelimitedIdentifier("other"))}),
                                  ContextuallyTypedTableValueConstructor(RowValueList(
                                      {CloneOf<RowValueSpecialCase>(RowValueSpecialCase::FromValueExpression(
                                           f.MakeNumericValueExpression(ExactNumericLiteral("7")))),
                                       CloneOf<RowValueSpecialCase>(RowValueSpecialCase::FromValueExpression(
                                           f.MakeNumericValueExpression(ExactNumericLiteral("8"))))})))));
  const CursorSpecification select(f.MakeQuerySpecification(
      f.MakeSelectList(f.MakeDerivedColumn(f.MakeColumnReference(column))), f.MakeTableExpression(table)));
  // The value matters, not just that the query runs: SQLite may take a double-quoted name that
  // matches no column as a string, and would then return text instead of 7.
  EXPECT_EQ(Run(select), "7\n");
}

const Peer kPeers[] = {
    {DatabaseKind::kSqlite, [] { return std::make_unique<ISODialect>(); }},
    {DatabaseKind::kPostgres, [] { return std::make_unique<ISODialect>(); }},
    {DatabaseKind::kMariaDb, [] { return std::make_unique<MySQLDialect>(); }},
};

// The database name becomes part of each test name, so no two entries of kPeers may share a kind,
// and GoogleTest accepts only letters, digits and underscores in it.
INSTANTIATE_TEST_SUITE_P(Peers, StatementsTest, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return quorvel::test::DatabaseKindName(info.param.kind); });

}  // namespace
}  // namespace quorvel::cppq
