/*
 * Turns a search action read from XML into a printed SQL-99 SELECT and runs it on a connection.
 * The specification half parses the element once into shared lists and keeps values such as row
 * limits and sort directions as text. The generator half evaluates them per request: Prepare adds
 * schemas to column names, assigns correlation names, builds the statement as a syntax tree and
 * prints it together with a matching count statement. Execute depends on what Prepare left in the
 * generator, so Prepare comes first. Join items take a separate path, being grouped by table pair
 * and linked into chains that become nested joined tables.
 */
#include "zaf/actions/database/sql99/select_data_action.h"

#include <algorithm>
#include <cctype>

#include "data_source/data_source.h"
#include "request/request.h"
#include "system/exceptions.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/actions/database/row_window.h"
#include "zaf/actions/database/search_action.h"
#include "zaf/actions/database/sql_text.h"
#include "zaf/tag_engine_link.h"

namespace quorvel::zaf::actions {

using namespace cppq::sql99;
using xml::dom1::Element;
using xml::dom1::ElementIterator;

namespace {

std::string ChildText(Element* parent, const char* name) {
  ZoText text;
  xml::dom1::GetChildElementText(parent, name, text);
  return std::string(text.GetTextEx(), text.GetUsableDataSize());
}

// Reads one join condition. The four names are checked as they are read, so the first empty one
// decides the error. Errors are thrown as pointers to ExError, here and in Prepare, so a handler
// has to catch a pointer.
SelectDataAction::JoinItem ReadJoinItem(Element* element) {
  SelectDataAction::JoinItem item;
  ZoText type;
  element->getAttributeValue("JoinType", type);
  // A missing or empty JoinType means an inner equality join; any other text outside the three
  // known names is an error, not a default.
  if (type.GetUsableDataSize() == 0 || type == "Equal") {
    item.type = kJoinEqual;
  } else if (type == "LeftOuter") {
    item.type = kJoinLeftOuter;
  } else if (type == "RightOuter") {
    item.type = kJoinRightOuter;
  } else {
    throw new ExError("unknown join type %s", type.GetTextEx());
  }
  auto first = std::make_shared<DataAction::ColumnReference>();
  auto second = std::make_shared<DataAction::ColumnReference>();
  first->table = ChildText(element, "FirstTable");
  if (first->table.empty()) throw new ExError("first table name is empty");
  first->column = ChildText(element, "FirstColumn");
  if (first->column.empty()) throw new ExError("first column name is empty");
  second->table = ChildText(element, "SecondTable");
  if (second->table.empty()) throw new ExError("second table name is empty");
  second->column = ChildText(element, "SecondColumn");
  if (second->column.empty()) throw new ExError("second column name is empty");
  item.first = std::move(first);
  item.second = std::move(second);
  return item;
}

// Collects the children called name under the container element, in document order, converting
// each with read. A missing container gives an empty list and not a null pointer, which is why
// Equals and Prepare can dereference the lists they get from here without a check.
template <class T, class Read>
std::shared_ptr<const std::vector<T>> ReadList(Element* action, const char* container, const char* name, Read read) {
  auto list = std::make_shared<std::vector<T>>();
  if (Element* parent = xml::dom1::FindChildElement(action, container)) {
    ElementIterator items(parent, name);
    for (Element* item = items.First(); item != nullptr; item = items.Next()) list->push_back(read(item));
  }
  return list;
}

// Compares join lists position by position, so the same joins in another order count as different.
// The columns are held by shared pointer and are dereferenced here; comparing the pointers would
// make two separately read specifications unequal.
bool SameJoins(const std::vector<SelectDataAction::JoinItem>& a, const std::vector<SelectDataAction::JoinItem>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.type == y.type && *x.first == *y.first && *x.second == *y.second;
  });
}

// Order matters here as well, since the first sort column outranks the second. The direction is
// compared as unevaluated text.
bool SameOrder(const std::vector<SelectDataAction::Specification::OrderColumn>& a,
               const std::vector<SelectDataAction::Specification::OrderColumn>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return x.column == y.column && x.direction == y.direction; });
}

// The casts are needed because isalnum is undefined for negative char values. Bytes from 0x80 up
// count as part of a name, so a multibyte letter before a table name does not look like a word
// boundary.
bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// In the file's own expression (SUM(orders.qty)), a qualifier naming a
// table of the alias table becomes its correlation name; quoted parts are
// left alone.
std::string UseAliasesInExpression(const std::string& expression, const DataAction::Generator::AliasTable& aliases) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < expression.size();) {
    const char c = expression[i];
    // Inside quotes the text is copied unchanged, and only the quote character that opened the
    // part can close it. A doubled quote, as in 'it''s', closes and reopens at once, so the rest
    // of the literal stays protected.
    if (quote != 0 || c == '\'' || c == '"') {
      if (quote == 0) {
        quote = c;
      } else if (c == quote) {
        quote = 0;
      }
      out += c;
      ++i;
      continue;
    }
    bool replaced = false;
    // A qualifier may start only where a name can start: with a table orders, the tail of
    // myorders.qty must not match. For SUM(orders.qty) and alias a1, the match is at i = 4, "a1."
    // is written, i moves on by 7 to the q, and the result is SUM(a1.qty).
    if (i == 0 || !IsNameCharacter(expression[i - 1])) {
      for (const auto& entry : aliases) {
        // The schema form is matched from the schema's own position, so that sales.orders.qty
        // loses both parts and becomes a1.qty. An entry without a schema yields an empty first
        // prefix, which is skipped below.
        for (const std::string& prefix :
             {entry.table.schema.empty() ? std::string() : entry.table.schema + "." + entry.table.table + ".",
              entry.table.table + "."}) {
          // i is always below the size here, so the unsigned subtraction cannot wrap.
          if (prefix.empty() || expression.size() - i < prefix.size()) continue;
          if (!ZoText(expression.substr(i, prefix.size()).c_str()).Equals(ZoText(prefix.c_str()), false)) continue;
          out += entry.alias + ".";
          i += prefix.size();
          replaced = true;
          break;
        }
        if (replaced) break;
      }
    }
    if (!replaced) {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Gives the join type that keeps the meaning when the two sides trade places: A left outer join B
// equals B right outer join A. An inner join is its own mirror.
TypeCode Mirrored(TypeCode type) {
  if (type == kJoinLeftOuter) return kJoinRightOuter;
  if (type == kJoinRightOuter) return kJoinLeftOuter;
  return type;
}

}  // namespace

// ---- specification ----

bool SelectDataAction::Specification::Equals(const Action::Specification& other) const {
  const auto* that = dynamic_cast<const Specification*>(&other);
  return that != nullptr && DataAction::Specification::Equals(other) &&
         DataAction::SameCriteria(*fCriteria, *that->fCriteria) && fDistinctRows == that->fDistinctRows &&
         *fGroupColumns == *that->fGroupColumns && DataAction::SameCriteria(*fHavingCriteria, *that->fHavingCriteria) &&
         SameJoins(*fJoinCriteria, *that->fJoinCriteria) && fMaxRows == that->fMaxRows &&
         SameOrder(*fOrderColumns, *that->fOrderColumns) && *fSearchColumns == *that->fSearchColumns &&
         fStartRow == that->fStartRow && fTotalRows == that->fTotalRows;
}

// The generator receives this as a plain pointer and keeps it in fSelect, so the specification has
// to outlive the generators made from it.
std::unique_ptr<Action::Generator> SelectDataAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource* connection) const {
  return std::make_unique<Generator>(request, this, connection);
}

void SelectDataAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  MakeLogLabel("[Search Action] ", prefix, detail);
}

int SelectDataAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                                 Element* dataSources, const Action::NameMangler& mangler) {
  const int result = DataAction::Specification::ReadElement(document, action, outputs, dataSources, mangler);
  // A nonzero result from the base class ends the reading at once and leaves the fields below as
  // they were.
  if (result != 0) return result;
  fCriteria = DataAction::ReadCriteria(xml::dom1::FindChildElement(action, "Criteria"), fDictionary);
  fDistinctRows = action->getAttribute("DistinctRows", "True");
  fGroupColumns =
      ReadList<DataAction::ColumnReference>(action, "GroupColumns", "GroupColumn", &DataAction::ReadColumnReference);
  fHavingCriteria = DataAction::ReadCriteria(xml::dom1::FindChildElement(action, "HavingCriteria"), fDictionary);
  fJoinCriteria = ReadList<JoinItem>(action, "JoinCriteria", "JoinItem", &ReadJoinItem);
  fOrderColumns = ReadList<OrderColumn>(action, "OrderColumns", "OrderColumn", [](Element* element) {
    return OrderColumn{DataAction::ReadColumnReference(element), ChildText(element, "Ascending")};
  });
  fSearchColumns = ReadList<DataAction::ColumnReference>(action, "SearchColumns", "ColumnReference",
                                                         &DataAction::ReadColumnReference);
  fTotalRows = action->getAttribute("TotalRows", "True");
  fStartRow = ChildText(action, "StartRow");
  fMaxRows = ChildText(action, "MaxRows");
  return 0;
}

// ---- generator ----

SelectDataAction::Generator::Generator(Request* request, const Specification* specification,
                                       data_source::DataSource* connection)
    : DataAction::Generator(request, specification, connection), fSelect(specification) {}

// Answers from the specification as written, so it does not depend on Prepare having run. A column
// qty of table orders is known both as qty and as orders.qty.
bool SelectDataAction::Generator::KnowsColumnName(const std::string& name) const {
  if (DataAction::Generator::KnowsColumnName(name)) return true;
  const ZoText wanted(name.c_str());
  for (const DataAction::ColumnReference& column : fSelect->GetSearchColumns()) {
    // A name holding a meta tag has no fixed text until it is evaluated for a request, so it
    // cannot be compared here.
    if (sql::HoldsMetaTag(column.column) || sql::HoldsMetaTag(column.table)) continue;
    if (wanted == column.column.c_str() ||
        (!column.table.empty() && wanted == (column.table + "." + column.column).c_str())) {
      return true;
    }
  }
  return false;
}

// Builds fStatement, fCountStatement and fAliasMap for one request. The steps depend on each
// other: schemas are filled in before tables are compared or given correlation names, and those
// names are all assigned before columns and expressions are rewritten to use them.
void SelectDataAction::Generator::Prepare() {
  DataAction::Generator::Prepare();
  // Results of an earlier run are dropped first. If Prepare stops early, Execute then finds an
  // empty count statement and skips the count.
  fCountStatement.clear();
  fAliasMap.Clear();
  if (fRequest != nullptr) {
    fRequest->Actions().SetStartRow(ResolveStartRow(fRequest, ZoText(fSelect->GetStartRow().c_str())));
  }
  // Without a connection only the start row is recorded for the request; no count statement and no
  // correlation names are made.
  if (fConnection == nullptr) return;
  // @TOTALROWS shows -1 unless this search counts.
  fConnection->ClearTotalRowCount();

  // Records, in the order their values are bound: WHERE before HAVING.
  std::vector<Criterion> criteria = MakeCriteria(fSelect->GetCriteria());
  std::vector<ColumnReference> groupColumns;
  for (const auto& column : fSelect->GetGroupColumns()) groupColumns.push_back(MakeColumnReference(column));
  std::vector<Criterion> having = MakeCriteria(fSelect->GetHavingCriteria());
  std::vector<JoinItem> joins;
  for (const auto& item : fSelect->GetJoinCriteria()) {
    joins.push_back({item.type, MakeColumnReference(*item.first), MakeColumnReference(*item.second)});
  }
  std::vector<OrderColumn> orderColumns;
  for (const auto& order : fSelect->GetOrderColumns()) {
    OrderColumn column;
    // Assigns just the base part of the order column; the direction is evaluated separately on the
    // next line because it may differ per request.
    static_cast<ColumnReference&>(column) = MakeColumnReference(order.column);
    column.ascending = DataAction::IsTrueText(EvaluateValue(order.direction));
    orderColumns.push_back(std::move(column));
  }
  std::vector<ColumnReference> searchColumns;
  for (const auto& column : fSelect->GetSearchColumns()) searchColumns.push_back(MakeColumnReference(column));
  std::vector<TableReference> tables = MakeTableReferences(fSelect->GetTables());

  // Schemas from the tables for columns that name the table alone.
  auto qualifyCriteria = [&](std::vector<Criterion>& list, bool schemas) {
    for (Criterion& criterion : list) {
      if (criterion.column == nullptr) continue;
      auto column = std::make_shared<ColumnReference>(*criterion.column);
      if (schemas) QualifyColumn(*column, tables);
      criterion.column = std::move(column);
    }
  };
  qualifyCriteria(criteria, true);
  qualifyCriteria(having, false);
  for (ColumnReference& column : groupColumns) QualifyColumn(column, tables);
  for (JoinItem& join : joins) {
    QualifyColumn(join.first, tables);
    QualifyColumn(join.second, tables);
  }
  for (OrderColumn& column : orderColumns) QualifyColumn(column, tables);
  for (ColumnReference& column : searchColumns) QualifyColumn(column, tables);

  // Joined tables are printed by the join trees, so they leave the plain table list; otherwise
  // they would appear twice in FROM. This has to follow the qualifying above, which still looks up
  // schemas in the full list.
  if (!joins.empty()) {
    std::vector<TableReference> joined;
    for (const JoinItem& join : joins) {
      joined.push_back(join.first);
      joined.push_back(join.second);
    }
    RemoveTableReferences(tables, joined);
  }

  AliasTable aliases;
  for (const Criterion& criterion : criteria) {
    if (criterion.column != nullptr) AssignAlias(aliases, *criterion.column);
  }
  for (const ColumnReference& column : groupColumns) AssignAlias(aliases, column);
  for (const Criterion& criterion : having) {
    if (criterion.column != nullptr) AssignAlias(aliases, *criterion.column);
  }
  for (const JoinItem& join : joins) {
    AssignAlias(aliases, join.first);
    AssignAlias(aliases, join.second);
  }
  for (const ColumnReference& column : orderColumns) AssignAlias(aliases, column);
  for (const ColumnReference& column : searchColumns) AssignAlias(aliases, column);
  for (const TableReference& table : tables) AssignAlias(aliases, table);

  // The correlation names for @COLUMN: the first under a schema stays.
  for (const AliasEntry& entry : aliases) {
    const std::string schema = LowerCase(entry.table.schema);
    const std::string table = LowerCase(entry.table.table);
    // Keys are in lower case, so Orders and orders under one schema share a single entry, and the
    // entry met first keeps its correlation name.
    if (fAliasMap.Find(schema, table) == nullptr) fAliasMap.Set(schema, table, LowerCase(entry.alias));
  }

  // Columns qualified by a table are printed with its correlation name: the
  // tree carries it, so no text of the statement is rewritten.
  auto useAlias = [&](ColumnReference& column) {
    if (!column.table.empty()) FindAlias(aliases, column, column.alias);
    if (column.form == ColumnForm::kExpression) column.column = UseAliasesInExpression(column.column, aliases);
  };
  // A value the file writes as SQL (items.cat iseq cats.id) names its
  // tables by correlation name too; a quoted one is a literal and stays.
  auto useAliasInValue = [&](Criterion& criterion) {
    ValueText& value = criterion.value;
    // Only text that the action itself wrote as SQL may be rewritten. Request data that happens to
    // contain "orders." must reach the database as it came.
    if (value.Has(ValueText::kFromRequest) || value.Has(ValueText::kQuote) || value.Has(ValueText::kBound)) return;
    if (criterion.op == kOperatorContains || criterion.op == kOperatorStartsWith ||
        criterion.op == kOperatorEndsWith || criterion.op == kOperatorIsNull || criterion.op == kOperatorNotNull) {
      return;
    }
    value.text = UseAliasesInExpression(value.text, aliases);
  };
  auto useAliasInCriteria = [&](std::vector<Criterion>& list) {
    for (Criterion& criterion : list) {
      if (criterion.column == nullptr) continue;
      auto column = std::make_shared<ColumnReference>(*criterion.column);
      useAlias(*column);
      criterion.column = std::move(column);
      useAliasInValue(criterion);
    }
  };
  useAliasInCriteria(criteria);
  useAliasInCriteria(having);
  for (ColumnReference& column : groupColumns) useAlias(column);
  for (JoinItem& join : joins) {
    useAlias(join.first);
    useAlias(join.second);
  }
  for (ColumnReference& column : orderColumns) useAlias(column);
  for (ColumnReference& column : searchColumns) useAlias(column);

  // Select list.
  SelectList::FromSelectSublists::Columns selected;
  for (const ColumnReference& column : searchColumns) {
    selected.push_back(std::make_shared<DerivedColumn>(MakeSelectColumn(column)));
  }
  const SelectList::FromSelectSublists selectList(selected);

  // FROM list.
  TableReferenceList::Elements from;
  // If every table takes part in a join, the plain list is empty here and FROM consists of join
  // trees alone. Otherwise the plain tables come first. Elements of this list are not linked to
  // each other, so only WHERE limits their combinations.
  if (!aliases.empty() && !tables.empty()) from = BuildFromList(tables, aliases)->GetElements();
  for (Ptr<cppq::sql99::TableReference> joined : MakeJoinedTables(joins, aliases)) from.push_back(std::move(joined));
  if (from.empty()) throw new ExError("a search needs at least one table");
  const FromClause fromClause{TableReferenceList(from)};

  std::unique_ptr<WhereClause> where;
  if (!criteria.empty()) {
    // The condition can be null even though there are criteria; the clause is then left out
    // instead of being printed empty. HAVING below works the same way.
    if (std::shared_ptr<BooleanValueExpression> condition = BuildSearchCondition(criteria)) {
      where = std::make_unique<WhereClause>(*condition);
    }
  }
  std::unique_ptr<GroupByClause> groupBy;
  if (!groupColumns.empty()) {
    GroupingColumnList::Elements chains;
    for (const ColumnReference& column : groupColumns) {
      if (std::shared_ptr<IdentifierChain> chain = MakeIdentifierChain(column)) chains.push_back(chain);
    }
    // Columns that give no identifier chain are left out, and GROUP BY disappears when none
    // remain. The choice of count statement below tests groupBy and not groupColumns for that
    // reason.
    if (!chains.empty()) groupBy = std::make_unique<GroupByClause>(GroupingColumnList(chains));
  }
  std::unique_ptr<HavingClause> havingClause;
  if (!having.empty()) {
    if (std::shared_ptr<BooleanValueExpression> condition = BuildSearchCondition(having)) {
      havingClause = std::make_unique<HavingClause>(*condition);
    }
  }
  SortSpecificationList::Elements sorts;
  for (const OrderColumn& column : orderColumns) {
    std::shared_ptr<ValueExpression> key = MakeColumnValueExpression(column);
    if (key == nullptr) continue;
    if (column.ascending) {
      sorts.push_back(std::make_shared<SortSpecification>(*key, OrderingSpecification::Asc::kConstant));
    } else {
      sorts.push_back(std::make_shared<SortSpecification>(*key, OrderingSpecification::Desc::kConstant));
    }
  }

  // Absent clauses are passed as null. The owning pointers live until the end of Prepare, past the
  // printing of both statements that use this table expression.
  const TableExpression tableExpression(fromClause, where.get(), groupBy.get(), havingClause.get());
  const bool distinct = fSelect->GetDistinctRows();
  const SetQuantifier* quantifier = distinct ? &SetQuantifier::Distinct::kConstant : nullptr;
  const QuerySpecification query = fFactory.MakeQuerySpecification(quantifier, selectList, tableExpression);
  // ORDER BY belongs to the cursor specification and not to the query, so the count can wrap the
  // same query without carrying a sort.
  const std::string statement =
      sorts.empty() ? PrintStatement(CursorSpecification(query))
                    : PrintStatement(CursorSpecification(query, OrderByClause(SortSpecificationList(sorts))));

  // The count: with DISTINCT or GROUP BY, the rows of the query itself are
  // counted (COUNT(*) beside them would count the rows before they were
  // merged, or only the first group's).
  const SelectList::FromSelectSublists countList(
      fFactory.MakeDerivedColumn(SetFunctionSpecification::CountAsterisk::kConstant));
  // If 10 rows fall into 3 groups, a plain COUNT(*) would return one count per group, while the
  // wrapped form returns 3. SQL-99 requires a correlation name for a derived table, hence q0.
  if (distinct || groupBy != nullptr) {
    fCountStatement = "SELECT COUNT(*) FROM (" + PrintStatement(query) + ") q0";
  } else {
    fCountStatement = PrintStatement(fFactory.MakeQuerySpecification(nullptr, countList, tableExpression));
  }
  fStatement = statement.c_str();
}

// Order matters: the count is sent before this search's row window is applied, and the base class
// runs the statement last.
int SelectDataAction::Generator::Execute() {
  if (fConnection != nullptr) {
    if (fSelect->GetTotalRows() && !fCountStatement.empty()) {
      // The count's outcome does not decide the search's.
      fConnection->ExecuteCount(ZoText(fCountStatement.c_str()));
    }
    ApplyRowWindow(fRequest, fConnection, ZoText(fSelect->GetStartRow().c_str()),
                   ZoText(fSelect->GetMaxRowsText().c_str()), fMaxRows);
  }
  // Replaces the request's column cache before the base class runs the search. Without a
  // connection the map is empty, so names from an earlier search do not linger.
  if (fRequest != nullptr) fRequest->Actions().GetColumnCache() = fAliasMap;
  return DataAction::Generator::Execute();
}

// ---- joins ----

std::vector<Ptr<cppq::sql99::TableReference>> SelectDataAction::Generator::MakeJoinedTables(
    const std::vector<JoinItem>& items, const AliasTable& aliases) const {
  auto reversed = [](const JoinItem& item) { return JoinItem{Mirrored(item.type), item.second, item.first}; };

  // Items between the same two tables with the same type form one group.
  std::vector<std::vector<JoinItem>> groups;
  for (const JoinItem& item : items) {
    bool done = false;
    for (std::vector<JoinItem>& group : groups) {
      const JoinItem& first = group.front();
      if (SameTable(item.first, first.first) && SameTable(item.second, first.second)) {
        // Another type between the same tables is dropped.
        if (item.type == first.type) group.push_back(item);
        done = true;
        break;
      }
      // The same pair written the other way round is turned to fit the group. With A.x = B.x first
      // and B.y = A.y second, both inner, the second becomes A.y = B.y and the join gets both
      // conditions.
      if (SameTable(item.second, first.first) && SameTable(item.first, first.second) &&
          Mirrored(item.type) == first.type) {
        group.push_back(reversed(item));
        done = true;
        break;
      }
    }
    if (!done) groups.push_back({item});
  }

  // Chains of groups linked through shared tables; an appended group
  // always starts from the table it shares.
  std::vector<std::vector<std::vector<JoinItem>>> chains;
  std::vector<std::vector<JoinItem>> pending(groups);
  while (!pending.empty()) {
    chains.push_back({pending.front()});
    pending.erase(pending.begin());
    std::vector<std::vector<JoinItem>>& chain = chains.back();
    bool placed = true;
    // The scan restarts after each placement, because a group passed over before may now connect.
    // From A-B, C-D, B-C the chain starts with A-B, skips C-D, takes B-C through B, and then finds
    // C-D through C.
    while (placed) {
      placed = false;
      for (auto candidate = pending.begin(); candidate != pending.end() && !placed; ++candidate) {
        const JoinItem& g = candidate->front();
        for (const std::vector<JoinItem>& member : chain) {
          const JoinItem& h = member.front();
          int connecting = 0;  // 1: G's first table, 2: G's second table
          if (SameTable(g.first, h.first) || SameTable(g.first, h.second)) {
            connecting = 1;
          } else if (SameTable(g.second, h.first) || SameTable(g.second, h.second)) {
            connecting = 2;
          }
          if (connecting == 0) continue;
          std::vector<JoinItem> group = *candidate;
          // The right side of a group has to be the table being added, as the left side is already
          // in the chain. C left outer join B, attached through B, therefore becomes B right outer
          // join C.
          if (connecting == 2) {
            for (JoinItem& item : group) item = reversed(item);
          }
          pending.erase(candidate);
          chain.push_back(std::move(group));
          placed = true;
          break;
        }
      }
    }
  }

  // Taking a correlation name uses it up, so this works on a copy; the caller's table stays
  // complete.
  AliasTable working(aliases);
  std::vector<Ptr<cppq::sql99::TableReference>> joined;
  for (const auto& chain : chains) {
    Ptr<cppq::sql99::TableReference> left;
    for (const std::vector<JoinItem>& group : chain) {
      // A table met again (a cycle) has given its alias away: it joins
      // without one.
      TableReference leftTable = group.front().first;
      TableReference rightTable = group.front().second;
      // Prepare has already set an alias on these join columns. It is cleared so that a table gets
      // one only if the working table still has it to give. The columns in the ON condition keep
      // theirs, as they are read from the items.
      leftTable.alias.clear();
      rightTable.alias.clear();
      TakeAlias(working, leftTable, leftTable.alias);
      TakeAlias(working, rightTable, rightTable.alias);
      std::vector<Ptr<Predicate>> equalities;
      for (const JoinItem& item : group) {
        std::shared_ptr<ValueExpression> a = MakeColumnValueExpression(item.first);
        std::shared_ptr<ValueExpression> b = MakeColumnValueExpression(item.second);
        equalities.push_back(std::make_shared<ComparisonPredicate>(fFactory.MakeRowValueExpression(*a),
                                                                   CompOp::EqualsOperator::kConstant,
                                                                   fFactory.MakeRowValueExpression(*b)));
      }
      const JoinCondition condition = equalities.size() == 1
                                          ? fFactory.MakeJoinCondition(fFactory.MakeBooleanTerm(*equalities.front()))
                                          : fFactory.MakeJoinCondition(fFactory.MakeAnd(equalities));
      const TypeCode type = group.front().type;
      const JoinType::Outer leftOuter(OuterJoinType::Left::kConstant);
      const JoinType::Outer rightOuter(OuterJoinType::Right::kConstant);
      // The casts give the three branches a common base type, so joinType refers to one of the
      // existing objects and not to a converted copy.
      const JoinType& joinType = type == kJoinLeftOuter    ? static_cast<const JoinType&>(leftOuter)
                                 : type == kJoinRightOuter ? static_cast<const JoinType&>(rightOuter)
                                                           : static_cast<const JoinType&>(JoinType::Inner::kConstant);
      // Only the first group of a chain contributes its left table; later groups use the tree
      // built so far as their left side. The chain A-B, B-C, C-D thus becomes ((A join B) join C)
      // join D, which matters for outer joins because their order affects the result.
      if (left == nullptr)
        left = std::make_shared<cppq::sql99::TableReference::FromTablePrimary>(MakeFromTableReference(leftTable));
      const cppq::sql99::TableReference::FromTablePrimary right = MakeFromTableReference(rightTable);
      left = std::make_shared<cppq::sql99::TableReference::FromJoinedTable>(
          QualifiedJoin(*left, joinType, right, condition));
    }
    joined.push_back(left);
  }
  return joined;
}

}  // namespace quorvel::zaf::actions
