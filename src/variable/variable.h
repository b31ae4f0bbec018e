#pragma once
// Base of every value kept in a scope: a named, reference-counted object
// that one variable store holds and hands out by reference or as a copy.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "string/zo_text.h"
#include "string/zo_text_local.h"
#include "variable/variable_attributes.h"

namespace quorvel::variable {

class DumpStream;
class VariableStore;
class Variable;
class RowSource;

// Called with the variable when its value is released (object variables).
using ReleaseCallback = void (*)(Variable*);

// Kind codes returned by GetType.
enum VariableKind : int {
  kKindText = 1,
  kKindArray = 2,
  kKindNotSaved = 3,  // only the dump file writes it
  kKindObject = 4,
  kKindDocument = 5,
  kKindScriptContext = 6,
  kKindEmail = 7,
};

// Flag bits.
enum VariableFlags : uint32_t {
  kFlagReadOnly = 0x1,
  kFlagTransient = 0x2,  // never dumped, never sent as a cookie
  kFlagFixedKind = 0x4,
  kFlagByReference = 0x10000,
};

// Longest name and user reference; longer ones are cut.
constexpr size_t kMaxVariableName = 62;
constexpr size_t kMaxUserReference = 254;

class Variable {
public:
  Variable(const char* name, const char* userReference, VariableStore* owner);
  Variable(const Variable& src, bool copyFlags);
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;
  virtual ~Variable();

  // Releases what the value holds; here only the release callback runs.
  virtual void ReleaseValue();
  virtual void NewSharedCount() {}
  virtual void FreeSharedCount() {}
  // True adds a holder (result false); false drops one and is true when it
  // was the last. A count of 0 stays 0.
  virtual bool UpdateRefCount(bool addRef);
  // True when the value may be released now; false here (no sharing).
  virtual bool UpdateSharedCount(bool addRef);
  // Takes attributes, release callback and (when asked) flags; each kind
  // copies its value from a source of the same kind.
  virtual void Assign(const Variable& src, bool copyFlags);
  // A new variable of the same kind, or an assignment into target when it
  // is of the same kind; null otherwise or when memory runs out.
  virtual Variable* Clone(bool copyFlags, Variable* target = nullptr) const = 0;
  virtual bool SetName(const char* name);
  virtual bool SetUserReference(const char* userReference);
  virtual int GetType() const = 0;
  virtual size_t GetSize() const = 0;
  virtual bool IsInstance() const { return false; }
  // The variable's record of the dump file: here the placeholder of a
  // variable that is not saved; text and array variables write their own.
  virtual bool WriteDump(DumpStream& stream) const;
  // Reads the fields that follow the kind and the name; true here.
  virtual bool ReadDump(DumpStream& stream);
  // One line for debug output; false for a kind it does not know.
  virtual bool GetDescription(ZoText& out) const;
  // The rows a row loop walks over this variable; null for a variable that
  // holds no rows.
  virtual const RowSource* GetRowSource() const { return nullptr; }

  bool GetName(ZoText& out) const;
  bool GetUserReference(ZoText& out) const;
  const ZoText& Name() const { return name_; }
  const ZoText& UserReference() const { return userReference_; }

  // Null keeps the present attributes; otherwise they become a clone.
  void SetAttributes(const VariableAttributes* attributes);
  const VariableAttributes* GetAttributes() const { return attributes_; }

  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  VariableStore* GetOwner() const { return owner_; }
  void SetOwner(VariableStore* owner) { owner_ = owner; }
  int32_t GetSequenceNumber() const { return sequence_; }
  void SetSequenceNumber(int32_t sequence) { sequence_ = sequence; }
  ReleaseCallback GetReleaseCallback() const { return releaseCallback_; }
  void SetReleaseCallback(ReleaseCallback callback) { releaseCallback_ = callback; }
  int32_t GetRefCount() const { return refCount_.load(); }

protected:
  // A name with a line feed could not be read back from the dump: such a
  // variable is written as the placeholder.
  bool HasDumpableName() const;
  // The head of a record: the kind and the name.
  bool WriteDumpHead(DumpStream& stream, int kind) const;
  // Makes a variable of the caller's kind through the copy constructor.
  template <class Kind>
  Variable* CloneAs(bool copyFlags, Variable* target) const;

private:
  void TakeAttributesOf(const Variable& src);

  // Atomic because readers of a by-reference key and the store may count at once.
  std::atomic<int32_t> refCount_{1};
  uint32_t flags_ = 0;
  ZoTextLocal<kMaxVariableName + 1> name_;
  ZoTextLocal<kMaxUserReference + 1> userReference_;
  VariableStore* owner_ = nullptr;
  int32_t sequence_ = 0;
  VariableAttributes* attributes_ = nullptr;
  ReleaseCallback releaseCallback_ = nullptr;
};

template <class Kind>
Variable* Variable::CloneAs(bool copyFlags, Variable* target) const {
  if (target == nullptr) return new (std::nothrow) Kind(static_cast<const Kind&>(*this), copyFlags);
  if (target->GetType() != GetType()) return nullptr;
  target->Assign(*this, copyFlags);
  return target;
}

}  // namespace quorvel::variable
