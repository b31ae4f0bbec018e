/*
 * Builds and runs DELETE, INSERT and UPDATE statements from the values and criteria declared in
 * the application file. The specifications each pass their kind to one shared ModifyGenerator. Its
 * Prepare resets the state, builds the table list, then the values or assignments and the
 * criteria, and stores the finished text last, so a step that fails leaves the statement empty.
 * Execute runs the text through the search generator and commits when that succeeds.
 */
#include "zaf/actions/database/modify_actions.h"

#include "data_source/data_source.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/actions/database/database_errors.h"
#include "zaf/actions/database/sql_text.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using data_source::DataSource;
using xml::dom1::Element;

namespace {

// For these types an empty value is written as an empty text; for other types BuildValues and
// BuildSetList turn it into NULL.
bool IsTextType(int32_t type) {
  return type == static_cast<int32_t>(data_source::kColumnText) ||
         type == static_cast<int32_t>(data_source::kColumnLongChar) ||
         type == static_cast<int32_t>(data_source::kColumnVarChar);
}

bool IsTrue(Request* request, const ZoText& text) {
  // Substitution rewrites its argument, and the text belongs to a specification shared between
  // requests, so it works on a copy.
  ZoText copy(text);
  SubstituteMetaTags(request, copy);
  return copy == "true";
}

void ReadField(Element* parent, const char* name, size_t limit, ZoText& out) {
  xml::dom1::GetChildElementText(parent, name, out);
  // A longer text is cut to the limit without an error, so the read goes on with a shortened
  // value.
  if (out.GetUsableDataSize() > limit) out.Truncate(0, limit);
}

// Whether criteria name at least one column (group separators do not).
bool DeclaresCriteria(const CCriteriaArray& criteria) {
  for (const Criterion& criterion : criteria) {
    if (criterion.column.GetUsableDataSize() != 0 || criterion.table.GetUsableDataSize() != 0) return true;
  }
  return false;
}

}  // namespace

// ---- specifications ----

std::unique_ptr<Action::Generator> DeleteAction::Specification::CreateGenerator(Request* request,
                                                                                DataSource* connection) const {
  return std::make_unique<ModifyGenerator>(ModifyGenerator::Kind::kDelete, request, this, connection);
}

void DeleteAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  AppendHostDetail("[Delete Action] ", prefix, detail);
}

bool InsertAction::Specification::Equals(const Action::Specification& other) const {
  const auto* that = dynamic_cast<const Specification*>(&other);
  // The sizes are compared before the loop, which indexes both lists with one counter. The
  // comparison depends on order: the same items in a different sequence count as different.
  if (that == nullptr || !SearchAction::Specification::Equals(other) || fValues.size() != that->fValues.size()) {
    return false;
  }
  for (size_t i = 0; i < fValues.size(); ++i) {
    const ValueItem& a = fValues[i];
    const ValueItem& b = that->fValues[i];
    if (!SameText(a.column, b.column) || !SameText(a.value, b.value) || !SameText(a.nullValue, b.nullValue) ||
        !SameText(a.includeIfEmpty, b.includeIfEmpty) || !SameText(a.quoteValue, b.quoteValue)) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<Action::Generator> InsertAction::Specification::CreateGenerator(Request* request,
                                                                                DataSource* connection) const {
  return std::make_unique<ModifyGenerator>(ModifyGenerator::Kind::kInsert, request, this, connection);
}

void InsertAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  AppendHostDetail("[Insert Action] ", prefix, detail);
}

int InsertAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                             Element* dataSources, const Action::NameMangler& mangler) {
  Element* list = xml::dom1::FindChildElement(action, "ValueList");
  // A missing ValueList fails the read, but an empty one passes here; Prepare then finds no
  // columns and builds no statement.
  if (list == nullptr) return kErrCorrupt;
  xml::dom1::ElementIterator items(list, "ValueItem");
  for (Element* item = items.First(); item != nullptr; item = items.Next()) {
    ValueItem value;
    ReadField(item, "Name", 511, value.column);
    ReadField(item, "Value", 511, value.value);
    ReadField(item, "QuoteValue", 127, value.quoteValue);
    ReadField(item, "IncludeIfEmpty", 127, value.includeIfEmpty);
    ReadField(item, "NullValue", 127, value.nullValue);
    fValues.push_back(std::move(value));
  }
  return ReadSearchElement(document, action, outputs, dataSources, mangler);
}

std::unique_ptr<Action::Generator> UpdateAction::Specification::CreateGenerator(Request* request,
                                                                                DataSource* connection) const {
  return std::make_unique<ModifyGenerator>(ModifyGenerator::Kind::kUpdate, request, this, connection);
}

void UpdateAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  AppendHostDetail("[Update Action] ", prefix, detail);
}

// ---- generator ----

ModifyGenerator::ModifyGenerator(Kind kind, Request* request, const SearchAction::Specification* specification,
                                 DataSource* connection)
    : SearchAction::Generator(request, specification, connection), fKind(kind) {}

void ModifyGenerator::ItemColumn(const ValueItem& item, std::string& column, std::string& table) {
  std::string qualifier;
  SplitColumn(ResolveName(item.column, false), column, table, qualifier);
  // The value's column supplies the table only while the table list is empty, so tables found by
  // BuildFromList take precedence over the qualifier.
  if (fFromList.empty() && !qualifier.empty()) RegisterTable(false, table, qualifier);
}

// Appends to both lists in step, so the nth value belongs to the nth column. Example: a numeric
// column qty with "" and a constant, unquoted 5 for column size give the columns "qty,size" and
// the values "NULL,5", unless the connection supplies its own null literal.
bool ModifyGenerator::BuildValues(std::string& columns, std::string& values) {
  const auto* insert = dynamic_cast<const InsertAction::Specification*>(fSearch);
  if (insert == nullptr) return true;
  for (const ValueItem& item : insert->Values()) {
    std::string column, table;
    ItemColumn(item, column, table);
    const int32_t dataType = ColumnType(table, column);
    std::string value;
    bool quoted = false, constant = false;
    ProcessValue(item.value, dataType, value, quoted, constant);
    const bool null = IsTrue(fRequest, item.nullValue);
    const bool quote = IsTrue(fRequest, item.quoteValue);
    // An item without a column is dropped before either list grows, which keeps the two lists
    // equally long.
    if (column.empty()) continue;
    if (!columns.empty()) {
      columns += ",";
      values += ",";
    }
    columns += column;
    if (null || (value.empty() && !IsTextType(dataType))) {
      ZoText literal;
      // The connection may have a null literal of its own for the column's type; the plain NULL
      // serves when there is no connection or it appends nothing.
      if (fConnection != nullptr) fConnection->AppendNullLiteral(literal, static_cast<TypeCode>(dataType));
      values += literal.GetUsableDataSize() != 0 ? literal.GetTextEx() : "NULL";
    } else if (constant && !quoted && !quote && !value.empty()) {
      // Goes in without WriteValue, so an expression in the file stays an expression. A value
      // marked as quoted, or an item whose QuoteValue is true, takes the WriteValue branch
      // instead.
      values += value;  // the file's own SQL
    } else if (!WriteValue(values, value, dataType, quoted || quote, ZoText(table.c_str()), ZoText(column.c_str()))) {
      return false;
    }
  }
  return true;
}

bool ModifyGenerator::BuildSetList(std::string& set) {
  // The cast names the insert specification because the value list is read and held there. If it
  // fails, the set list stays empty and Prepare builds no statement.
  const auto* update = dynamic_cast<const InsertAction::Specification*>(fSearch);
  if (update == nullptr) return true;
  for (const ValueItem& item : update->Values()) {
    std::string column, table;
    ItemColumn(item, column, table);
    const int32_t dataType = ColumnType(table, column);
    const bool null = IsTrue(fRequest, item.nullValue);
    const bool quote = IsTrue(fRequest, item.quoteValue);
    std::string value;
    bool quoted = false, constant = false;
    // A value declared null is not evaluated at all here, unlike in BuildValues, where
    // ProcessValue runs before the null test.
    if (!null) ProcessValue(item.value, dataType, value, quoted, constant);
    if (column.empty()) continue;
    if (!set.empty()) set += ",";
    set += column + "=";
    if (null || (value.empty() && !IsTextType(dataType))) {
      ZoText literal;
      if (fConnection != nullptr) fConnection->AppendNullLiteral(literal, static_cast<TypeCode>(dataType));
      set += literal.GetUsableDataSize() != 0 ? literal.GetTextEx() : "NULL";
    } else if (constant && !quoted && !quote && !value.empty()) {
      set += value;
    } else if (!WriteValue(set, value, dataType, quoted || quote, ZoText(table.c_str()), ZoText(column.c_str()))) {
      return false;
    }
  }
  return true;
}

bool ModifyGenerator::BuildWhere() {
  if (!BuildCriteria(fSearch->Criteria(), false, fWhere)) return false;
  // An empty condition is accepted only when no criterion names a column or table; the statement
  // then has no WHERE and covers the whole table. If a single criterion on id was declared and its
  // field came in empty, the action is refused instead.
  if (fWhere.empty() && DeclaresCriteria(fSearch->Criteria())) {
    // Criteria that all fell away (empty fields) must not turn the
    // statement into one on every row.
    Refuse(kErrInvalidCriteriaValue,
           fKind == Kind::kDelete ? "none of the delete's criteria applies; no row is deleted"
                                  : "none of the update's criteria applies; no row is updated");
    return false;
  }
  return true;
}

void ModifyGenerator::Prepare() {
  // Calls the data-source base directly, not the search generator's Prepare, and clears the search
  // state itself below. Clearing the statement first is what makes the early returns leave it
  // empty.
  DataSourceAction::Generator::Prepare();
  fAliases.clear();
  fAliasCount = 0;
  fFromList.clear();
  fWhere.clear();
  fRefusal = 0;
  // Has to precede the values, because ItemColumn looks at whether the table list is still empty.
  BuildFromList(false);
  std::string statement;
  switch (fKind) {
    case Kind::kDelete:
      if (!BuildWhere() || fFromList.empty()) return;
      // The blank here and the one before WHERE both stay in the text: table orders with the
      // condition id=5 gives "DELETE FROM orders  WHERE id=5".
      statement = "DELETE FROM " + fFromList + " ";
      if (!fWhere.empty()) statement += " WHERE " + fWhere;
      break;
    case Kind::kInsert: {
      std::string columns, values;
      // The order of the tests matters: BuildValues can register a table through ItemColumn, so
      // the table list is checked only after it has run.
      if (!BuildValues(columns, values) || fFromList.empty() || columns.empty() || values.empty()) return;
      statement = "INSERT INTO " + fFromList + " (" + columns + ") VALUES (" + values + ")";
      break;
    }
    case Kind::kUpdate: {
      std::string set;
      // Assignments come before criteria, so a value that cannot be written ends the build before
      // the criteria are looked at. An empty set list also gives no statement.
      if (!BuildSetList(set) || !BuildWhere() || fFromList.empty() || set.empty()) return;
      statement = "UPDATE " + fFromList + "  SET " + set;
      if (!fWhere.empty()) statement += " WHERE " + fWhere;
      break;
    }
  }
  fStatement = ZoText(statement.c_str(), statement.size());
}

int ModifyGenerator::Execute() {
  const int result = SearchAction::Generator::Execute();
  // Only a result of 0 is committed; after an error the code is returned with no commit from here.
  if (result == 0 && fConnection != nullptr) fConnection->Commit(false);
  return result;
}

}  // namespace quorvel::zaf::actions
