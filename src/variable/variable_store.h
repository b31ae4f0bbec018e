#pragma once
// A store keeps variables grouped by key (one instance of a scope); under
// each key they are found by name. Both maps ignore letter case.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "string/zo_text.h"
#include "system/mutex.h"
#include "variable/native_objects.h"
#include "variable/text_hash_map.h"
#include "variable/variable.h"
#include "xml/dom3/array_cells.h"

namespace quorvel::variable {

class Array;
class CookieVariableAttributes;

// Statuses of the store operations.
enum StoreStatus : int {
  kStoreDone = 1,
  kStoreNoKey = 2,          // empty key: cannot be opened or created
  kStoreBadSubscript = 3,   // no such cell or section, or no reader copy
  kStoreNotArray = 4,       // subscripted assignment to a variable that is no array
  kStoreDimensions = 6,     // section shapes differ
  kStoreAbsent = 7,         // no such key or variable
  kStoreCannotStore = 8,    // subscript on a non-array, or a kind that cannot be stored
  kStoreWrongValue = 9,     // no variable, or the wrong kind for the subscript
  kStoreFixedKind = 10,     // the existing variable keeps its kind
  kStoreAlreadyDefined = 11,
  kStoreNotText = 12,       // there, but no plain text: read it through Lookup
};

using NewKeyCallback = void (*)(void* userData, const char* key, class VariableStore* store);
using KeyRemovedCallback = bool (*)(void* userData, const char* key, class VariableStore* store);
using VariableVisitor = bool (*)(Variable* variable, void* data);

class VariableStore : public xml::dom3::ArrayCellStore {
public:
  static constexpr int kDefaultKeyBuckets = 7;

  // keyBuckets sizes the key map: a store that holds one key per user needs
  // far more than the default.
  explicit VariableStore(int timeoutSeconds, int keyBuckets = kDefaultKeyBuckets);
  VariableStore(const VariableStore&) = delete;
  VariableStore& operator=(const VariableStore&) = delete;

  virtual void DeleteVariable(Variable* variable);
  // Gives back a variable: releases its value when it was the last to share
  // it, and deletes it when dropReference takes its last holder.
  virtual void Release(Variable* variable, bool dropReference);
  ~VariableStore() override;
  virtual int CanDump() const { return 0; }
  virtual int GetVariableInfo(const char* name, const char* key, uint32_t* flags, int* kind) = 0;
  // 1 with the variable (by reference or a reader copy), 7 absent, 3 no copy.
  virtual int Lookup(const char* name, const char* key, Variable** out) = 0;
  // The text of a text variable or of one array cell, copied out without a
  // reader copy: 1 with out (and the flags a reader copy would have), 7
  // absent, 12 for anything else (a section, a bad subscript, a kind that
  // is no text), which Lookup answers; out is untouched then.
  virtual int ReadText(const char* name, const char* key, ZoText& out, uint32_t* flags) = 0;
  virtual int StoreOwnName(Variable** stored, Variable* variable, const uint32_t* flags) = 0;
  virtual int StoreVariable(Variable** stored, const char* name, const char* key,
                            Variable* variable, const uint32_t* flags) = 0;
  virtual int StoreText(Variable** stored, const char* name, const char* key, const char* data,
                        size_t len, const uint32_t* flags,
                        const CookieVariableAttributes* attributes) = 0;
  virtual bool StoreDocument(Variable** stored, const char* name, xml::dom3::DOMDocument* document,
                             const char* key) = 0;
  virtual bool StoreDocumentText(Variable** stored, const char* name, const ZoText& xml,
                                 const char* key) = 0;
  virtual Variable* StoreCopy(const char* name, const char* key, const Variable& source,
                              const char* subscript) = 0;
  virtual bool CreateArray(Variable** stored, const char* name, const char* key, size_t rows,
                           size_t columns) = 0;
  virtual bool SetScalarValue(Variable& variable, const char* data, size_t len) = 0;
  // Reads and rewrites the stored value that SetScalarValue writes under
  // one hold of its key's lock, so that no other request changes it in
  // between: change gets the stored value and fills the new one, or answers
  // false to leave it. True when written (the caller's variable takes the
  // value too).
  using ScalarChange = std::function<bool(const ZoText& current, ZoText& next)>;
  virtual bool UpdateScalarValue(Variable& variable, const ScalarChange& change) = 0;
  virtual int GetCellText(const char* name, const char* key, size_t row, size_t column,
                          ZoText& out) = 0;
  virtual int SetCell(Array& array, size_t row, size_t column, const char* data, size_t len) = 0;
  // SetCell of every cell of rows' data rows (columns from 0) at its place,
  // under one hold of the key's lock; the first refusal, else done.
  virtual int SetRows(Array& array, const Array& rows) = 0;
  virtual bool AddRow(Array& array) = 0;
  // The document layer's cell write: array must be an ArrayCellsView; 1
  // stored, 3 not an array, 7 absent.
  int StoreArrayCell(xml::dom3::ArrayCells* array, size_t row, size_t column,
                     const char* characters, size_t length) override;
  virtual bool AddColumn(Array& array) = 0;
  virtual bool DeleteKey(const char* key, bool ordinaryOnly) = 0;
  virtual bool PurgeFlaggedVariables(uint32_t mask) = 0;
  virtual bool ExpireKeys(bool all) = 0;
  virtual bool RemoveVariable(const char* name, const char* key) = 0;
  virtual int GetKeyTimeout(const char* key) = 0;
  virtual bool SetKeyTimeout(const char* key, int seconds) = 0;
  virtual bool ForEachVariable(const char* key, VariableVisitor visitor, void* data) = 0;
  virtual bool TouchKey(const char* key) = 0;
  virtual bool HasKey(const char* key) = 0;
  virtual bool IsCopiedKey(const char* key) = 0;
  virtual bool HasVariable(const char* name, const char* key) = 0;
  virtual int CountVariables(const char* key) = 0;
  virtual int CountAllVariables() = 0;
  virtual int CountKeys() = 0;
  virtual size_t GetMemorySize() = 0;
  virtual uint32_t NextSequenceNumber() = 0;
  virtual bool CreateKey(const char* key, bool byReference) = 0;
  virtual bool DeleteKeyNow(const char* key) = 0;
  virtual bool AdoptVariable(Variable* variable) = 0;
  virtual Variable* DetachVariable(const char* name, const char* key) = 0;

  // False when no variable of this name (letter case ignored, a subscript
  // dropped) was ever added to the store under any key; true when one may
  // be there. Takes no lock, so a look-up of an absent name costs nothing;
  // the scope search of an unscoped name asks every scope's store.
  bool MayHoldName(const char* name) const;
  // The same test by a name's hash (HashName), for a caller that asks often.
  static uint32_t HashName(const char* name);
  bool MayHoldHash(uint32_t hash) const;
  // Counts the changes to the store's variables and keys: a value read
  // from the store may be kept while the count stays the same.
  uint64_t GetChangeCount() const { return changes_.load(std::memory_order_acquire); }

  // Seconds; -1: keys never time out unless they have their own time-out.
  void SetTimeout(int seconds) { timeout_.store(seconds); }
  int GetTimeout() const { return timeout_.load(); }
  void SetNewKeyCallback(NewKeyCallback callback, void* userData);
  void SetKeyRemovedCallback(KeyRemovedCallback callback, void* userData);

protected:
  struct KeyRecord;

  // Called before a variable of this name is added under any key.
  void NoteName(const char* name);

  // Counts one change when the operation that declares it ends (after its
  // locks are given back).
  class ChangeNote {
  public:
    explicit ChangeNote(VariableStore& store) : store_(store) {}
    ~ChangeNote() { store_.changes_.fetch_add(1, std::memory_order_acq_rel); }
    ChangeNote(const ChangeNote&) = delete;
    ChangeNote& operator=(const ChangeNote&) = delete;

  private:
    VariableStore& store_;
  };

  NewKeyCallback newKeyCallback_ = nullptr;
  KeyRemovedCallback keyRemovedCallback_ = nullptr;
  void* newKeyUserData_ = nullptr;
  void* keyRemovedUserData_ = nullptr;
  std::atomic<int> timeout_;
  Mutex storeMutex_;
  TextHashMap<KeyRecord*> keys_;

private:
  // One bit per name hash, set for every name ever added, never cleared.
  static constexpr unsigned kNameWords = 32;
  std::atomic<uint64_t> names_[kNameWords] = {};
  std::atomic<uint64_t> changes_{0};
};

// Gives back a variable that a store handed out; a variable without owner is
// deleted; null is ignored.
void ReleaseVariable(Variable* variable);

}  // namespace quorvel::variable

namespace quorvel {
using variable::ReleaseVariable;
}
