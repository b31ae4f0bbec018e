/*
 * Builds SQL statement nodes from strings, literals and smaller nodes by wrapping each argument in
 * the chain of grammar levels that the target clause demands. The convenience overloads convert
 * one argument and pass it to a more general overload, so a plain table name travels through
 * identifier, qualified name, table primary and table reference before it reaches a FROM clause.
 * Results are returned by value and hold shallow clones of their parts, which lets temporaries be
 * nested freely in one expression. The methods keep no state between calls, so the only order
 * needed is from the inner nodes outwards.
 */
#include "cppq/sql99/construct_factory.h"

#include "cppq/sql99/visitor.h"

namespace quorvel::cppq::sql99 {
namespace {

using Primary = ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary;
using NonparenthesizedPrimary = NonparenthesizedValueExpressionPrimary;

// The primary of a column value.
Primary ColumnPrimary(const IdentifierChain& column) {
  return Primary(NonparenthesizedPrimary::FromColumnReference(column));
}

// The primary of a number.
Primary NumericPrimary(const ExactNumericLiteral& literal) {
  // Numbers and strings both become an UnsignedLiteral inside an unsigned value specification;
  // they differ only in the innermost step, numeric here and general in StringPrimary.
  return Primary(
      NonparenthesizedPrimary::FromUnsignedValueSpecification(UnsignedLiteral::FromUnsignedNumericLiteral(literal)));
}

// The primary of a character string.
Primary StringPrimary(const CharacterStringLiteral& literal) {
  return Primary(NonparenthesizedPrimary::FromUnsignedValueSpecification(UnsignedLiteral::FromGeneralLiteral(literal)));
}

}  // namespace

AsClause ConstructFactory::MakeAsClause(const std::string& name) const { return AsClause(MakeIdentifier(name)); }

// Lifts a predicate through primary and test to a factor, the level that an AND takes as its right
// operand. MakeBooleanTerm adds one more level for the left operand.
BooleanFactor ConstructFactory::MakeBooleanFactor(const Predicate& predicate) const {
  return BooleanFactor(BooleanTest(BooleanPrimary::FromPredicate(predicate)));
}

BooleanTerm::FromBooleanFactor ConstructFactory::MakeBooleanTerm(const Predicate& predicate) const {
  return BooleanTerm::FromBooleanFactor(MakeBooleanFactor(predicate));
}

// Joins two or more predicates into one term. The result is a BooleanTerm, so it can go straight
// to MakeJoinCondition, MakeWhereClause or MakeBooleanValueExpression.
BooleanTerm::And ConstructFactory::MakeAnd(const std::vector<Ptr<Predicate>>& predicates) const {
  // The chain starts from elements 0 and 1, so a shorter vector has nothing to start from; a
  // single predicate belongs in MakeBooleanTerm.
  QUORVEL_CPPQ_CHECK(predicates.size() >= 2);
  // Every pointer is checked before the first one is dereferenced, so no part of the chain is
  // built from a vector that holds a null.
  for (const Ptr<Predicate>& predicate : predicates) QUORVEL_CPPQ_CHECK(predicate != nullptr);
  // Left-deep, so that printing keeps the vector order.
  auto chain = std::make_shared<const BooleanTerm::And>(MakeAnd(*predicates[0], *predicates[1]));
  // Each pass makes the chain so far the left operand of a new AND. For a, b, c the start is (a
  // AND b), and i = 2 gives ((a AND b) AND c).
  for (size_t i = 2; i < predicates.size(); ++i) {
    // Nodes cannot be assigned to, so the pointer is moved to a new node instead. The new node is
    // complete before the old one is released, and it holds its own clone of the old chain, whose
    // operands stay shared.
    chain = std::make_shared<const BooleanTerm::And>(*chain, MakeBooleanFactor(*predicates[i]));
  }
  // Copies only the topmost AND; the copy shares both operands, so they outlive the local pointer.
  return *chain;
}

// The operands sit on different levels, a term on the left and a factor on the right. That
// asymmetry is what makes chains grow to the left.
BooleanTerm::And ConstructFactory::MakeAnd(const Predicate& first, const Predicate& second) const {
  return BooleanTerm::And(MakeBooleanTerm(first), MakeBooleanFactor(second));
}

BooleanValueExpression::FromBooleanTerm ConstructFactory::MakeBooleanValueExpression(const Predicate& predicate) const {
  return MakeBooleanValueExpression(MakeBooleanTerm(predicate));
}

BooleanValueExpression::FromBooleanTerm ConstructFactory::MakeBooleanValueExpression(const BooleanTerm& term) const {
  return BooleanValueExpression::FromBooleanTerm(term);
}

// The column and the pattern are both passed as primaries. The pattern goes to the literal
// unchanged by this method.
CharacterLikePredicate ConstructFactory::MakeLikePredicate(const IdentifierChain& column,
                                                           const std::string& pattern) const {
  return CharacterLikePredicate(ColumnPrimary(column), StringPrimary(CharacterStringLiteral(pattern)));
}

DelimitedIdentifier ConstructFactory::MakeDelimitedIdentifier(const std::string& name) const {
  return DelimitedIdentifier(name);
}

DerivedColumn ConstructFactory::MakeDerivedColumn(const Term& term) const {
  return DerivedColumn(NumericValueExpression::FromTerm(term));
}

// A set function is wrapped as a primary in a ReferenceValueExpression, the same route a column
// takes, whereas the Term overload goes through NumericValueExpression.
DerivedColumn ConstructFactory::MakeDerivedColumn(const SetFunctionSpecification& function) const {
  return DerivedColumn(
      ReferenceValueExpression(Primary(NonparenthesizedPrimary::FromSetFunctionSpecification(function))));
}

// A null asClause means a column without an AS clause; the pointer is dereferenced only after that
// test.
DerivedColumn ConstructFactory::MakeDerivedColumn(const IdentifierChain& column, const AsClause* asClause) const {
  if (!asClause) return DerivedColumn(MakeColumnValueExpression(column));
  return DerivedColumn(MakeColumnValueExpression(column), *asClause);
}

DerivedColumn ConstructFactory::MakeDerivedColumn(const IdentifierChain& column) const {
  return DerivedColumn(MakeColumnValueExpression(column));
}

Factor ConstructFactory::MakeFactor(const ExactNumericLiteral& literal) const {
  return Factor(NumericPrimary(literal));
}

Factor ConstructFactory::MakeFactor(const IdentifierChain& column) const { return Factor(ColumnPrimary(column)); }

FromClause ConstructFactory::MakeFromClause(const TableReferenceList& tables) const { return FromClause(tables); }

// Wraps the single table in a list of one, since the clause itself is built from a list.
FromClause ConstructFactory::MakeFromClause(const TableReference& table) const {
  return MakeFromClause(TableReferenceList(table));
}

// The cast names the single-table overload. The temporary reference lives until the whole
// expression has been evaluated, by which time the list has its own clone.
FromClause ConstructFactory::MakeFromClause(const std::string& tableName) const {
  return MakeFromClause(static_cast<const TableReference&>(MakeTableReference(tableName)));
}

// The one place where names given as strings become identifiers for AS clauses, columns, schemas
// and tables, so a change here reaches all of them. Table aliases do not pass through it; they use
// MakeRegularIdentifier.
DelimitedIdentifier ConstructFactory::MakeIdentifier(const std::string& name) const {
  return MakeDelimitedIdentifier(name);
}

IdentifierChain ConstructFactory::MakeColumnReference(const Identifier& first, const Identifier& second,
                                                      const Identifier& third) const {
  return IdentifierChain({CloneOf(first), CloneOf(second), CloneOf(third)});
}

// All three parts are turned into identifiers as given; an empty one is not dropped, unlike the
// qualifier in the two-string overload.
IdentifierChain ConstructFactory::MakeColumnReference(const std::string& first, const std::string& second,
                                                      const std::string& third) const {
  return MakeColumnReference(MakeIdentifier(first), MakeIdentifier(second), MakeIdentifier(third));
}

IdentifierChain ConstructFactory::MakeColumnReference(const Identifier& qualifier, const Identifier& name) const {
  return IdentifierChain({CloneOf(qualifier), CloneOf(name)});
}

// An empty qualifier means none: ("", "id") gives the one-part chain id, while ("t", "id") gives t
// followed by id.
IdentifierChain ConstructFactory::MakeColumnReference(const std::string& qualifier, const std::string& name) const {
  if (qualifier.empty()) return MakeColumnReference(name);
  return MakeColumnReference(MakeIdentifier(qualifier), MakeIdentifier(name));
}

IdentifierChain ConstructFactory::MakeColumnReference(const Identifier& name) const { return IdentifierChain(name); }

IdentifierChain ConstructFactory::MakeColumnReference(const std::string& name) const {
  return MakeColumnReference(static_cast<const Identifier&>(MakeIdentifier(name)));
}

InPredicate ConstructFactory::MakeInPredicate(const RowValueExpression& value, bool negated,
                                              const RowValueExpression& item) const {
  return InPredicate(value, negated, InPredicateValue::FromInValueList(InValueList(item)));
}

InPredicate ConstructFactory::MakeInPredicate(const RowValueExpression& value, const RowValueExpression& item) const {
  return MakeInPredicate(value, false, item);
}

// Takes a term rather than a predicate, so one condition needs MakeBooleanTerm first and several
// need MakeAnd.
JoinCondition ConstructFactory::MakeJoinCondition(const BooleanTerm& term) const {
  return JoinCondition(BooleanValueExpression::FromBooleanTerm(term));
}

// An empty schema means an unqualified name, so callers can pass an optional schema without
// testing it themselves.
LocalOrSchemaQualifiedName ConstructFactory::MakeLocalOrSchemaQualifiedName(const std::string& schema,
                                                                            const std::string& name) const {
  if (schema.empty()) return MakeLocalOrSchemaQualifiedName(name);
  return LocalOrSchemaQualifiedName(SchemaName(MakeIdentifier(schema)), MakeIdentifier(name));
}

// The name becomes one identifier as a whole. It is not split at dots, so "s.t" is a single name
// and not table t in schema s.
LocalOrSchemaQualifiedName ConstructFactory::MakeLocalOrSchemaQualifiedName(const std::string& name) const {
  return LocalOrSchemaQualifiedName(MakeIdentifier(name));
}

NullPredicate ConstructFactory::MakeNullPredicate(const RowValueExpression& value) const {
  return NullPredicate(value);
}

// The flag comes first here but second in the NullPredicate constructor; keep the swap in mind
// when changing either call.
NullPredicate ConstructFactory::MakeNullPredicate(bool negated, const RowValueExpression& value) const {
  return NullPredicate(value, negated);
}

OrderByClause ConstructFactory::MakeOrderByClause(const SortSpecification& first,
                                                  const SortSpecification& second) const {
  return OrderByClause(SortSpecificationList({CloneOf(first), CloneOf(second)}));
}

OrderByClause ConstructFactory::MakeOrderByClause(const SortSpecification& sort) const {
  return OrderByClause(SortSpecificationList(sort));
}

QuerySpecification ConstructFactory::MakeQuerySpecification(const SetQuantifier& quantifier,
                                                            const SelectList& selectList,
                                                            const TableExpression& tableExpression) const {
  return QuerySpecification(quantifier, selectList, tableExpression);
}

// A null quantifier selects the overload without one, so the query is built with no quantifier
// node at all.
QuerySpecification ConstructFactory::MakeQuerySpecification(const SetQuantifier* quantifier,
                                                            const SelectList& selectList,
                                                            const TableExpression& tableExpression) const {
  if (!quantifier) return MakeQuerySpecification(selectList, tableExpression);
  return MakeQuerySpecification(*quantifier, selectList, tableExpression);
}

QuerySpecification ConstructFactory::MakeQuerySpecification(const SelectList& selectList,
                                                            const TableExpression& tableExpression) const {
  return QuerySpecification(selectList, tableExpression);
}

RegularIdentifier ConstructFactory::MakeRegularIdentifier(const std::string& name) const {
  return RegularIdentifier(name);
}

// The other row value overloads all end here, after turning their literal or column into a value
// expression.
RowValueExpression::FromRowValueSpecialCase ConstructFactory::MakeRowValueExpression(
    const ValueExpression& value) const {
  return RowValueExpression::FromRowValueSpecialCase(RowValueSpecialCase::FromValueExpression(value));
}

// The number climbs through primary, factor, term and numeric value expression before it becomes a
// row value. The cast then selects the ValueExpression overload, which adds the last two levels.
RowValueExpression::FromRowValueSpecialCase ConstructFactory::MakeRowValueExpression(
    const ExactNumericLiteral& literal) const {
  return MakeRowValueExpression(static_cast<const ValueExpression&>(MakeNumericValueExpression(literal)));
}

RowValueExpression::FromRowValueSpecialCase ConstructFactory::MakeRowValueExpression(
    const IdentifierChain& column) const {
  return MakeRowValueExpression(static_cast<const ValueExpression&>(MakeColumnValueExpression(column)));
}

RowValueExpression::FromRowValueSpecialCase ConstructFactory::MakeRowValueExpression(
    const CharacterStringLiteral& literal) const {
  return MakeRowValueExpression(static_cast<const ValueExpression&>(MakeStringValueExpression(literal)));
}

SelectList::FromSelectSublists ConstructFactory::MakeSelectList(const DerivedColumn& first, const DerivedColumn& second,
                                                                const DerivedColumn& third) const {
  return SelectList::FromSelectSublists({CloneOf(first), CloneOf(second), CloneOf(third)});
}

SelectList::FromSelectSublists ConstructFactory::MakeSelectList(const DerivedColumn& first,
                                                                const DerivedColumn& second) const {
  return SelectList::FromSelectSublists({CloneOf(first), CloneOf(second)});
}

// The column pointers are handed on as they are, without the CloneOf step that the overloads
// taking references need.
SelectList::FromSelectSublists ConstructFactory::MakeSelectList(const std::vector<Ptr<DerivedColumn>>& columns) const {
  return SelectList::FromSelectSublists(columns);
}

SelectList::FromSelectSublists ConstructFactory::MakeSelectList(const DerivedColumn& column) const {
  return SelectList::FromSelectSublists(column);
}

// A null where means no WHERE clause; otherwise the reference overload does the work.
TableExpression ConstructFactory::MakeTableExpression(const FromClause& from, const WhereClause* where) const {
  if (!where) return MakeTableExpression(from);
  return MakeTableExpression(from, *where);
}

TableExpression ConstructFactory::MakeTableExpression(const TableReference& table) const {
  return MakeTableExpression(MakeFromClause(table));
}

TableExpression ConstructFactory::MakeTableExpression(const std::string& tableName) const {
  return MakeTableExpression(MakeFromClause(tableName));
}

// The constructor takes its optional clauses as pointers. The address of where is needed only
// during the call, and the two nulls leave the remaining clauses out.
TableExpression ConstructFactory::MakeTableExpression(const FromClause& from, const WhereClause& where) const {
  return TableExpression(from, &where, nullptr, nullptr);
}

TableExpression ConstructFactory::MakeTableExpression(const FromClause& from) const { return TableExpression(from); }

TablePrimary::FromTableOrQueryName ConstructFactory::MakeTablePrimary(const LocalOrSchemaQualifiedName& name,
                                                                      const Identifier& correlationName) const {
  return TablePrimary::FromTableOrQueryName(name, correlationName);
}

TablePrimary::FromTableOrQueryName ConstructFactory::MakeTablePrimary(const LocalOrSchemaQualifiedName& name) const {
  return TablePrimary::FromTableOrQueryName(name);
}

// Presents a join as a table reference, so it can stand wherever a single table can, for example
// in MakeFromClause.
TableReference::FromJoinedTable ConstructFactory::MakeTableReference(const QualifiedJoin& join) const {
  return TableReference::FromJoinedTable(join);
}

// An empty alias gives the table no correlation name. Any other alias becomes a regular
// identifier, while the parts of the table name made by MakeLocalOrSchemaQualifiedName are
// delimited ones.
TableReference::FromTablePrimary ConstructFactory::MakeTableReference(const LocalOrSchemaQualifiedName& name,
                                                                      const std::string& alias) const {
  if (alias.empty()) return TableReference::FromTablePrimary(MakeTablePrimary(name));
  return TableReference::FromTablePrimary(MakeTablePrimary(name, MakeRegularIdentifier(alias)));
}

TableReference::FromTablePrimary ConstructFactory::MakeTableReference(const std::string& tableName) const {
  return TableReference::FromTablePrimary(
      TablePrimary::FromTableOrQueryName(MakeLocalOrSchemaQualifiedName(tableName)));
}

// CloneOf goes through the virtual Clone, so each element keeps its concrete class, joined table
// or table primary, although it is held as a TableReference.
TableReferenceList ConstructFactory::MakeTableReferenceList(const TableReference& first, const TableReference& second,
                                                            const TableReference& third) const {
  return TableReferenceList({CloneOf(first), CloneOf(second), CloneOf(third)});
}

TableReferenceList ConstructFactory::MakeTableReferenceList(const TableReference& first,
                                                            const TableReference& second) const {
  return TableReferenceList({CloneOf(first), CloneOf(second)});
}

// Builds one list from two, those of first before those of second: [a, b] and [c] give [a, b, c].
TableReferenceList ConstructFactory::MakeTableReferenceList(const TableReferenceList& first,
                                                            const TableReferenceList& second) const {
  return TableReferenceList(first, second);
}

TableReferenceList ConstructFactory::MakeTableReferenceList(const std::vector<Ptr<TableReference>>& tables) const {
  return TableReferenceList(tables);
}

TableReferenceList ConstructFactory::MakeTableReferenceList(const TableReference& table) const {
  return TableReferenceList(table);
}

// Only the left operand may itself be a product, so longer products nest to the left: a * b * c is
// built as (a * b) * c.
Term::Multiplication ConstructFactory::MakeMultiplication(const Term& left, const Factor& right) const {
  return Term::Multiplication(left, right);
}

Term::FromFactor ConstructFactory::MakeTerm(const ExactNumericLiteral& literal) const {
  return MakeTerm(MakeFactor(literal));
}

Term::FromFactor ConstructFactory::MakeTerm(const Factor& factor) const { return Term::FromFactor(factor); }

Term::FromFactor ConstructFactory::MakeTerm(const IdentifierChain& column) const {
  return MakeTerm(MakeFactor(column));
}

NumericValueExpression::FromTerm ConstructFactory::MakeNumericValueExpression(
    const ExactNumericLiteral& literal) const {
  return NumericValueExpression::FromTerm(MakeTerm(literal));
}

// The form for a column used directly as a value. A column inside arithmetic goes through
// MakeFactor and MakeTerm instead; both start from the same primary.
ReferenceValueExpression ConstructFactory::MakeColumnValueExpression(const IdentifierChain& column) const {
  return ReferenceValueExpression(ColumnPrimary(column));
}

StringValueExpression::FromCharacterValueExpression ConstructFactory::MakeStringValueExpression(
    const CharacterStringLiteral& literal) const {
  return StringValueExpression::FromCharacterValueExpression(StringPrimary(literal));
}

// The text is placed in a VerbatimValue as given, without being parsed or broken into nodes, so
// the caller must supply a complete value expression.
ReferenceValueExpression ConstructFactory::MakeVerbatimValueExpression(const std::string& text) const {
  return ReferenceValueExpression(Primary(VerbatimValue(text)));
}

// A predicate climbs to a term here, to a boolean value expression in the BooleanTerm overload,
// and into the clause in the last one. The casts name the next overload at each step.
WhereClause ConstructFactory::MakeWhereClause(const Predicate& predicate) const {
  return MakeWhereClause(static_cast<const BooleanTerm&>(MakeBooleanTerm(predicate)));
}

WhereClause ConstructFactory::MakeWhereClause(const BooleanValueExpression& condition) const {
  return WhereClause(condition);
}

WhereClause ConstructFactory::MakeWhereClause(const BooleanTerm& term) const {
  return MakeWhereClause(static_cast<const BooleanValueExpression&>(MakeBooleanValueExpression(term)));
}

}  // namespace quorvel::cppq::sql99
