#pragma once
// The settings that a worker's requests read again and again, each kept
// with the change count of the system store it came from. An entry holds
// while that count stays and neither the worker's store nor the shared
// store may hold a variable of its name (a request, user, application or
// domain value would stand in for the setting): the search of the name
// then ends in the system store with the same answer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "string/zo_text.h"

namespace quorvel::variable {

class SettingMemo {
public:
  static constexpr size_t kMostEntries = 32;

  struct Entry {
    std::string name;
    uint32_t hash = 0;
    uint64_t changes = 0;
    bool found = false;
    ZoText value;
  };

  // The entry of name (exact spelling), or null.
  Entry* Find(const char* name) {
    // Most entries differ in length: those are passed over without a compare.
    const size_t length = std::strlen(name);
    for (Entry& entry : entries_) {
      if (entry.name.size() == length && std::memcmp(entry.name.data(), name, length) == 0) return &entry;
    }
    return nullptr;
  }
  // A new entry for name; null when the memo is full.
  Entry* Add(const char* name) {
    if (entries_.size() >= kMostEntries) return nullptr;
    entries_.emplace_back();
    entries_.back().name = name;
    return &entries_.back();
  }
  void Clear() { entries_.clear(); }
  // The entries hold for one store service only.
  bool IsFor(const void* owner) const { return owner_ == owner; }
  void SetOwner(const void* owner) {
    owner_ = owner;
    entries_.clear();
  }

private:
  std::vector<Entry> entries_;
  const void* owner_ = nullptr;
};

}  // namespace quorvel::variable
