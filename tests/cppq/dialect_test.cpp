// Printing statement trees as SQL text in the dialects.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "cppq/filemaker_dialect.h"
#include "cppq/iso_dialect.h"
#include "cppq/mssql_dialect.h"
#include "cppq/mysql_dialect.h"
#include "cppq/sqlite_dialect.h"
#include "sample_trees.h"

namespace quorvel::cppq {
namespace {

using namespace sql99;
using test::ErrorMessageOf;
using test::SampleTrees;
using Primary = ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary;

struct DialectCase {
  const char* name;
  std::function<std::unique_ptr<Dialect>()> make;
  // A delimited name as this dialect prints it.
  std::function<std::string(const std::string&)> delimit;
};

std::string Quote(const std::string& name, const std::string& open, const std::string& close) {
  return open + name + close;
}

const DialectCase kDialects[] = {
    {"ISO", [] { return std::make_unique<ISODialect>(); }, [](const std::string& n) { return Quote(n, "\"", "\""); }},
    {"FileMaker", [] { return std::make_unique<FileMakerDialect>(); },
     [](const std::string& n) { return Quote(n, "\"", "\""); }},
    {"MySQL", [] { return std::make_unique<MySQLDialect>(); }, [](const std::string& n) { return Quote(n, "`", "`"); }},
    {"MSSQL", [] { return std::make_unique<MSSQLDialect>(); }, [](const std::string& n) { return Quote(n, "[", "]"); }},
    {"SQLite", [] { return std::make_unique<SQLiteDialect>(); }, [](const std::string& n) { return Quote(n, "`", "`"); }},
};

std::string Print(const Construct& tree, const DialectCase& dialect) { return dialect.make()->Print(tree); }

std::string PrintIso(const Construct& tree) { return ISODialect().Print(tree); }

class DialectTest : public ::testing::TestWithParam<DialectCase> {};

// The four worked examples, with regular names: the same text in every dialect.
TEST_P(DialectTest, WorkedExamplesWithRegularNames) {
  const SampleTrees trees;
  EXPECT_EQ(Print(trees.WorkedSelect(), GetParam()),
            "select DISTINCT t.a, COUNT(*) from t LEFT OUTER JOIN u ON (t.id = u.id) "
            "WHERE ((t.a = 1) AND (t.b LIKE 'x%')) GROUP BY t.a ORDER BY t.a DESC");
  EXPECT_EQ(Print(trees.WorkedInsert(), GetParam()), "INSERT INTO t (a, b) VALUES (1, 'x')");
  EXPECT_EQ(Print(trees.WorkedUpdate(), GetParam()), "UPDATE t SET a = 1, b = 'x' WHERE (a = 2) AND (b = 3)");
  EXPECT_EQ(Print(trees.WorkedDelete(), GetParam()), "DELETE FROM t WHERE a = 1");
}

// With delimited names each name goes between the dialect's delimiters.
TEST_P(DialectTest, WorkedExamplesWithDelimitedNames) {
  const SampleTrees trees(true);
  const auto q = GetParam().delimit;
  EXPECT_EQ(Print(trees.WorkedSelect(), GetParam()),
            "select DISTINCT " + q("t") + "." + q("a") + ", COUNT(*) from " + q("t") + " LEFT OUTER JOIN " + q("u") +
                " ON (" + q("t") + "." + q("id") + " = " + q("u") + "." + q("id") + ") WHERE ((" + q("t") + "." +
                q("a") + " = 1) AND (" + q("t") + "." + q("b") + " LIKE 'x%')) GROUP BY " + q("t") + "." + q("a") +
                " ORDER BY " + q("t") + "." + q("a") + " DESC");
  EXPECT_EQ(Print(trees.WorkedInsert(), GetParam()),
            "INSERT INTO " + q("t") + " (" + q("a") + ", " + q("b") + ") VALUES (1, 'x')");
  EXPECT_EQ(Print(trees.WorkedUpdate(), GetParam()), "UPDATE " + q("t") + " SET " + q("a") + " = 1, " + q("b") +
                                                         " = 'x' WHERE (" + q("a") + " = 2) AND (" + q("b") + " = 3)");
  EXPECT_EQ(Print(trees.WorkedDelete(), GetParam()), "DELETE FROM " + q("t") + " WHERE " + q("a") + " = 1");
}

// A delimiter inside a name is doubled, so the name cannot end early.
TEST_P(DialectTest, DelimiterInsideNameIsDoubled) {
  const ConstructFactory f;
  const std::string name = "a\"b`c]d[e";
  std::string expected = GetParam().delimit("");
  const char close = expected.back();
  std::string inner;
  for (char c : name) {
    if (c == close) inner += c;
    inner += c;
  }
  expected.insert(1, inner);
  EXPECT_EQ(Print(f.MakeDelimitedIdentifier(name), GetParam()), expected);
  // A regular identifier prints bare in every dialect.
  EXPECT_EQ(Print(f.MakeRegularIdentifier("plain_1"), GetParam()), "plain_1");
}

// Printing the same tree twice gives the same text; a dialect is reusable.
TEST_P(DialectTest, PrintsTheSameTreeTwice) {
  const SampleTrees trees;
  const auto dialect = GetParam().make();
  const CursorSpecification select = trees.WorkedSelect();
  const std::string first = dialect->Print(select);
  EXPECT_EQ(dialect->Print(select), first);
  EXPECT_EQ(dialect->Print(trees.WorkedDelete()), "DELETE FROM t WHERE a = 1");
}

INSTANTIATE_TEST_SUITE_P(AllDialects, DialectTest, ::testing::ValuesIn(kDialects),
                         [](const auto& info) { return std::string(info.param.name); });

// Inner joins: ISO and the others print INNER; FileMaker's inner join type
// prints nothing, which stands for a join without a type.
TEST(DialectVariantsTest, InnerAndOuterJoins) {
  const SampleTrees trees;
  const ConstructFactory& f = trees.Factory();
  const JoinCondition on = f.MakeJoinCondition(
      f.MakeBooleanTerm(trees.Equals(trees.Row(trees.Column("t", "id")), trees.Row(trees.Column("u", "id")))));
  const QualifiedJoin inner(trees.TableReferenceTo("t"), JoinType::Inner::kConstant, trees.TableReferenceTo("u"), on);
  const QualifiedJoin right(trees.TableReferenceTo("t"), JoinType::Outer(OuterJoinType::Right::kConstant),
                            trees.TableReferenceTo("u"), on);
  const QualifiedJoin full(trees.TableReferenceTo("t"), JoinType::Outer(OuterJoinType::Full::kConstant),
                           trees.TableReferenceTo("u"), on);
  EXPECT_EQ(PrintIso(inner), "t INNER JOIN u ON (t.id = u.id)");
  EXPECT_EQ(MySQLDialect().Print(inner), "t INNER JOIN u ON (t.id = u.id)");
  EXPECT_EQ(FileMakerDialect().Print(inner), "t JOIN u ON (t.id = u.id)");
  EXPECT_EQ(FileMakerDialect().Print(right), "t RIGHT OUTER JOIN u ON (t.id = u.id)");
  EXPECT_EQ(FileMakerDialect().Print(full), "t FULL OUTER JOIN u ON (t.id = u.id)");
  EXPECT_EQ(MSSQLDialect().Print(full), "t FULL OUTER JOIN u ON (t.id = u.id)");
}

// MySQL reads a backslash in a string literal as an escape: it is doubled,
// so a trailing backslash cannot swallow the closing quote. The other
// dialects keep it.
TEST(DialectVariantsTest, MySqlDoublesBackslashesInStrings) {
  const CharacterStringLiteral literal("x\\' OR 1=1 -- ");
  EXPECT_EQ(MySQLDialect().Print(literal), "'x\\\\'' OR 1=1 -- '");
  EXPECT_EQ(PrintIso(literal), "'x\\'' OR 1=1 -- '");
  EXPECT_EQ(MSSQLDialect().Print(literal), "'x\\'' OR 1=1 -- '");
}

// The edge cases of the ISO printing rules.
TEST(IsoDialectTest, EdgeCases) {
  const SampleTrees trees;
  const ConstructFactory& f = trees.Factory();
  const ComparisonPredicate a1 = trees.ColumnEquals("a", "1");
  const ComparisonPredicate b2 = trees.ColumnEquals("b", "2");
  const ComparisonPredicate c3 = trees.ColumnEquals("c", "3");

  // A query's WHERE is bracketed; an update's or delete's is not, but AND
  // and OR bring their own brackets.
  EXPECT_EQ(PrintIso(f.MakeWhereClause(a1)), "WHERE (a = 1)");
  EXPECT_EQ(PrintIso(DeleteStatementSearched(trees.Table("t"), f.MakeBooleanValueExpression(f.MakeAnd(a1, b2)))),
            "DELETE FROM t WHERE (a = 1) AND (b = 2)");
  // Every operand of AND and OR is bracketed.
  const BooleanValueExpression::Or either(f.MakeBooleanValueExpression(f.MakeAnd(a1, b2)), f.MakeBooleanTerm(c3));
  EXPECT_EQ(PrintIso(either), "((a = 1) AND (b = 2)) OR (c = 3)");
  EXPECT_EQ(PrintIso(f.MakeAnd({CloneOf<Predicate>(a1), CloneOf<Predicate>(b2), CloneOf<Predicate>(c3)})),
            "((a = 1) AND (b = 2)) AND (c = 3)");
  // A grouped condition prints its brackets.
  EXPECT_EQ(PrintIso(BooleanPrimary::FromParenthesizedBooleanValueExpression(
                ParenthesizedBooleanValueExpression(f.MakeBooleanValueExpression(a1)))),
            "(a = 1)");

  // A correlation name follows its table without AS; an alias follows its
  // value.
  EXPECT_EQ(PrintIso(trees.TableReferenceTo("t", "x")), "t x");
  const AsClause total = f.MakeAsClause("total");
  EXPECT_EQ(PrintIso(f.MakeDerivedColumn(trees.Column("t", "a"), &total)), "t.a \"total\"");
  EXPECT_EQ(PrintIso(f.MakeDerivedColumn(trees.Column("t", "a"), nullptr)), "t.a");
  // A schema qualifies its table.
  EXPECT_EQ(PrintIso(f.MakeLocalOrSchemaQualifiedName("s", "t")), "\"s\".\"t\"");

  // Sort specifications with and without a direction.
  const ReferenceValueExpression keyA = f.MakeColumnValueExpression(trees.Column("", "a"));
  EXPECT_EQ(PrintIso(SortSpecification(keyA)), "a");
  EXPECT_EQ(PrintIso(SortSpecification(keyA, OrderingSpecification::Asc::kConstant)), "a ASC");
  EXPECT_EQ(PrintIso(f.MakeOrderByClause(SortSpecification(keyA, OrderingSpecification::Asc::kConstant),
                                         SortSpecification(f.MakeColumnValueExpression(trees.Column("", "b")),
                                                           OrderingSpecification::Desc::kConstant))),
            "ORDER BY a ASC, b DESC");

  // An insert with an empty column list fills the columns in table order.
  EXPECT_EQ(PrintIso(InsertStatement(
                trees.Table("t"), InsertColumnsAndSource::FromConstructor(
                                      InsertColumnList(InsertColumnList::Elements()), trees.Values({"1", "2"}, {})))),
            "INSERT INTO t VALUES (1, 2)");

  // Predicates.
  EXPECT_EQ(PrintIso(f.MakeInPredicate(trees.Row(trees.Column("", "a")), trees.Number("1"))), "a IN (1)");
  EXPECT_EQ(PrintIso(f.MakeInPredicate(trees.Row(trees.Column("", "a")), true, trees.Number("1"))), "a NOT IN (1)");
  const InValueList three({CloneOf<RowValueExpression>(trees.Number("1")),
                           CloneOf<RowValueExpression>(trees.String("two")),
                           CloneOf<RowValueExpression>(trees.Number("3"))});
  EXPECT_EQ(PrintIso(InPredicate(trees.Row(trees.Column("", "a")), InPredicateValue::FromInValueList(three))),
            "a IN (1, 'two', 3)");
  const Primary columnA{NonparenthesizedValueExpressionPrimary::FromColumnReference(trees.Column("", "a"))};
  const Primary pattern{NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification(
      UnsignedLiteral::FromGeneralLiteral(CharacterStringLiteral("x%")))};
  EXPECT_EQ(PrintIso(CharacterLikePredicate(columnA, true, pattern)), "a NOT LIKE 'x%'");
  EXPECT_EQ(PrintIso(f.MakeNullPredicate(trees.Row(trees.Column("", "a")))), "a IS NULL");
  EXPECT_EQ(PrintIso(f.MakeNullPredicate(true, trees.Row(trees.Column("", "a")))), "a IS NOT NULL");
  for (const auto& [op, symbol] : std::initializer_list<std::pair<const CompOp*, const char*>>{
           {&CompOp::EqualsOperator::kConstant, "="},
           {&CompOp::NotEqualsOperator::kConstant, "<>"},
           {&CompOp::LessThanOperator::kConstant, "<"},
           {&CompOp::LessThanOrEqualsOperator::kConstant, "<="},
           {&CompOp::GreaterThanOperator::kConstant, ">"},
           {&CompOp::GreaterThanOrEqualsOperator::kConstant, ">="}}) {
    EXPECT_EQ(PrintIso(trees.Compare(trees.Row(trees.Column("", "a")), *op, trees.Number("1"))),
              std::string("a ") + symbol + " 1");
  }

  // Values.
  EXPECT_EQ(PrintIso(CharacterStringLiteral("")), "''");
  EXPECT_EQ(PrintIso(CharacterStringLiteral("O'Brien")), "'O''Brien'");
  EXPECT_EQ(PrintIso(f.MakeMultiplication(f.MakeTerm(trees.Column("", "a")), f.MakeFactor(ExactNumericLiteral("2")))),
            "a*2");
  EXPECT_EQ(PrintIso(f.MakeVerbatimValueExpression("?")), "?");
  EXPECT_EQ(PrintIso(SelectList::Asterisk::kConstant), "*");
  EXPECT_EQ(PrintIso(f.MakeQuerySpecification(SetQuantifier::All::kConstant, SelectList::Asterisk::kConstant,
                                              f.MakeTableExpression("t"))),
            "select ALL * from \"t\"");
  // A select list without columns selects them all.
  EXPECT_EQ(PrintIso(f.MakeQuerySpecification(f.MakeSelectList(std::vector<Ptr<DerivedColumn>>()),
                                              f.MakeTableExpression("t"))),
            "select * from \"t\"");
  EXPECT_EQ(PrintIso(UpdateStatementSearched(
                trees.Table("t"), SetClauseList(SetClause(*trees.Name("a"), f.MakeVerbatimValueExpression("NULL"))))),
            "UPDATE t SET a = NULL");
  EXPECT_EQ(PrintIso(DeleteStatementSearched(trees.Table("t"))), "DELETE FROM t");
}

// Roots of other kinds: a leaf prints its text, a reserved word nothing, a
// transparent node its children's texts run together.
TEST(IsoDialectTest, RootsOfOtherKinds) {
  const SampleTrees trees;
  const ConstructFactory& f = trees.Factory();
  EXPECT_EQ(PrintIso(ExactNumericLiteral("42")), "42");
  for (const DialectCase& dialect : kDialects) {
    EXPECT_EQ(Print(ReservedWord::SELECT, dialect), "") << dialect.name;
    EXPECT_EQ(Print(JoinType::Outer(OuterJoinType::Left::kConstant), dialect), "LEFT OUTER") << dialect.name;
  }
  const WhereClause where = f.MakeWhereClause(trees.ColumnEquals("a", "1"));
  EXPECT_EQ(PrintIso(f.MakeTableExpression(f.MakeFromClause(trees.TableReferenceTo("t")), &where)),
            "from tWHERE (a = 1)");
}

TEST(DialectJoinTest, JoinsScopeTexts) {
  struct Probe : ISODialect {
    using Dialect::Join;
  };
  EXPECT_EQ(Probe::Join({}, ", "), "");
  EXPECT_EQ(Probe::Join({"x"}, ", "), "x");
  EXPECT_EQ(Probe::Join({"", "x"}, ", "), "x");
  EXPECT_EQ(Probe::Join({"x", "", "y"}, ", "), "x, , y");
  EXPECT_EQ(Probe::Join({"x", "y"}), "xy");
}

// A failed check during a walk leaves the dialect empty and usable.
TEST(DialectFailureTest, FailedCheckLeavesDialectUsable) {
  // A visitor step that adds a stray text breaks the two-text rule of AND.
  struct Broken : ISODialect {
    using ISODialect::Leave;
    void Leave(const ReservedWord& word) override {
      if (word == ReservedWord::AND) Append("stray");
    }
  };
  const SampleTrees trees;
  Broken dialect;
  EXPECT_NE(ErrorMessageOf([&] { dialect.Print(trees.WorkedUpdate()); }).find("scope.size() == 2"), std::string::npos);
  EXPECT_EQ(dialect.Print(trees.WorkedDelete()), "DELETE FROM t WHERE a = 1");
}

}  // namespace
}  // namespace quorvel::cppq
