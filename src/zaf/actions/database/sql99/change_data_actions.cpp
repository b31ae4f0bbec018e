/*
 * Reads delete, insert and update actions from their XML elements and turns each into one SQL-99
 * statement kept in fStatement. Each Specification first lets the shared ReadElement fill the
 * dictionary and the table list, then adds its own criteria or value list and accepts exactly one
 * table. CreateGenerator passes the specification on as a raw pointer, so it must outlive its
 * Generator. Prepare runs the shared preparation, builds a construct tree from the specification's
 * records and prints it as text. A delete or update whose criteria yield no condition calls Refuse
 * and sets no statement.
 */
#include "zaf/actions/database/sql99/change_data_actions.h"

#include "data_source/data_source_errors.h"
#include "system/exceptions.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/request_access.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using namespace cppq::sql99;
using xml::dom1::Element;

namespace {

Element* Child(Element* action, const char* name) { return xml::dom1::FindChildElement(action, name); }

}  // namespace

// ---- delete ----

bool DeleteDataAction::Specification::Equals(const Action::Specification& other) const {
  // The cast to this nested type makes an action of another kind unequal. It also guards the
  // dereference of that->fCriteria, since the && chain stops at a null pointer.
  const auto* that = dynamic_cast<const Specification*>(&other);
  return that != nullptr && DataAction::Specification::Equals(other) &&
         DataAction::SameCriteria(*fCriteria, *that->fCriteria);
}

std::unique_ptr<Action::Generator> DeleteDataAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource* connection) const {
  return std::make_unique<Generator>(request, this, connection);
}

void DeleteDataAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  MakeLogLabel("[Delete Action] ", prefix, detail);
}

int DeleteDataAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                                 Element* dataSources, const Action::NameMangler& mangler) {
  const int result = DataAction::Specification::ReadElement(document, action, outputs, dataSources, mangler);
  if (result != 0) return result;
  // ReadCriteria looks columns up in fDictionary, so this has to follow the base call that fills
  // it. A missing Criteria element gives an empty list, not an error.
  fCriteria = DataAction::ReadCriteria(Child(action, "Criteria"), fDictionary);
  return fTables->size() == 1 ? 0 : kErrCorrupt;
}

DeleteDataAction::Generator::Generator(Request* request, const Specification* specification,
                                       data_source::DataSource* connection)
    : ChangeGenerator(request, specification, connection), fDelete(specification) {}

void DeleteDataAction::Generator::Prepare() {
  ChangeGenerator::Prepare();
  // Without a connection there is nothing to build for, so fStatement is not assigned here.
  if (fConnection == nullptr) return;
  const std::vector<TableReference> tables = MakeTableReferences(fDelete->GetTables());
  const std::vector<Criterion> criteria = MakeCriteria(fDelete->GetCriteria());
  const LocalOrSchemaQualifiedName target = MakeTableName(tables.front());
  // No criteria at all means a DELETE without a WHERE clause, which covers every row of the table.
  // This case is kept apart from the null condition below, where criteria exist but none applies:
  // treating the two alike would turn a filtered delete into a full one.
  if (criteria.empty()) {
    fStatement = PrintStatement(DeleteStatementSearched(target)).c_str();
    return;
  }
  // A null result means that no criterion contributed to the condition. It must be tested before
  // the dereference in the final statement.
  std::shared_ptr<BooleanValueExpression> condition = BuildSearchCondition(criteria);
  if (condition == nullptr) {
    Refuse("none of the delete's criteria applies; no row is deleted");
    return;
  }
  fStatement = PrintStatement(DeleteStatementSearched(target, *condition)).c_str();
}

// ---- insert ----

bool InsertDataAction::Specification::Equals(const Action::Specification& other) const {
  const auto* that = dynamic_cast<const Specification*>(&other);
  return that != nullptr && DataAction::Specification::Equals(other) &&
         DataAction::SameValueList(*fValues, *that->fValues);
}

std::unique_ptr<Action::Generator> InsertDataAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource* connection) const {
  return std::make_unique<Generator>(request, this, connection);
}

void InsertDataAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  MakeLogLabel("[Insert Action] ", prefix, detail);
}

int InsertDataAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                                 Element* dataSources, const Action::NameMangler& mangler) {
  const int result = DataAction::Specification::ReadElement(document, action, outputs, dataSources, mangler);
  if (result != 0) return result;
  // Checked before the values are read, so a wrong table count is returned as a code before
  // ReadValueList can throw on a nameless item. It also guarantees that tables.front() in Prepare
  // has an entry to work on.
  if (fTables->size() != 1) return kErrCorrupt;
  fValues = DataAction::ReadValueList(Child(action, "ValueList"));
  return 0;
}

InsertDataAction::Generator::Generator(Request* request, const Specification* specification,
                                       data_source::DataSource* connection)
    : ChangeGenerator(request, specification, connection), fInsert(specification) {}

void InsertDataAction::Generator::Prepare() {
  ChangeGenerator::Prepare();
  if (fConnection == nullptr) return;
  const std::vector<TableReference> tables = MakeTableReferences(fInsert->GetTables());
  const std::vector<ColumnValue> values = MakeColumnValues(fInsert->GetValueList());
  InsertColumnList::Elements columns;
  RowValueList::Elements row;
  // Columns and row grow in step, so position i of the column list belongs to position i of the
  // row. Two values for Name and Qty give (Name, Qty) and a row of two expressions in the same
  // order.
  for (const ColumnValue& value : values) {
    columns.push_back(MakeColumnIdentifier(value));
    row.push_back(std::make_shared<RowValueSpecialCase::FromValueExpression>(*MakeValueExpression(value.value)));
  }
  // SQL-99 has no empty column list or empty row, so an insert without values stops here. The
  // exception is thrown as a pointer and must be caught as one.
  if (values.empty()) throw new ExError("an insert needs at least one value");
  const InsertStatement statement(
      MakeTableName(tables.front()),
      InsertColumnsAndSource::FromConstructor(InsertColumnList(columns),
                                              ContextuallyTypedTableValueConstructor(RowValueList(row))));
  fStatement = PrintStatement(statement).c_str();
}

// ---- update ----

bool UpdateDataAction::Specification::Equals(const Action::Specification& other) const {
  const auto* that = dynamic_cast<const Specification*>(&other);
  return that != nullptr && DataAction::Specification::Equals(other) &&
         DataAction::SameCriteria(*fCriteria, *that->fCriteria) && DataAction::SameValueList(*fValues, *that->fValues);
}

std::unique_ptr<Action::Generator> UpdateDataAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource* connection) const {
  return std::make_unique<Generator>(request, this, connection);
}

void UpdateDataAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  MakeLogLabel("[Update Action] ", prefix, detail);
}

int UpdateDataAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                                 Element* dataSources, const Action::NameMangler& mangler) {
  const int result = DataAction::Specification::ReadElement(document, action, outputs, dataSources, mangler);
  if (result != 0) return result;
  // A count other than one gets a code of its own here, where delete and insert return
  // kErrCorrupt. The criteria and the values are then left as they were.
  if (fTables->size() != 1) return data_source::kErrNeedsDataSource;
  fCriteria = DataAction::ReadCriteria(Child(action, "Criteria"), fDictionary);
  fValues = DataAction::ReadValueList(Child(action, "ValueList"));
  return 0;
}

UpdateDataAction::Generator::Generator(Request* request, const Specification* specification,
                                       data_source::DataSource* connection)
    : ChangeGenerator(request, specification, connection), fUpdate(specification) {}

void UpdateDataAction::Generator::Prepare() {
  ChangeGenerator::Prepare();
  if (fConnection == nullptr) return;
  const std::vector<TableReference> tables = MakeTableReferences(fUpdate->GetTables());
  // Set values first, then criteria: the bound values follow the markers'
  // order in the statement.
  const std::vector<ColumnValue> values = MakeColumnValues(fUpdate->GetValueList());
  const std::vector<Criterion> criteria = MakeCriteria(fUpdate->GetCriteria());
  // A SET clause needs at least one assignment. This is tested ahead of the criteria, so an update
  // without values throws even when its criteria would have been refused.
  if (values.empty()) throw new ExError("an update needs at least one value");
  SetClauseList::Elements assignments;
  for (const ColumnValue& value : values) {
    assignments.push_back(std::make_shared<SetClause>(*MakeColumnIdentifier(value), *MakeValueExpression(value.value)));
  }
  const LocalOrSchemaQualifiedName target = MakeTableName(tables.front());
  // As in the delete, an empty list updates every row, while a list that yields no condition is
  // refused below.
  if (criteria.empty()) {
    fStatement = PrintStatement(UpdateStatementSearched(target, SetClauseList(assignments))).c_str();
    return;
  }
  std::shared_ptr<BooleanValueExpression> condition = BuildSearchCondition(criteria);
  if (condition == nullptr) {
    Refuse("none of the update's criteria applies; no row is updated");
    return;
  }
  // The SET list comes ahead of the condition in the printed text, which is the order the values
  // were made in above.
  fStatement = PrintStatement(UpdateStatementSearched(target, SetClauseList(assignments), *condition)).c_str();
}

}  // namespace quorvel::zaf::actions
