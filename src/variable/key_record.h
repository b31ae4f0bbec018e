#pragma once
// One key of a store: its variables by name, its mutex and its times.
// Internal to the store implementation.

#include <atomic>

#include "system/mutex.h"
#include "variable/variable_store.h"

namespace quorvel::variable {

struct VariableStore::KeyRecord {
  KeyRecord(const char* key, bool byRef)
      : variables(217, 3), mutex(Mutex::Private), byReference(byRef), text(key) {}
  ~KeyRecord() { mutex.Destroy(); }
  KeyRecord(const KeyRecord&) = delete;
  KeyRecord& operator=(const KeyRecord&) = delete;

  TextHashMap<Variable*> variables;
  Mutex mutex;
  // Written under either mutex or by the store's owner (see
  // VariableHeapStore::Access), read under the store mutex.
  std::atomic<unsigned> lastUse{0};
  int timeout = -1;  // seconds; -1 the store's, 0 never
  // Threads that found the key busy and wait for its mutex without the
  // store mutex; added under the store mutex. A removed key with waiters
  // is deleted by the last of them.
  std::atomic<int> waiters{0};
  bool removed = false;  // under the key's mutex
  bool byReference;
  bool copied = false;
  ZoText text;
};

}  // namespace quorvel::variable
