#pragma once
// Statement trees built the way the database actions build them, with
// either regular or delimited identifiers for every name, and the test
// helpers shared by the cppq tests.
#include <memory>
#include <string>
#include <vector>

#include "cppq/sql99/sql99.h"
#include "system/exceptions.h"

namespace quorvel::cppq::test {

using namespace sql99;

// The message of the ExError that run throws, or "" when it throws none.
template <class Run>
std::string ErrorMessageOf(Run run) {
  try {
    run();
  } catch (ExError* error) {
    const std::unique_ptr<ExError> owned(error);
    return error->GetMessage().GetTextEx();
  }
  return "";
}

class SampleTrees {
 public:
  explicit SampleTrees(bool delimited = false) : delimited_(delimited) {}

  const ConstructFactory& Factory() const { return factory_; }

  // A name of the chosen kind.
  Ptr<Identifier> Name(const std::string& name) const {
    if (delimited_) return CloneOf(factory_.MakeDelimitedIdentifier(name));
    return CloneOf(factory_.MakeRegularIdentifier(name));
  }

  // table.column, or the column alone for an empty table.
  IdentifierChain Column(const std::string& table, const std::string& column) const {
    if (table.empty()) return factory_.MakeColumnReference(*Name(column));
    return factory_.MakeColumnReference(*Name(table), *Name(column));
  }

  LocalOrSchemaQualifiedName Table(const std::string& table) const { return LocalOrSchemaQualifiedName(*Name(table)); }

  TableReference::FromTablePrimary TableReferenceTo(const std::string& table, const std::string& alias = "") const {
    return factory_.MakeTableReference(Table(table), alias);
  }

  RowValueExpression::FromRowValueSpecialCase Row(const IdentifierChain& column) const {
    return factory_.MakeRowValueExpression(column);
  }
  RowValueExpression::FromRowValueSpecialCase Number(const std::string& number) const {
    return factory_.MakeRowValueExpression(ExactNumericLiteral(number));
  }
  RowValueExpression::FromRowValueSpecialCase String(const std::string& text) const {
    return factory_.MakeRowValueExpression(CharacterStringLiteral(text));
  }

  ComparisonPredicate Compare(const RowValueExpression& left, const CompOp& op, const RowValueExpression& right) const {
    return ComparisonPredicate(left, op, right);
  }
  ComparisonPredicate Equals(const RowValueExpression& left, const RowValueExpression& right) const {
    return Compare(left, CompOp::EqualsOperator::kConstant, right);
  }
  // column = number, the column unqualified.
  ComparisonPredicate ColumnEquals(const std::string& column, const std::string& number) const {
    return Equals(Row(Column("", column)), Number(number));
  }

  // select DISTINCT t.a, COUNT(*) from t LEFT OUTER JOIN u ON (t.id = u.id)
  // WHERE ((t.a = 1) AND (t.b LIKE 'x%')) GROUP BY t.a ORDER BY t.a DESC
  CursorSpecification WorkedSelect() const {
    const SelectList::FromSelectSublists columns =
        factory_.MakeSelectList(factory_.MakeDerivedColumn(Column("t", "a")),
                                factory_.MakeDerivedColumn(SetFunctionSpecification::CountAsterisk::kConstant));
    const QualifiedJoin join(
        TableReferenceTo("t"), JoinType::Outer(OuterJoinType::Left::kConstant), TableReferenceTo("u"),
        factory_.MakeJoinCondition(factory_.MakeBooleanTerm(Equals(Row(Column("t", "id")), Row(Column("u", "id"))))));
    const WhereClause where = factory_.MakeWhereClause(factory_.MakeBooleanValueExpression(factory_.MakeAnd(
        Equals(Row(Column("t", "a")), Number("1")), factory_.MakeLikePredicate(Column("t", "b"), "x%"))));
    const GroupByClause groupBy{GroupingColumnList(Column("t", "a"))};
    const TableExpression table(factory_.MakeFromClause(factory_.MakeTableReference(join)), &where, &groupBy, nullptr);
    const OrderByClause orderBy = factory_.MakeOrderByClause(SortSpecification(
        factory_.MakeColumnValueExpression(Column("t", "a")), OrderingSpecification::Desc::kConstant));
    return CursorSpecification(factory_.MakeQuerySpecification(SetQuantifier::Distinct::kConstant, columns, table),
                               orderBy);
  }

  // INSERT INTO t (a, b) VALUES (1, 'x')
  InsertStatement WorkedInsert() const {
    const InsertColumnList columns({Name("a"), Name("b")});
    return InsertStatement(Table("t"), InsertColumnsAndSource::FromConstructor(columns, Values({"1"}, {"x"})));
  }

  // VALUES (numbers..., 'strings'...)
  ContextuallyTypedTableValueConstructor Values(const std::vector<std::string>& numbers,
                                                const std::vector<std::string>& strings) const {
    std::vector<Ptr<RowValueSpecialCase>> row;
    for (const std::string& number : numbers) {
      row.push_back(CloneOf(
          RowValueSpecialCase::FromValueExpression(factory_.MakeNumericValueExpression(ExactNumericLiteral(number)))));
    }
    for (const std::string& text : strings) {
      row.push_back(CloneOf(
          RowValueSpecialCase::FromValueExpression(factory_.MakeStringValueExpression(CharacterStringLiteral(text)))));
    }
    return ContextuallyTypedTableValueConstructor(RowValueList(row));
  }

  // UPDATE t SET a = 1, b = 'x' WHERE (a = 2) AND (b = 3)
  UpdateStatementSearched WorkedUpdate() const {
    const SetClauseList assignments(
        {CloneOf(SetClause(*Name("a"), factory_.MakeNumericValueExpression(ExactNumericLiteral("1")))),
         CloneOf(SetClause(*Name("b"), factory_.MakeStringValueExpression(CharacterStringLiteral("x"))))});
    return UpdateStatementSearched(
        Table("t"), assignments,
        factory_.MakeBooleanValueExpression(factory_.MakeAnd(ColumnEquals("a", "2"), ColumnEquals("b", "3"))));
  }

  // DELETE FROM t WHERE a = 1
  DeleteStatementSearched WorkedDelete() const {
    return DeleteStatementSearched(Table("t"), factory_.MakeBooleanValueExpression(ColumnEquals("a", "1")));
  }

 private:
  ConstructFactory factory_;
  bool delimited_;
};

}  // namespace quorvel::cppq::test
