/*
 * Evaluates a bind tag by looking up the named variable and handing its value to the current data
 * source as a statement parameter, which happens only while a custom action's generator is at
 * work. The lookup comes first, so outside such an action the variable's text is still left in the
 * output, though the tag returns false. An empty input value is not bound but replaced by a
 * literal. For a bound value the output buffer is sized first, then the generator is told of the
 * variable, and the source's answer decides the result.
 */
#include "zaf/actions/database/bind_tag.h"

#include <algorithm>

#include "data_source/data_source.h"
#include "request/request.h"
#include "variable/scope.h"
#include "variable/variable_store_service.h"
#include "zaf/actions/database/custom_action.h"
#include "zaf/action_run.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zaf::actions {

using namespace zml::tags;

namespace {

struct BindType {
  const char* word;
  zaf::TypeCode code;
  size_t room;  // reserved for an output value
};

constexpr BindType kBindTypes[] = {
    {"INTEGER", data_source::kColumnLong, 256},       {"CHAR", data_source::kColumnText, 4},
    {"FLOAT", data_source::kColumnDouble, 256},       {"REAL", data_source::kColumnDouble, 256},
    {"NUMERIC", data_source::kColumnDecimal, 256},    {"DECIMAL", data_source::kColumnDecimal, 256},
    {"TIMESTAMP", data_source::kColumnTimestamp, 4000}, {"TIME", data_source::kColumnTime, 4000},
    {"DATE", data_source::kColumnDate, 4000},
};

// An empty or unknown word is not an error: it falls through to VARCHAR with room for 4000 bytes.
BindType TypeOf(const ZoText& word) {
  for (const BindType& type : kBindTypes) {
    if (word == type.word) return type;
  }
  return {"VARCHAR", data_source::kColumnVarChar, 4000};
}

void ReadRaw(Request* request, CTagIterator* it, const char* name, ZoText& out) {
  out.Clear();
  it->GetAttribute(ZoText(name), 0, out, false);
  Substitute(request, out);
}

}  // namespace

QUORVEL_TAG_EVALUATE(BindTag) {
  VariableStoreService* service = request->GetVariableService();
  ZoText name, scope;
  ReadAttribute(it, "NAME", 1, name);
  Substitute(request, name, valuesOnly);
  ReadRaw(request, it, "SCOPE", scope);
  // The value as @VAR gives it; under the values-only flag it stays empty.
  if (!valuesOnly && service != nullptr && !IsEmpty(name)) {
    // The lookup works on copies, so name and scope stay as read for the scope check and the
    // binding below.
    ZoText lookupName(name), lookupScope(scope);
    VariableStoreService::ReferenceToKeyName(lookupName);
    if (service->GetVariableText(request, lookupName, lookupScope, *out) != 0) out->Clear();
  }
  // The value goes to the statement as a parameter, never escaped into it.
  *htmlContext = false;
  sqlState[0] = 0;

  zaf::ActionRun* run = zaf::ActionRun::Of(request);
  const zaf::Action::Specification* action = run != nullptr ? run->GetActionStack().CurrentAction() : nullptr;
  auto* generator = run != nullptr ? dynamic_cast<CustomAction::Generator*>(run->GetCurrentGenerator()) : nullptr;
  data_source::DataSource* source = request->Actions().GetCurrentDataSource();
  // With no run, action and generator are null as well, so this one test also covers a request
  // outside any action.
  if (action == nullptr || action->GetTypeCode() != zaf::kTypeCustom || generator == nullptr || source == nullptr) {
    return false;
  }
  ZoText bindType, bindName, dataType, precision, scale;
  ReadRaw(request, it, "BINDTYPE", bindType);
  ReadRaw(request, it, "BINDNAME", bindName);
  ReadRaw(request, it, "DATATYPE", dataType);
  ReadRaw(request, it, "PRECISION", precision);
  ReadRaw(request, it, "SCALE", scale);
  if (service != nullptr && ScopeIdFromName(scope.GetTextEx(), name.GetTextEx()) == SCOPE_CUSTOM) {
    ZoText s(scope), n(name);
    if (service->CheckCustomScopeAllowed(request, s, n) != 0) return false;
  }
  // Without a BINDNAME the parameter goes by the variable's own name.
  if (IsEmpty(bindName)) bindName = name;
  if (IsEmpty(name)) return false;

  // 0 is input, 1 output and 2 both; any other BINDTYPE text, or none, counts as input.
  int32_t direction = 0;
  if (bindType == "OUT") {
    direction = 1;
  } else if (bindType == "IN/OUT") {
    direction = 2;
  }
  const BindType type = TypeOf(dataType);
  // An empty VARCHAR or CHAR input becomes '' and an empty INTEGER becomes NULL, with no parameter
  // bound. Output directions go on, because they need the buffer even when it starts empty.
  if (IsEmpty(*out) && direction == 0) {
    *out = type.code == data_source::kColumnVarChar || type.code == data_source::kColumnText ? "''" : "NULL";
    return true;
  }
  // A CHAR out value gets the room its declared size asks for; four bytes
  // would cut every longer value.
  size_t room = type.room;
  if (type.code == data_source::kColumnText) room = std::max<size_t>(room, ReadUnsigned(precision));
  // A CHAR output of precision 20 has room max(4, 20) = 20 and so needs 21 bytes; a buffer already
  // that large is kept.
  if (direction != 0 && out->GetAllocatedSize() < room + 1) out->SetBufferSize(room + 1);
  generator->AddBoundVariable(name, scope, *out);
  return source->BindParameter(*out, type.code, false, nullptr, nullptr, direction, ReadUnsigned(precision),
                               ReadUnsigned(scale), &bindName) == 1;
}

void RegisterDatabaseTags(TagRegistry& registry) { registry.RegisterClass("BindTag", &MakeTag<BindTag>); }

}  // namespace quorvel::zaf::actions
