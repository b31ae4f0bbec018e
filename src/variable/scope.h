#pragma once
// Variable scopes: ids, names and aliases, the scope$name syntax and the
// prefixes that mark the keys of each scope inside the stores.

#include "string/zo_text.h"

namespace quorvel {

namespace variable {
class RequestContext;
}

enum ScopeID : int {
  SCOPE_NONE = 0,
  SCOPE_USER = 1,
  SCOPE_REQUEST = 2,
  SCOPE_SYSTEM = 3,
  SCOPE_DOMAIN = 4,
  SCOPE_APPLICATION = 5,
  SCOPE_COOKIE = 6,
  SCOPE_INSTANCE = 7,
  SCOPE_METHOD = 8,
  SCOPE_IMMEDIATE = 9,
  SCOPE_CUSTOM = 100,
};

struct ScopeTableEntry {
  int scopeId;
  const char* name;   // null for the rows of ids 0 and 100
  const char* alias;  // null when the scope has none
};

// The 11 rows in the order of every search.
constexpr int kScopeTableSize = 11;
extern const ScopeTableEntry kScopeTable[kScopeTableSize];

// Key prefixes inside the stores.
constexpr const char* kUserKeyPrefix = "USR@";
constexpr const char* kDomainKeyPrefix = "DMN@";
constexpr const char* kApplicationKeyPrefix = "APP@";
constexpr const char* kCustomKeyPrefix = "CUS@";
constexpr const char* kSystemKey = "system";

// Scope id of a scope text, or of the scope part of a scope$name (which wins);
// 0 when there is neither, 100 for a text that names no known scope.
int ScopeIdFromName(const char* scopeText, const char* name);
// Canonical name of ids 1 to 9; null for any other id.
const char* ScopeNameFromId(int id);
// The canonical name as a constant text; an empty text for other ids.
const ZoText& ScopeNameText(int id);
// The character after the first '$', or the name itself.
const char* NameWithoutScope(const char* name);
// Splits name at its first '$' into scope and name (both unchanged without
// one), warns once per request about the local scope, then normalises the
// scope.
void SplitScopedName(ZoText& scope, ZoText& name);
// Writes the deprecation line of the local scope to the request's
// application log, once per request; nothing without a request.
void WarnLocalScope(variable::RequestContext* request);
// An alias becomes its canonical name; true when it replaced.
bool NormalizeScopeName(ZoText& scope);
// Scope from scope$name or else the scope text; false when no scope results.
bool SplitScopeAndName(const char* scopeText, const char* name, ZoText& scope, ZoText* nameOut);

bool IsUserKey(const char* key);
bool IsDomainKey(const char* key);
bool IsApplicationKey(const char* key);
bool IsCustomKey(const char* key);
// False for request, cookie and method keys ("__..."); true for null or empty.
bool IsPersistentKey(const char* key);

}  // namespace quorvel
