#pragma once
// The variables that assignments changed during a request, for the debug
// output: one entry per scope$name key, in ascending key order (case
// ignored), each with the variable's description or assigned text.

#include <cstddef>
#include <forward_list>

#include "string/zo_text.h"

namespace quorvel {

class Request;

class ChangedVariableList {
public:
  struct Entry {
    ZoText key;
    ZoText value;
  };

  // The value text of the entry with that key, added (with an empty value)
  // when absent; *added is 1 when it was added, 0 when found.
  ZoText& FindOrAdd(const ZoText& key, int* added);
  size_t GetCount() const { return count_; }
  void Clear();
  const std::forward_list<Entry>& Entries() const { return entries_; }

private:
  std::forward_list<Entry> entries_;
  size_t count_ = 0;
};

// Notes an assignment in the list when the request's debug level is at
// least 3: key scope$name (the scope's canonical name, a custom scope
// without its CUS@ marker), value the variable's description, else the
// assigned text.
void NoteChangedVariable(Request* request, ChangedVariableList& list, const ZoText& scope,
                         const ZoText& name, const ZoText& value);

}  // namespace quorvel
