#pragma once
// Table names and references with qualified (inner and outer) joins, search
// conditions, and the comparison, IN, IS NULL and LIKE predicates.
//
// The boolean classes carry precedence in their types: OR joins a boolean
// value expression with a term, AND joins a term with a factor, so chains of
// three or more are left-deep; other grouping goes through a
// ParenthesizedBooleanValueExpression.
#include <string>

#include "cppq/sql99/construct.h"
#include "cppq/sql99/value_nodes.h"

namespace quorvel::cppq::sql99 {

class QualifiedJoin;
class BooleanFactor;
class ParenthesizedBooleanValueExpression;

// ---------------------------------------------------------------- categories

class TableReference : public Construct {
 public:
  class FromJoinedTable;
  class FromTablePrimary;

 protected:
  TableReference() = default;
};

class TablePrimary : public Construct {
 public:
  class Alternative;
  class FromTableOrQueryName;

 protected:
  TablePrimary() = default;
};

class JoinType : public Construct {
 public:
  class Inner;
  class Outer;

 protected:
  JoinType() = default;
};

class OuterJoinType : public Construct {
 public:
  class Full;
  class Left;
  class Right;

 protected:
  OuterJoinType() = default;
};

class BooleanValueExpression : public ValueExpression {
 public:
  class FromBooleanTerm;
  class Or;

 protected:
  BooleanValueExpression() = default;
};

class BooleanTerm : public Construct {
 public:
  class And;
  class FromBooleanFactor;

 protected:
  BooleanTerm() = default;
};

class BooleanPrimary : public Construct {
 public:
  class FromNonparenthesizedValueExpressionPrimary;
  class FromParenthesizedBooleanValueExpression;
  class FromPredicate;

 protected:
  BooleanPrimary() = default;
};

class Predicate : public Construct {
 protected:
  Predicate() = default;
};

class LikePredicate : public Predicate {
 protected:
  LikePredicate() = default;
};

class CompOp : public Construct {
 public:
  class EqualsOperator;
  class GreaterThanOperator;
  class GreaterThanOrEqualsOperator;
  class LessThanOperator;
  class LessThanOrEqualsOperator;
  class NotEqualsOperator;

 protected:
  CompOp() = default;
};

class InPredicateValue : public Construct {
 public:
  class FromInValueList;

 protected:
  InPredicateValue() = default;
};

// ------------------------------------------------------------------ tables

class SchemaName : public Construct {
 public:
  static constexpr int kKindId = 960;

  explicit SchemaName(const Identifier& name) : name_(CloneOf(name)) {}

  const Ptr<Identifier>& GetName() const { return name_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<SchemaName>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<Identifier> name_;
};

// A table name, optionally qualified by its schema.
class LocalOrSchemaQualifiedName : public Construct {
 public:
  static constexpr int kKindId = 1260;

  explicit LocalOrSchemaQualifiedName(const Identifier& name) : name_(CloneOf(name)) {}
  LocalOrSchemaQualifiedName(const SchemaName& schema, const Identifier& name)
      : schema_(CloneOf(schema)), name_(CloneOf(name)) {}

  const Ptr<SchemaName>& GetSchema() const { return schema_; }
  const Ptr<Identifier>& GetName() const { return name_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<LocalOrSchemaQualifiedName>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<SchemaName> schema_;
  Ptr<Identifier> name_;
};

// A table primary with its optional correlation name, which is kept only
// when its name is not empty.
class TablePrimary::Alternative : public TablePrimary {
 public:
  const Ptr<Identifier>& GetCorrelationName() const { return correlationName_; }

 protected:
  Alternative() = default;
  explicit Alternative(const Identifier& correlationName)
      : correlationName_(correlationName.GetName().empty() ? Ptr<Identifier>() : CloneOf(correlationName)) {}

 private:
  Ptr<Identifier> correlationName_;
};

class TablePrimary::FromTableOrQueryName : public TablePrimary::Alternative {
 public:
  static constexpr int kKindId = 3431;

  explicit FromTableOrQueryName(const LocalOrSchemaQualifiedName& name) : name_(CloneOf(name)) {}
  FromTableOrQueryName(const LocalOrSchemaQualifiedName& name, const Identifier& correlationName)
      : Alternative(correlationName), name_(CloneOf(name)) {}

  const Ptr<LocalOrSchemaQualifiedName>& GetTableName() const { return name_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<FromTableOrQueryName>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<LocalOrSchemaQualifiedName> name_;
};

class TableReference::FromTablePrimary
    : public Construct::From<TablePrimary, TableReference, TableReference::FromTablePrimary, 3422> {
 public:
  explicit FromTablePrimary(const TablePrimary& table) : From(table) {}
};

// The table references of a FROM clause.
using TableReferenceList = ConstructList<TableReference, 3410>;

// --------------------------------------------------------------- join types

class OuterJoinType::Full : public Construct::Alternative<OuterJoinType, OuterJoinType::Full, 3571> {
 public:
  static const Full kConstant;
  Full() = default;
  void Accept(Visitor& visitor) const override;
};

class OuterJoinType::Left : public Construct::Alternative<OuterJoinType, OuterJoinType::Left, 3572> {
 public:
  static const Left kConstant;
  Left() = default;
  void Accept(Visitor& visitor) const override;
};

class OuterJoinType::Right : public Construct::Alternative<OuterJoinType, OuterJoinType::Right, 3573> {
 public:
  static const Right kConstant;
  Right() = default;
  void Accept(Visitor& visitor) const override;
};

class JoinType::Inner : public Construct::Alternative<JoinType, JoinType::Inner, 3561> {
 public:
  static const Inner kConstant;
  Inner() = default;
  void Accept(Visitor& visitor) const override;
};

// LEFT, RIGHT or FULL OUTER: visits its outer join type before OUTER.
class JoinType::Outer : public Construct::Alternative<JoinType, JoinType::Outer, 3562> {
 public:
  explicit Outer(const OuterJoinType& type) : type_(CloneOf(type)) {}

  const Ptr<OuterJoinType>& GetOuterJoinType() const { return type_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<OuterJoinType> type_;
};

// ------------------------------------------------------ search conditions

class CompOp::EqualsOperator : public Construct::Alternative<CompOp, CompOp::EqualsOperator, 5141> {
 public:
  static const EqualsOperator kConstant;
  EqualsOperator() = default;
  void Accept(Visitor& visitor) const override;
};

class CompOp::GreaterThanOperator : public Construct::Alternative<CompOp, CompOp::GreaterThanOperator, 5142> {
 public:
  static const GreaterThanOperator kConstant;
  GreaterThanOperator() = default;
  void Accept(Visitor& visitor) const override;
};

class CompOp::GreaterThanOrEqualsOperator
    : public Construct::Alternative<CompOp, CompOp::GreaterThanOrEqualsOperator, 5143> {
 public:
  static const GreaterThanOrEqualsOperator kConstant;
  GreaterThanOrEqualsOperator() = default;
  void Accept(Visitor& visitor) const override;
};

class CompOp::LessThanOperator : public Construct::Alternative<CompOp, CompOp::LessThanOperator, 5144> {
 public:
  static const LessThanOperator kConstant;
  LessThanOperator() = default;
  void Accept(Visitor& visitor) const override;
};

class CompOp::LessThanOrEqualsOperator : public Construct::Alternative<CompOp, CompOp::LessThanOrEqualsOperator, 5145> {
 public:
  static const LessThanOrEqualsOperator kConstant;
  LessThanOrEqualsOperator() = default;
  void Accept(Visitor& visitor) const override;
};

class CompOp::NotEqualsOperator : public Construct::Alternative<CompOp, CompOp::NotEqualsOperator, 5146> {
 public:
  static const NotEqualsOperator kConstant;
  NotEqualsOperator() = default;
  void Accept(Visitor& visitor) const override;
};

// left operator right; the dialect prints the operator's symbol.
class ComparisonPredicate : public Predicate {
 public:
  static constexpr int kKindId = 2740;

  ComparisonPredicate(const RowValueExpression& left, const CompOp& op, const RowValueExpression& right)
      : left_(CloneOf(left)), operator_(CloneOf(op)), right_(CloneOf(right)) {}

  const Ptr<RowValueExpression>& GetLeft() const { return left_; }
  const Ptr<CompOp>& GetOperator() const { return operator_; }
  const Ptr<RowValueExpression>& GetRight() const { return right_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<ComparisonPredicate>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<RowValueExpression> left_;
  Ptr<CompOp> operator_;
  Ptr<RowValueExpression> right_;
};

// The values of an IN predicate.
using InValueList = ConstructList<RowValueExpression, 5210>;

class InPredicateValue::FromInValueList
    : public Construct::From<InValueList, InPredicateValue, InPredicateValue::FromInValueList, 5201> {
 public:
  explicit FromInValueList(const InValueList& list) : From(list) {}
};

// row [NOT] IN (values)
class InPredicate : public Predicate {
 public:
  static constexpr int kKindId = 5190;

  InPredicate(const RowValueExpression& row, const InPredicateValue& values) : InPredicate(row, false, values) {}
  InPredicate(const RowValueExpression& row, bool negated, const InPredicateValue& values)
      : row_(CloneOf(row)), negated_(negated), values_(CloneOf(values)) {}

  const Ptr<RowValueExpression>& GetRow() const { return row_; }
  bool IsNegated() const { return negated_; }
  const Ptr<InPredicateValue>& GetValues() const { return values_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<InPredicate>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<RowValueExpression> row_;
  bool negated_;
  Ptr<InPredicateValue> values_;
};

// row IS [NOT] NULL
class NullPredicate : public Predicate {
 public:
  static constexpr int kKindId = 5300;

  explicit NullPredicate(const RowValueExpression& row, bool negated = false) : row_(CloneOf(row)), negated_(negated) {}

  const Ptr<RowValueExpression>& GetRow() const { return row_; }
  bool IsNegated() const { return negated_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<NullPredicate>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<RowValueExpression> row_;
  bool negated_;
};

// match [NOT] LIKE pattern
class CharacterLikePredicate : public LikePredicate {
 public:
  static constexpr int kKindId = 5230;

  CharacterLikePredicate(const ValueExpressionPrimary& match, const ValueExpressionPrimary& pattern)
      : CharacterLikePredicate(match, false, pattern) {}
  CharacterLikePredicate(const ValueExpressionPrimary& match, bool negated, const ValueExpressionPrimary& pattern)
      : match_(CloneOf(match)), pattern_(CloneOf(pattern)), negated_(negated) {}

  const Ptr<ValueExpressionPrimary>& GetMatchValue() const { return match_; }
  const Ptr<ValueExpressionPrimary>& GetPattern() const { return pattern_; }
  bool IsNegated() const { return negated_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<CharacterLikePredicate>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<ValueExpressionPrimary> match_;
  Ptr<ValueExpressionPrimary> pattern_;
  bool negated_;
};

class BooleanPrimary::FromPredicate
    : public Construct::From<Predicate, BooleanPrimary, BooleanPrimary::FromPredicate, 2723> {
 public:
  explicit FromPredicate(const Predicate& predicate) : From(predicate) {}
};

class BooleanPrimary::FromNonparenthesizedValueExpressionPrimary
    : public Construct::From<NonparenthesizedValueExpressionPrimary, BooleanPrimary,
                             BooleanPrimary::FromNonparenthesizedValueExpressionPrimary, 2721> {
 public:
  explicit FromNonparenthesizedValueExpressionPrimary(const NonparenthesizedValueExpressionPrimary& primary)
      : From(primary) {}
};

class BooleanTest : public Construct {
 public:
  static constexpr int kKindId = 2710;

  explicit BooleanTest(const BooleanPrimary& primary) : primary_(CloneOf(primary)) {}

  const Ptr<BooleanPrimary>& GetPrimary() const { return primary_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<BooleanTest>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<BooleanPrimary> primary_;
};

// A boolean test; its negation flag is false from every constructor.
class BooleanFactor : public Construct {
 public:
  static constexpr int kKindId = 2700;

  explicit BooleanFactor(const BooleanTest& test) : test_(CloneOf(test)) {}

  const Ptr<BooleanTest>& GetTest() const { return test_; }
  bool IsNegated() const { return negated_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<BooleanFactor>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<BooleanTest> test_;
  bool negated_ = false;
};

class BooleanTerm::FromBooleanFactor
    : public Construct::From<BooleanFactor, BooleanTerm, BooleanTerm::FromBooleanFactor, 2692> {
 public:
  explicit FromBooleanFactor(const BooleanFactor& factor) : From(factor) {}
};

// left AND right
class BooleanTerm::And
    : public Construct::BinaryExpression<BooleanTerm, BooleanTerm, BooleanFactor, BooleanTerm::And, 2691> {
 public:
  And(const BooleanTerm& left, const BooleanFactor& right) : BinaryExpression(left, right) {}
  void Accept(Visitor& visitor) const override;
};

class BooleanValueExpression::FromBooleanTerm
    : public Construct::From<BooleanTerm, BooleanValueExpression, BooleanValueExpression::FromBooleanTerm, 2681> {
 public:
  explicit FromBooleanTerm(const BooleanTerm& term) : From(term) {}
};

// left OR right
class BooleanValueExpression::Or : public Construct::BinaryExpression<BooleanValueExpression, BooleanValueExpression,
                                                                      BooleanTerm, BooleanValueExpression::Or, 2682> {
 public:
  Or(const BooleanValueExpression& left, const BooleanTerm& right) : BinaryExpression(left, right) {}
  void Accept(Visitor& visitor) const override;
};

// A condition in brackets; the dialect prints the brackets.
class ParenthesizedBooleanValueExpression : public Construct {
 public:
  static constexpr int kKindId = 5590;

  explicit ParenthesizedBooleanValueExpression(const BooleanValueExpression& expression)
      : expression_(CloneOf(expression)) {}

  const Ptr<BooleanValueExpression>& GetExpression() const { return expression_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override {
    return std::make_unique<ParenthesizedBooleanValueExpression>(*this);
  }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<BooleanValueExpression> expression_;
};

// Walked as a plain BooleanPrimary: the visitor has no pair of its own for
// this class.
class BooleanPrimary::FromParenthesizedBooleanValueExpression
    : public Construct::From<ParenthesizedBooleanValueExpression, BooleanPrimary,
                             BooleanPrimary::FromParenthesizedBooleanValueExpression, 2722> {
 public:
  explicit FromParenthesizedBooleanValueExpression(const ParenthesizedBooleanValueExpression& expression)
      : From(expression) {}
  void Accept(Visitor& visitor) const override;
};

// ------------------------------------------------------------------- joins

class JoinCondition : public Construct {
 public:
  static constexpr int kKindId = 3590;

  explicit JoinCondition(const BooleanValueExpression& condition) : condition_(CloneOf(condition)) {}

  const Ptr<BooleanValueExpression>& GetCondition() const { return condition_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<JoinCondition>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<BooleanValueExpression> condition_;
};

// left [type] JOIN right ON (condition)
class QualifiedJoin : public Construct {
 public:
  static constexpr int kKindId = 3550;

  QualifiedJoin(const TableReference& left, const JoinType& type, const TableReference& right,
                const JoinCondition& condition)
      : left_(CloneOf(left)), type_(CloneOf(type)), right_(CloneOf(right)), condition_(CloneOf(condition)) {}

  const Ptr<TableReference>& GetLeft() const { return left_; }
  const Ptr<JoinType>& GetJoinType() const { return type_; }
  const Ptr<TableReference>& GetRight() const { return right_; }
  const Ptr<JoinCondition>& GetCondition() const { return condition_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<QualifiedJoin>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<TableReference> left_;
  Ptr<JoinType> type_;
  Ptr<TableReference> right_;
  Ptr<JoinCondition> condition_;
};

class TableReference::FromJoinedTable
    : public Construct::From<QualifiedJoin, TableReference, TableReference::FromJoinedTable, 3421> {
 public:
  explicit FromJoinedTable(const QualifiedJoin& join) : From(join) {}
};

}  // namespace quorvel::cppq::sql99
