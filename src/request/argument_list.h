#pragma once
// One of a request's argument lists: one entry per name (names compared
// without regard to case, the entry keeping the name as it first came), in
// ascending order of the names, each holding its values in arrival order.
#include <list>
#include <map>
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
  // Takes logarithmic time, so a body of many arguments is read in
  // n log n.
  void Add(const ZoText& name, const ZoText& value);
  // The entry of name, or null.
  const Entry* Find(const ZoText& name) const;
  // The first value of name; false (out empty) when the name is absent.
  bool GetFirst(const ZoText& name, ZoText& out) const;
  // The entries in ascending order of their names.
  const std::vector<Entry>& Entries() const;
  bool IsEmpty() const { return entries_.empty(); }
  void Clear();

 private:
  struct NameLess {
    bool operator()(const ZoText& a, const ZoText& b) const { return a < b; }
  };
  // New entries are appended and put in order only when the entries are
  // asked for; the index finds an entry by name meanwhile.
  void Sort() const;

  mutable std::vector<Entry> entries_;
  mutable std::map<ZoText, size_t, NameLess> index_;
  mutable bool sorted_ = true;
};

}  // namespace quorvel
