#include "request/argument_list.h"

#include <algorithm>

namespace quorvel {

void ArgumentList::Add(const ZoText& name, const ZoText& value) {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& entry, const ZoText& key) { return entry.name < key; });
  if (at != entries_.end() && at->name == name) {
    at->values.push_back(value);
    return;
  }
  Entry entry;
  entry.name = name;
  entry.values.push_back(value);
  entries_.insert(at, std::move(entry));
}

const ArgumentList::Entry* ArgumentList::Find(const ZoText& name) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& entry, const ZoText& key) { return entry.name < key; });
  return at != entries_.end() && at->name == name ? &*at : nullptr;
}

bool ArgumentList::GetFirst(const ZoText& name, ZoText& out) const {
  out.Clear();
  const Entry* entry = Find(name);
  if (entry == nullptr || entry->values.empty()) return false;
  out = entry->values.front();
  return true;
}

}  // namespace quorvel
