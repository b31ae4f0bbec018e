/*
 * Defines the nodes from which table references, joins and search conditions are built. Abstract
 * grammar categories come first, then the classes that fill them; wrappers based on
 * Construct::From lift a node of one category into the next. A predicate climbs through
 * BooleanPrimary, BooleanTest, BooleanFactor and BooleanTerm to a BooleanValueExpression, which a
 * JoinCondition or a pair of brackets can take. Nodes receive their parts by reference and keep
 * what CloneOf returns for them, and offer only getters and Accept afterwards. The wrappers on
 * that climb print nothing themselves, so the predicate's text reaches the enclosing scope
 * unchanged.
 */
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
  // The alternatives are only declared inside their category and defined further down, because a
  // class cannot derive from its enclosing class while that is still incomplete. The other
  // categories here follow the same pattern.
  class FromJoinedTable;
  class FromTablePrimary;
};

class TablePrimary : public Construct {
 public:
  // The common base of table primaries that can carry a correlation name.
  class Alternative;
  class FromTableOrQueryName;
};

// Either an inner join, which needs no further data, or an outer join, which holds an
// OuterJoinType for its side.
class JoinType : public Construct {
 public:
  class Inner;
  class Outer;
};

class OuterJoinType : public Construct {
 public:
  class Full;
  class Left;
  class Right;
};

// Derives from ValueExpression, so a whole condition can be passed where a value expression is
// expected. BooleanTerm has no such base and must first be wrapped in FromBooleanTerm.
class BooleanValueExpression : public ValueExpression {
 public:
  class FromBooleanTerm;
  class Or;
};

// The AND level: a single factor, or a term joined with one more factor.
class BooleanTerm : public Construct {
 public:
  class And;
  class FromBooleanFactor;
};

// The smallest unit of a condition: a predicate, a bracketed condition, or a value that serves as
// a condition by itself.
class BooleanPrimary : public Construct {
 public:
  class FromNonparenthesizedValueExpressionPrimary;
  class FromParenthesizedBooleanValueExpression;
  class FromPredicate;
};

class Predicate : public Construct {};

// Adds no members; through it a CharacterLikePredicate is still a Predicate and fits into
// BooleanPrimary::FromPredicate.
class LikePredicate : public Predicate {};

// Each operator is a class of its own, so a visitor chooses the symbol by overload and needs no
// switch over a code.
class CompOp : public Construct {
 public:
  class EqualsOperator;
  class GreaterThanOperator;
  class GreaterThanOrEqualsOperator;
  class LessThanOperator;
  class LessThanOrEqualsOperator;
  class NotEqualsOperator;
};

class InPredicateValue : public Construct {
 public:
  class FromInValueList;
};

// ------------------------------------------------------------------ tables

class SchemaName : public Node<Construct, SchemaName, 960> {
 public:
  explicit SchemaName(const Identifier& name) : name_(CloneOf(name)) {}

  const Ptr<Identifier>& GetName() const { return name_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<Identifier> name_;
};

// A table name, optionally qualified by its schema.
class LocalOrSchemaQualifiedName : public Node<Construct, LocalOrSchemaQualifiedName, 1260> {
 public:
  // Leaves schema_ null, so the name prints as "t"; the constructor with a schema gives "s.t".
  explicit LocalOrSchemaQualifiedName(const Identifier& name) : name_(CloneOf(name)) {}
  LocalOrSchemaQualifiedName(const SchemaName& schema, const Identifier& name)
      : schema_(CloneOf(schema)), name_(CloneOf(name)) {}

  // Null when the table name has no schema, so test it before use.
  const Ptr<SchemaName>& GetSchema() const { return schema_; }
  const Ptr<Identifier>& GetName() const { return name_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<SchemaName> schema_;
  Ptr<Identifier> name_;
};

// A table primary with its optional correlation name, which is kept only
// when its name is not empty.
class TablePrimary::Alternative : public TablePrimary {
 public:
  // Null both when no correlation name was given and when the given one was empty.
  const Ptr<Identifier>& GetCorrelationName() const { return correlationName_; }

 protected:
  Alternative() = default;
  // Dropping the empty name here matters for printing: an empty regular identifier would still add
  // a second text to the table's scope, and "t" would come out as "t " with a trailing blank.
  explicit Alternative(const Identifier& correlationName)
      : correlationName_(correlationName.GetName().empty() ? Ptr<Identifier>() : CloneOf(correlationName)) {}

 private:
  Ptr<Identifier> correlationName_;
};

class TablePrimary::FromTableOrQueryName
    : public Node<TablePrimary::Alternative, TablePrimary::FromTableOrQueryName, 3431> {
 public:
  // The base's default constructor runs here and leaves the correlation name null.
  explicit FromTableOrQueryName(const LocalOrSchemaQualifiedName& name) : name_(CloneOf(name)) {}
  FromTableOrQueryName(const LocalOrSchemaQualifiedName& name, const Identifier& correlationName)
      : Node(correlationName), name_(CloneOf(name)) {}

  const Ptr<LocalOrSchemaQualifiedName>& GetTableName() const { return name_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<LocalOrSchemaQualifiedName> name_;
};

// Lifts a table into the category that QualifiedJoin and TableReferenceList accept.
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
  // Pass this object where an OuterJoinType is wanted, as in
  // JoinType::Outer(OuterJoinType::Full::kConstant).
  static const Full kConstant;
  void Accept(Visitor& visitor) const override;
};

class OuterJoinType::Left : public Construct::Alternative<OuterJoinType, OuterJoinType::Left, 3572> {
 public:
  static const Left kConstant;
  void Accept(Visitor& visitor) const override;
};

class OuterJoinType::Right : public Construct::Alternative<OuterJoinType, OuterJoinType::Right, 3573> {
 public:
  static const Right kConstant;
  void Accept(Visitor& visitor) const override;
};

// Whether INNER appears in the statement is up to the dialect, which may print an empty text for
// this node.
class JoinType::Inner : public Construct::Alternative<JoinType, JoinType::Inner, 3561> {
 public:
  static const Inner kConstant;
  void Accept(Visitor& visitor) const override;
};

// LEFT, RIGHT or FULL OUTER: visits its outer join type before OUTER.
class JoinType::Outer : public Construct::Alternative<JoinType, JoinType::Outer, 3562> {
 public:
  // Any of the three sides fits; with OuterJoinType::Left::kConstant the node prints as "LEFT
  // OUTER".
  explicit Outer(const OuterJoinType& type) : type_(CloneOf(type)) {}

  const Ptr<OuterJoinType>& GetOuterJoinType() const { return type_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<OuterJoinType> type_;
};

// ------------------------------------------------------ search conditions

class CompOp::EqualsOperator : public Construct::Alternative<CompOp, CompOp::EqualsOperator, 5141> {
 public:
  // A ready operator to pass to ComparisonPredicate; the same holds for the constants of the other
  // operators.
  static const EqualsOperator kConstant;
  void Accept(Visitor& visitor) const override;
};

class CompOp::GreaterThanOperator : public Construct::Alternative<CompOp, CompOp::GreaterThanOperator, 5142> {
 public:
  static const GreaterThanOperator kConstant;
  void Accept(Visitor& visitor) const override;
};

class CompOp::GreaterThanOrEqualsOperator
    : public Construct::Alternative<CompOp, CompOp::GreaterThanOrEqualsOperator, 5143> {
 public:
  static const GreaterThanOrEqualsOperator kConstant;
  void Accept(Visitor& visitor) const override;
};

class CompOp::LessThanOperator : public Construct::Alternative<CompOp, CompOp::LessThanOperator, 5144> {
 public:
  static const LessThanOperator kConstant;
  void Accept(Visitor& visitor) const override;
};

class CompOp::LessThanOrEqualsOperator : public Construct::Alternative<CompOp, CompOp::LessThanOrEqualsOperator, 5145> {
 public:
  static const LessThanOrEqualsOperator kConstant;
  void Accept(Visitor& visitor) const override;
};

class CompOp::NotEqualsOperator : public Construct::Alternative<CompOp, CompOp::NotEqualsOperator, 5146> {
 public:
  static const NotEqualsOperator kConstant;
  void Accept(Visitor& visitor) const override;
};

// left operator right; the dialect prints the operator's symbol.
class ComparisonPredicate : public Node<Predicate, ComparisonPredicate, 2740> {
 public:
  // The operands keep their written order and are not normalised: 5, < and a print as "5 < a", not
  // as "a > 5".
  ComparisonPredicate(const RowValueExpression& left, const CompOp& op, const RowValueExpression& right)
      : left_(CloneOf(left)), operator_(CloneOf(op)), right_(CloneOf(right)) {}

  const Ptr<RowValueExpression>& GetLeft() const { return left_; }
  const Ptr<CompOp>& GetOperator() const { return operator_; }
  const Ptr<RowValueExpression>& GetRight() const { return right_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<RowValueExpression> left_;
  Ptr<CompOp> operator_;
  Ptr<RowValueExpression> right_;
};

// The values of an IN predicate.
using InValueList = ConstructList<RowValueExpression, 5210>;

// Turns the list into the right side of IN and gives it a scope of its own, in which the dialect
// adds the brackets: the list's "1, 2, 3" becomes "(1, 2, 3)".
class InPredicateValue::FromInValueList
    : public Construct::From<InValueList, InPredicateValue, InPredicateValue::FromInValueList, 5201> {
 public:
  explicit FromInValueList(const InValueList& list) : From(list) {}
};

// row [NOT] IN (values)
class InPredicate : public Node<Predicate, InPredicate, 5190> {
 public:
  // The plain form delegates with negated set to false, so the members are filled in one place
  // only.
  InPredicate(const RowValueExpression& row, const InPredicateValue& values) : InPredicate(row, false, values) {}
  InPredicate(const RowValueExpression& row, bool negated, const InPredicateValue& values)
      : row_(CloneOf(row)), negated_(negated), values_(CloneOf(values)) {}

  const Ptr<RowValueExpression>& GetRow() const { return row_; }
  // The dialect decides between IN and NOT IN by this flag, as the visited NOT keyword leaves no
  // text.
  bool IsNegated() const { return negated_; }
  const Ptr<InPredicateValue>& GetValues() const { return values_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<RowValueExpression> row_;
  bool negated_;
  Ptr<InPredicateValue> values_;
};

// row IS [NOT] NULL
class NullPredicate : public Node<Predicate, NullPredicate, 5300> {
 public:
  // With the default the node prints as "a IS NULL"; passing true gives "a IS NOT NULL".
  explicit NullPredicate(const RowValueExpression& row, bool negated = false) : row_(CloneOf(row)), negated_(negated) {}

  const Ptr<RowValueExpression>& GetRow() const { return row_; }
  bool IsNegated() const { return negated_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<RowValueExpression> row_;
  bool negated_;
};

// match [NOT] LIKE pattern
class CharacterLikePredicate : public Node<LikePredicate, CharacterLikePredicate, 5230> {
 public:
  CharacterLikePredicate(const ValueExpressionPrimary& match, const ValueExpressionPrimary& pattern)
      : CharacterLikePredicate(match, false, pattern) {}
  // The flag stands between the two operands, where NOT stands in SQL: name, true and 'a%' print
  // as "name NOT LIKE 'a%'".
  CharacterLikePredicate(const ValueExpressionPrimary& match, bool negated, const ValueExpressionPrimary& pattern)
      : match_(CloneOf(match)), pattern_(CloneOf(pattern)), negated_(negated) {}

  // Both operands are value expression primaries, a narrower type than the row value expressions
  // of the other predicates.
  const Ptr<ValueExpressionPrimary>& GetMatchValue() const { return match_; }
  const Ptr<ValueExpressionPrimary>& GetPattern() const { return pattern_; }
  bool IsNegated() const { return negated_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<ValueExpressionPrimary> match_;
  Ptr<ValueExpressionPrimary> pattern_;
  bool negated_;
};

// The first step from a predicate to a condition. The full climb is FromPredicate, BooleanTest,
// BooleanFactor, BooleanTerm::FromBooleanFactor and BooleanValueExpression::FromBooleanTerm; none
// of them opens a scope in the dialects, so "a = 1" stays "a = 1".
class BooleanPrimary::FromPredicate
    : public Construct::From<Predicate, BooleanPrimary, BooleanPrimary::FromPredicate, 2723> {
 public:
  explicit FromPredicate(const Predicate& predicate) : From(predicate) {}
};

// Lets a value stand as a condition without a comparison around it.
class BooleanPrimary::FromNonparenthesizedValueExpressionPrimary
    : public Construct::From<NonparenthesizedValueExpressionPrimary, BooleanPrimary,
                             BooleanPrimary::FromNonparenthesizedValueExpressionPrimary, 2721> {
 public:
  explicit FromNonparenthesizedValueExpressionPrimary(const NonparenthesizedValueExpressionPrimary& primary)
      : From(primary) {}
};

// Holds a primary and nothing else, so a test such as IS TRUE cannot be expressed with it.
class BooleanTest : public Node<Construct, BooleanTest, 2710> {
 public:
  explicit BooleanTest(const BooleanPrimary& primary) : primary_(CloneOf(primary)) {}

  const Ptr<BooleanPrimary>& GetPrimary() const { return primary_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<BooleanPrimary> primary_;
};

// A boolean test; its negation flag is false from every constructor.
class BooleanFactor : public Node<Construct, BooleanFactor, 2700> {
 public:
  explicit BooleanFactor(const BooleanTest& test) : test_(CloneOf(test)) {}

  const Ptr<BooleanTest>& GetTest() const { return test_; }
  bool IsNegated() const { return negated_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<BooleanTest> test_;
  bool negated_ = false;
};

// Starts an AND chain: its first operand must be a term, so the first factor is wrapped in this
// class.
class BooleanTerm::FromBooleanFactor
    : public Construct::From<BooleanFactor, BooleanTerm, BooleanTerm::FromBooleanFactor, 2692> {
 public:
  explicit FromBooleanFactor(const BooleanFactor& factor) : From(factor) {}
};

// left AND right
class BooleanTerm::And
    : public Construct::BinaryExpression<BooleanTerm, BooleanTerm, BooleanFactor, BooleanTerm::And, 2691> {
 public:
  // A further factor takes the chain so far as its left side: a AND b AND c is And(And(a, b), c),
  // with a wrapped by FromBooleanFactor. The right side cannot be another And without brackets.
  And(const BooleanTerm& left, const BooleanFactor& right) : BinaryExpression(left, right) {}
  void Accept(Visitor& visitor) const override;
};

// Serves a condition without OR, and the first operand of an OR chain.
class BooleanValueExpression::FromBooleanTerm
    : public Construct::From<BooleanTerm, BooleanValueExpression, BooleanValueExpression::FromBooleanTerm, 2681> {
 public:
  explicit FromBooleanTerm(const BooleanTerm& term) : From(term) {}
};

// left OR right
class BooleanValueExpression::Or : public Construct::BinaryExpression<BooleanValueExpression, BooleanValueExpression,
                                                                      BooleanTerm, BooleanValueExpression::Or, 2682> {
 public:
  // The right side is a term, so AND binds tighter by construction: a OR b AND c takes And(b, c)
  // on the right and prints as "(a) OR ((b) AND (c))".
  Or(const BooleanValueExpression& left, const BooleanTerm& right) : BinaryExpression(left, right) {}
  void Accept(Visitor& visitor) const override;
};

// A condition in brackets; the dialect prints the brackets.
class ParenthesizedBooleanValueExpression : public Node<Construct, ParenthesizedBooleanValueExpression, 5590> {
 public:
  // Brings an OR back down to the level where AND can take it. For (a OR b) AND c the dialect
  // prints "(((a) OR (b))) AND (c)": one pair of brackets from this node, the outer pair from AND.
  explicit ParenthesizedBooleanValueExpression(const BooleanValueExpression& expression)
      : expression_(CloneOf(expression)) {}

  const Ptr<BooleanValueExpression>& GetExpression() const { return expression_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<BooleanValueExpression> expression_;
};

// Walked as a plain BooleanPrimary: the visitor has no pair of its own for
// this class.
class BooleanPrimary::FromParenthesizedBooleanValueExpression
    : public Construct::From<ParenthesizedBooleanValueExpression, BooleanPrimary,
                             BooleanPrimary::FromParenthesizedBooleanValueExpression, 2722> {
 public:
  // From here the bracketed condition climbs again through BooleanTest and BooleanFactor, like a
  // predicate.
  explicit FromParenthesizedBooleanValueExpression(const ParenthesizedBooleanValueExpression& expression)
      : From(expression) {}
  void Accept(Visitor& visitor) const override;
};

// ------------------------------------------------------------------- joins

class JoinCondition : public Node<Construct, JoinCondition, 3590> {
 public:
  // Takes a complete boolean value expression, so a lone predicate must be lifted all the way
  // first; the dialect prints it as "ON (t.a = u.a)".
  explicit JoinCondition(const BooleanValueExpression& condition) : condition_(CloneOf(condition)) {}

  const Ptr<BooleanValueExpression>& GetCondition() const { return condition_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<BooleanValueExpression> condition_;
};

// left [type] JOIN right ON (condition)
class QualifiedJoin : public Node<Construct, QualifiedJoin, 3550> {
 public:
  // The join type is required: an inner join passes JoinType::Inner::kConstant, and the dialect
  // decides whether it shows.
  QualifiedJoin(const TableReference& left, const JoinType& type, const TableReference& right,
                const JoinCondition& condition)
      : left_(CloneOf(left)), type_(CloneOf(type)), right_(CloneOf(right)), condition_(CloneOf(condition)) {}

  const Ptr<TableReference>& GetLeft() const { return left_; }
  // Never stands for the side itself: for an outer join the side is one level deeper, in
  // GetOuterJoinType.
  const Ptr<JoinType>& GetJoinType() const { return type_; }
  const Ptr<TableReference>& GetRight() const { return right_; }
  const Ptr<JoinCondition>& GetCondition() const { return condition_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<TableReference> left_;
  Ptr<JoinType> type_;
  Ptr<TableReference> right_;
  Ptr<JoinCondition> condition_;
};

// Makes a join usable as an operand of another join. With the join of t and u on the left, a join
// with v prints as "t INNER JOIN u ON (...) INNER JOIN v ON (...)", without brackets around the
// first.
class TableReference::FromJoinedTable
    : public Construct::From<QualifiedJoin, TableReference, TableReference::FromJoinedTable, 3421> {
 public:
  explicit FromJoinedTable(const QualifiedJoin& join) : From(join) {}
};

}  // namespace quorvel::cppq::sql99
