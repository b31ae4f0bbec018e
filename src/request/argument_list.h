#pragma once
// One of a request's argument lists: one entry per name (names compared
// without regard to case, the entry keeping the name as it first came), in
// ascending order of the names, each holding its values in arrival order.
#include <list>
#include <vector>

#include "string/zo_text.h"

namespace quorvel {

class ArgumentList {
 public:
  struct Entry {
    ZoText name;
    std::list<ZoText> values;
  };

  // Appends value to the entry of name, making the entry when it is new.
  void Add(const ZoText& name, const ZoText& value);
  // The entry of name, or null.
  const Entry* Find(const ZoText& name) const;
  // The first value of name; false (out empty) when the name is absent.
  bool GetFirst(const ZoText& name, ZoText& out) const;
  const std::vector<Entry>& Entries() const { return entries_; }
  bool IsEmpty() const { return entries_.empty(); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace quorvel
