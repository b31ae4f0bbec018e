/*
 * Walks the statement and clause nodes for a Visitor. A node with parts hands Walk a lambda that
 * visits those parts in the order SQL writes them: reserved words as tokens of their own, child
 * nodes through their own Accept, which carries the walk further down the tree. A printing visitor
 * depends on that order. These methods visit no token for punctuation such as parentheses or the
 * equals sign, so such a visitor has to supply it. Optional parts are pointers, skipped when null.
 */
#include "cppq/sql99/statement_nodes.h"

#include "cppq/sql99/walk.h"

namespace quorvel::cppq::sql99 {

// The header can only declare these constants, because a class is still incomplete inside its own
// body. A kConstant added there also needs a definition here, or code that uses it fails to link.
const SetQuantifier::All SetQuantifier::All::kConstant;
const SetQuantifier::Distinct SetQuantifier::Distinct::kConstant;
const SelectList::Asterisk SelectList::Asterisk::kConstant;
const OrderingSpecification::Asc OrderingSpecification::Asc::kConstant;
const OrderingSpecification::Desc OrderingSpecification::Desc::kConstant;

void SetQuantifier::All::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { ReservedWord::ALL.Accept(visitor); });
}

void SetQuantifier::Distinct::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { ReservedWord::DISTINCT.Accept(visitor); });
}

void AsClause::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    ReservedWord::AS.Accept(visitor);
    columnName_->Accept(visitor);
  });
}

void DerivedColumn::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    value_->Accept(visitor);
    // Null when the column is not renamed; the AS token belongs to the clause, so it disappears
    // with it.
    if (asClause_) asClause_->Accept(visitor);
  });
}

void SelectList::Asterisk::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }

SelectList::FromSelectSublists::FromSelectSublists(const Columns& columns) : columns_(columns) {
  // Checked once here so that Accept can dereference each pointer without a test. An empty vector
  // passes, and the walk then visits no column.
  for (const Ptr<DerivedColumn>& column : columns_) QUORVEL_CPPQ_CHECK(column != nullptr);
}

void SelectList::FromSelectSublists::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    for (const Ptr<DerivedColumn>& column : columns_) column->Accept(visitor);
  });
}

void FromClause::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    ReservedWord::FROM.Accept(visitor);
    tables_.Accept(visitor);
  });
}

void WhereClause::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    ReservedWord::WHERE.Accept(visitor);
    condition_->Accept(visitor);
  });
}

void GroupByClause::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    // Both words are visited even when the list is empty, so a query without grouping must have no
    // GroupByClause at all.
    ReservedWord::GROUP.Accept(visitor);
    ReservedWord::BY.Accept(visitor);
    columns_.Accept(visitor);
  });
}

void HavingClause::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    ReservedWord::HAVING.Accept(visitor);
    condition_->Accept(visitor);
  });
}

void TableExpression::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    from_.Accept(visitor);
    if (where_) where_->Accept(visitor);
    if (groupBy_) groupBy_->Accept(visitor);
    if (having_) having_->Accept(visitor);
  });
}

void QuerySpecification::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    ReservedWord::SELECT.Accept(visitor);
    // SQL allows the quantifier only between SELECT and the select list, so it must stay ahead of
    // selectList_.
    if (quantifier_) quantifier_->Accept(visitor);
    selectList_->Accept(visitor);
    tableExpression_->Accept(visitor);
  });
}

void OrderingSpecification::Asc::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { ReservedWord::ASC.Accept(visitor); });
}

void OrderingSpecification::Desc::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { ReservedWord::DESC.Accept(visitor); });
}

void SortSpecification::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    key_->Accept(visitor);
    if (ordering_) ordering_->Accept(visitor);
  });
}

void OrderByClause::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    ReservedWord::ORDER.Accept(visitor);
    ReservedWord::BY.Accept(visitor);
    sortList_->Accept(visitor);
  });
}

void CursorSpecification::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    query_->Accept(visitor);
    if (orderBy_) orderBy_->Accept(visitor);
  });
}

void ContextuallyTypedTableValueConstructor::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    ReservedWord::VALUES.Accept(visitor);
    row_->Accept(visitor);
  });
}

void InsertColumnsAndSource::FromConstructor::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    columns_->Accept(visitor);
    values_->Accept(visitor);
  });
}

void InsertStatement::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    ReservedWord::INSERT.Accept(visitor);
    ReservedWord::INTO.Accept(visitor);
    target_->Accept(visitor);
    columnsAndSource_->Accept(visitor);
  });
}

void SetClause::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    // Column and value are visited back to back, with nothing between them to mark the assignment.
    column_->Accept(visitor);
    value_->Accept(visitor);
  });
}

void UpdateStatementSearched::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    ReservedWord::UPDATE.Accept(visitor);
    target_->Accept(visitor);
    ReservedWord::SET.Accept(visitor);
    assignments_->Accept(visitor);
    // The condition is a bare expression, not a WhereClause, so the word WHERE has to come from
    // here. It stays inside the test so that a statement without a condition does not end in a
    // dangling WHERE.
    if (condition_) {
      ReservedWord::WHERE.Accept(visitor);
      condition_->Accept(visitor);
    }
  });
}

void DeleteStatementSearched::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    ReservedWord::DELETE.Accept(visitor);
    ReservedWord::FROM.Accept(visitor);
    target_->Accept(visitor);
    // As in the update statement, word and condition appear together or not at all: without a
    // condition the walk is DELETE, FROM, target.
    if (condition_) {
      ReservedWord::WHERE.Accept(visitor);
      condition_->Accept(visitor);
    }
  });
}

}  // namespace quorvel::cppq::sql99
