/*
 * Holds what the variable stores have in common: a name filter that takes no lock, the teardown,
 * and the giving back of variables. NoteName sets one bit per name hash in names_ and MayHoldName
 * tests it, so "no" is certain while "yes" still needs a look-up. A name has to be noted before
 * its variable can be found, or searches would pass the store by. Release works on two counts, the
 * sharers of a value and the holders of the object, and ReleaseVariable routes a variable to its
 * owner.
 */
#include "variable/variable_store.h"

#include <cstring>
#include <vector>

#include "string/case_tables.h"
#include "system/event_log.h"
#include "variable/array_cells_view.h"
#include "variable/key_record.h"

namespace quorvel::variable {

namespace {

// The hash of a variable's name as the stores compare names: without regard
// to case and without the subscript ("rows[1,2]" is "rows"), the rule of
// SplitSubscript.
uint32_t NameHash(const char* name) {
  const char* end = name + std::strlen(name);
  if (const char* open = std::strchr(name, '[')) {
    const char* close = std::strrchr(name, ']');
    // An opening bracket with no closing one after it belongs to the name, so "a[b" is hashed
    // whole.
    if (close != nullptr && close > open) end = open;
  }
  uint32_t hash = 2166136261u;
  for (const char* p = name; p < end; ++p) {
    hash = (hash ^ static_cast<uint32_t>(i18n::k2upper[static_cast<uint8_t>(*p)] & 0xFF)) * 16777619u;
  }
  return hash;
}

}  // namespace

uint32_t VariableStore::HashName(const char* name) { return name != nullptr ? NameHash(name) : 0; }

bool VariableStore::MayHoldName(const char* name) const {
  return name != nullptr && MayHoldHash(NameHash(name));
}

bool VariableStore::MayHoldHash(uint32_t hash) const {
  // The low six bits pick the bit and the bits above them the word: hash 200 tests bit 8 of word
  // 3.
  return (names_[(hash >> 6) % kNameWords].load(std::memory_order_acquire) & (uint64_t{1} << (hash & 63))) != 0;
}

void VariableStore::NoteName(const char* name) {
  if (name == nullptr) return;
  const uint32_t hash = NameHash(name);
  names_[(hash >> 6) % kNameWords].fetch_or(uint64_t{1} << (hash & 63), std::memory_order_release);
}

VariableStore::VariableStore(int timeoutSeconds, int keyBuckets)
    : timeout_(timeoutSeconds), storeMutex_(Mutex::Private), keys_(keyBuckets, 1) {}

VariableStore::~VariableStore() {
  int count = 0;
  std::vector<KeyRecord*> records;
  keys_.ForEach([&](const ZoText&, KeyRecord* record) {
    records.push_back(record);
    return true;
  });
  // The map is emptied before its records are deleted, so it holds no pointer to a freed one; the
  // variables of a record go the same way.
  keys_.Clear();
  for (KeyRecord* record : records) {
    std::vector<Variable*> variables;
    record->variables.ForEach([&](const ZoText&, Variable* variable) {
      variables.push_back(variable);
      return true;
    });
    record->variables.Clear();
    for (Variable* variable : variables) {
      ++count;
      VariableStore::Release(variable, true);
    }
    delete record;
  }
  if (count > 0)
    ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP, "Variable Store contained %d variables on shutdown.",
                      count);
  storeMutex_.Destroy();
}

void VariableStore::DeleteVariable(Variable* variable) { delete variable; }

void VariableStore::Release(Variable* variable, bool dropReference) {
  if (variable == nullptr) return;
  // The last sharer frees the value and the shared count here, while the object itself stays
  // unless dropReference takes its last holder below.
  if (variable->UpdateSharedCount(false)) {
    variable->ReleaseValue();
    variable->FreeSharedCount();
  }
  if (dropReference && variable->UpdateRefCount(false)) DeleteVariable(variable);
}

int VariableStore::StoreArrayCell(xml::dom3::ArrayCells* array, size_t row, size_t column,
                                  const char* characters, size_t length) {
  auto* view = dynamic_cast<ArrayCellsView*>(array);
  if (view == nullptr) return kStoreBadSubscript;
  return SetCell(view->GetArray(), row, column, characters, length);
}

void VariableStore::SetNewKeyCallback(NewKeyCallback callback, void* userData) {
  MutexLock lock(storeMutex_);
  newKeyCallback_ = callback;
  newKeyUserData_ = userData;
}

void VariableStore::SetKeyRemovedCallback(KeyRemovedCallback callback, void* userData) {
  MutexLock lock(storeMutex_);
  keyRemovedCallback_ = callback;
  keyRemovedUserData_ = userData;
}

void ReleaseVariable(Variable* variable) {
  if (variable == nullptr) return;
  if (VariableStore* owner = variable->GetOwner())
    owner->Release(variable, true);
  else
    delete variable;
}

}  // namespace quorvel::variable
