#pragma once
// The store of the variable store service: keys and variables on the heap.
// Lock order: the store mutex, then one key's mutex; the store mutex is held
// only while a key is found, created or removed, and for whole-store walks.
//
// A store that one thread uses nearly alone (a worker's) can be made for
// its owner: the owner works without the mutexes while no other thread is
// in; any other thread announces itself, waits until the owner has left
// the operation it is in, and takes the mutexes, which the owner then
// takes too until the last such thread has gone. The owner is the first
// thread to use the store; a run of uses by other threads alone hands it
// to the last of them.

#include <string>

#include "variable/variable_store.h"

namespace quorvel::variable {

class DumpStream;

class VariableHeapStore : public VariableStore {
public:
  enum class Use { kShared, kOwnerThread };
  // How many operations in a row by other threads hand an owner's store over.
  static constexpr unsigned kHandOverRun = 64;

  // natives: the bridges of the documents and mail messages it stores.
  explicit VariableHeapStore(int timeoutSeconds, int keyBuckets = kDefaultKeyBuckets,
                             const NativeObjects& natives = NativeObjects::BuiltIn(), Use use = Use::kShared);
  ~VariableHeapStore() override;

  int CanDump() const override { return 1; }
  int GetVariableInfo(const char* name, const char* key, uint32_t* flags, int* kind) override;
  int Lookup(const char* name, const char* key, Variable** out) override;
  int ReadText(const char* name, const char* key, ZoText& out, uint32_t* flags) override;
  int StoreOwnName(Variable** stored, Variable* variable, const uint32_t* flags) override;
  int StoreVariable(Variable** stored, const char* name, const char* key, Variable* variable,
                    const uint32_t* flags) override;
  int StoreText(Variable** stored, const char* name, const char* key, const char* data, size_t len,
                const uint32_t* flags, const CookieVariableAttributes* attributes) override;
  bool StoreDocument(Variable** stored, const char* name, xml::dom3::DOMDocument* document,
                     const char* key) override;
  bool StoreDocumentText(Variable** stored, const char* name, const ZoText& xml,
                         const char* key) override;
  Variable* StoreCopy(const char* name, const char* key, const Variable& source,
                      const char* subscript) override;
  bool CreateArray(Variable** stored, const char* name, const char* key, size_t rows,
                   size_t columns) override;
  bool SetScalarValue(Variable& variable, const char* data, size_t len) override;
  bool UpdateScalarValue(Variable& variable, const ScalarChange& change) override;
  int GetCellText(const char* name, const char* key, size_t row, size_t column,
                  ZoText& out) override;
  int SetCell(Array& array, size_t row, size_t column, const char* data, size_t len) override;
  int SetRows(Array& array, const Array& rows) override;
  bool AddRow(Array& array) override;
  bool AddColumn(Array& array) override;
  bool DeleteKey(const char* key, bool ordinaryOnly) override;
  bool PurgeFlaggedVariables(uint32_t mask) override;
  bool ExpireKeys(bool all) override;
  bool RemoveVariable(const char* name, const char* key) override;
  int GetKeyTimeout(const char* key) override;
  bool SetKeyTimeout(const char* key, int seconds) override;
  bool ForEachVariable(const char* key, VariableVisitor visitor, void* data) override;
  bool TouchKey(const char* key) override;
  bool HasKey(const char* key) override;
  bool IsCopiedKey(const char* key) override;
  bool HasVariable(const char* name, const char* key) override;
  int CountVariables(const char* key) override;
  int CountAllVariables() override;
  int CountKeys() override;
  size_t GetMemorySize() override;
  uint32_t NextSequenceNumber() override;
  bool CreateKey(const char* key, bool byReference) override;
  bool DeleteKeyNow(const char* key) override;
  bool AdoptVariable(Variable* variable) override;
  Variable* DetachVariable(const char* name, const char* key) override;

  // Makes newKey share every variable of key (not by-reference ones); false
  // when key is empty or absent or newKey exists.
  bool CopyKey(const char* key, const char* newKey);

  // Bounds the keys whose names begin with prefix (letter case ignored) to
  // limit (0: no bound). A key made beyond it removes the longest idle of
  // them first, as their time-out would, down to a sixteenth below the
  // bound, so that one walk over the keys serves many new ones. Keys that
  // a request holds or waits for, by-reference keys and the new key stay.
  // Set before the store is used by more than one thread.
  void LimitKeys(const char* prefix, size_t limit);
  // Keys removed by the bound since the last call.
  size_t TakeLimitedRemovals();

  // The first line of a dump.
  static constexpr const char kDumpMagic[] = "Quorvel Variable Dump 1.0";
  // How long a save waits for keys that other threads hold.
  static constexpr unsigned kBusyKeyWaitMs = 2000;
  // Keys a save left out: those that could not be read back (a line feed,
  // or longer than a variable's user reference), and those that another
  // thread held for longer than kBusyKeyWaitMs.
  struct DumpOmissions {
    size_t unreadable = 0;
    size_t busy = 0;
  };
  // Writes the keys that outlive a restart: all but private ("__"),
  // by-reference and copied keys, each with its variables and the seconds
  // it has left. Holds the store mutex for the whole walk, and the mutexes
  // of the keys it writes.
  bool WriteDump(DumpStream& stream, DumpOmissions* omitted = nullptr);
  // Reads a dump into the store: each key gets its variables and the time
  // it had left (counted from the time of saving, a clock that went back
  // counting as no time). False at the first field that does not parse,
  // with the reason kept in the stream; what was read stays.
  bool ReadDump(DumpStream& stream);
  // The last use to give a restored key: now less the idle time that
  // leaves it the seconds it had left less the seconds since saving
  // (wallNow and savedAt: seconds since 1970, low 32 bits). timeout is the
  // key's effective time-out; 0 or less never expires.
  static unsigned RestoredLastUse(unsigned nowTick, uint32_t wallNow, uint32_t savedAt, int timeout,
                                  uint32_t secondsLeft);

private:
  // One operation's hold on the store: the owner's without mutexes, or
  // another thread's with them. Every operation that reads or changes keys
  // or variables runs under one.
  class Access;

  // Finds a key (counting the use when asked, creating it when allowed) and
  // returns it, with its mutex held when the access takes mutexes; null
  // when absent or the key is empty.
  KeyRecord* OpenKey(const Access& access, const char* key, bool countUse, bool create);
  // Runs read(variable, subscript) on the named variable under its key's
  // lock; kStoreAbsent when the name, the key or the variable is not there.
  template <typename Read>
  int WithVariable(const char* name, const char* key, Read read);
  // write(stored array) under the key's lock, for the array a reader holds.
  template <typename Write>
  int WithStoredArray(Array& array, Write write);
  // Under the store mutex; runs the new-key callback.
  KeyRecord* CreateKeyLocked(const char* key, bool byReference, bool runCallback);
  bool IsLimited(const char* key) const;
  // Under the store mutex, after fresh was made: applies the bound of LimitKeys.
  void TrimLimitedKeys(const Access& access, const KeyRecord* fresh);
  void AddVariable(KeyRecord& record, const char* name, Variable* variable);
  // A private copy for a reader, of the whole variable or of the cell or
  // section that subscript names; null when that cannot be made.
  Variable* MakeReaderCopy(Variable& variable, const ZoText& subscript);
  // Hands y to a caller: itself with a reference for by-reference
  // variables, else a reader copy; null when no copy can be made.
  Variable* HandOut(Variable& variable, const ZoText& subscript);
  bool RemoveKey(const Access& access, const char* key, bool ordinaryOnly);
  // Adds one row or column (grow) to the stored array and to the caller's
  // copy of it.
  bool GrowArray(Array& array, bool (Array::*grow)(size_t));

  std::atomic<uint32_t> sequence_{0};
  // The bound of LimitKeys; the count under the store mutex.
  std::string limitedPrefix_;
  size_t keyLimit_ = 0;
  size_t limitedKeys_ = 0;
  std::atomic<size_t> limitedRemovals_{0};
  const NativeObjects natives_;
  const Use use_;
  // The owner's token (see Access), null until a thread first uses the store.
  std::atomic<const void*> owner_{nullptr};
  // Owner accesses in progress or being tried; other threads wait for 0.
  std::atomic<int> ownerInside_{0};
  // Other threads' accesses announced or in progress; the owner takes the
  // mutexes while there are any.
  std::atomic<int> others_{0};
  // Other threads' accesses since the owner's last one.
  std::atomic<unsigned> othersRun_{0};
};

}  // namespace quorvel::variable
