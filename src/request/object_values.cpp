/*
 * Converts between typed object values and script variables in both directions.
 * AssignObjectToVariable and AssignVariableToObject choose a path by the kind of value or variable
 * and pass through the two text functions for scalars and for the single cells of tables. Those
 * functions convert with the caller's PageText, so one charset holds for a whole table. A table
 * going out is filled completely before it is stored, so a cell that fails leaves the variable
 * unassigned.
 */
#include "request/object_values.h"

#include "meta_object/handler.h"
#include "meta_object/object_errors.h"
#include "meta_object/types.h"
#include "request/page_text.h"
#include "request/request.h"
#include "request/request_objects.h"
#include "resource/error_codes.h"
#include "variable/array.h"
#include "variable/instance_variable.h"
#include "variable/scalar.h"
#include "variable/variable_store_service.h"
#include "xml/dom3/dom_document.h"

namespace quorvel {

namespace {

using meta_object::kErrPrepareParameters;
using meta_object::MultidimensionalArrayIterator;
using meta_object::TypeDesc;
namespace type = meta_object::type;

bool HasArrayInfo(const type::Object* value) { return value->GetMetaItemType().GetArrayInfo() != nullptr; }

// Stores a filled table under name and scope with the attributes.
int StoreTable(variable::Array& table, Request* request, const ZoText& name, const ZoText& scope,
               const variable::VariableAttributes* attributes) {
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return kErrPrepareParameters;
  table.SetAttributes(attributes);
  ZoText n(name);
  ZoText s(scope);
  return service->StoreVariable(request, n, s, &table);
}

}  // namespace

int GetValueText(const type::Object* value, ZoText& out, const PageText& page) {
  // Cleared before the checks, so a refused value never leaves an earlier text in out.
  out.Clear();
  if (value == nullptr || HasArrayInfo(value)) return kErrPrepareParameters;
  const int key = value->GetMetaItemType().GetKey();
  // Server text is taken as it is, without a charset conversion.
  if (key == TypeDesc::kServerText) {
    value->GetValueAsText(out);
    return 0;
  }
  // Accepts the keys from kInt to kCurrency plus kUnknown and kEnum. The range test depends on the
  // order of the TypeDesc keys, so a key added between those two is accepted here and in
  // SetValueFromText.
  if ((key < TypeDesc::kInt || key > TypeDesc::kCurrency) && key != TypeDesc::kUnknown && key != TypeDesc::kEnum) {
    return kErrPrepareParameters;
  }
  WideString wide;
  value->GetDesc(wide);
  return page.FromWide(wide, out) ? 0 : kErrPrepareParameters;
}

int SetValueFromText(const ZoText& text, type::Object* value, const PageText& page) {
  if (value == nullptr || HasArrayInfo(value)) return kErrPrepareParameters;
  const int key = value->GetMetaItemType().GetKey();
  if (key == TypeDesc::kServerText) {
    value->SetValueAsText(text.GetTextEx());
    return 0;
  }
  if ((key < TypeDesc::kInt || key > TypeDesc::kCurrency) && key != TypeDesc::kUnknown && key != TypeDesc::kEnum) {
    return kErrPrepareParameters;
  }
  WideString wide;
  // Converted before the value is touched: a text that the charset refuses leaves the value as it
  // was.
  if (!page.ToWide(text, wide)) return kErrPrepareParameters;
  value->SetDesc(wide);
  return 0;
}

// A one-dimensional array of 5 gives 5 rows and 1 column; one of 3 by 4 gives 3 and 4. A count of
// zero or less gives 0, which AssignObjectToVariable refuses, as it does the 0 and 0 of higher
// dimensions.
void GetArrayShape(type::Object* value, size_t& rows, size_t& columns) {
  rows = columns = 1;
  if (value == nullptr || !HasArrayInfo(value)) return;
  int first = 0, count = 0;
  const TypeDesc& desc = value->GetMetaItemType();
  switch (desc.GetDimensionCount()) {
    case 1:
      desc.GetArrayInfo()->GetDimensionInfo(0, first, count);
      rows = count > 0 ? static_cast<size_t>(count) : 0;
      columns = 1;
      return;
    case 2:
      desc.GetArrayInfo()->GetDimensionInfo(0, first, count);
      rows = count > 0 ? static_cast<size_t>(count) : 0;
      desc.GetArrayInfo()->GetDimensionInfo(1, first, count);
      columns = count > 0 ? static_cast<size_t>(count) : 0;
      return;
    default:
      rows = columns = 0;
  }
}

int AssignObjectToVariable(type::Object* value, Request* request, const ZoText& name,
                                              const ZoText& scope, const variable::VariableAttributes* attributes) {
  if (request == nullptr) return kErrInvalidParameter;
  if (value == nullptr) return kErrPrepareParameters;
  const PageText page(request);
  const int key = value->GetMetaItemType().GetKey();
  if (key == TypeDesc::kStruct) {
    if (HasArrayInfo(value)) return kErrPrepareParameters;
    const auto& members = static_cast<type::Struct*>(value)->GetMembers();
    // One data row, with the member names in row 0 as column names. Members id = 7 and city = Rome
    // become columns 1 and 2, named id and city, with 7 and Rome in row 1.
    variable::Array table(name.GetTextEx(), "", nullptr, 1, members.size());
    size_t column = 1;
    for (type::Object* member : members) {
      ZoText text;
      const char* memberName = member->GetMetaItemType().GetExtra().getCharPtr();
      if (GetValueText(member, text, page) != 0 || table.SetCell(0, column, memberName ? memberName : "") != 1 ||
          table.SetCell(1, column, text) != 1) {
        return kErrPrepareParameters;
      }
      ++column;
    }
    return StoreTable(table, request, name, scope, attributes);
  }
  if (HasArrayInfo(value)) {
    size_t rows = 0, columns = 0;
    GetArrayShape(value, rows, columns);
    if (rows == 0 || columns == 0) return kErrPrepareParameters;
    auto* array = static_cast<type::Array*>(value);
    variable::Array table(name.GetTextEx(), "", nullptr, rows, columns);
    int lower[2] = {0, 0};
    // Upper bounds are inclusive. For 2 rows and 3 columns they are 1 and 2.
    int upper[2] = {static_cast<int>(rows) - 1, static_cast<int>(columns) - 1};
    int current[2] = {0, 0};
    // The iterator works on the current array given here, which the loop reads to find the cell.
    // With a single column only the first index is walked.
    MultidimensionalArrayIterator it(columns < 2 ? 1 : 2, lower, upper, current);
    while (!it.EOA()) {
      ZoText text;
      type::Object* item = array->GetItem(&it);
      // A missing item is no error: its cell gets the empty text.
      if (item != nullptr && GetValueText(item, text, page) != 0) return kErrPrepareParameters;
      // Item indexes count from 0 and table cells from 1, so item (1, 0) goes to row 2, column 1.
      const size_t row = static_cast<size_t>(current[0]) + 1;
      const size_t column = columns < 2 ? 1 : static_cast<size_t>(current[1]) + 1;
      if (table.SetCell(row, column, text) != 1) return kErrPrepareParameters;
      it.Next();
    }
    return StoreTable(table, request, name, scope, attributes);
  }
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return kErrPrepareParameters;
  ZoText n(name);
  ZoText s(scope);
  if (key == TypeDesc::kObject) {
    // Only an object that can be invoked is stored; the check comes before the variable is set.
    if (!value->CanInvoke()) return kErrPrepareParameters;
    return service->SetObjectVariable(request, n, s, static_cast<type::Blob*>(value)->GetValue(), attributes,
                                      ObjectReleaseCallback(*request), 0);
  }
  ZoText text;
  // What remains must be a scalar; GetValueText refuses the other kinds, and its error number is
  // passed on.
  const int converted = GetValueText(value, text, page);
  if (converted != 0) return converted;
  return service->AssignFromText(request, n, s, text, attributes);
}

// A table fills only an array value, and the other variable kinds only a value that is no array; a
// mismatch is refused before the value is changed.
int AssignVariableToObject(variable::Variable* variable, type::Object* value, const PageText& page) {
  if (variable == nullptr || value == nullptr) return kErrPrepareParameters;
  TypeDesc& desc = value->GetMetaItemType();
  if (variable->GetType() == variable::kKindArray) {
    if (!HasArrayInfo(value) || desc.GetKey() == TypeDesc::kStruct) return kErrPrepareParameters;
    auto* table = static_cast<variable::Array*>(variable);
    const size_t rows = table->GetRows();
    const size_t columns = table->GetColumns();
    if (rows == 0 || columns == 0) return kErrPrepareParameters;
    // Key and native type are copied before ReleaseItem and Create, because desc is a reference to
    // the type of the very value that is rebuilt.
    const TypeDesc::Key elementKey = desc.GetKey();
    const WideString native = desc.GetNativeType();
    auto* array = static_cast<type::Array*>(value);
    // From here on the old content is given up: a later failure returns an error without restoring
    // it, and the array may be partly filled.
    array->ReleaseItem();
    TypeDesc shape(elementKey, TypeDesc::kByValue, true);
    shape.SetNativeType(native);
    shape.GetArrayInfo()->AddDimensionInfo(0, static_cast<int>(rows));
    // A table with one column becomes a one-dimensional array, the reverse of how GetArrayShape
    // reports such an array.
    if (columns >= 2) shape.GetArrayInfo()->AddDimensionInfo(0, static_cast<int>(columns));
    if (!array->Create(shape)) return kErrPrepareParameters;
    int lower[2] = {0, 0};
    int upper[2] = {static_cast<int>(rows) - 1, static_cast<int>(columns) - 1};
    int current[2] = {0, 0};
    MultidimensionalArrayIterator it(columns < 2 ? 1 : 2, lower, upper, current);
    const TypeDesc element(elementKey, WideString(), native);
    while (!it.EOA()) {
      type::Object* item = meta_object::CreateObjectOfType(element);
      if (item == nullptr) return kErrPrepareParameters;
      // The array takes the item over only when SetItem succeeds, so a refused item is deleted
      // here. After success it must not be deleted, even when its text then fails to convert.
      if (!array->SetItem(item, &it)) {
        delete item;
        return kErrPrepareParameters;
      }
      ZoText text;
      table->GetCellText(static_cast<size_t>(current[0]) + 1,
                         columns < 2 ? 1 : static_cast<size_t>(current[1]) + 1, text);
      if (SetValueFromText(text, item, page) != 0) return kErrPrepareParameters;
      it.Next();
    }
    return 0;
  }
  if (HasArrayInfo(value)) return kErrPrepareParameters;
  switch (variable->GetType()) {
    case variable::kKindText: {
      ZoText text;
      static_cast<variable::Scalar*>(variable)->GetValue(text);
      // The flag marks an empty text, which is still handed to SetValueFromText so that the key
      // checks apply to it as well.
      if (text.GetUsableDataSize() == 0) value->SetParamEmptyFlag(true);
      return SetValueFromText(text, value, page);
    }
    case variable::kKindObject: {
      // Needed before the cast to Blob below, which is valid only for a value of the object kind.
      if (desc.GetKey() != TypeDesc::kObject) return kErrPrepareParameters;
      meta_object::Handler* object = static_cast<variable::MetaObjectVariable*>(variable)->GetHandler();
      return static_cast<type::Blob*>(value)->SetValue(object) != 0 ? kErrPrepareParameters : 0;
    }
    case variable::kKindDocument: {
      if (desc.GetKey() != TypeDesc::kString) return kErrPrepareParameters;
      ZoData text;
      std::string message;
      // A variable without a document counts as an empty text, not as an error.
      if (auto* document = static_cast<variable::DOMVariable*>(variable)->GetDocument()) {
        if (document->ToText(text, message) != 0) return kErrPrepareParameters;
      }
      // A std::string must not be built from a null pointer, so missing data is replaced by an
      // empty literal.
      const std::string narrow(text.GetData() != nullptr ? text.GetData() : "", text.GetDataSize());
      value->SetDesc(WideString(narrow.c_str()));
      if (narrow.empty()) value->SetParamEmptyFlag(true);
      return 0;
    }
    default:
      return kErrPrepareParameters;
  }
}

}  // namespace quorvel
