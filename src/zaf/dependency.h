#pragma once
// What an action needs outside its file: a data source or an object.
// Dependencies are reference-counted records; a file's actions gather them
// into an ordered set of handles (CollectDependencies) or into a list that
// merges equal entries (AddDependencies).
#include <cstdint>
#include <set>
#include <vector>

#include "string/zo_text.h"
#include "zaf/type_code.h"

namespace quorvel {
class RequestObjects;
}

namespace quorvel::zaf {

class TDependency {
 public:
  TDependency() = default;
  TDependency(const TDependency&) = delete;
  TDependency& operator=(const TDependency&) = delete;

  virtual ~TDependency() = default;
  virtual bool IsDataSourceDependency() const { return false; }
  virtual bool IsObjectDependency() const { return false; }
  virtual bool Equals(const TDependency& /*other*/) const { return false; }
  // Asked of the application's objects (null: the process has none).
  virtual bool IsAvailable(RequestObjects* objects) const = 0;

  void AddReference() { ++fReferences; }
  // Drops one reference and deletes the record with the last.
  void DropReference();
  uint32_t GetReferenceCount() const { return fReferences; }

 private:
  uint32_t fReferences = 1;
};

// A data source of a kind (its four-character type code) and key.
class TDataSourceDependency : public TDependency {
 public:
  TDataSourceDependency(TypeCode typeCode, const ZoText& key) : fTypeCode(typeCode), fKey(key) {}
  bool IsDataSourceDependency() const override { return true; }
  // The same kind and a key equal ignoring case.
  bool Equals(const TDependency& other) const override;
  bool IsAvailable(RequestObjects*) const override { return true; }

  TypeCode GetTypeCode() const { return fTypeCode; }
  const ZoText& GetKey() const { return fKey; }

 private:
  TypeCode fTypeCode;
  ZoText fKey;
};

// An object identity (handler type "://" handler data); the object name is
// carried for reports and takes no part in comparisons.
class TObjectDependency : public TDependency {
 public:
  TObjectDependency(const ZoText& identity, const ZoText& objectName)
      : fIdentity(identity), fObjectName(objectName) {}
  bool IsObjectDependency() const override { return true; }
  // An identity equal ignoring case.
  bool Equals(const TDependency& other) const override;
  // Whether a loaded handler could create the object.
  bool IsAvailable(RequestObjects* objects) const override;

  const ZoText& GetIdentity() const { return fIdentity; }
  const ZoText& GetObjectName() const { return fObjectName; }

 private:
  ZoText fIdentity;
  ZoText fObjectName;
};

// A counted handle: each copy holds one reference.
class TDependencyPtr {
 public:
  TDependencyPtr() = default;
  // Adds a reference to the dependency.
  explicit TDependencyPtr(TDependency* dependency);
  TDependencyPtr(const TDependencyPtr& other);
  TDependencyPtr& operator=(const TDependencyPtr& other);
  ~TDependencyPtr();

  TDependency* Get() const { return fDependency; }
  TDependency* operator->() const { return fDependency; }

  // Data sources before objects; within a kind by key or identity, ignoring
  // case. False when either handle is null.
  bool operator<(const TDependencyPtr& other) const;

 private:
  TDependency* fDependency = nullptr;
};

using TDependencySet = std::set<TDependencyPtr>;

// Dependencies in the order added, each holding one reference; an equal
// one added later merges into the listed one, which gains a reference; the
// list drops all it holds when it ends.
class TDependencyList {
 public:
  TDependencyList() = default;
  TDependencyList(const TDependencyList&) = delete;
  TDependencyList& operator=(const TDependencyList&) = delete;
  ~TDependencyList();

  // 1 when the dependency was appended (the list takes its creation
  // reference); 0 when a listed one equals it and gained a reference (the
  // caller then drops its own).
  int Add(TDependency* dependency);
  size_t Size() const { return fItems.size(); }
  TDependency* At(size_t n) const { return n < fItems.size() ? fItems[n] : nullptr; }

 private:
  std::vector<TDependency*> fItems;
  // The references the list holds on each item: one, and one per merge.
  std::vector<uint32_t> fHeld;
};

// Put a newly made dependency (null: none) into a set or a list, taking over
// its creation reference; the results are those of CollectDependencies and
// AddDependencies.
bool CollectDependency(TDependencySet& set, TDependency* dependency);
int AddDependency(TDependencyList& list, TDependency* dependency);

}  // namespace quorvel::zaf
