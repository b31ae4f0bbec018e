/*
 * Gives the script binding its access to a request's variables. A read looks the variable up
 * through the request's variable service, checks its kind and then takes its text or cells. A
 * write creates a temporary variable, fills it and passes it to JsHostSetVariable, which assigns
 * it to the target as text. A variable handed out through an out parameter is the caller's to give
 * back with JsHostReleaseVariable. Failures come back as nonzero codes, and only some of them also
 * put an error on the request.
 */
#include "request/spidermonkey/js_host.h"

#include <cstring>
#include <new>
#include <string>

#include "request/request.h"
#include "request/request_error_codes.h"
#include "resource/error_codes.h"
#include "string/ascii_compare.h"
#include "variable/array.h"
#include "variable/scalar.h"
#include "variable/scope.h"
#include "variable/variable_errors.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"

namespace quorvel {

namespace {

// A table the binding builds from a script's array holds at most this many
// cells: a sparse array of a huge length must not take the memory of one.
constexpr size_t kMaxTableCells = size_t{1} << 22;

// The name without its scope prefix and subscript.
std::string BareName(const ZoText& name) {
  std::string bare(NameWithoutScope(name.GetTextEx()));
  const size_t bracket = bare.find('[');
  // The subscript goes before the blanks, so that blanks in front of the bracket are trimmed too:
  // " total [2,3]" becomes " total " and then "total".
  if (bracket != std::string::npos) bare.erase(bracket);
  while (!bare.empty() && bare.back() == ' ') bare.pop_back();
  size_t first = 0;
  while (first < bare.size() && bare[first] == ' ') ++first;
  return bare.substr(first);
}

// The request scope's key becomes the user reference here; JsHostSetVariable later stores and
// removes a table under exactly this name and key.
void NameTemporary(Request* request, variable::Variable& variable) {
  ZoText name, key;
  request->MakeTempVariableName(name);
  request->GetScopeKey(SCOPE_REQUEST, key);
  variable.SetName(name.GetTextEx());
  variable.SetUserReference(key.GetTextEx());
}

}  // namespace

int JsHostGetVariable(Request* request, const ZoText& name, const ZoText* scope,
                      variable::Variable** out) {
  *out = nullptr;
  if (request == nullptr || name.GetUsableDataSize() == 0) return -1;
  // Comparing the bare name without regard to case also refuses spellings such as "CONFIGPASSWD"
  // or "configPasswd[1]".
  if (_stricmp(BareName(name).c_str(), "configPasswd") == 0) {
    request->AddError(kErrConfigPasswordRead, name.GetTextEx());
    return kErrConfigPasswordRead;
  }
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return -1;
  ZoText lookupName(name);
  ZoText lookupScope;
  if (scope != nullptr) lookupScope = *scope;
  variable::Variable* found = nullptr;
  const int status = service->LookupVariable(request, lookupName, lookupScope, &found, nullptr);
  if (status != 0 || found == nullptr) {
    // A failed lookup may still have set found, so it is released here rather than handed out.
    variable::ReleaseVariable(found);
    return -1;
  }
  *out = found;
  return 0;
}

bool JsHostIsText(const variable::Variable* variable) {
  return variable != nullptr && variable->GetType() == variable::kKindText;
}

bool JsHostIsTable(const variable::Variable* variable) {
  return variable != nullptr && variable->GetType() == variable::kKindArray;
}

int JsHostGetText(const variable::Variable* variable, ZoText& out) {
  out.Clear();
  if (!JsHostIsText(variable)) return -1;
  return static_cast<const variable::Scalar*>(variable)->GetValue(out) ? 0 : -1;
}

int JsHostGetTableSize(const variable::Variable* variable, size_t* rows, size_t* columns) {
  if (!JsHostIsTable(variable)) return -1;
  const auto* table = static_cast<const variable::Array*>(variable);
  *rows = table->GetRows();
  *columns = table->GetColumns();
  return 0;
}

int JsHostGetCell(const variable::Variable* variable, size_t row, size_t column,
                  const char** data, size_t* length) {
  *data = "";
  *length = 0;
  if (!JsHostIsTable(variable)) return -1;
  const auto* table = static_cast<const variable::Array*>(variable);
  // Both bounds are inclusive because data cells count from 1; row 0 holds the column names and
  // column 0 the row names. On failure the caller still has the empty text set above, which the
  // binding relies on when it ignores the result.
  if (row > table->GetRows() || column > table->GetColumns()) return -1;
  const char* cell = table->GetCellData(row, column);
  // A cell without data reads as empty text, not as a failure.
  if (cell == nullptr) return 0;
  *data = cell;
  *length = table->GetCellLength(row, column);
  return 0;
}

int JsHostCreateTextVariable(Request* request, variable::Variable** out) {
  *out = nullptr;
  if (request == nullptr) return -1;
  auto* text = new (std::nothrow) variable::Scalar("", "", nullptr, "", 0);
  if (text == nullptr) return -1;
  NameTemporary(request, *text);
  *out = text;
  return 0;
}

int JsHostCreateTableVariable(Request* request, size_t rows, size_t columns,
                              variable::Variable** out) {
  *out = nullptr;
  if (request == nullptr) return -1;
  // Dividing keeps the product from overflowing. With 3 columns the limit is 4194304 / 3 = 1398101
  // rows, so 1398102 rows are refused. Zero columns, from an array whose first element is an empty
  // array, skip the test and the division by zero.
  if (columns != 0 && rows > kMaxTableCells / columns) {
    ZoText detail;
    detail.Format("row = %zu col = %zu", rows, columns);
    request->AddError(kErrArraySubscript, detail.GetTextEx());
    return -1;
  }
  auto* table = new (std::nothrow) variable::Array("", "", nullptr, rows, columns);
  if (table == nullptr) return -1;
  NameTemporary(request, *table);
  *out = table;
  return 0;
}

int JsHostSetText(variable::Variable* variable, const char* text, size_t length) {
  if (!JsHostIsText(variable)) return -1;
  return static_cast<variable::Scalar*>(variable)->SetValue(text, length) ? 0 : -1;
}

int JsHostSetCell(Request* request, variable::Variable* variable, size_t row, size_t column,
                  const char* text, size_t length) {
  if (!JsHostIsTable(variable)) return -1;
  auto* table = static_cast<variable::Array*>(variable);
  // Row and column count from 1 here, and the error text reports them that way, one higher than
  // the script's own indexes.
  if (table->SetCell(row, column, text, length) == variable::Array::kCellDone) return 0;
  ZoText detail;
  detail.Format("row = %zu col = %zu", row, column);
  if (request != nullptr) request->AddError(kErrArraySubscript, detail.GetTextEx());
  return -1;
}

int JsHostSetVariable(Request* request, const ZoText& name, const ZoText* scope,
                      variable::Variable* variable) {
  if (request == nullptr || variable == nullptr || name.GetUsableDataSize() == 0) return -1;
  if (_stricmp(BareName(name).c_str(), kScriptContextVariable) == 0) {
    // Replacing it would give back the context of the running script.
    request->AddError(kErrBadVariableName, name.GetTextEx());
    return -1;
  }
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return -1;
  ZoText targetName(name);
  ZoText targetScope;
  if (scope != nullptr) targetScope = *scope;
  if (JsHostIsText(variable)) {
    ZoText text;
    if (JsHostGetText(variable, text) != 0) return -1;
    // Text needs no temporary in the store: its value is assigned directly.
    return service->AssignFromText(request, targetName, targetScope, text) == 0 ? 0 : -1;
  }
  if (!JsHostIsTable(variable)) return -1;
  // The table goes through the request scope under its temporary name, so
  // that its reference text copies it; the temporary goes right after.
  ZoText temporaryName(variable->Name());
  ZoText key(variable->UserReference());
  if (service->StoreVariable(request, temporaryName, key, variable) != 0) return -1;
  ZoText reference;
  VariableStoreService::MakeReference(variable, reference);
  const int result = service->AssignFromText(request, targetName, targetScope, reference);
  // The temporary is removed whether or not the assignment succeeded, which is why the result is
  // kept until afterwards.
  if (variable::VariableStore* store = request->GetWorkerStore())
    store->RemoveVariable(variable->Name().GetTextEx(), key.GetTextEx());
  return result == 0 ? 0 : -1;
}

// Clearing the caller's pointer keeps a second call from releasing the same variable twice.
void JsHostReleaseVariable(variable::Variable** variable) {
  if (variable == nullptr) return;
  variable::ReleaseVariable(*variable);
  *variable = nullptr;
}

bool JsHostCheckTimedOut(Request* request) {
  // True means the script may go on, and a missing request counts as not timed out. The timeout
  // error is recorded on each call that finds the limit passed.
  if (request == nullptr || !request->CheckTimedOut()) return true;
  request->AddError(kErrScriptTimeout, nullptr);
  return false;
}

}  // namespace quorvel
