/*
 * Models SQL statements as trees that are built from the innermost parts outwards and then walked
 * through Accept. Constructors take their parts by reference and keep clones or copies, so
 * temporaries can be passed; lists and column vectors may still share their elements with the
 * caller's. An optional part is a pointer left null, which its getter returns as it is and Accept
 * skips. Category classes such as SelectList let a parent hold whichever alternative was chosen,
 * and the alternatives nested in them are defined further down. No class here has a setter, so a
 * different statement means building new nodes.
 */
#pragma once
// Whole statements and their clauses: the SELECT cursor specification with
// its query specification, select list, table expression and ORDER BY, and
// the searched INSERT, UPDATE and DELETE statements. These four statement
// classes are the roots a dialect prints.
#include <string>
#include <vector>

#include "cppq/sql99/condition_nodes.h"
#include "cppq/sql99/construct.h"
#include "cppq/sql99/value_nodes.h"

namespace quorvel::cppq::sql99 {

// ---------------------------------------------------------------- categories

class SelectList : public Construct {
 public:
  // Only declared here: the alternatives derive from SelectList, which must be complete before
  // they can be defined.
  class Asterisk;
  class FromSelectSublists;
};

// QuerySpecification stores this base type, so one pointer covers three cases: ALL, DISTINCT, or
// null for no quantifier.
class SetQuantifier : public Construct {
 public:
  class All;
  class Distinct;
};

// The direction of one sort key. SortSpecification holds it through this base and leaves it null
// when no direction is given.
class OrderingSpecification : public Construct {
 public:
  class Asc;
  class Desc;
};

// InsertStatement refers only to this base, so a further kind of row source can be added as
// another nested alternative without changing that class.
class InsertColumnsAndSource : public Construct {
 public:
  class FromConstructor;
};

// ------------------------------------------------------------ query parts

class SetQuantifier::All : public Construct::Alternative<SetQuantifier, SetQuantifier::All, 3001> {
 public:
  // The node has no data, so this one object can be passed wherever the quantifier is wanted. Its
  // definition is in the source file.
  static const All kConstant;
  void Accept(Visitor& visitor) const override;
};

// Asks for duplicate result rows to be removed; it applies to the whole select list, not just to
// the first column.
class SetQuantifier::Distinct : public Construct::Alternative<SetQuantifier, SetQuantifier::Distinct, 3002> {
 public:
  static const Distinct kConstant;
  void Accept(Visitor& visitor) const override;
};

// AS and the column's new name.
class AsClause : public Node<Construct, AsClause, 3340> {
 public:
  // Keeps a clone, so the identifier passed in need not outlive this node.
  explicit AsClause(const Identifier& columnName) : columnName_(CloneOf(columnName)) {}

  const Ptr<Identifier>& GetColumnName() const { return columnName_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<Identifier> columnName_;
};

// One column of a select list, optionally renamed.
class DerivedColumn : public Node<Construct, DerivedColumn, 3330> {
 public:
  // Leaves asClause_ null, so the column is visited as its value alone.
  explicit DerivedColumn(const ValueExpression& value) : value_(CloneOf(value)) {}
  DerivedColumn(const ValueExpression& value, const AsClause& asClause)
      : value_(CloneOf(value)), asClause_(CloneOf(asClause)) {}

  const Ptr<ValueExpression>& GetValue() const { return value_; }
  // Null when the column is not renamed; test it before dereferencing.
  const Ptr<AsClause>& GetAsClause() const { return asClause_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<ValueExpression> value_;
  Ptr<AsClause> asClause_;
};

// The bare select-list asterisk.
class SelectList::Asterisk : public Construct::Alternative<SelectList, SelectList::Asterisk, 3311> {
 public:
  // A different type from the Asterisk token of value_nodes.h, so a visitor can tell "all columns"
  // from a multiplication sign. Inside SelectList the plain name Asterisk means this class.
  static const Asterisk kConstant;
  void Accept(Visitor& visitor) const override;
};

// A select list that spells out its columns, the counterpart of the bare asterisk.
class SelectList::FromSelectSublists : public Node<SelectList, SelectList::FromSelectSublists, 3312> {
 public:
  using Columns = std::vector<Ptr<DerivedColumn>>;

  // One column, stored as its clone.
  explicit FromSelectSublists(const DerivedColumn& column) : columns_{CloneOf(column)} {}
  // The given columns, shared, in order; none may be null.
  explicit FromSelectSublists(const Columns& columns);

  const Columns& GetColumns() const { return columns_; }

  void Accept(Visitor& visitor) const override;

 private:
  // In output order and without null entries: one constructor clones a reference, the other checks
  // each pointer.
  Columns columns_;
};

// The one clause a TableExpression cannot do without.
class FromClause : public Node<Construct, FromClause, 3400> {
 public:
  // Copies the list, sharing its table references.
  explicit FromClause(const TableReferenceList& tables) : tables_(tables) {}

  const TableReferenceList& GetTables() const { return tables_; }

  void Accept(Visitor& visitor) const override;

 private:
  // Held by value, so unlike the optional clauses it needs no null test.
  TableReferenceList tables_;
};

// Used inside a TableExpression. The searched UPDATE and DELETE statements hold a bare condition
// instead and visit the word WHERE themselves.
class WhereClause : public Node<Construct, WhereClause, 3640> {
 public:
  explicit WhereClause(const BooleanValueExpression& condition) : condition_(CloneOf(condition)) {}

  const Ptr<BooleanValueExpression>& GetCondition() const { return condition_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<BooleanValueExpression> condition_;
};

// The column references of a GROUP BY clause.
using GroupingColumnList = ConstructList<IdentifierChain, 3660>;

// Groups by column references only: the list's element type is IdentifierChain, so a computed
// expression cannot be a grouping key.
class GroupByClause : public Node<Construct, GroupByClause, 3650> {
 public:
  // Copies the list, sharing its column references.
  explicit GroupByClause(const GroupingColumnList& columns) : columns_(columns) {}

  const GroupingColumnList& GetColumns() const { return columns_; }

  void Accept(Visitor& visitor) const override;

 private:
  GroupingColumnList columns_;
};

// Filters the groups after GROUP BY, whereas WHERE filters single rows before it. A condition on
// COUNT(*) therefore belongs here.
class HavingClause : public Node<Construct, HavingClause, 3780> {
 public:
  explicit HavingClause(const BooleanValueExpression& condition) : condition_(CloneOf(condition)) {}

  const Ptr<BooleanValueExpression>& GetCondition() const { return condition_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<BooleanValueExpression> condition_;
};

// FROM with the optional WHERE, GROUP BY and HAVING clauses, visited in
// that order.
class TableExpression : public Node<Construct, TableExpression, 3390> {
 public:
  // Leaves the three optional clauses null, the same result as passing three null pointers to the
  // other constructor.
  explicit TableExpression(const FromClause& from) : from_(from) {}
  // A null pointer leaves that clause out.
  TableExpression(const FromClause& from, const WhereClause* where, const GroupByClause* groupBy,
                  const HavingClause* having)
      : from_(from), where_(CloneOf(where)), groupBy_(CloneOf(groupBy)), having_(CloneOf(having)) {}

  const FromClause& GetFromClause() const { return from_; }
  // This getter and the next two return null for a clause that was left out.
  const Ptr<WhereClause>& GetWhereClause() const { return where_; }
  const Ptr<GroupByClause>& GetGroupByClause() const { return groupBy_; }
  const Ptr<HavingClause>& GetHavingClause() const { return having_; }

  void Accept(Visitor& visitor) const override;

 private:
  FromClause from_;
  Ptr<WhereClause> where_;
  Ptr<GroupByClause> groupBy_;
  Ptr<HavingClause> having_;
};

// SELECT [quantifier] select list, table expression.
class QuerySpecification : public Node<Construct, QuerySpecification, 3300> {
 public:
  // Leaves quantifier_ null, so neither ALL nor DISTINCT is visited; SQL then keeps duplicate
  // rows, as ALL would.
  QuerySpecification(const SelectList& selectList, const TableExpression& tableExpression)
      : selectList_(CloneOf(selectList)), tableExpression_(CloneOf(tableExpression)) {}
  QuerySpecification(const SetQuantifier& quantifier, const SelectList& selectList,
                     const TableExpression& tableExpression)
      : quantifier_(CloneOf(quantifier)),
        selectList_(CloneOf(selectList)),
        tableExpression_(CloneOf(tableExpression)) {}

  // Null when the query was built without a quantifier; the select list and table expression are
  // required by both constructors.
  const Ptr<SetQuantifier>& GetSetQuantifier() const { return quantifier_; }
  const Ptr<SelectList>& GetSelectList() const { return selectList_; }
  const Ptr<TableExpression>& GetTableExpression() const { return tableExpression_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<SetQuantifier> quantifier_;
  Ptr<SelectList> selectList_;
  Ptr<TableExpression> tableExpression_;
};

class OrderingSpecification::Asc
    : public Construct::Alternative<OrderingSpecification, OrderingSpecification::Asc, 3161> {
 public:
  // Visiting it writes ASC out. Leaving the ordering off a sort key also sorts ascending in SQL,
  // but without the word.
  static const Asc kConstant;
  void Accept(Visitor& visitor) const override;
};

class OrderingSpecification::Desc
    : public Construct::Alternative<OrderingSpecification, OrderingSpecification::Desc, 3162> {
 public:
  static const Desc kConstant;
  void Accept(Visitor& visitor) const override;
};

// A sort key with its optional direction.
class SortSpecification : public Node<Construct, SortSpecification, 3140> {
 public:
  // Leaves ordering_ null, so the key is visited with no direction after it.
  explicit SortSpecification(const ValueExpression& key) : key_(CloneOf(key)) {}
  SortSpecification(const ValueExpression& key, const OrderingSpecification& ordering)
      : key_(CloneOf(key)), ordering_(CloneOf(ordering)) {}

  const Ptr<ValueExpression>& GetKey() const { return key_; }
  // Null means that no direction was given, which is not the same node tree as an explicit Asc.
  const Ptr<OrderingSpecification>& GetOrdering() const { return ordering_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<ValueExpression> key_;
  Ptr<OrderingSpecification> ordering_;
};

using SortSpecificationList = ConstructList<SortSpecification, 3130>;

// The order of the list matters: the first key sorts the rows, and each later key only decides
// between rows equal in the keys before it.
class OrderByClause : public Node<Construct, OrderByClause, 5860> {
 public:
  explicit OrderByClause(const SortSpecificationList& sortList) : sortList_(CloneOf(sortList)) {}

  const Ptr<SortSpecificationList>& GetSortList() const { return sortList_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<SortSpecificationList> sortList_;
};

// A SELECT statement: the query and its optional ORDER BY.
class CursorSpecification : public Node<Construct, CursorSpecification, 5850> {
 public:
  // Leaves orderBy_ null; SQL then promises no particular row order.
  explicit CursorSpecification(const QuerySpecification& query) : query_(CloneOf(query)) {}
  CursorSpecification(const QuerySpecification& query, const OrderByClause& orderBy)
      : query_(CloneOf(query)), orderBy_(CloneOf(orderBy)) {}

  const Ptr<QuerySpecification>& GetQuery() const { return query_; }
  // Null when the statement has no ORDER BY.
  const Ptr<OrderByClause>& GetOrderByClause() const { return orderBy_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<QuerySpecification> query_;
  Ptr<OrderByClause> orderBy_;
};

// ----------------------------------------------------------- data changes

// The column names of an INSERT; an empty list prints nothing, so that the
// statement inserts into every column in table order.
using InsertColumnList = ConstructList<Identifier, 2610>;
// The values of one inserted row.
using RowValueList = ConstructList<RowValueSpecialCase, 8360>;

// VALUES (row)
class ContextuallyTypedTableValueConstructor : public Node<Construct, ContextuallyTypedTableValueConstructor, 8350> {
 public:
  // Takes exactly one row. Inserting several rows takes several statements or a different node.
  explicit ContextuallyTypedTableValueConstructor(const RowValueList& row) : row_(CloneOf(row)) {}

  const Ptr<RowValueList>& GetRow() const { return row_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<RowValueList> row_;
};

// Pairs the column names with the row by position: columns (id, name) with the row (7, 'Ann') put
// 7 into id and 'Ann' into name.
class InsertColumnsAndSource::FromConstructor
    : public Construct::Alternative<InsertColumnsAndSource, InsertColumnsAndSource::FromConstructor, 8301> {
 public:
  // The number of columns and values is not compared here, so the caller must supply them in
  // matching order and number.
  FromConstructor(const InsertColumnList& columns, const ContextuallyTypedTableValueConstructor& values)
      : columns_(CloneOf(columns)), values_(CloneOf(values)) {}

  const Ptr<InsertColumnList>& GetColumns() const { return columns_; }
  const Ptr<ContextuallyTypedTableValueConstructor>& GetValues() const { return values_; }

  void Accept(Visitor& visitor) const override;

 private:
  // When no columns are named this is an empty list, not a null pointer, and Accept visits it
  // without a test.
  Ptr<InsertColumnList> columns_;
  Ptr<ContextuallyTypedTableValueConstructor> values_;
};

// INSERT INTO target (columns) VALUES (row)
class InsertStatement : public Node<Construct, InsertStatement, 8280> {
 public:
  // The target is a table name only; the column names travel inside columnsAndSource.
  InsertStatement(const LocalOrSchemaQualifiedName& target, const InsertColumnsAndSource& columnsAndSource)
      : target_(CloneOf(target)), columnsAndSource_(CloneOf(columnsAndSource)) {}

  const Ptr<LocalOrSchemaQualifiedName>& GetTarget() const { return target_; }
  const Ptr<InsertColumnsAndSource>& GetColumnsAndSource() const { return columnsAndSource_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<LocalOrSchemaQualifiedName> target_;
  Ptr<InsertColumnsAndSource> columnsAndSource_;
};

// column = value
class SetClause : public Node<Construct, SetClause, 8460> {
 public:
  // The column is a single Identifier rather than an IdentifierChain, so it cannot carry a table
  // qualifier. The value may be any ValueExpression.
  SetClause(const Identifier& column, const ValueExpression& value)
      : column_(CloneOf(column)), value_(CloneOf(value)) {}

  const Ptr<Identifier>& GetColumn() const { return column_; }
  const Ptr<ValueExpression>& GetValue() const { return value_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<Identifier> column_;
  Ptr<ValueExpression> value_;
};

using SetClauseList = ConstructList<SetClause, 8450>;

// UPDATE target SET assignments [WHERE condition]
class UpdateStatementSearched : public Node<Construct, UpdateStatementSearched, 8520> {
 public:
  // Without a condition every row of the table changes.
  UpdateStatementSearched(const LocalOrSchemaQualifiedName& target, const SetClauseList& assignments)
      : target_(CloneOf(target)), assignments_(CloneOf(assignments)) {}
  // Takes the condition by reference, so it cannot be null. A caller whose filter is optional has
  // to choose between the two constructors, which makes an unfiltered update a deliberate call.
  UpdateStatementSearched(const LocalOrSchemaQualifiedName& target, const SetClauseList& assignments,
                          const BooleanValueExpression& condition)
      : target_(CloneOf(target)), assignments_(CloneOf(assignments)), condition_(CloneOf(condition)) {}

  const Ptr<LocalOrSchemaQualifiedName>& GetTarget() const { return target_; }
  const Ptr<SetClauseList>& GetAssignments() const { return assignments_; }
  // Null means that the statement covers the whole table; test it before dereferencing.
  const Ptr<BooleanValueExpression>& GetCondition() const { return condition_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<LocalOrSchemaQualifiedName> target_;
  Ptr<SetClauseList> assignments_;
  // The expression without the word WHERE, which Accept adds.
  Ptr<BooleanValueExpression> condition_;
};

// DELETE FROM target [WHERE condition]
class DeleteStatementSearched : public Node<Construct, DeleteStatementSearched, 8270> {
 public:
  // Without a condition every row of the table goes.
  explicit DeleteStatementSearched(const LocalOrSchemaQualifiedName& target) : target_(CloneOf(target)) {}
  // Limits the deletion to the rows for which the condition is true; rows where it is false or
  // unknown stay.
  DeleteStatementSearched(const LocalOrSchemaQualifiedName& target, const BooleanValueExpression& condition)
      : target_(CloneOf(target)), condition_(CloneOf(condition)) {}

  const Ptr<LocalOrSchemaQualifiedName>& GetTarget() const { return target_; }
  // Null when every row is to be deleted.
  const Ptr<BooleanValueExpression>& GetCondition() const { return condition_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<LocalOrSchemaQualifiedName> target_;
  Ptr<BooleanValueExpression> condition_;
};

}  // namespace quorvel::cppq::sql99
