#pragma once
// The printing machinery shared by the SQL dialects: a visitor that walks a
// statement tree and keeps a stack of scopes, in which the texts of printed
// sub-trees wait for their parent.
//
// A scope-opening node pushes an empty scope in Enter; its children append
// their texts to it; its Leave (in a derived dialect) builds one text from
// them, pops the scope and appends the text to the enclosing scope. Leaves
// append one text each. Nodes that neither open a scope nor print are
// transparent: their children's texts land in the enclosing scope.
//
// A dialect is a local object of one statement; it is used by one thread at
// a time and may print any number of trees one after another.
#include <stack>
#include <string>
#include <vector>

#include "cppq/sql99/sql99.h"

// The node kinds that open a scope.
#define QUORVEL_CPPQ_SCOPE_KINDS(KIND)          \
  KIND(CursorSpecification)                     \
  KIND(InsertStatement)                         \
  KIND(UpdateStatementSearched)                 \
  KIND(DeleteStatementSearched)                 \
  KIND(QuerySpecification)                      \
  KIND(SelectList::FromSelectSublists)          \
  KIND(DerivedColumn)                           \
  KIND(FromClause)                              \
  KIND(WhereClause)                             \
  KIND(GroupByClause)                           \
  KIND(HavingClause)                            \
  KIND(OrderByClause)                           \
  KIND(SortSpecification)                       \
  KIND(TablePrimary::FromTableOrQueryName)      \
  KIND(LocalOrSchemaQualifiedName)              \
  KIND(QualifiedJoin)                           \
  KIND(JoinType::Outer)                         \
  KIND(JoinCondition)                           \
  KIND(BooleanValueExpression::Or)              \
  KIND(BooleanTerm::And)                        \
  KIND(ParenthesizedBooleanValueExpression)     \
  KIND(ComparisonPredicate)                     \
  KIND(InPredicate)                             \
  KIND(InPredicateValue::FromInValueList)       \
  KIND(NullPredicate)                           \
  KIND(CharacterLikePredicate)                  \
  KIND(Term::Multiplication)                    \
  KIND(InsertColumnsAndSource::FromConstructor) \
  KIND(ContextuallyTypedTableValueConstructor)  \
  KIND(SetClause)                               \
  KIND(IdentifierChain)                         \
  KIND(InsertColumnList)                        \
  KIND(TableReferenceList)                      \
  KIND(SortSpecificationList)                   \
  KIND(SetClauseList)                           \
  KIND(InValueList)                             \
  KIND(RowValueList)                            \
  KIND(GroupingColumnList)

namespace quorvel::cppq {

class Dialect : public sql99::Visitor {
 public:
  // The texts of one scope, in the order the children appended them.
  using Scope = std::vector<std::string>;
  using ScopeStack = std::stack<Scope, std::vector<Scope>>;

  Dialect(const Dialect&) = delete;
  Dialect& operator=(const Dialect&) = delete;
  ~Dialect() override;

  // The SQL text of the tree, on one line.
  std::string Print(const sql99::Construct& construct);

  using sql99::Visitor::Enter;
  using sql99::Visitor::Leave;
#define QUORVEL_CPPQ_DECLARE_ENTER(T) bool Enter(const sql99::T& node) override;
  QUORVEL_CPPQ_SCOPE_KINDS(QUORVEL_CPPQ_DECLARE_ENTER)
#undef QUORVEL_CPPQ_DECLARE_ENTER

 protected:
  Dialect() = default;

  ScopeStack& GetScopeStack() { return stack_; }

  // The texts joined with separator between them: an empty scope gives an
  // empty text; no separator goes before the first non-empty text, but every
  // text after it, empty or not, gets one.
  static std::string Join(const Scope& scope, const std::string& separator);
  static std::string Join(const Scope& scope) { return Join(scope, std::string()); }

  // A leaf's text, appended to the top scope.
  void Append(std::string text);
  // The node's own scope, taken off the stack; the node's text then goes to
  // the enclosing scope through Append.
  Scope TakeScope();

 private:
  ScopeStack stack_;
};

}  // namespace quorvel::cppq
