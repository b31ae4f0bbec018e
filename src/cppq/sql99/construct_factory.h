#pragma once
// Builds the node of one grammar position, with the whole chain of adapter
// nodes below it, from the few things a caller has in hand: names, literals,
// predicates and finished clauses.
//
// Names given as strings become delimited identifiers (MakeIdentifier is
// MakeDelimitedIdentifier), except the alias of MakeTableReference(name,
// alias), which becomes a regular identifier. Results never refer to the
// arguments themselves (nodes store clones), so arguments may be
// temporaries. The factory keeps no state; operations that use another call
// it through the virtual table, so an override of the inner one also
// changes the outer one.
#include <string>
#include <vector>

#include "cppq/sql99/condition_nodes.h"
#include "cppq/sql99/statement_nodes.h"
#include "cppq/sql99/value_nodes.h"

namespace quorvel::cppq::sql99 {

class ConstructFactory {
 public:
  ConstructFactory() = default;
  virtual ~ConstructFactory() = default;

  virtual AsClause MakeAsClause(const std::string& name) const;

  // NOT-less boolean factor over the predicate.
  virtual BooleanFactor MakeBooleanFactor(const Predicate& predicate) const;
  virtual BooleanTerm::FromBooleanFactor MakeBooleanTerm(const Predicate& predicate) const;
  // The left-deep AND of two or more predicates, in vector order (fewer
  // than two fails an internal check).
  virtual BooleanTerm::And MakeAnd(const std::vector<Ptr<Predicate>>& predicates) const;
  virtual BooleanTerm::And MakeAnd(const Predicate& first, const Predicate& second) const;
  virtual BooleanValueExpression::FromBooleanTerm MakeBooleanValueExpression(const Predicate& predicate) const;
  virtual BooleanValueExpression::FromBooleanTerm MakeBooleanValueExpression(const BooleanTerm& term) const;

  // column LIKE 'pattern' (the pattern becomes a character string literal).
  virtual CharacterLikePredicate MakeLikePredicate(const IdentifierChain& column, const std::string& pattern) const;

  virtual DelimitedIdentifier MakeDelimitedIdentifier(const std::string& name) const;

  virtual DerivedColumn MakeDerivedColumn(const Term& term) const;
  virtual DerivedColumn MakeDerivedColumn(const SetFunctionSpecification& function) const;
  // asClause may be null.
  virtual DerivedColumn MakeDerivedColumn(const IdentifierChain& column, const AsClause* asClause) const;
  virtual DerivedColumn MakeDerivedColumn(const IdentifierChain& column) const;

  virtual Factor MakeFactor(const ExactNumericLiteral& literal) const;
  virtual Factor MakeFactor(const IdentifierChain& column) const;

  virtual FromClause MakeFromClause(const TableReferenceList& tables) const;
  virtual FromClause MakeFromClause(const TableReference& table) const;
  virtual FromClause MakeFromClause(const std::string& tableName) const;

  virtual DelimitedIdentifier MakeIdentifier(const std::string& name) const;

  virtual IdentifierChain MakeColumnReference(const Identifier& first, const Identifier& second,
                                              const Identifier& third) const;
  virtual IdentifierChain MakeColumnReference(const std::string& first, const std::string& second,
                                              const std::string& third) const;
  virtual IdentifierChain MakeColumnReference(const Identifier& qualifier, const Identifier& name) const;
  // An empty qualifier is left out.
  virtual IdentifierChain MakeColumnReference(const std::string& qualifier, const std::string& name) const;
  virtual IdentifierChain MakeColumnReference(const Identifier& name) const;
  virtual IdentifierChain MakeColumnReference(const std::string& name) const;

  // value [NOT] IN (item)
  virtual InPredicate MakeInPredicate(const RowValueExpression& value, bool negated,
                                      const RowValueExpression& item) const;
  virtual InPredicate MakeInPredicate(const RowValueExpression& value, const RowValueExpression& item) const;

  virtual JoinCondition MakeJoinCondition(const BooleanTerm& term) const;

  // An empty schema is left out.
  virtual LocalOrSchemaQualifiedName MakeLocalOrSchemaQualifiedName(const std::string& schema,
                                                                    const std::string& name) const;
  virtual LocalOrSchemaQualifiedName MakeLocalOrSchemaQualifiedName(const std::string& name) const;

  virtual NullPredicate MakeNullPredicate(const RowValueExpression& value) const;
  // true: IS NOT NULL.
  virtual NullPredicate MakeNullPredicate(bool negated, const RowValueExpression& value) const;

  virtual OrderByClause MakeOrderByClause(const SortSpecification& first, const SortSpecification& second) const;
  virtual OrderByClause MakeOrderByClause(const SortSpecification& sort) const;

  virtual QuerySpecification MakeQuerySpecification(const SetQuantifier& quantifier, const SelectList& selectList,
                                                    const TableExpression& tableExpression) const;
  // quantifier may be null.
  virtual QuerySpecification MakeQuerySpecification(const SetQuantifier* quantifier, const SelectList& selectList,
                                                    const TableExpression& tableExpression) const;
  virtual QuerySpecification MakeQuerySpecification(const SelectList& selectList,
                                                    const TableExpression& tableExpression) const;

  // Refuses a name that is not a regular identifier (ExError).
  virtual RegularIdentifier MakeRegularIdentifier(const std::string& name) const;

  virtual RowValueExpression::FromRowValueSpecialCase MakeRowValueExpression(const ValueExpression& value) const;
  virtual RowValueExpression::FromRowValueSpecialCase MakeRowValueExpression(const ExactNumericLiteral& literal) const;
  virtual RowValueExpression::FromRowValueSpecialCase MakeRowValueExpression(const IdentifierChain& column) const;
  virtual RowValueExpression::FromRowValueSpecialCase MakeRowValueExpression(
      const CharacterStringLiteral& literal) const;

  virtual SelectList::FromSelectSublists MakeSelectList(const DerivedColumn& first, const DerivedColumn& second,
                                                        const DerivedColumn& third) const;
  virtual SelectList::FromSelectSublists MakeSelectList(const DerivedColumn& first, const DerivedColumn& second) const;
  // Shares the given columns.
  virtual SelectList::FromSelectSublists MakeSelectList(const std::vector<Ptr<DerivedColumn>>& columns) const;
  virtual SelectList::FromSelectSublists MakeSelectList(const DerivedColumn& column) const;

  // where may be null.
  virtual TableExpression MakeTableExpression(const FromClause& from, const WhereClause* where) const;
  virtual TableExpression MakeTableExpression(const TableReference& table) const;
  virtual TableExpression MakeTableExpression(const std::string& tableName) const;
  virtual TableExpression MakeTableExpression(const FromClause& from, const WhereClause& where) const;
  virtual TableExpression MakeTableExpression(const FromClause& from) const;

  virtual TablePrimary::FromTableOrQueryName MakeTablePrimary(const LocalOrSchemaQualifiedName& name,
                                                              const Identifier& correlationName) const;
  virtual TablePrimary::FromTableOrQueryName MakeTablePrimary(const LocalOrSchemaQualifiedName& name) const;

  virtual TableReference::FromJoinedTable MakeTableReference(const QualifiedJoin& join) const;
  // An empty alias is left out; any other becomes a regular identifier.
  virtual TableReference::FromTablePrimary MakeTableReference(const LocalOrSchemaQualifiedName& name,
                                                              const std::string& alias) const;
  virtual TableReference::FromTablePrimary MakeTableReference(const std::string& tableName) const;

  virtual TableReferenceList MakeTableReferenceList(const TableReference& first, const TableReference& second,
                                                    const TableReference& third) const;
  virtual TableReferenceList MakeTableReferenceList(const TableReference& first, const TableReference& second) const;
  // The elements of first, then those of second, shared.
  virtual TableReferenceList MakeTableReferenceList(const TableReferenceList& first,
                                                    const TableReferenceList& second) const;
  // Shares the given table references.
  virtual TableReferenceList MakeTableReferenceList(const std::vector<Ptr<TableReference>>& tables) const;
  virtual TableReferenceList MakeTableReferenceList(const TableReference& table) const;

  virtual Term::Multiplication MakeMultiplication(const Term& left, const Factor& right) const;

  virtual Term::FromFactor MakeTerm(const ExactNumericLiteral& literal) const;
  virtual Term::FromFactor MakeTerm(const Factor& factor) const;
  virtual Term::FromFactor MakeTerm(const IdentifierChain& column) const;

  virtual NumericValueExpression::FromTerm MakeNumericValueExpression(const ExactNumericLiteral& literal) const;
  virtual ReferenceValueExpression MakeColumnValueExpression(const IdentifierChain& column) const;
  virtual StringValueExpression::FromCharacterValueExpression MakeStringValueExpression(
      const CharacterStringLiteral& literal) const;
  // Finished SQL text as a value (see VerbatimValue for what it may hold).
  virtual ReferenceValueExpression MakeVerbatimValueExpression(const std::string& text) const;

  virtual WhereClause MakeWhereClause(const Predicate& predicate) const;
  virtual WhereClause MakeWhereClause(const BooleanValueExpression& condition) const;
  virtual WhereClause MakeWhereClause(const BooleanTerm& term) const;
};

}  // namespace quorvel::cppq::sql99
