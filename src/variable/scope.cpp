/*
 * Translates between scope texts, scope ids and the key prefixes of the stores. Text look-ups go
 * through kScopeTable, and names are cut at their first '$', where the part in front wins over a
 * separately given scope text. SplitScopedName also warns about the local scope and turns aliases
 * into canonical names, while SplitScopeAndName hands the scope on as written. The key tests at
 * the end look only at how a key begins.
 */
#include "variable/scope.h"

#include <cstring>

#include "string/ascii_compare.h"
#include "variable/request_context.h"

namespace quorvel {

// The rows are not in id order, so an id cannot serve as an index. Names and aliases must be lower
// case, because IsTableName folds only the text it is given.
const ScopeTableEntry kScopeTable[kScopeTableSize] = {
    {SCOPE_REQUEST, "request", "local"},
    {SCOPE_USER, "user", "usr"},
    {SCOPE_SYSTEM, "system", "sys"},
    {SCOPE_METHOD, "method", nullptr},
    {SCOPE_INSTANCE, "instance", nullptr},
    {SCOPE_DOMAIN, "domain", nullptr},
    {SCOPE_APPLICATION, "application", "app"},
    {SCOPE_COOKIE, "cookie", nullptr},
    {SCOPE_IMMEDIATE, "immediate", "immed"},
    {SCOPE_NONE, nullptr, nullptr},
    {SCOPE_CUSTOM, nullptr, nullptr},
};

namespace {

bool IsEmpty(const char* s) { return s == nullptr || *s == 0; }

bool StartsWith(const char* key, const char* prefix) {
  return !IsEmpty(key) && std::strncmp(key, prefix, std::strlen(prefix)) == 0;
}

bool StartsWithNoCase(const char* key, const char* prefix) {
  return !IsEmpty(key) && _strnicmp(key, prefix, std::strlen(prefix)) == 0;
}

// Whether the length bytes of text equal a scope table name (lower case),
// ignoring case. Scopes are looked up several times per variable read: the
// length and the first letter rule out most rows before a loop.
bool IsTableName(const char* text, size_t length, const char* name) {
  if (name == nullptr) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char folded = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    // A shorter table name fails here, as its closing NUL differs from the text's byte. This
    // relies on text holding no NUL within length, which the callers ensure by measuring with
    // strlen or strchr.
    if (folded != static_cast<unsigned char>(name[i])) return false;
  }
  // Rejects a text that is only the beginning of the name, such as "use" for "user".
  return name[length] == 0;
}

// Scope names and aliases are 3 to 11 letters long.
constexpr size_t kShortestScopeText = 3;
// The length of "application"; a longer name added to the table would not be found unless this
// grows too.
constexpr size_t kLongestScopeText = 11;

int ScopeIdOfText(const char* text, size_t length) {
  if (length < kShortestScopeText || length > kLongestScopeText) return SCOPE_CUSTOM;
  for (const ScopeTableEntry& row : kScopeTable) {
    if (IsTableName(text, length, row.name) || IsTableName(text, length, row.alias)) return row.scopeId;
  }
  return SCOPE_CUSTOM;
}

}  // namespace

void WarnLocalScope(variable::RequestContext* request) {
  if (request == nullptr || request->HasWarnedLocalScope()) return;
  // Marked before the line is built, so further calls for this request return at once.
  request->SetWarnedLocalScope();
  ZoText action;
  ZoText file;
  request->GetCurrentActionName(action);
  request->GetCurrentFileName(file);
  ZoText line("Use of the LOCAL scope is deprecated. Update \"");
  line += action;
  line += "\" in ";
  line += file;
  line += " to use REQUEST.";
  request->WriteApplicationLog(line);
}

// With scope text "user", the name "app$x" gives 5 and "x" gives 1. A name such as "$x" has an
// empty scope part and gives 100, not 0.
int ScopeIdFromName(const char* scopeText, const char* name) {
  if (name != nullptr) {
    if (const char* dollar = std::strchr(name, '$'))
      return ScopeIdOfText(name, static_cast<size_t>(dollar - name));
  }
  if (IsEmpty(scopeText)) return SCOPE_NONE;
  return ScopeIdOfText(scopeText, std::strlen(scopeText));
}

const char* ScopeNameFromId(int id) {
  // Keeps out ids 0 and 100, whose rows carry no name.
  if (id < SCOPE_USER || id > SCOPE_IMMEDIATE) return nullptr;
  for (const ScopeTableEntry& row : kScopeTable) {
    if (row.scopeId == id) return row.name;
  }
  return nullptr;
}

const ZoText& ScopeNameText(int id) {
  // Made once, on first use, safely against concurrent first calls.
  static const ZoText* const texts = [] {
    // Indexed by id, so element 0 stays empty and unused.
    static ZoText made[SCOPE_IMMEDIATE + 1];
    for (int i = SCOPE_USER; i <= SCOPE_IMMEDIATE; ++i) made[i] = ScopeNameFromId(i);
    return made;
  }();
  static const ZoText empty;
  if (id < SCOPE_USER || id > SCOPE_IMMEDIATE) return empty;
  return texts[id];
}

// The result points into name and lives no longer than it; "user$" gives an empty string and null
// gives null.
const char* NameWithoutScope(const char* name) {
  if (IsEmpty(name)) return name;
  const char* dollar = std::strchr(name, '$');
  return dollar != nullptr ? dollar + 1 : name;
}

void SplitScopedName(ZoText& scope, ZoText& name) {
  const char* text = name.GetTextEx();
  if (const char* dollar = std::strchr(text, '$')) {
    const size_t at = static_cast<size_t>(dollar - text);
    // Both parts are copied before either assignment, because text and dollar point into name's
    // own buffer.
    const ZoText before(text, at);
    const ZoText after(dollar + 1);
    scope = before;
    name = after;
  }
  // Must come before the normalising, which turns "local" into "request". A local scope passed in
  // without a '$' in the name is warned about too.
  if (_stricmp(scope.GetTextEx(), "local") == 0) WarnLocalScope(variable::GetCurrentRequestContext());
  NormalizeScopeName(scope);
}

// "USR" becomes "user"; a text that is already canonical, or unknown, stays as it is and gives
// false.
bool NormalizeScopeName(ZoText& scope) {
  const char* text = scope.GetTextEx();
  const size_t length = std::strlen(text);
  if (length < kShortestScopeText || length > kLongestScopeText) return false;
  for (const ScopeTableEntry& row : kScopeTable) {
    if (IsTableName(text, length, row.alias)) {
      scope = row.name;
      return true;
    }
  }
  return false;
}

// For "usr$cart" scope becomes "usr" and nameOut "cart". On false neither output is touched, and
// nameOut may be null when just the scope is wanted.
bool SplitScopeAndName(const char* scopeText, const char* name, ZoText& scope, ZoText* nameOut) {
  if (name != nullptr) {
    if (const char* dollar = std::strchr(name, '$')) {
      const ZoText before(name, static_cast<size_t>(dollar - name));
      scope = before;
      if (nameOut != nullptr) *nameOut = dollar + 1;
      return true;
    }
  }
  if (IsEmpty(scopeText)) return false;
  scope = scopeText;
  if (name != nullptr && nameOut != nullptr) *nameOut = name;
  return true;
}

bool IsUserKey(const char* key) { return StartsWith(key, kUserKeyPrefix); }
bool IsDomainKey(const char* key) { return StartsWith(key, kDomainKeyPrefix); }
// The application prefix matches in either case, unlike the user, domain and custom ones: "app@x"
// passes here, while "usr@x" is no user key.
bool IsApplicationKey(const char* key) { return StartsWithNoCase(key, kApplicationKeyPrefix); }
bool IsCustomKey(const char* key) { return StartsWith(key, kCustomKeyPrefix); }
// It takes two underscores to mark a key as not persistent; "_x" still counts as persistent.
bool IsPersistentKey(const char* key) { return IsEmpty(key) || !StartsWithNoCase(key, "__"); }

}  // namespace quorvel
