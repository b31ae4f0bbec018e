#pragma once
// The column names that the SQL-99 search of a request gives its tables:
// for a qualifier key (empty for none), the text that stands for each
// table in the search's column names. @COLUMN reads it; the search fills
// it when it runs; the request empties it at its reset.
#include <map>
#include <string>

namespace quorvel {

class ColumnCache {
 public:
  void Clear() { entries_.clear(); }
  void Set(const std::string& key, const std::string& table, const std::string& replacement) {
    entries_[key][table] = replacement;
  }
  bool HasKey(const std::string& key) const { return entries_.count(key) != 0; }
  // The replacement of a table under a key; null when there is none.
  const std::string* Find(const std::string& key, const std::string& table) const {
    const auto entry = entries_.find(key);
    if (entry == entries_.end()) return nullptr;
    const auto found = entry->second.find(table);
    return found == entry->second.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, std::map<std::string, std::string>> entries_;
};

}  // namespace quorvel
