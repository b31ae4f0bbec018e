/*
 * Turns the walked nodes into SQL text from the bottom up: when a node's Leave runs, its
 * children's texts already lie in the top scope, in visiting order. The rules of scope-opening
 * nodes take that scope and append one text to the enclosing one, while leaf rules only append.
 * Keyword nodes such as AS, NOT or ON append nothing, so the rules write the keywords they need
 * themselves, and the size checks count operands only. A rule that left its scope on the stack
 * would send later texts to the wrong parent.
 */
#include "cppq/iso_dialect.h"

namespace quorvel::cppq {

using namespace sql99;

// Only the closing character is doubled, because only it could end the identifier early: with '['
// and ']' the name a[b]c becomes [a[b]]c]. An empty name gives just the two delimiters.
std::string ISODialect::Delimit(const std::string& name, char open, char close) {
  std::string delimited(1, open);
  for (char c : name) {
    if (c == close) delimited += close;
    delimited += c;
  }
  delimited += close;
  return delimited;
}

// The argument is evaluated before Append runs, so the node's scope is already off the stack and
// the joined text lands in the enclosing scope.
void ISODialect::CloseJoined(const std::string& separator) { Append(Join(TakeScope(), separator)); }

// ---------------------------------------------------------------- statements

void ISODialect::Leave(const CursorSpecification&) { CloseJoined(" "); }

void ISODialect::Leave(const QuerySpecification&) {
  // The table expression is transparent: its clauses' texts are here too.
  Append("select " + Join(TakeScope(), " "));
}

void ISODialect::Leave(const InsertStatement&) { Append("INSERT INTO " + Join(TakeScope(), " ")); }

// The scope holds the column list's text and the VALUES text, or the VALUES text alone: "a, b" and
// "VALUES (1, 2)" give "(a, b) VALUES (1, 2)".
void ISODialect::Leave(const InsertColumnsAndSource::FromConstructor&) {
  Scope scope = TakeScope();
  std::string columns;
  if (scope.size() == 2) {
    columns = scope.front();
    scope.erase(scope.begin());
  }
  // With the column text removed, exactly the row source must remain; an empty scope or one of
  // three texts fails here.
  QUORVEL_CPPQ_CHECK(scope.size() == 1);
  // An empty column list stands for none: the row fills the table's columns.
  Append(columns.empty() ? scope.front() : "(" + columns + ") " + scope.front());
}

// No separator is needed here, because RowValueList has already put the commas between the values.
void ISODialect::Leave(const ContextuallyTypedTableValueConstructor&) { Append("VALUES (" + Join(TakeScope()) + ")"); }

void ISODialect::Leave(const UpdateStatementSearched&) {
  Scope scope = TakeScope();
  QUORVEL_CPPQ_CHECK(scope.size() == 2 || scope.size() == 3);
  // The texts come by position: the table, the joined SET list, then the optional condition. The
  // condition is not bracketed here, unlike the one WhereClause prints.
  std::string text = "UPDATE " + scope[0] + " SET " + scope[1];
  if (scope.size() == 3) text += " WHERE " + scope[2];
  Append(std::move(text));
}

void ISODialect::Leave(const SetClause&) {
  // The size is checked while the scope is still on the stack, since CloseJoined takes it off
  // without looking at the number of texts.
  QUORVEL_CPPQ_CHECK(GetScopeStack().top().size() == 2);
  CloseJoined(" = ");
}

void ISODialect::Leave(const DeleteStatementSearched&) {
  Scope scope = TakeScope();
  QUORVEL_CPPQ_CHECK(scope.size() == 1 || scope.size() == 2);
  std::string text = "DELETE FROM " + scope.front();
  if (scope.size() == 2) text += " WHERE " + scope.back();
  Append(std::move(text));
}

// --------------------------------------------------------------- query parts

void ISODialect::Leave(const SelectList::FromSelectSublists&) {
  // A select list without columns selects them all.
  std::string columns = Join(TakeScope(), ", ");
  Append(columns.empty() ? "*" : std::move(columns));
}

void ISODialect::Leave(const SelectList::Asterisk&) { Append("*"); }
void ISODialect::Leave(const DerivedColumn&) { CloseJoined(" "); }
void ISODialect::Leave(const SetQuantifier::Distinct&) { Append("DISTINCT"); }
void ISODialect::Leave(const SetQuantifier::All&) { Append("ALL"); }
void ISODialect::Leave(const SetFunctionSpecification::CountAsterisk&) { Append("COUNT(*)"); }
void ISODialect::Leave(const FromClause&) { Append("from " + Join(TakeScope())); }
// The brackets go around the whole condition, on top of those AND and OR put around their
// operands: a OR b prints as "WHERE ((a) OR (b))".
void ISODialect::Leave(const WhereClause&) { Append("WHERE (" + Join(TakeScope()) + ")"); }
void ISODialect::Leave(const GroupByClause&) { Append("GROUP BY " + Join(TakeScope())); }
void ISODialect::Leave(const HavingClause&) { Append("HAVING " + Join(TakeScope())); }
void ISODialect::Leave(const OrderByClause&) { Append("ORDER BY " + Join(TakeScope(), " ")); }
void ISODialect::Leave(const SortSpecification&) { CloseJoined(" "); }
void ISODialect::Leave(const OrderingSpecification::Asc&) { Append("ASC"); }
void ISODialect::Leave(const OrderingSpecification::Desc&) { Append("DESC"); }

// ----------------------------------------------------------- tables and joins

void ISODialect::Leave(const TablePrimary::FromTableOrQueryName&) { CloseJoined(" "); }

// SchemaName opens no scope, so its identifier lands here beside the table's name: "s" and "t"
// give "s.t", and a name without schema stays "t".
void ISODialect::Leave(const LocalOrSchemaQualifiedName&) { CloseJoined("."); }

void ISODialect::Leave(const QualifiedJoin&) {
  Scope scope = TakeScope();
  // The texts are the left table, the join type, the right table and the ON condition; a type that
  // appended nothing at all leaves three.
  QUORVEL_CPPQ_CHECK(scope.size() == 3 || scope.size() == 4);
  // A join type that prints no text stands for none.
  if (scope.size() == 4 && scope[1].empty()) scope.erase(scope.begin() + 1);
  // With the type gone the indexes shift by one, so scope[1] is the right table here and the join
  // type in the other branch.
  if (scope.size() == 3) {
    Append(scope[0] + " JOIN " + scope[1] + " " + scope[2]);
  } else {
    Append(scope[0] + " " + scope[1] + " JOIN " + scope[2] + " " + scope[3]);
  }
}

void ISODialect::Leave(const JoinType::Inner&) { Append("INNER"); }
// The scope holds the side printed by the outer join type, so "LEFT" becomes "LEFT OUTER" and
// QualifiedJoin adds JOIN.
void ISODialect::Leave(const JoinType::Outer&) { Append(Join(TakeScope()) + " OUTER"); }
void ISODialect::Leave(const OuterJoinType::Left&) { Append("LEFT"); }
void ISODialect::Leave(const OuterJoinType::Right&) { Append("RIGHT"); }
void ISODialect::Leave(const OuterJoinType::Full&) { Append("FULL"); }
void ISODialect::Leave(const JoinCondition&) { Append("ON (" + Join(TakeScope()) + ")"); }

// ---------------------------------------------------------------- conditions

void ISODialect::Leave(const BooleanValueExpression::Or&) {
  Scope scope = TakeScope();
  QUORVEL_CPPQ_CHECK(scope.size() == 2);
  // Bracketing both operands keeps the tree's grouping whatever they contain, so no operator
  // precedence has to be worked out here.
  Append("(" + scope.front() + ") OR (" + scope.back() + ")");
}

void ISODialect::Leave(const BooleanTerm::And&) {
  Scope scope = TakeScope();
  QUORVEL_CPPQ_CHECK(scope.size() == 2);
  // A left-deep chain nests its brackets: a AND b AND c prints as "((a) AND (b)) AND (c)".
  Append("(" + scope.front() + ") AND (" + scope.back() + ")");
}

void ISODialect::Leave(const ParenthesizedBooleanValueExpression&) { Append("(" + Join(TakeScope()) + ")"); }
void ISODialect::Leave(const ComparisonPredicate&) { CloseJoined(" "); }
void ISODialect::Leave(const CompOp::EqualsOperator&) { Append("="); }
void ISODialect::Leave(const CompOp::NotEqualsOperator&) { Append("<>"); }
void ISODialect::Leave(const CompOp::LessThanOperator&) { Append("<"); }
void ISODialect::Leave(const CompOp::LessThanOrEqualsOperator&) { Append("<="); }
void ISODialect::Leave(const CompOp::GreaterThanOperator&) { Append(">"); }
void ISODialect::Leave(const CompOp::GreaterThanOrEqualsOperator&) { Append(">="); }

void ISODialect::Leave(const InPredicate& node) {
  Scope scope = TakeScope();
  QUORVEL_CPPQ_CHECK(scope.size() == 2);
  // The negation is read from the node, because the NOT keyword visited by the walk leaves no text
  // in the scope.
  Append(scope.front() + (node.IsNegated() ? " NOT IN " : " IN ") + scope.back());
}

void ISODialect::Leave(const InPredicateValue::FromInValueList&) { Append("(" + Join(TakeScope()) + ")"); }

void ISODialect::Leave(const NullPredicate& node) {
  Scope scope = TakeScope();
  QUORVEL_CPPQ_CHECK(scope.size() == 1);
  Append(Join(scope) + (node.IsNegated() ? " IS NOT NULL" : " IS NULL"));
}

void ISODialect::Leave(const CharacterLikePredicate& node) {
  Scope scope = TakeScope();
  QUORVEL_CPPQ_CHECK(scope.size() == 2);
  Append(scope.front() + (node.IsNegated() ? " NOT LIKE " : " LIKE ") + scope.back());
}

// ---------------------------------------------------------- values and names

void ISODialect::Leave(const Term::Multiplication&) {
  Scope scope = TakeScope();
  QUORVEL_CPPQ_CHECK(scope.size() == 2);
  Append(scope.front() + "*" + scope.back());
}

void ISODialect::Leave(const ExactNumericLiteral& node) { Append(node.GetText()); }
// The body goes between the quotes exactly as the node gives it; no character is doubled in this
// rule.
void ISODialect::Leave(const CharacterStringLiteral& node) { Append("'" + node.GetBody() + "'"); }
void ISODialect::Leave(const RegularIdentifier& node) { Append(node.GetName()); }
void ISODialect::Leave(const DelimitedIdentifier& node) { Append(Delimit(node.GetName(), '"', '"')); }
void ISODialect::Leave(const VerbatimValue& node) { Append(node.GetText()); }

// --------------------------------------------------------------------- lists

void ISODialect::Leave(const IdentifierChain&) { CloseJoined("."); }
void ISODialect::Leave(const InsertColumnList&) { CloseJoined(", "); }
void ISODialect::Leave(const TableReferenceList&) { CloseJoined(", "); }
void ISODialect::Leave(const SortSpecificationList&) { CloseJoined(", "); }
void ISODialect::Leave(const SetClauseList&) { CloseJoined(", "); }
// Only the commas are added here, as in "1, 2, 3"; FromInValueList puts the brackets around them.
void ISODialect::Leave(const InValueList&) { CloseJoined(", "); }
void ISODialect::Leave(const RowValueList&) { CloseJoined(", "); }
void ISODialect::Leave(const GroupingColumnList&) { CloseJoined(", "); }

}  // namespace quorvel::cppq
