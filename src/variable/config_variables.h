#pragma once
// Descriptors of the configuration variables: in which scopes an application
// may set each setting and in which of them it is read-only.

namespace quorvel {

struct ConfigVariableInfo {
  static constexpr int kMaxScopes = 15;
  const char* name;  // the catalogue's upper-case setting name
  int ordinal;       // 0-based index into that catalogue group
  int readOnlyScopes[kMaxScopes + 1];  // ended by 0
  int allowedScopes[kMaxScopes + 1];   // ended by 0; empty allows every scope
};

// The descriptor of a name (ignoring case; "NAME[1,2]" finds NAME), or null.
const ConfigVariableInfo* FindConfigVariableInfo(const char* name);
// The table, sorted by name without regard to case; made on first use.
int GetConfigVariableCount();
const ConfigVariableInfo& GetConfigVariableAt(int index);
// Whether a scope id is in a list ended by 0.
bool ScopeListHas(const int* list, int scopeId);

}  // namespace quorvel
