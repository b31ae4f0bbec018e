/*
 * Carries a depth-first walk over a statement tree to an object that overrides only the calls it
 * needs. A node's Accept passes the node to Enter; if the answer is true, the parts below the node
 * accept the same visitor in turn, and Leave then closes the node. One list of types is expanded
 * twice inside the class, so the overloads of Enter and Leave cannot drift apart. The Accept
 * bodies of the two node templates come after the class because they call its members and need it
 * complete. The list macro stays defined afterwards, unlike the helper macros that expand it.
 */
#pragma once
// The walking interface of a statement tree: an Enter and a Leave for every
// node type, reached through each node's Accept by overload on its concrete
// class.
//
// Defaults: Enter answers true and Leave does nothing, except for a type
// nested in a category (CompOp::EqualsOperator, BooleanTerm::And, ...),
// whose Enter and Leave forward to the category's, so that a visitor that
// overrides a category's pair receives every alternative it does not
// override itself. No other type forwards: overriding Enter(const Predicate&)
// does not catch a ComparisonPredicate. BooleanPrimary::FromParenthesized-
// BooleanValueExpression has no pair of its own; it calls the BooleanPrimary
// pair directly.
#include "cppq/sql99/condition_nodes.h"
#include "cppq/sql99/reserved_word.h"
#include "cppq/sql99/statement_nodes.h"
#include "cppq/sql99/value_nodes.h"

// Every visited type, in the order of the visitor's operations. NODE(T) is a
// type without forwarding, ALTERNATIVE(C, T) one whose defaults forward to
// its category C.
#define QUORVEL_CPPQ_VISITED_TYPES(NODE, ALTERNATIVE)                                                              \
  NODE(WhereClause)                                                                                                \
  ALTERNATIVE(ValueExpressionPrimary, ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary)          \
  NODE(ValueExpressionPrimary)                                                                                     \
  NODE(ValueExpression)                                                                                            \
  NODE(UpdateStatementSearched)                                                                                    \
  ALTERNATIVE(UnsignedLiteral, UnsignedLiteral::FromUnsignedNumericLiteral)                                        \
  ALTERNATIVE(UnsignedLiteral, UnsignedLiteral::FromGeneralLiteral)                                                \
  NODE(UnsignedLiteral)                                                                                            \
  ALTERNATIVE(Term, Term::Multiplication)                                                                          \
  ALTERNATIVE(Term, Term::FromFactor)                                                                              \
  NODE(Term)                                                                                                       \
  NODE(TableReferenceList)                                                                                         \
  ALTERNATIVE(TableReference, TableReference::FromTablePrimary)                                                    \
  ALTERNATIVE(TableReference, TableReference::FromJoinedTable)                                                     \
  NODE(TableReference)                                                                                             \
  ALTERNATIVE(TablePrimary, TablePrimary::FromTableOrQueryName)                                                    \
  NODE(TablePrimary)                                                                                               \
  NODE(TableExpression)                                                                                            \
  ALTERNATIVE(StringValueExpression, StringValueExpression::FromCharacterValueExpression)                          \
  NODE(StringValueExpression)                                                                                      \
  NODE(SortSpecificationList)                                                                                      \
  NODE(SortSpecification)                                                                                          \
  NODE(Solidus)                                                                                                    \
  ALTERNATIVE(SetQuantifier, SetQuantifier::Distinct)                                                              \
  ALTERNATIVE(SetQuantifier, SetQuantifier::All)                                                                   \
  NODE(SetQuantifier)                                                                                              \
  ALTERNATIVE(SetFunctionSpecification, SetFunctionSpecification::CountAsterisk)                                   \
  NODE(SetFunctionSpecification)                                                                                   \
  NODE(SetClauseList)                                                                                              \
  NODE(SetClause)                                                                                                  \
  ALTERNATIVE(SelectList, SelectList::FromSelectSublists)                                                          \
  ALTERNATIVE(SelectList, SelectList::Asterisk)                                                                    \
  NODE(SelectList)                                                                                                 \
  NODE(SchemaName)                                                                                                 \
  ALTERNATIVE(RowValueSpecialCase, RowValueSpecialCase::FromValueExpression)                                       \
  NODE(RowValueSpecialCase)                                                                                        \
  ALTERNATIVE(RowValueExpression, RowValueExpression::FromRowValueSpecialCase)                                     \
  NODE(RowValueExpression)                                                                                         \
  NODE(ReservedWord)                                                                                               \
  NODE(RegularIdentifier)                                                                                          \
  NODE(ReferenceValueExpression)                                                                                   \
  NODE(QuerySpecification)                                                                                         \
  NODE(QualifiedJoin)                                                                                              \
  NODE(Predicate)                                                                                                  \
  NODE(PlusSign)                                                                                                   \
  NODE(ParenthesizedBooleanValueExpression)                                                                        \
  ALTERNATIVE(OuterJoinType, OuterJoinType::Right)                                                                 \
  ALTERNATIVE(OuterJoinType, OuterJoinType::Left)                                                                  \
  ALTERNATIVE(OuterJoinType, OuterJoinType::Full)                                                                  \
  NODE(OuterJoinType)                                                                                              \
  ALTERNATIVE(OrderingSpecification, OrderingSpecification::Desc)                                                  \
  ALTERNATIVE(OrderingSpecification, OrderingSpecification::Asc)                                                   \
  NODE(OrderingSpecification)                                                                                      \
  NODE(OrderByClause)                                                                                              \
  ALTERNATIVE(NumericValueExpression, NumericValueExpression::FromTerm)                                            \
  NODE(NumericValueExpression)                                                                                     \
  NODE(NullPredicate)                                                                                              \
  ALTERNATIVE(NonparenthesizedValueExpressionPrimary,                                                              \
              NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification)                              \
  ALTERNATIVE(NonparenthesizedValueExpressionPrimary,                                                              \
              NonparenthesizedValueExpressionPrimary::FromSetFunctionSpecification)                                \
  ALTERNATIVE(NonparenthesizedValueExpressionPrimary, NonparenthesizedValueExpressionPrimary::FromColumnReference) \
  NODE(NonparenthesizedValueExpressionPrimary)                                                                     \
  NODE(MinusSign)                                                                                                  \
  NODE(LocalOrSchemaQualifiedName)                                                                                 \
  NODE(Literal)                                                                                                    \
  NODE(LikePredicate)                                                                                              \
  ALTERNATIVE(JoinType, JoinType::Outer)                                                                           \
  ALTERNATIVE(JoinType, JoinType::Inner)                                                                           \
  NODE(JoinType)                                                                                                   \
  NODE(JoinCondition)                                                                                              \
  NODE(InsertStatement)                                                                                            \
  ALTERNATIVE(InsertColumnsAndSource, InsertColumnsAndSource::FromConstructor)                                     \
  NODE(InsertColumnsAndSource)                                                                                     \
  NODE(InValueList)                                                                                                \
  ALTERNATIVE(InPredicateValue, InPredicateValue::FromInValueList)                                                 \
  NODE(InPredicateValue)                                                                                           \
  NODE(InPredicate)                                                                                                \
  NODE(IdentifierChain)                                                                                            \
  NODE(Identifier)                                                                                                 \
  NODE(HavingClause)                                                                                               \
  NODE(GroupingColumnList)                                                                                         \
  NODE(GroupByClause)                                                                                              \
  NODE(GeneralLiteral)                                                                                             \
  NODE(FromClause)                                                                                                 \
  NODE(Factor)                                                                                                     \
  NODE(ExactNumericLiteral)                                                                                        \
  NODE(DerivedColumn)                                                                                              \
  NODE(DelimitedIdentifier)                                                                                        \
  NODE(DeleteStatementSearched)                                                                                    \
  NODE(CursorSpecification)                                                                                        \
  NODE(ContextuallyTypedTableValueConstructor)                                                                     \
  NODE(RowValueList)                                                                                               \
  NODE(ComparisonPredicate)                                                                                        \
  ALTERNATIVE(CompOp, CompOp::NotEqualsOperator)                                                                   \
  ALTERNATIVE(CompOp, CompOp::LessThanOrEqualsOperator)                                                            \
  ALTERNATIVE(CompOp, CompOp::LessThanOperator)                                                                    \
  ALTERNATIVE(CompOp, CompOp::GreaterThanOrEqualsOperator)                                                         \
  ALTERNATIVE(CompOp, CompOp::GreaterThanOperator)                                                                 \
  ALTERNATIVE(CompOp, CompOp::EqualsOperator)                                                                      \
  NODE(CompOp)                                                                                                     \
  NODE(InsertColumnList)                                                                                           \
  NODE(CharacterStringLiteral)                                                                                     \
  NODE(CharacterLikePredicate)                                                                                     \
  ALTERNATIVE(BooleanValueExpression, BooleanValueExpression::Or)                                                  \
  ALTERNATIVE(BooleanValueExpression, BooleanValueExpression::FromBooleanTerm)                                     \
  NODE(BooleanValueExpression)                                                                                     \
  NODE(BooleanTest)                                                                                                \
  ALTERNATIVE(BooleanTerm, BooleanTerm::FromBooleanFactor)                                                         \
  ALTERNATIVE(BooleanTerm, BooleanTerm::And)                                                                       \
  NODE(BooleanTerm)                                                                                                \
  ALTERNATIVE(BooleanPrimary, BooleanPrimary::FromPredicate)                                                       \
  ALTERNATIVE(BooleanPrimary, BooleanPrimary::FromNonparenthesizedValueExpressionPrimary)                          \
  NODE(BooleanPrimary)                                                                                             \
  NODE(BooleanFactor)                                                                                              \
  NODE(Asterisk)                                                                                                   \
  NODE(AsClause)                                                                                                   \
  NODE(VerbatimValue)

namespace quorvel::cppq::sql99 {

// A derived class that declares even one Enter or Leave hides the inherited overloads of that name
// for calls made through the derived type, so it needs a using-declaration to keep them visible;
// SQLiteDialect does this with using ISODialect::Leave. The walk itself is unaffected, because
// Accept holds a Visitor& and finds the full set here, then dispatches virtually to the override.
// Overrides must repeat the exact const reference parameter: a different type would declare a new
// overload that the walk does not call.
class Visitor {
 public:
  // Virtual so that a visitor owned through a Visitor pointer is destroyed as its concrete class.
  virtual ~Visitor() = default;

// The default answer has to be true: false would stop the walk at the first node whose type the
// visitor does not override, and nothing below it would be reached. T is a macro argument, so a
// type spelled with a comma, such as a template with two arguments, would be split in two; it has
// to be listed under a name without commas.
#define QUORVEL_CPPQ_ENTER_NODE(T) \
  virtual bool Enter(const T&) { return true; }
// The cast selects the category's overload. Without it, Enter(node) would resolve to this same
// function again and recurse without end. The forwarded call is itself virtual: for a
// CompOp::EqualsOperator, Enter(const EqualsOperator&) calls Enter(const CompOp&), which runs the
// visitor's override if there is one and answers true otherwise. The category's answer is handed
// back unchanged, so a false given for CompOp also stops the walk at an EqualsOperator. C must be
// a base class of T for the cast to compile.
#define QUORVEL_CPPQ_ENTER_ALTERNATIVE(C, T) \
  virtual bool Enter(const T& node) { return Enter(static_cast<const C&>(node)); }
  // Each entry becomes one virtual function here and another in the Leave expansion below. Listing
  // a type twice, or listing two names of one type, is a redeclaration and does not compile. An
  // alternative left out of the list still compiles if its category is listed, because overload
  // resolution converts it to the category, but a visitor can then no longer tell it apart. A type
  // with neither an entry nor a listed base fails where its Accept calls Enter. Changing the list
  // changes the class's virtual functions, so whatever derives from or calls Visitor must be
  // rebuilt.
  QUORVEL_CPPQ_VISITED_TYPES(QUORVEL_CPPQ_ENTER_NODE, QUORVEL_CPPQ_ENTER_ALTERNATIVE)
#undef QUORVEL_CPPQ_ENTER_NODE
#undef QUORVEL_CPPQ_ENTER_ALTERNATIVE

#define QUORVEL_CPPQ_LEAVE_NODE(T) \
  virtual void Leave(const T&) {}
#define QUORVEL_CPPQ_LEAVE_ALTERNATIVE(C, T) \
  virtual void Leave(const T& node) { Leave(static_cast<const C&>(node)); }
  QUORVEL_CPPQ_VISITED_TYPES(QUORVEL_CPPQ_LEAVE_NODE, QUORVEL_CPPQ_LEAVE_ALTERNATIVE)
#undef QUORVEL_CPPQ_LEAVE_NODE
#undef QUORVEL_CPPQ_LEAVE_ALTERNATIVE
};

// ------------------------------------------------- the templates' Accept

template <class Child, class Category, class Tag, int Kind>
void Construct::From<Child, Category, Tag, Kind>::Accept(Visitor& visitor) const {
  // Tag is the concrete class derived from this template, and the downcast gives overload
  // resolution that class to work on. Passing *this instead would offer the type From<...>, which
  // has no entry of its own in the list. The cast is unchecked, so an object of this template must
  // really be the base part of a Tag.
  const Tag& self = static_cast<const Tag&>(*this);
  // A false answer skips the child and also Leave. A visitor that opens something in Enter, such
  // as a bracket or a saved state, and then answers false must therefore close it before
  // returning, since no later call comes for this node.
  if (!visitor.Enter(self)) return;
  // The child gets the same visitor, so results gather in that one object. The whole subtree is
  // finished when this call returns, and the calls nest as deep as the tree. The pointer is
  // followed without a test: a node of this kind must have its child.
  child_->Accept(visitor);
  // Runs only after Enter answered true, and receives the same object. The two defaults forward
  // separately: a visitor that overrides Enter for an alternative but not its Leave still gets the
  // category's Leave, without having had the category's Enter. Override both, or forward from the
  // override, where the two have to balance. An exception thrown below the node skips this call.
  visitor.Leave(self);
}

// One body serves the lists built on this template. Kind is not used in the body, but it is part
// of the type: two lists of the same Element with different Kind values are different classes and
// so can have separate Enter and Leave overloads. With the same Kind they would be one type, and a
// visitor could not tell them apart.
template <class Element, int Kind>
void ConstructList<Element, Kind>::Accept(Visitor& visitor) const {
  // No downcast is needed here, unlike in From: the overload is chosen on the instantiation
  // itself, so Visitor must have an Enter that accepts exactly this list type. A false answer
  // skips all the elements and Leave together; to skip a single element, the visitor answers false
  // when that element is entered.
  if (!visitor.Enter(*this)) return;
  // Elements are visited in stored order, and each is dereferenced without a null test. The
  // visitor gets no call between two elements and no index, so one that needs separators has to
  // keep its own count: for three elements it sees Enter of the list, three complete element
  // walks, and Leave of the list.
  for (const Ptr<Element>& element : elements_) element->Accept(visitor);
  // An empty list still gets this call directly after Enter, so the pair balances whatever the
  // number of elements.
  visitor.Leave(*this);
}

}  // namespace quorvel::cppq::sql99
