/*
 * Holds variables in memory under keys, each key record having its own table of variables, lock,
 * last-use time and time-out. Reads and stores open a record through OpenKey, work on it while it
 * is locked and unlock it through KeyGuard; readers get a copy, or the stored object itself with
 * one more reference when it is flagged by reference. Where both locks are taken here, the store
 * mutex comes before the key's. Deletion, expiry and trimming meet in RemoveKey, which leaves the
 * record to the threads waiting for it when there are some.
 */
#include "variable/variable_heap_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "string/ascii_compare.h"
#include "system/tick_clock.h"
#include "variable/array.h"
#include "variable/heap_store_access.h"
#include "variable/instance_variable.h"
#include "variable/key_record.h"
#include "variable/scalar.h"

namespace quorvel::variable {

namespace {

bool IsEmpty(const char* text) { return text == nullptr || *text == 0; }

bool IsStorableKind(int kind) {
  return kind == kKindText || kind == kKindArray || kind == kKindObject ||
         kind == kKindDocument || kind == kKindEmail || kind == kKindScriptContext;
}

// The name without its subscript, split into bare and subscript only when
// it has one (most names have none and need no copy). As SplitSubscript:
// the subscript runs from the first '[' to the last ']', and a ']' before
// the first '[' encloses nothing.
const char* BareName(const char* name, ZoText& bare, ZoText& subscript) {
  const char* open = std::strchr(name, '[');
  if (open == nullptr) return name;
  const char* close = std::strrchr(open, ']');
  if (close == nullptr) return name;
  // With a[b[1]] the first '[' is at 1 and the last ']' at 6, so bare becomes a and subscript the
  // four characters b[1].
  bare.SetEqualTo(name, static_cast<size_t>(open - name), 0);
  subscript.SetEqualTo(open + 1, static_cast<size_t>(close - open - 1), 0);
  // The result points into bare here and into name otherwise, so both must outlive its use.
  return bare.GetTextEx();
}

// Unlocks a key opened by OpenKey when it goes out of scope.
class KeyGuard {
public:
  explicit KeyGuard(Mutex* mutex) : mutex_(mutex) {}
  ~KeyGuard() {
    if (mutex_ != nullptr) mutex_->UnLock();
  }
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;

private:
  Mutex* mutex_;
};

}  // namespace

VariableHeapStore::VariableHeapStore(int timeoutSeconds, int keyBuckets, const NativeObjects& natives, Use use)
    : VariableStore(timeoutSeconds, keyBuckets), natives_(natives), use_(use) {}

VariableHeapStore::~VariableHeapStore() = default;

// In a locking store the caller holds the store mutex. Null means that the key table refused the
// insertion.
VariableStore::KeyRecord* VariableHeapStore::CreateKeyLocked(const char* key, bool byReference,
                                                            bool runCallback) {
  auto* record = new KeyRecord(key, byReference);
  if (!keys_.Insert(key, record)) {
    delete record;
    return nullptr;
  }
  // A new key is the least idle of all.
  record->lastUse.store(GetTickCountEx());
  if (IsLimited(key)) ++limitedKeys_;
  if (runCallback && newKeyCallback_ != nullptr) newKeyCallback_(newKeyUserData_, key, this);
  return record;
}

// Returns the record with its mutex locked in a locking store, to be given back through KeyGuard.
// Null means that the key is empty, or absent and not created. countUse restarts the idle time
// that ExpireKeys and TrimLimitedKeys measure.
VariableStore::KeyRecord* VariableHeapStore::OpenKey(const Access& access, const char* key, bool countUse,
                                                    bool create) {
  if (IsEmpty(key)) return nullptr;
  if (!access.Locked()) {
    KeyRecord* record = keys_.Find(key);
    if (record == nullptr && create) {
      record = CreateKeyLocked(key, false, true);
      if (record != nullptr) TrimLimitedKeys(access, record);
    }
    if (record != nullptr && countUse) record->lastUse.store(GetTickCountEx());
    return record;
  }
  for (;;) {
    KeyRecord* record = nullptr;
    {
      MutexLock lock(storeMutex_);
      record = keys_.Find(key);
      if (record == nullptr && create) {
        record = CreateKeyLocked(key, false, true);
        if (record != nullptr) TrimLimitedKeys(access, record);
      }
      if (record == nullptr) return nullptr;
      if (countUse) record->lastUse.store(GetTickCountEx());
      // Trying the lock under the store mutex means that RemoveKey cannot take the record away
      // between the look-up and the lock.
      if (record->mutex.TryLock() == Mutex::Success) return record;
      // A busy key is waited for without the store mutex: holding it here
      // would stop every other key's users behind this one key (the system
      // scope is read by every request).
      record->waiters.fetch_add(1);
    }
    // The waiter count raised above keeps the record's memory alive until this lock is had, even
    // when RemoveKey runs in between.
    record->mutex.Lock();
    if (!record->removed) {
      // The key's mutex is held and the record is still in the table, so RemoveKey has to wait and
      // the count can drop without the store mutex.
      record->waiters.fetch_sub(1);
      return record;
    }
    // Removed while this thread waited: the key is looked up again.
    record->mutex.UnLock();
    bool last = false;
    {
      MutexLock lock(storeMutex_);
      // Counted down under the store mutex, which RemoveKey holds while it reads the count;
      // otherwise both could see zero and delete the record twice. Of two waiters, the one that
      // lowers 1 to 0 deletes.
      last = record->waiters.fetch_sub(1) == 1;
    }
    if (last) delete record;
  }
}

// Takes over the variable and replaces one of the same name. The caller holds the record's lock.
void VariableHeapStore::AddVariable(KeyRecord& record, const char* name, Variable* variable) {
  NoteName(name);
  record.lastUse.store(GetTickCountEx());
  if (Variable* old = record.variables.Remove(name)) {
    // The same object may already stand there: releasing it would give up the hold that is about
    // to be inserted again.
    if (old != variable) Release(old, true);
  }
  record.variables.Insert(name, variable);
  variable->SetSequenceNumber(static_cast<int32_t>(sequence_.fetch_add(1)));
  // Handing out through this store must come back to this store.
  variable->SetOwner(this);
  // Readers of a by-reference key share the stored object, so the mark goes on at insertion,
  // whatever flags the variable came with.
  if (record.byReference) variable->SetFlags(variable->GetFlags() | kFlagByReference);
}

// Makes an object apart from the stored one: a text variable for one cell, an array for a section
// or a whole array, a clone for other kinds.
Variable* VariableHeapStore::MakeReaderCopy(Variable& variable, const ZoText& subscript) {
  Variable* copy = nullptr;
  if (variable.GetType() == kKindArray && subscript.GetUsableDataSize() > 0) {
    auto& array = static_cast<Array&>(variable);
    int row = -1;
    int column = -1;
    if (!ParseCellSubscript(subscript, &array, &row, &column)) return nullptr;
    // -1 marks a row or column left open and skips its check. The bounds are inclusive: with 3
    // rows, rows 0 to 3 pass and 4 does not.
    if ((row >= 0 && static_cast<size_t>(row) > array.GetRows()) ||
        (column >= 0 && static_cast<size_t>(column) > array.GetColumns()))
      return nullptr;
    if (row >= 0 && column >= 0) {
      const ZoData* cell = array.GetCell(static_cast<size_t>(row), static_cast<size_t>(column));
      copy = new (std::nothrow) Scalar(array.Name().GetTextEx(), array.UserReference().GetTextEx(),
                                       array.GetOwner(), cell->GetData(), cell->GetDataSize());
    } else {
      copy = new (std::nothrow) Array(array, row, column, true);
    }
  } else if (variable.GetType() == kKindArray) {
    copy = new (std::nothrow) Array(static_cast<Array&>(variable), -1, -1, true);
  } else {
    copy = variable.Clone(true);
  }
  if (copy == nullptr) return nullptr;
  copy->SetFlags(copy->GetFlags() & ~kFlagByReference);
  if (subscript.GetUsableDataSize() > 0) {
    // The copy is named with its subscript, so that UpdateScalarValue can find the cell again from
    // the copy alone: a with subscript 2 becomes a[2].
    ZoText name(variable.Name());
    name += "[";
    name += subscript;
    name += "]";
    copy->SetName(name.GetTextEx());
  }
  return copy;
}

// A by-reference variable goes out as itself with one more reference, for instance 1 to 2, so that
// the store's hold and the reader's end separately. A subscript forces a copy, as it names a part
// of the variable.
Variable* VariableHeapStore::HandOut(Variable& variable, const ZoText& subscript) {
  Variable* out = nullptr;
  if ((variable.GetFlags() & kFlagByReference) != 0 && subscript.GetUsableDataSize() == 0) {
    variable.UpdateRefCount(true);
    out = &variable;
  } else {
    out = MakeReaderCopy(variable, subscript);
    if (out == nullptr) return nullptr;
  }
  out->UpdateSharedCount(true);
  return out;
}

// The shared path of the reads by name: runs read on the stored variable under the key's lock and
// returns its status. Outside read the reference is no longer protected, so what must last is
// copied or handed out there.
template <typename Read>
int VariableHeapStore::WithVariable(const char* name, const char* key, Read read) {
  if (!MayHoldName(name)) return kStoreAbsent;
  ZoText bare;
  ZoText subscript;
  const char* found = BareName(name, bare, subscript);
  Access access(*this);
  KeyRecord* record = OpenKey(access, key, true, false);
  if (record == nullptr) return kStoreAbsent;
  KeyGuard guard(access.KeyMutex(record));
  Variable* variable = record->variables.Find(found);
  if (variable == nullptr) return kStoreAbsent;
  return read(*variable, static_cast<const ZoText&>(subscript));
}

// The subscript is not looked at: a[9] reports on the array a, whatever its size.
int VariableHeapStore::GetVariableInfo(const char* name, const char* key, uint32_t* flags,
                                       int* kind) {
  return WithVariable(name, key, [&](const Variable& variable, const ZoText&) {
    if (flags != nullptr) *flags = variable.GetFlags();
    if (kind != nullptr) *kind = variable.GetType();
    return kStoreDone;
  });
}

int VariableHeapStore::Lookup(const char* name, const char* key, Variable** out) {
  if (out != nullptr) *out = nullptr;
  return WithVariable(name, key, [&](Variable& variable, const ZoText& subscript) {
    Variable* handed = HandOut(variable, subscript);
    if (handed == nullptr) return kStoreBadSubscript;
    // Without out nobody would take the object over, so the copy or the extra reference is
    // released at once and the call serves as a test of the subscript.
    if (out != nullptr)
      *out = handed;
    else
      Release(handed, true);
    return kStoreDone;
  });
}

int VariableHeapStore::ReadText(const char* name, const char* key, ZoText& out, uint32_t* flags) {
  return WithVariable(name, key, [&](const Variable& stored, const ZoText& subscript) {
    const Variable* variable = &stored;
    const bool subscripted = subscript.GetUsableDataSize() > 0;
    if (variable->GetType() == kKindArray && subscripted) {
      // One cell reads as the text variable a reader copy of it would be;
      // sections and bad subscripts go the way of Lookup.
      const auto* array = static_cast<const Array*>(variable);
      int row = -1;
      int column = -1;
      if (!ParseCellSubscript(subscript, array, &row, &column) || row < 0 || column < 0 ||
          static_cast<size_t>(row) > array->GetRows() || static_cast<size_t>(column) > array->GetColumns())
        return kStoreNotText;
      const ZoData* cell = array->GetCell(static_cast<size_t>(row), static_cast<size_t>(column));
      const auto* data = static_cast<const char*>(cell->GetData());
      if (data == nullptr || cell->GetDataSize() == 0)
        out.Clear();
      else
        out.SetEqualTo(data, cell->GetDataSize(), 0);
      if (flags != nullptr) *flags = 0;
      return kStoreDone;
    }
    if (variable->GetType() != kKindText) return kStoreNotText;
    static_cast<const Scalar*>(variable)->GetValue(out);
    // A reader copy keeps the flags but by-reference, which only the stored
    // variable itself has (handed out whole when named without subscript).
    if (flags != nullptr) *flags = subscripted ? variable->GetFlags() & ~kFlagByReference : variable->GetFlags();
    return kStoreDone;
  });
}

int VariableHeapStore::StoreOwnName(Variable** stored, Variable* variable, const uint32_t* flags) {
  if (variable == nullptr) return kStoreWrongValue;
  const ZoText name(variable->Name());
  const ZoText key(variable->UserReference());
  return StoreVariable(stored, name.GetTextEx(), key.GetTextEx(), variable, flags);
}

// Stores the value of v, while v itself stays with the caller. A variable of the same kind takes
// the value in place, another kind is replaced, and an absent variable is cloned from v; a
// subscript narrows the change to a cell, row or column of an existing array. The key is created
// when absent and stays locked until the result is handed out.
int VariableHeapStore::StoreVariable(Variable** stored, const char* fullName, const char* key,
                                     Variable* v, const uint32_t* flags) {
  ChangeNote note(*this);
  if (v == nullptr) return kStoreWrongValue;
  if (stored != nullptr) *stored = nullptr;
  ZoText name;
  ZoText subscript;
  SplitSubscript(ZoText(fullName), name, subscript);
  Access access(*this);
  KeyRecord* record = OpenKey(access, key, true, true);
  if (record == nullptr) return kStoreNoKey;
  KeyGuard guard(access.KeyMutex(record));
  Variable* x = record->variables.Find(name.GetTextEx());
  // A by-reference caller may hold the stored object itself. Going on would release its value
  // before assigning it to itself.
  if (x == v) return kStoreDone;

  int status = kStoreDone;
  Variable* y = nullptr;
  const bool hasSubscript = subscript.GetUsableDataSize() > 0;
  if (hasSubscript) {
    if (x != nullptr && x->GetType() != kKindArray) return kStoreCannotStore;
    auto* existing = static_cast<Array*>(x);
    int row = -1;
    int column = -1;
    if (!ParseCellSubscript(subscript, existing, &row, &column)) return kStoreBadSubscript;
    if (row == -1 && column == -1) {
      if (v->GetType() != kKindArray) return kStoreWrongValue;
      if (existing != nullptr) {
        existing->Assign(*v, false);
        y = existing;
      }
    } else if (row == -1 || column == -1) {
      if (v->GetType() != kKindArray) return kStoreWrongValue;
      const auto& source = static_cast<const Array&>(*v);
      // A row or column takes a source one line thick: for row 2 the source has one row, for
      // column 2 one column.
      if (row == -1 ? source.GetColumns() != 1 : source.GetRows() != 1) return kStoreWrongValue;
      if (existing != nullptr) {
        const bool inRange = row == -1 ? static_cast<size_t>(column) <= existing->GetColumns()
                                       : static_cast<size_t>(row) <= existing->GetRows();
        if (!inRange) return kStoreBadSubscript;
        // In range, a refusal can only be a shape mismatch.
        if (existing->AssignCells(source, row, column, 1, 1) != Array::kCellDone)
          return kStoreDimensions;
        y = existing;
      }
    } else {
      if (v->GetType() != kKindText) return kStoreWrongValue;
      if (existing != nullptr) {
        status = existing->SetCell(static_cast<size_t>(row), static_cast<size_t>(column), *v);
        if (status != kStoreDone) return status;
        y = existing;
      }
    }
    if (y == nullptr) {
      // A cell of an absent array makes a text variable of the bare name.
      y = v->Clone(false);
      if (y == nullptr) return kStoreCannotStore;
      y->SetName(name.GetTextEx());
      // The key's text comes from the record, not from v, so that GrowArray and UpdateScalarValue
      // can later find the key through the user reference.
      y->SetUserReference(record->text.GetTextEx());
      AddVariable(*record, name.GetTextEx(), y);
    }
  } else {
    if (!IsStorableKind(v->GetType())) return kStoreCannotStore;
    // Assigning in place keeps the object, so by-reference readers see the new value; passing
    // false keeps its present flags.
    if (x != nullptr && x->GetType() == v->GetType()) {
      Release(x, false);  // gives back its shared value before it takes the new one
      x->Assign(*v, false);
      y = x;
    } else {
      if (x != nullptr) {
        if ((x->GetFlags() & kFlagFixedKind) != 0) return kStoreFixedKind;
        record->variables.Remove(name.GetTextEx());
        Release(x, true);
      }
      y = v->Clone(false);
      if (y == nullptr) return kStoreCannotStore;
      y->SetName(name.GetTextEx());
      y->SetUserReference(record->text.GetTextEx());
      AddVariable(*record, name.GetTextEx(), y);
    }
  }

  y->SetSequenceNumber(static_cast<int32_t>(sequence_.fetch_add(1)));
  // The caller cannot set or clear the by-reference bit: flags of 0x10001 for a variable without
  // it give 0x1, and 0x1 for one that has it gives 0x10001.
  if (flags != nullptr) y->SetFlags((*flags & ~kFlagByReference) | (y->GetFlags() & kFlagByReference));
  y->NewSharedCount();
  if (stored != nullptr) {
    *stored = HandOut(*y, subscript);
    if (*stored == nullptr) return kStoreBadSubscript;
  }
  return status;
}

int VariableHeapStore::StoreText(Variable** stored, const char* name, const char* key,
                                 const char* data, size_t len, const uint32_t* flags,
                                 const CookieVariableAttributes* attributes) {
  Scalar scalar(name, key, nullptr, data, len);
  scalar.SetAttributes(attributes);
  return StoreVariable(stored, name, key, &scalar, flags);
}

bool VariableHeapStore::StoreDocument(Variable** stored, const char* name,
                                      xml::dom3::DOMDocument* document, const char* key) {
  // The temporary goes without releasing the document: the store's copy owns it now.
  DOMVariable temporary(name, key, nullptr, document, natives_);
  return StoreVariable(stored, name, key, &temporary, nullptr) == kStoreDone;
}

// Parses before the key is opened, so a long text does not block it. The document passes to the
// store when StoreDocument succeeds; otherwise it is deleted here.
bool VariableHeapStore::StoreDocumentText(Variable** stored, const char* name, const ZoText& xml,
                                          const char* key) {
  if (stored != nullptr) *stored = nullptr;
  DocumentBridge* bridge = natives_.documents;
  if (bridge == nullptr) return false;
  int status = 0;
  std::string message;
  xml::dom3::DOMDocument* document =
      bridge->Parse(xml.GetTextEx(), xml.GetUsableDataSize(), status, message);
  if (document == nullptr) return false;
  if (StoreDocument(stored, name, document, key)) return true;
  bridge->Delete(document);
  return false;
}

Variable* VariableHeapStore::StoreCopy(const char* name, const char* key, const Variable& source,
                                       const char* subscript) {
  Variable* copy = MakeReaderCopy(const_cast<Variable&>(source), ZoText(subscript));
  if (copy == nullptr) return nullptr;
  copy->SetName(name);
  copy->SetUserReference(key);
  copy->SetOwner(nullptr);
  if (StoreVariable(nullptr, name, key, copy, nullptr) != kStoreDone) {
    delete copy;
    return nullptr;
  }
  return copy;
}

bool VariableHeapStore::CreateArray(Variable** stored, const char* name, const char* key,
                                    size_t rows, size_t columns) {
  ChangeNote note(*this);
  if (stored != nullptr) *stored = nullptr;
  Access access(*this);
  Array empty(name, key, nullptr, 0, 0);
  if (StoreVariable(nullptr, name, key, &empty, nullptr) != kStoreDone) return false;
  KeyRecord* record = OpenKey(access, key, true, false);
  if (record == nullptr) return false;
  KeyGuard guard(access.KeyMutex(record));
  ZoText bare;
  ZoText subscript;
  SplitSubscript(ZoText(name), bare, subscript);
  // StoreVariable has put an empty array in place and unlocked the key since, so another thread
  // may have removed the variable or changed its kind; both are checked again before the
  // dimensions are set.
  Variable* variable = record->variables.Find(bare.GetTextEx());
  if (variable == nullptr || variable->GetType() != kKindArray) return false;
  static_cast<Array*>(variable)->SetDimensions(rows, columns);
  if (stored != nullptr) {
    *stored = HandOut(*variable, ZoText());
    if (*stored == nullptr) return false;
  }
  return true;
}

bool VariableHeapStore::SetScalarValue(Variable& variable, const char* data, size_t len) {
  return UpdateScalarValue(variable, [&](const ZoText&, ZoText& next) {
    next.SetEqualTo(data, len);
    return true;
  });
}

// Reads, changes and writes under one hold of the key's lock, so two threads adding 1 to 5 end at
// 7 and neither update is lost. variable may be a reader's copy: its name and user reference lead
// to the stored one.
bool VariableHeapStore::UpdateScalarValue(Variable& variable, const ScalarChange& change) {
  ChangeNote note(*this);
  ZoText bare;
  ZoText subscript;
  SplitSubscript(variable.Name(), bare, subscript);
  const ZoText key(variable.UserReference());
  Access access(*this);
  KeyRecord* record = OpenKey(access, key.GetTextEx(), true, false);
  if (record == nullptr) return false;
  KeyGuard guard(access.KeyMutex(record));
  Variable* target = record->variables.Find(bare.GetTextEx());
  if (target == nullptr) return false;
  ZoText current;
  ZoText next;
  if (target->GetType() == kKindText && subscript.GetUsableDataSize() == 0) {
    static_cast<Scalar*>(target)->GetValue(current);
    if (!change(current, next)) return false;
    if (!static_cast<Scalar*>(target)->SetValue(next.GetTextEx(), next.GetUsableDataSize())) return false;
  } else if (target->GetType() == kKindArray && subscript.GetUsableDataSize() > 0) {
    auto* array = static_cast<Array*>(target);
    int row = -1;
    int column = -1;
    if (!ParseCellSubscript(subscript, array, &row, &column) || row < 0 || column < 0) return false;
    array->GetCellText(static_cast<size_t>(row), static_cast<size_t>(column), current);
    if (!change(current, next)) return false;
    if (array->SetCell(static_cast<size_t>(row), static_cast<size_t>(column), next.GetTextEx(),
                       next.GetUsableDataSize()) != Array::kCellDone)
      return false;
  } else {
    return false;
  }
  target->SetSequenceNumber(static_cast<int32_t>(sequence_.fetch_add(1)));
  // A reader's copy gets the new text too, so it agrees with the store; with a by-reference
  // variable both are one object and the value is already set.
  if (target != &variable && variable.GetType() == kKindText)
    static_cast<Scalar&>(variable).SetValue(next.GetTextEx(), next.GetUsableDataSize());
  return true;
}

// Row and column come as numbers, so a name with a subscript of its own is refused, as is a
// variable that is not an array.
int VariableHeapStore::GetCellText(const char* name, const char* key, size_t row, size_t column,
                                   ZoText& out) {
  out.Clear();
  ZoText bare;
  ZoText subscript;
  SplitSubscript(ZoText(name), bare, subscript);
  Access access(*this);
  KeyRecord* record = OpenKey(access, key, true, false);
  if (record == nullptr) return kStoreAbsent;
  KeyGuard guard(access.KeyMutex(record));
  Variable* variable = record->variables.Find(bare.GetTextEx());
  if (variable == nullptr) return kStoreAbsent;
  if (variable->GetType() != kKindArray || subscript.GetUsableDataSize() > 0)
    return kStoreCannotStore;
  const auto* array = static_cast<const Array*>(variable);
  if (row > array->GetRows() || column > array->GetColumns()) return kStoreBadSubscript;
  array->GetCellText(row, column, out);
  return kStoreDone;
}

// Adds one row or column to the stored array and then to the caller's copy, which keeps them in
// step. A name with '[' belongs to a section copy, for which no array is stored under that name.
bool VariableHeapStore::GrowArray(Array& array, bool (Array::*grow)(size_t)) {
  ChangeNote note(*this);
  if (array.Name().Pos("[") != ZoText::npos) return false;
  const ZoText key(array.UserReference());
  Access access(*this);
  KeyRecord* record = OpenKey(access, key.GetTextEx(), true, false);
  if (record == nullptr) return false;
  KeyGuard guard(access.KeyMutex(record));
  Variable* stored = record->variables.Find(array.Name().GetTextEx());
  if (stored == nullptr || stored->GetType() != kKindArray) return false;
  auto* target = static_cast<Array*>(stored);
  (target->*grow)(1);
  if ((stored->GetFlags() & kFlagByReference) == 0 && target != &array) (array.*grow)(1);
  return true;
}

// The shared path of the cell writes: finds the stored array behind a reader's copy and runs write
// on it under the key's lock.
template <typename Write>
int VariableHeapStore::WithStoredArray(Array& array, Write write) {
  ChangeNote note(*this);
  if (array.Name().Pos("[") != ZoText::npos) return kStoreBadSubscript;
  const ZoText key(array.UserReference());
  Access access(*this);
  KeyRecord* record = OpenKey(access, key.GetTextEx(), true, false);
  if (record == nullptr) return kStoreAbsent;
  KeyGuard guard(access.KeyMutex(record));
  Variable* stored = record->variables.Find(array.Name().GetTextEx());
  if (stored == nullptr) return kStoreAbsent;
  if (stored->GetType() != kKindArray) return kStoreBadSubscript;
  return write(*static_cast<Array*>(stored));
}

int VariableHeapStore::SetCell(Array& array, size_t row, size_t column, const char* data,
                               size_t len) {
  return WithStoredArray(array, [&](Array& target) {
    const int status = target.SetCell(row, column, data, len);
    if (&target != &array) array.SetCell(row, column, data, len);
    return status;
  });
}

int VariableHeapStore::SetRows(Array& array, const Array& rows) {
  return WithStoredArray(array, [&](Array& target) {
    int status = Array::kCellDone;
    // Rows start at 1 but columns at 0, so 2 rows of 3 columns give 2 x 4 = 8 cells.
    for (size_t r = 1; r <= rows.GetRows(); ++r) {
      for (size_t c = 0; c <= rows.GetColumns(); ++c) {
        const char* data = rows.GetCellData(r, c);
        const size_t length = rows.GetCellLength(r, c);
        const int cell = target.SetCell(r, c, data, length);
        if (&target != &array) array.SetCell(r, c, data, length);
        // Keeps the first failure and goes on: cells after it are still written.
        if (status == Array::kCellDone) status = cell;
      }
    }
    return status;
  });
}

bool VariableHeapStore::AddRow(Array& array) { return GrowArray(array, &Array::AddRows); }

bool VariableHeapStore::AddColumn(Array& array) { return GrowArray(array, &Array::AddColumns); }

// DeleteKey, ExpireKeys and TrimLimitedKeys remove keys through this function. The latter two call
// it with the store mutex held, so that mutex has to let its holder lock it again.
bool VariableHeapStore::RemoveKey(const Access& access, const char* key, bool ordinaryOnly) {
  ChangeNote note(*this);
  if (IsEmpty(key)) return false;
  std::vector<Variable*> variables;
  {
    HeldMutex lock(storeMutex_, access.Locked());
    KeyRecord* record = keys_.Find(key);
    if (record == nullptr) return false;
    if (access.Locked() && record->mutex.Lock() != Mutex::Success) return false;
    {
      // The guard's block ends before the record may be deleted, since the mutex it unlocks lies
      // inside the record.
      KeyGuard guard(access.KeyMutex(record));
      // A by-reference key is left in place, and true is returned although nothing was removed.
      if (ordinaryOnly && record->byReference) return true;
      if (keyRemovedCallback_ != nullptr)
        keyRemovedCallback_(keyRemovedUserData_, record->text.GetTextEx(), this);
      record->variables.ForEach([&](const ZoText&, Variable* variable) {
        variables.push_back(variable);
        return true;
      });
      record->variables.Clear();
      record->removed = true;
    }
    keys_.Remove(key);
    if (IsLimited(key)) --limitedKeys_;
    // A waiter in OpenKey still holds on to it and deletes it when done.
    if (record->waiters.load() == 0) delete record;
  }
  // The variables are released last, after the locks taken here are dropped, so a release callback
  // does not hold them. ExpireKeys and TrimLimitedKeys still hold the store mutex at this point.
  for (Variable* variable : variables) Release(variable, true);
  return true;
}

bool VariableHeapStore::DeleteKey(const char* key, bool ordinaryOnly) {
  Access access(*this);
  return RemoveKey(access, key, ordinaryOnly);
}

bool VariableHeapStore::DeleteKeyNow(const char* key) {
  Access access(*this);
  return RemoveKey(access, key, false);
}

// Removes variables that have at least one bit of mask: 0x3 takes those with 0x1, 0x2 or both.
// By-reference keys are passed over, and the releases wait until the locks are gone.
bool VariableHeapStore::PurgeFlaggedVariables(uint32_t mask) {
  ChangeNote note(*this);
  std::vector<Variable*> purged;
  {
    Access access(*this);
    HeldMutex lock(storeMutex_, access.Locked());
    keys_.ForEach([&](const ZoText&, KeyRecord* record) {
      if (record->byReference) return true;
      HeldMutex keyLock(record->mutex, access.Locked());
      std::vector<ZoText> names;
      record->variables.ForEach([&](const ZoText& name, Variable* variable) {
        if ((variable->GetFlags() & mask) != 0) names.push_back(name);
        return true;
      });
      for (const ZoText& name : names) {
        if (Variable* variable = record->variables.Remove(name.GetTextEx())) purged.push_back(variable);
      }
      return true;
    });
  }
  for (Variable* variable : purged) Release(variable, true);
  return true;
}

// Works in two passes under one hold of the store mutex: the first picks the idle keys, the second
// removes them, so no look-up comes in between. A busy key is passed over, also when all is set.
bool VariableHeapStore::ExpireKeys(bool all) {
  std::vector<ZoText> expired;
  {
    Access access(*this);
    HeldMutex lock(storeMutex_, access.Locked());
    const unsigned now = GetTickCountEx();
    const int storeTimeout = GetTimeout();
    keys_.ForEach([&](const ZoText& key, KeyRecord* record) {
      if (record->byReference) return true;
      if (access.Locked() && record->mutex.TryLock() != Mutex::Success) return true;
      KeyGuard guard(access.KeyMutex(record));
      // -1 follows the store's time-out; a result of 0 or less keeps the key unless all is set.
      const int timeout = record->timeout == -1 ? storeTimeout : record->timeout;
      // Unsigned subtraction survives a wrap of the tick counter: 0x10 minus 0xFFFFFFF0 gives
      // 0x20, that is 32 ticks.
      const unsigned idle = now - record->lastUse.load();
      // 30 seconds become 30000 ticks, and an idle time of exactly 30000 expires. The product is
      // widened because 5000000 seconds would give 5000000000, too much for 32 bits.
      if (all || (timeout > 0 && static_cast<unsigned long long>(idle) >=
                                     static_cast<unsigned long long>(timeout) * 1000ULL))
        expired.push_back(key);
      return true;
    });
    for (const ZoText& key : expired) RemoveKey(access, key.GetTextEx(), true);
  }
  return true;
}

bool VariableHeapStore::RemoveVariable(const char* name, const char* key) {
  Variable* variable = DetachVariable(name, key);
  if (variable == nullptr) return false;
  Release(variable, true);
  return true;
}

// -1 comes back both for an absent key and for one that follows the store's time-out. Asking does
// not count as a use.
int VariableHeapStore::GetKeyTimeout(const char* key) {
  Access access(*this);
  KeyRecord* record = OpenKey(access, key, false, false);
  if (record == nullptr) return -1;
  KeyGuard guard(access.KeyMutex(record));
  return record->timeout;
}

// Creates the key when it is absent. -1 hands the key back to the store's time-out, and 0 keeps
// ExpireKeys from removing it by age.
bool VariableHeapStore::SetKeyTimeout(const char* key, int seconds) {
  Access access(*this);
  KeyRecord* record = OpenKey(access, key, true, true);
  if (record == nullptr) return false;
  KeyGuard guard(access.KeyMutex(record));
  record->timeout = seconds;
  return true;
}

// The visitor gets the stored variables, not copies, under the key's lock, so it must not keep the
// pointers. An absent key gives false.
bool VariableHeapStore::ForEachVariable(const char* key, VariableVisitor visitor, void* data) {
  Access access(*this);
  KeyRecord* record = OpenKey(access, key, false, false);
  if (record == nullptr) return false;
  KeyGuard guard(access.KeyMutex(record));
  return record->variables.ForEach(
      [&](const ZoText&, Variable* variable) { return visitor(variable, data); });
}

bool VariableHeapStore::TouchKey(const char* key) {
  if (IsEmpty(key)) return false;
  Access access(*this);
  // Only the last use changes, an atomic: the store mutex alone keeps the
  // record from going meanwhile, and a key busy elsewhere is not waited for.
  HeldMutex lock(storeMutex_, access.Locked());
  KeyRecord* record = keys_.Find(key);
  if (record == nullptr) return false;
  record->lastUse.store(GetTickCountEx());
  return true;
}

// Asking counts as a use, so a key that is asked for often enough does not time out.
bool VariableHeapStore::HasKey(const char* key) { return TouchKey(key); }

bool VariableHeapStore::IsCopiedKey(const char* key) {
  Access access(*this);
  KeyRecord* record = OpenKey(access, key, false, false);
  if (record == nullptr) return true;
  KeyGuard guard(access.KeyMutex(record));
  return record->copied;
}

bool VariableHeapStore::HasVariable(const char* name, const char* key) {
  return GetVariableInfo(name, key, nullptr, nullptr) == kStoreDone;
}

int VariableHeapStore::CountVariables(const char* key) {
  Access access(*this);
  KeyRecord* record = OpenKey(access, key, false, false);
  if (record == nullptr) return 0;
  KeyGuard guard(access.KeyMutex(record));
  return record->variables.GetCount();
}

// Holds the store mutex and waits for the keys in turn. A variable shared through CopyKey counts
// under both keys: 3 such variables, copied once, count as 6.
int VariableHeapStore::CountAllVariables() {
  Access access(*this);
  HeldMutex lock(storeMutex_, access.Locked());
  int total = 0;
  keys_.ForEach([&](const ZoText&, KeyRecord* record) {
    HeldMutex keyLock(record->mutex, access.Locked());
    total += record->variables.GetCount();
    return true;
  });
  return total;
}

int VariableHeapStore::CountKeys() {
  Access access(*this);
  HeldMutex lock(storeMutex_, access.Locked());
  return keys_.GetCount();
}

size_t VariableHeapStore::GetMemorySize() {
  Access access(*this);
  HeldMutex lock(storeMutex_, access.Locked());
  size_t total = 0;
  keys_.ForEach([&](const ZoText&, KeyRecord* record) {
    if (record->byReference) return true;
    HeldMutex keyLock(record->mutex, access.Locked());
    record->variables.ForEach([&](const ZoText&, Variable* variable) {
      total += variable->GetSize();
      return true;
    });
    return true;
  });
  return total;
}

uint32_t VariableHeapStore::NextSequenceNumber() { return sequence_.fetch_add(1); }

bool VariableHeapStore::CreateKey(const char* key, bool byReference) {
  if (IsEmpty(key)) return false;
  Access access(*this);
  HeldMutex lock(storeMutex_, access.Locked());
  if (keys_.Find(key) != nullptr) return false;
  KeyRecord* record = CreateKeyLocked(key, byReference, true);
  if (record == nullptr) return false;
  TrimLimitedKeys(access, record);
  return true;
}

// Sets the limit and recounts the keys it covers, but removes none: trimming waits until OpenKey
// or CreateKey makes a new key. A null or empty prefix turns the limit off.
void VariableHeapStore::LimitKeys(const char* prefix, size_t limit) {
  Access access(*this);
  HeldMutex lock(storeMutex_, access.Locked());
  limitedPrefix_ = prefix != nullptr ? prefix : "";
  keyLimit_ = limitedPrefix_.empty() ? 0 : limit;
  limitedKeys_ = 0;
  keys_.ForEach([&](const ZoText& key, KeyRecord*) {
    if (IsLimited(key.GetTextEx())) ++limitedKeys_;
    return true;
  });
}

size_t VariableHeapStore::TakeLimitedRemovals() { return limitedRemovals_.exchange(0); }

// Compares without regard to case: the prefix ab covers ABC and abd. An empty prefix covers
// nothing.
bool VariableHeapStore::IsLimited(const char* key) const {
  return !limitedPrefix_.empty() && _strnicmp(key, limitedPrefix_.c_str(), limitedPrefix_.size()) == 0;
}

// In a locking store the caller holds the store mutex. fresh, the key just created, is spared, so
// a store cannot lose the key it is about to write to.
void VariableHeapStore::TrimLimitedKeys(const Access& access, const KeyRecord* fresh) {
  if (keyLimit_ == 0 || limitedKeys_ <= keyLimit_) return;
  // Goes a sixteenth below the limit, so that the next new key does not trim again: with a limit
  // of 1600, key 1601 leads to a target of 1500 and an excess of 101. Below a limit of 16 the
  // margin is 0.
  const size_t target = keyLimit_ - keyLimit_ / 16;
  const size_t excess = limitedKeys_ - target;
  // The store mutex is held: no other thread can take a key's mutex or
  // start waiting for it until the removals are done.
  const unsigned now = GetTickCountEx();
  std::vector<std::pair<unsigned, const KeyRecord*>> idle;
  keys_.ForEach([&](const ZoText& key, KeyRecord* record) {
    if (record == fresh || record->byReference || !IsLimited(key.GetTextEx())) return true;
    if (access.Locked()) {
      // Busy or awaited keys are passed over, since RemoveKey would wait for them with the store
      // mutex held.
      if (record->waiters.load() != 0 || record->mutex.TryLock() != Mutex::Success) return true;
      record->mutex.UnLock();
    }
    idle.emplace_back(now - record->lastUse.load(), record);
    return true;
  });
  const size_t count = std::min(excess, idle.size());
  // In order, the longest idle first, as their time-outs would have gone.
  std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(count), idle.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ZoText> removed;
  removed.reserve(count);
  // The texts are copied before the first removal, because RemoveKey deletes the records that idle
  // points to.
  for (size_t i = 0; i < count; ++i) removed.push_back(idle[i].second->text);
  for (const ZoText& key : removed) {
    if (RemoveKey(access, key.GetTextEx(), true)) limitedRemovals_.fetch_add(1);
  }
}

// Puts the object itself in the store, without a clone and without StoreVariable's kind checks.
// True passes ownership to the store; false leaves it with the caller.
bool VariableHeapStore::AdoptVariable(Variable* variable) {
  ChangeNote note(*this);
  if (variable == nullptr || variable->Name().GetUsableDataSize() == 0 ||
      variable->UserReference().GetUsableDataSize() == 0)
    return false;
  const ZoText key(variable->UserReference());
  Access access(*this);
  KeyRecord* record = OpenKey(access, key.GetTextEx(), true, true);
  if (record == nullptr) return false;
  KeyGuard guard(access.KeyMutex(record));
  const ZoText name(variable->Name());
  AddVariable(*record, name.GetTextEx(), variable);
  return true;
}

// Takes the variable out without releasing it: the hold the store had goes to the caller. The name
// is used as given, so a subscript is not split off.
Variable* VariableHeapStore::DetachVariable(const char* name, const char* key) {
  ChangeNote note(*this);
  Access access(*this);
  KeyRecord* record = OpenKey(access, key, true, false);
  if (record == nullptr) return nullptr;
  KeyGuard guard(access.KeyMutex(record));
  return name != nullptr ? record->variables.Remove(name) : nullptr;
}

// Gives the new key the same variable objects, not copies of them, and leaves out those flagged by
// reference. An existing newKey is refused, and neither the new-key callback nor trimming runs.
bool VariableHeapStore::CopyKey(const char* key, const char* newKey) {
  ChangeNote note(*this);
  if (IsEmpty(key) || IsEmpty(newKey)) return false;
  Access access(*this);
  HeldMutex lock(storeMutex_, access.Locked());
  KeyRecord* source = keys_.Find(key);
  if (source == nullptr || keys_.Find(newKey) != nullptr) return false;
  HeldMutex sourceLock(source->mutex, access.Locked());
  KeyRecord* copy = CreateKeyLocked(newKey, source->byReference, false);
  if (copy == nullptr) return false;
  HeldMutex copyLock(copy->mutex, access.Locked());
  copy->copied = true;
  // Its idle time starts now, so that it outlives the request it serves.
  copy->lastUse.store(GetTickCountEx());
  source->variables.ForEach([&](const ZoText& name, Variable* variable) {
    if ((variable->GetFlags() & kFlagByReference) != 0) return true;
    variable->UpdateSharedCount(true);
    // Two tables now point to the object, so a count of 1 becomes 2 and one key's hold can be
    // dropped without ending the other's.
    variable->UpdateRefCount(true);
    NoteName(name.GetTextEx());
    copy->variables.Insert(name.GetTextEx(), variable);
    variable->SetUserReference(newKey);
    return true;
  });
  return true;
}

}  // namespace quorvel::variable
