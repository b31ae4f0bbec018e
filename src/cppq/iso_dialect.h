/*
 * Declares one printing rule for each node kind that yields text, as Leave overloads over the
 * scope stack kept by Dialect. The inherited Enter opens a scope for a composite node, its
 * children append to it, and the Leave declared here closes it with a single text for the parent.
 * Derived dialects replace single rules and inherit the rest, so the number and order of texts a
 * rule leaves behind is a contract with the rules of its parent nodes.
 */
#pragma once
// Standard SQL-99 text, and the base of the dialects of particular database
// products. Keywords are upper case except "select " and "from "; WHERE
// conditions of a query are bracketed; every operand of AND and OR is
// bracketed; delimited identifiers go between double quotes.
#include <string>

#include "cppq/dialect.h"

namespace quorvel::cppq {

// An override in a derived dialect must append one text where the rule here does, even an empty
// one, because parents pick their children's texts by position. A class that overrides one Leave
// also hides the other overloads by name, hence the using declarations here and in the derived
// dialects.
class ISODialect : public Dialect {
 public:
  ISODialect() = default;

  using Dialect::Enter;
  using Dialect::Leave;

  // Statements.
  void Leave(const sql99::CursorSpecification& node) override;
  void Leave(const sql99::QuerySpecification& node) override;
  void Leave(const sql99::InsertStatement& node) override;
  // Takes one or two texts: the row source, preceded by the column list when that has printed one.
  void Leave(const sql99::InsertColumnsAndSource::FromConstructor& node) override;
  void Leave(const sql99::ContextuallyTypedTableValueConstructor& node) override;
  void Leave(const sql99::UpdateStatementSearched& node) override;
  void Leave(const sql99::SetClause& node) override;
  void Leave(const sql99::DeleteStatementSearched& node) override;

  // Query parts.
  void Leave(const sql99::SelectList::FromSelectSublists& node) override;
  void Leave(const sql99::SelectList::Asterisk& node) override;
  void Leave(const sql99::DerivedColumn& node) override;
  void Leave(const sql99::SetQuantifier::Distinct& node) override;
  void Leave(const sql99::SetQuantifier::All& node) override;
  void Leave(const sql99::SetFunctionSpecification::CountAsterisk& node) override;
  void Leave(const sql99::FromClause& node) override;
  void Leave(const sql99::WhereClause& node) override;
  // The grouping columns arrive as one text, already joined with commas by GroupingColumnList.
  void Leave(const sql99::GroupByClause& node) override;
  void Leave(const sql99::HavingClause& node) override;
  void Leave(const sql99::OrderByClause& node) override;
  void Leave(const sql99::SortSpecification& node) override;
  void Leave(const sql99::OrderingSpecification::Asc& node) override;
  void Leave(const sql99::OrderingSpecification::Desc& node) override;

  // Tables and joins.
  void Leave(const sql99::TablePrimary::FromTableOrQueryName& node) override;
  void Leave(const sql99::LocalOrSchemaQualifiedName& node) override;
  void Leave(const sql99::QualifiedJoin& node) override;
  // A dialect may append an empty text instead; QualifiedJoin then drops it and prints a plain
  // JOIN.
  void Leave(const sql99::JoinType::Inner& node) override;
  void Leave(const sql99::JoinType::Outer& node) override;
  void Leave(const sql99::OuterJoinType::Left& node) override;
  void Leave(const sql99::OuterJoinType::Right& node) override;
  void Leave(const sql99::OuterJoinType::Full& node) override;
  void Leave(const sql99::JoinCondition& node) override;

  // Conditions.
  void Leave(const sql99::BooleanValueExpression::Or& node) override;
  void Leave(const sql99::BooleanTerm::And& node) override;
  void Leave(const sql99::ParenthesizedBooleanValueExpression& node) override;
  void Leave(const sql99::ComparisonPredicate& node) override;
  void Leave(const sql99::CompOp::EqualsOperator& node) override;
  void Leave(const sql99::CompOp::NotEqualsOperator& node) override;
  void Leave(const sql99::CompOp::LessThanOperator& node) override;
  void Leave(const sql99::CompOp::LessThanOrEqualsOperator& node) override;
  void Leave(const sql99::CompOp::GreaterThanOperator& node) override;
  void Leave(const sql99::CompOp::GreaterThanOrEqualsOperator& node) override;
  // Takes two texts, the row and the bracketed values, and asks the node whether to write NOT.
  void Leave(const sql99::InPredicate& node) override;
  void Leave(const sql99::InPredicateValue::FromInValueList& node) override;
  void Leave(const sql99::NullPredicate& node) override;
  void Leave(const sql99::CharacterLikePredicate& node) override;

  // Values and names.
  void Leave(const sql99::Term::Multiplication& node) override;
  void Leave(const sql99::ExactNumericLiteral& node) override;
  void Leave(const sql99::CharacterStringLiteral& node) override;
  void Leave(const sql99::RegularIdentifier& node) override;
  // The rule to replace for a product with other delimiters; Delimit does the doubling for
  // whichever pair is passed.
  void Leave(const sql99::DelimitedIdentifier& node) override;
  void Leave(const sql99::VerbatimValue& node) override;

  // Lists.
  void Leave(const sql99::IdentifierChain& node) override;
  // Prints the names without brackets; FromConstructor adds them, and leaves them out when the
  // list is empty.
  void Leave(const sql99::InsertColumnList& node) override;
  void Leave(const sql99::TableReferenceList& node) override;
  void Leave(const sql99::SortSpecificationList& node) override;
  void Leave(const sql99::SetClauseList& node) override;
  void Leave(const sql99::InValueList& node) override;
  void Leave(const sql99::RowValueList& node) override;
  void Leave(const sql99::GroupingColumnList& node) override;

 protected:
  // name between open and close, every close inside it doubled.
  static std::string Delimit(const std::string& name, char open, char close);
  // Takes the node's scope and appends its texts joined with separator.
  void CloseJoined(const std::string& separator);
};

}  // namespace quorvel::cppq
