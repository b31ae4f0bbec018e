/*
 * Defines how table, join and condition nodes present themselves to a visitor: each Accept hands
 * the visitor, the node and a function that visits its parts to Walk, or uses WalkLeaf when there
 * are no parts. Parts and keywords are visited in the order in which they stand in SQL. The
 * dialects rely on that order, because their rules tell the operands apart only by position. The
 * file also defines the shared constants of the join types and comparison operators.
 */
#include "cppq/sql99/condition_nodes.h"

#include "cppq/sql99/walk.h"

namespace quorvel::cppq::sql99 {

void SchemaName::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { name_->Accept(visitor); });
}

void LocalOrSchemaQualifiedName::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    // Null when the table name was given without a schema; then only the name is visited.
    if (schema_) schema_->Accept(visitor);
    name_->Accept(visitor);
  });
}

void TablePrimary::FromTableOrQueryName::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    name_->Accept(visitor);
    // The pointer is null when there is no correlation name, so AS is never visited without a name
    // after it. The dialects print no text for AS, which makes "t AS u" come out as "t u".
    if (const Ptr<Identifier>& correlationName = GetCorrelationName()) {
      ReservedWord::AS.Accept(visitor);
      correlationName->Accept(visitor);
    }
  });
}

// These kinds take no arguments, so one constant of each serves wherever a node asks for a join
// type or operator.
const OuterJoinType::Full OuterJoinType::Full::kConstant;
const OuterJoinType::Left OuterJoinType::Left::kConstant;
const OuterJoinType::Right OuterJoinType::Right::kConstant;
const JoinType::Inner JoinType::Inner::kConstant;

void OuterJoinType::Full::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { ReservedWord::FULL.Accept(visitor); });
}

void OuterJoinType::Left::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { ReservedWord::LEFT.Accept(visitor); });
}

void OuterJoinType::Right::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { ReservedWord::RIGHT.Accept(visitor); });
}

void JoinType::Inner::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { ReservedWord::INNER.Accept(visitor); });
}

void JoinType::Outer::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    // The side comes before OUTER, so the dialect finds "LEFT", "RIGHT" or "FULL" in this node's
    // scope when it leaves.
    type_->Accept(visitor);
    ReservedWord::OUTER.Accept(visitor);
  });
}

const CompOp::EqualsOperator CompOp::EqualsOperator::kConstant;
const CompOp::GreaterThanOperator CompOp::GreaterThanOperator::kConstant;
const CompOp::GreaterThanOrEqualsOperator CompOp::GreaterThanOrEqualsOperator::kConstant;
const CompOp::LessThanOperator CompOp::LessThanOperator::kConstant;
const CompOp::LessThanOrEqualsOperator CompOp::LessThanOrEqualsOperator::kConstant;
const CompOp::NotEqualsOperator CompOp::NotEqualsOperator::kConstant;

// An operator visits no keyword or child; its symbol comes wholly from the dialect's Leave for its
// class.
void CompOp::EqualsOperator::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }
void CompOp::GreaterThanOperator::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }
void CompOp::GreaterThanOrEqualsOperator::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }
void CompOp::LessThanOperator::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }
void CompOp::LessThanOrEqualsOperator::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }
void CompOp::NotEqualsOperator::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }

void ComparisonPredicate::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    // Swapping two of these visits would swap the printed text: a, < and 5 give "a < 5".
    left_->Accept(visitor);
    operator_->Accept(visitor);
    right_->Accept(visitor);
  });
}

void InPredicate::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    row_->Accept(visitor);
    // The keyword is for visitors that follow reserved words; the printing rule reads IsNegated
    // instead.
    if (negated_) ReservedWord::NOT.Accept(visitor);
    ReservedWord::IN.Accept(visitor);
    values_->Accept(visitor);
  });
}

void NullPredicate::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    row_->Accept(visitor);
    ReservedWord::IS.Accept(visitor);
    if (negated_) ReservedWord::NOT.Accept(visitor);
    ReservedWord::NULL_.Accept(visitor);
  });
}

void CharacterLikePredicate::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    match_->Accept(visitor);
    // As with IN, the keywords add no text, so the dialect still finds exactly two operands.
    if (negated_) ReservedWord::NOT.Accept(visitor);
    ReservedWord::LIKE.Accept(visitor);
    pattern_->Accept(visitor);
  });
}

void BooleanTest::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { primary_->Accept(visitor); });
}

void BooleanFactor::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    if (negated_) ReservedWord::NOT.Accept(visitor);
    test_->Accept(visitor);
  });
}

void BooleanTerm::And::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    GetLeft()->Accept(visitor);
    ReservedWord::AND.Accept(visitor);
    GetRight()->Accept(visitor);
  });
}

void BooleanValueExpression::Or::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    GetLeft()->Accept(visitor);
    ReservedWord::OR.Accept(visitor);
    GetRight()->Accept(visitor);
  });
}

void ParenthesizedBooleanValueExpression::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { expression_->Accept(visitor); });
}

void BooleanPrimary::FromParenthesizedBooleanValueExpression::Accept(Visitor& visitor) const {
  // Overloads are chosen by static type, hence the cast. In the dialects this node adds nothing,
  // since the child prints the brackets.
  Walk(visitor, static_cast<const BooleanPrimary&>(*this), [&] { GetChild()->Accept(visitor); });
}

void JoinCondition::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    ReservedWord::ON.Accept(visitor);
    condition_->Accept(visitor);
  });
}

void QualifiedJoin::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    // The condition must come last and the type second: the dialect removes an empty second text
    // and otherwise counts on four.
    left_->Accept(visitor);
    type_->Accept(visitor);
    ReservedWord::JOIN.Accept(visitor);
    right_->Accept(visitor);
    condition_->Accept(visitor);
  });
}

}  // namespace quorvel::cppq::sql99
