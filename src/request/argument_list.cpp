/*
 * Collects arguments in arrival order and sorts them by name only when the entries are asked for.
 * The index maps each name to its position in the vector, so lookups work before and after
 * sorting, and every change of position must be matched there. A pointer from Find may dangle
 * after a new name is added or the entries are sorted.
 */
#include "request/argument_list.h"

#include <algorithm>
#include <utility>

namespace quorvel {

void ArgumentList::Add(const ZoText& name, const ZoText& value) {
  const auto found = index_.find(name);
  if (found != index_.end()) {
    entries_[found->second].values.push_back(value);
    return;
  }
  // Names arriving as a, b, c keep the flag; a, c, b clears it at b. Equal names never get here.
  if (sorted_ && !entries_.empty() && !(entries_.back().name < name)) sorted_ = false;
  Entry entry;
  entry.name = name;
  entry.values.push_back(value);
  index_.emplace(name, entries_.size());
  entries_.push_back(std::move(entry));
}

const ArgumentList::Entry* ArgumentList::Find(const ZoText& name) const {
  const auto found = index_.find(name);
  return found != index_.end() ? &entries_[found->second] : nullptr;
}

bool ArgumentList::GetFirst(const ZoText& name, ZoText& out) const {
  out.Clear();
  const Entry* entry = Find(name);
  if (entry == nullptr || entry->values.empty()) return false;
  out = entry->values.front();
  return true;
}

const std::vector<ArgumentList::Entry>& ArgumentList::Entries() const {
  if (!sorted_) Sort();
  return entries_;
}

void ArgumentList::Clear() {
  entries_.clear();
  index_.clear();
  sorted_ = true;
}

void ArgumentList::Sort() const {
  // The positions are sorted, so each entry is moved once.
  std::vector<size_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return entries_[a].name < entries_[b].name; });
  std::vector<Entry> sorted;
  sorted.reserve(entries_.size());
  for (const size_t at : order) {
    // The name is read before the entry is moved away; sorted.size() is the position it is about
    // to take.
    index_[entries_[at].name] = sorted.size();
    sorted.push_back(std::move(entries_[at]));
  }
  entries_.swap(sorted);
  sorted_ = true;
}

}  // namespace quorvel
