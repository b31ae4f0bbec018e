/*
 * Manages the lifetime and comparison of dependency records. A record is born with one reference,
 * which belongs to its maker; CollectDependency and AddDependency take that reference over, so the
 * maker must not drop it again afterwards. The set orders its handles by operator<, while the list
 * finds duplicates with Equals.
 */
#include "zaf/dependency.h"

#include "request/request_objects.h"
#include "string/ascii_compare.h"

namespace quorvel::zaf {

void TDependency::DropReference() {
  if (--fReferences == 0) delete this;
}

bool TDataSourceDependency::Equals(const TDependency& other) const {
  if (!other.IsDataSourceDependency()) return false;
  const auto& source = static_cast<const TDataSourceDependency&>(other);
  return fTypeCode == source.fTypeCode && fKey == source.fKey;
}

bool TObjectDependency::Equals(const TDependency& other) const {
  return other.IsObjectDependency() && fIdentity == static_cast<const TObjectDependency&>(other).fIdentity;
}

bool TObjectDependency::IsAvailable(RequestObjects* objects) const {
  if (fIdentity.GetUsableDataSize() == 0 || objects == nullptr) return false;
  return objects->IsObjectAvailable(fIdentity.GetTextEx());
}

TDependencyPtr::TDependencyPtr(TDependency* dependency) : fDependency(dependency) {
  // The maker's reference stays with the maker; this one is given back by the destructor.
  if (fDependency != nullptr) fDependency->AddReference();
}

TDependencyPtr::TDependencyPtr(const TDependencyPtr& other) : TDependencyPtr(other.fDependency) {}

TDependencyPtr& TDependencyPtr::operator=(const TDependencyPtr& other) {
  // Added before the old one is dropped: assigning a handle to itself with a count of 1 would
  // otherwise delete the record.
  if (other.fDependency != nullptr) other.fDependency->AddReference();
  if (fDependency != nullptr) fDependency->DropReference();
  fDependency = other.fDependency;
  return *this;
}

TDependencyPtr::~TDependencyPtr() {
  if (fDependency != nullptr) fDependency->DropReference();
}

bool TDependencyPtr::operator<(const TDependencyPtr& other) const {
  const TDependency* a = fDependency;
  const TDependency* b = other.fDependency;
  if (a == nullptr || b == nullptr) return false;
  if (a->IsDataSourceDependency() != b->IsDataSourceDependency()) return a->IsDataSourceDependency();
  if (a->IsDataSourceDependency()) {
    return _stricmp(static_cast<const TDataSourceDependency*>(a)->GetKey().GetTextEx(),
                    static_cast<const TDataSourceDependency*>(b)->GetKey().GetTextEx()) < 0;
  }
  if (a->IsObjectDependency() && b->IsObjectDependency()) {
    return _stricmp(static_cast<const TObjectDependency*>(a)->GetIdentity().GetTextEx(),
                    static_cast<const TObjectDependency*>(b)->GetIdentity().GetTextEx()) < 0;
  }
  return false;
}

TDependencyList::~TDependencyList() {
  // An item added once and merged twice has fHeld 3 and loses three references here; references
  // held elsewhere keep it alive.
  for (size_t i = 0; i < fItems.size(); ++i) {
    for (uint32_t n = 0; n < fHeld[i]; ++n) fItems[i]->DropReference();
  }
}

int TDependencyList::Add(TDependency* dependency) {
  if (dependency == nullptr) return 0;
  for (size_t i = 0; i < fItems.size(); ++i) {
    if (fItems[i]->Equals(*dependency)) {
      fItems[i]->AddReference();
      ++fHeld[i];
      return 0;
    }
  }
  fItems.push_back(dependency);
  fHeld.push_back(1);
  return 1;
}

bool CollectDependency(TDependencySet& set, TDependency* dependency) {
  if (dependency == nullptr) return false;
  set.insert(TDependencyPtr(dependency));
  // A new record goes from 1 to 2 with the handle in the set, and back to 1 here. When the set
  // already has an equivalent entry, no new handle remains and this drop deletes a record nobody
  // else holds; the result is still true.
  dependency->DropReference();
  return true;
}

int AddDependency(TDependencyList& list, TDependency* dependency) {
  if (dependency == nullptr) return 0;
  const int added = list.Add(dependency);
  if (added == 0) dependency->DropReference();
  return added;
}

}  // namespace quorvel::zaf
