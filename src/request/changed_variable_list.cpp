/*
 * Records changed variables for debugging, one entry per scope and name, in ascending order of
 * keys compared without regard to case. A repeated change finds its earlier entry and overwrites
 * the value.
 */
#include "request/changed_variable_list.h"

#include "request/request.h"
#include "string/ascii_compare.h"
#include "variable/scope.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"

namespace quorvel {

ZoText& ChangedVariableList::FindOrAdd(const ZoText& key, int* added) {
  // A singly linked list inserts only after a node, so before trails one step behind. With keys a
  // and c, adding b stops at c and inserts after a; a first or smallest key goes in at the head.
  auto before = entries_.before_begin();
  for (auto it = entries_.begin(); it != entries_.end(); before = it, ++it) {
    const int order = _stricmp(it->key.GetTextEx(), key.GetTextEx());
    if (order == 0) {
      if (added != nullptr) *added = 0;
      return it->value;
    }
    if (order > 0) break;
  }
  auto inserted = entries_.insert_after(before, Entry{key, ZoText()});
  ++count_;
  if (added != nullptr) *added = 1;
  return inserted->value;
}

void ChangedVariableList::Clear() {
  entries_.clear();
  count_ = 0;
}

void NoteChangedVariable(Request* request, ChangedVariableList& list, const ZoText& scope,
                         const ZoText& name, const ZoText& value) {
  if (request == nullptr || request->GetDebugLevel() < 3) return;
  ZoText key;
  int id = ScopeIdFromName(scope.GetTextEx(), name.GetTextEx());
  if (id == SCOPE_CUSTOM && scope.GetUsableDataSize() != 0) id = request->ScopeIdOfKey(scope);
  // A known scope is keyed by its canonical name, so different spellings of it share one entry.
  const char* canonical = id != SCOPE_CUSTOM ? ScopeNameFromId(id) : nullptr;
  if (canonical != nullptr) {
    key = canonical;
  } else {
    key = scope;
    if (_strnicmp(key.GetTextEx(), "CUS@", 4) == 0) key.Truncate(4, key.GetUsableDataSize() - 4);
  }
  if (key.GetUsableDataSize() != 0) key += "$";
  key += name;
  ZoText& entry = list.FindOrAdd(key, nullptr);
  VariableStoreService* service = request->GetVariableService();
  variable::Variable* variable =
      service != nullptr ? service->FindVariable(name, scope, request) : nullptr;
  // The variable's own description is preferred; the value passed in stands when no variable is
  // found or it yields none.
  if (variable == nullptr || !variable->GetDescription(entry)) entry = value;
  ReleaseVariable(variable);
}

}  // namespace quorvel
