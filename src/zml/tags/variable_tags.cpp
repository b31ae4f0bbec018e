/*
 * Evaluates the tags that read, assign, count, append to, define, list, purge and serialize
 * variables. The usual path reads the attributes from the iterator, substitutes the metatags in
 * them, and then looks up or stores through the request's VariableStoreService. The tag classes
 * hold no state; they share the request, with its service, error list and debug log. A variable
 * held by pointer is given back through VariableHolder, and several of the storing tags report the
 * change to the request after the store.
 */
#include "zml/tags/variable_tags.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "request/request.h"
#include "request/tag_result_filter.h"
#include "string/ascii_compare.h"
#include "variable/array.h"
#include "variable/scalar.h"
#include "variable/scope.h"
#include "variable/variable_attributes.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/result_codes.h"
#include "zml/calc.h"
#include "zml/keywords.h"
#include "zml/parsed_text.h"
#include "zml/render_variable.h"
#include "zml/substitute.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"
#include "zml/tags/tag_hooks.h"

namespace quorvel::zml::tags {

namespace {

// Keyword ordinals of the tags that share a class.
constexpr int kGetParam = 201;
constexpr int kSetParam = 202;
// Only counting up needs an ordinal: IncrementTag counts down under whatever other name it is
// called.
constexpr int kIncrement = 258;

// Values assigned to the cookie scope are cut to this length.
constexpr size_t kCookieValueLimit = 3071;
// AssignTag refuses this name whatever its scope prefix and letter case.
constexpr char kScriptContextName[] = "__javaScriptContext";

// Gives a variable back however the tag ends.
struct VariableHolder {
  explicit VariableHolder(variable::Variable* v = nullptr) : variable(v) {}
  ~VariableHolder() { ReleaseVariable(variable); }
  // Two holders of one variable would release it twice, so copying is ruled out.
  VariableHolder(const VariableHolder&) = delete;
  VariableHolder& operator=(const VariableHolder&) = delete;
  variable::Variable* variable;
};

// The debug log's warnings of the variable tags are written from level 1.
void WarnAtLevel(Request* request, const ZoText& line) {
  if (request->GetDebugLevel() > 0) Warn(request, line);
}

// A custom scope must be switched on; false after the service refused it.
bool CustomScopeAllowed(Request* request, VariableStoreService& service, const ZoText& scope,
                        const ZoText& name) {
  // Only a name and scope that resolve to the custom scope are put to the service; all others pass
  // without a call.
  if (ScopeIdFromName(scope.GetTextEx(), name.GetTextEx()) != SCOPE_CUSTOM) return true;
  ZoText s(scope);
  ZoText n(name);
  return service.CheckCustomScopeAllowed(request, s, n) == 0;
}

// The words are indexed by the kind number, so their order must follow that numbering. The range
// check keeps a kind outside 0 to 8 from reading beyond the table.
const char* KindWord(int kind) {
  static const char* const kWords[] = {"unknown", "scalar", "array", "placeholder", "object",
                                       "dom",     "javascript", "email", "emailSession"};
  return kind >= 0 && kind <= 8 ? kWords[kind] : "no match";
}

// The canonical name of the scope that a name and scope text resolve to.
ZoText ResolvedScopeName(unsigned scopeId, const ZoText& scope) {
  // A scope id without a name of its own falls back to the scope text as the tag gave it, so a
  // warning still shows what was asked for.
  const ZoText& name = ScopeNameText(static_cast<int>(scopeId));
  return IsEmpty(name) ? scope : name;
}

// Cuts the name proper of a name being assigned to its 62 characters,
// keeping a trailing subscript and the scope prefix.
void LimitNameLength(Request* request, ZoText& name) {
  // A quick way out for the ordinary case: if prefix, name and subscript together fit, the name
  // alone fits too.
  if (name.GetUsableDataSize() <= variable::kMaxVariableName) return;
  const char* text = name.GetTextEx();
  const char* dollar = std::strchr(text, '$');
  ZoText prefix;
  ZoText proper(name);
  if (dollar != nullptr) {
    prefix.SetEqualTo(text, static_cast<size_t>(dollar - text), 0);
    proper = ZoText(dollar + 1);
  }
  // The length is tested again as each part comes off. A long prefix or subscript alone is no
  // reason to cut, and such a name leaves here unchanged.
  if (proper.GetUsableDataSize() <= variable::kMaxVariableName) return;
  ZoText subscript;
  const size_t length = proper.GetUsableDataSize();
  const size_t bracket = proper.Pos("[", 1, true);
  // A subscript counts only when the text also ends in a closing bracket. "abc[1" is taken as name
  // throughout, so its tail can be cut.
  if (bracket != ZoData::npos && proper.GetTextEx()[length - 1] == ']') {
    subscript.SetEqualTo(proper.GetTextEx() + bracket, length - bracket, 0);
    proper.Truncate(0, bracket);
  }
  if (proper.GetUsableDataSize() <= variable::kMaxVariableName) return;
  if (request->GetDebugLevel() > 0) {
    ZoText line("[Warning] Variable name will be truncated: ");
    line += name;
    Warn(request, line);
  }
  // With a limit of 62, a prefix "user$", a name of 70 letters and the subscript "[1,2]" end as
  // "user$", the first 62 letters and "[1,2]".
  proper.Truncate(0, variable::kMaxVariableName);
  ZoText cut;
  if (dollar != nullptr) {
    cut = prefix;
    cut += "$";
  }
  cut += proper;
  cut += subscript;
  name = cut;
}

// A whole number as FCalc reads numbers: no decimal character.
bool IsWholeNumber(Request* request, FCalc& calc, const ZoText& text) {
  // The calculator decides first what a number is. With no decimal character configured, whatever
  // it accepts counts as whole.
  if (!calc.IsNumber(text)) return false;
  const ZoText& decimal = request->DecimalChar();
  return IsEmpty(decimal) || !text.HasCharFrom(decimal.GetTextEx());
}

// A whole number as strtol reads it in base 10 with only blanks behind; a
// text of blanks reads as 0. False for an empty text or anything else.
bool ReadLong(const ZoText& text, long* value) {
  if (IsEmpty(text)) return false;
  const char* start = text.GetTextEx();
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(start, &end, 10);
  while (*end == ' ') ++end;
  // "12  " reads as 12 and "12a" fails. The length test turns away a text with a NUL byte inside,
  // where strtol stops although the text goes on. On failure the caller's value stays untouched.
  if (*end != 0 || static_cast<size_t>(end - start) != text.GetUsableDataSize()) return false;
  *value = parsed;
  return true;
}

// A whole number written plainly: an optional minus, at most 15 digits and
// no leading zero. The calculator reads such a text exactly and writes a
// sum of two of them below 10^15 in the same digits, so that sum needs no
// calculator.
bool ReadPlainWhole(const ZoText& text, long long* value) {
  const size_t length = text.GetUsableDataSize();
  // The raw data is read with its length, not up to a NUL, so a NUL byte inside fails the digit
  // test below.
  const char* p = text.GetData();
  if (length == 0 || p == nullptr) return false;
  const bool negative = p[0] == '-';
  const size_t digits = length - (negative ? 1 : 0);
  // Fifteen digits keep the value below 10^15, so neither the reading loop nor the sum of two such
  // values can overflow a long long.
  if (digits == 0 || digits > 15) return false;
  const char* d = p + (negative ? 1 : 0);
  // "0" passes, while "007" and "-0" are refused and so are left to the calculator.
  if (d[0] == '0' && (digits > 1 || negative)) return false;
  long long whole = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (d[i] < '0' || d[i] > '9') return false;
    whole = whole * 10 + (d[i] - '0');
  }
  *value = negative ? -whole : whole;
  return true;
}

// Whether the request's number characters leave plain whole numbers and
// " + " / " - " to be read as they are written.
bool PlainNumberCharacters(Request* request) {
  const auto plain = [](const ZoText& character) {
    const char* c = character.GetTextEx();
    for (; *c != 0; ++c) {
      // A character setting that is empty passes. A blank as the thousands character fails,
      // because the calculator's expression is joined with blanks around its sign.
      if ((*c >= '0' && *c <= '9') || *c == '+' || *c == '-' || *c == ' ') return false;
    }
    return true;
  };
  return plain(request->DecimalChar()) && plain(request->CurrencyChar()) && plain(request->ThousandsChar());
}

// The counted value for plain whole numbers, as the calculator would write
// it; false where the calculator must work it out.
bool CountPlainly(Request* request, const ZoText& value, const ZoText& step, bool up, ZoText& out) {
  long long current = 0;
  long long by = 1;
  // An empty step leaves by at 1. A step such as "1.5" or "x" makes the function give up instead
  // of using 1, so that the caller's calculator path judges it and writes the warning.
  if (!ReadPlainWhole(value, &current) || (!IsEmpty(step) && !ReadPlainWhole(step, &by))) return false;
  const long long result = up ? current + by : current - by;
  constexpr long long kLimit = 1000000000000000LL;  // 10^15: "%.15g" turns to exponents there
  // 999999999999999 counted up by 1 reaches the limit and goes to the calculator; 41 counted up by
  // 1 gives 42 here.
  if (result <= -kLimit || result >= kLimit || !PlainNumberCharacters(request)) return false;
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, result).ptr;
  // to_chars writes no closing NUL, so the length comes from its end pointer. The longest result,
  // a minus and 15 digits, fits well into the buffer.
  out.SetEqualTo(digits, static_cast<size_t>(end - digits), 0);
  return true;
}

// What @++ and @-- find under a name.
enum class Counter { kAbsent, kWrongType, kEmpty, kText };

// Reads the variable to count and its text, with the scope it was found in.
// A plain name is read once; an empty name or a reference is found as the
// variable itself first, as the look-up by reference reads it.
Counter ReadCounter(Request* request, VariableStoreService& service, const ZoText& name,
                    const ZoText& scope, ZoText& value, unsigned* scopeId) {
  // The usual case takes kind, text and scope from a single look-up, so the three belong to the
  // same reading of the variable.
  if (!IsEmpty(name) && !VariableStoreService::IsReference(name)) {
    ZoText lookupName(name);
    ZoText lookupScope(scope);
    int kind = 0;
    if (service.GetVariableText(request, lookupName, lookupScope, value, scopeId, nullptr, &kind) != 0)
      return Counter::kAbsent;
    if (kind != variable::kKindText) return Counter::kWrongType;
    // A value of NUL bytes is not empty, though it reads as no number.
    return IsEmpty(value) ? Counter::kEmpty : Counter::kText;
  }
  {
    // The variable is released at the end of this block, before the service is asked for its text
    // below.
    VariableHolder holder(service.FindVariable(name, scope, request));
    if (holder.variable == nullptr) return Counter::kAbsent;
    if (holder.variable->GetType() != variable::kKindText) return Counter::kWrongType;
    if (holder.variable->GetSize() == 0) return Counter::kEmpty;
  }
  ZoText lookupName(name);
  ZoText lookupScope(scope);
  service.GetVariableText(request, lookupName, lookupScope, value, scopeId);
  return Counter::kText;
}

// Collects the visible names of a scope's variables.
bool CollectName(variable::Variable* variable, void* data) {
  // Names that begin with an underscore are hidden from the list, and so are unnamed variables.
  // data must point to the vector of texts that VarNamesTag passes in.
  const ZoText& name = variable->Name();
  if (name.GetUsableDataSize() != 0 && name.GetTextEx()[0] != '_')
    static_cast<std::vector<ZoText>*>(data)->push_back(name);
  return true;
}

}  // namespace

// Fetches a variable's text or reference, narrows a document reference to a part, renders it, and
// applies FORMAT. The order matters: the path must be inside the reference before rendering, and
// FORMAT works on the rendered text. The tag named by kGetParam takes its scope from the running
// method and ignores SCOPE.
QUORVEL_TAG_EVALUATE(VarTag) {
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  const bool getParam = TagIs(it, kGetParam);
  ZoText name, type, path, scope;
  ReadAttribute(it, "NAME", 1, name);
  ReadAttribute(it, "TYPE", 0, type);
  bool xpath = true;
  // XPATH wins over XPOINTER, and XPOINTER over ELEMENT. An attribute written empty counts as
  // absent. This is settled on the written text, so a path that only becomes empty by substitution
  // does not fall back to the next attribute.
  if (!it->GetAttribute("XPATH", 0, path, false) || IsEmpty(path)) {
    xpath = false;
    if (!it->GetAttribute("XPOINTER", 0, path, false) || IsEmpty(path))
      it->GetAttribute("ELEMENT", 0, path, false);
  }
  Substitute(request, name);
  Substitute(request, type);
  Substitute(request, path);
  if (!getParam) {
    ReadSubstituted(request, it, "SCOPE", 0, scope);
    if (scope == "local") WarnLocalScope(request);
    if (!CustomScopeAllowed(request, *service, scope, name)) return false;
  } else {
    // Asks for read access only. No look-up follows when the name is not such a parameter or no
    // class method runs, but the tag still counts as handled.
    if (!IsMethodParameter(*request, name, false)) {
      request->AddError(kErrInvalidValue, name.GetTextEx());
      return true;
    }
    scope = "method";
  }
  if (IsEmpty(name)) return true;
  VariableStoreService::ReferenceToKeyName(name);
  // The flag lies in the caller's object, so the caller sees TYPE=TEXT as well.
  if (type == "TEXT") flags->renderAsText = true;

  // The service gets copies, so name and scope keep the tag's own wording for the subscript and
  // rendering steps below, whatever the look-up does to its arguments.
  ZoText lookupName(name);
  ZoText lookupScope(scope);
  unsigned scopeId = 0;
  int kind = 0;
  const int found =
      service->GetProtectedVariableText(request, lookupName, lookupScope, *out, &scopeId, nullptr, &kind);
  // A variable that is not found does not end the tag: the document steps are passed over and
  // FORMAT is still applied. Other failures end it.
  if (found != 0 && found != kErrNotFound) return false;
  // A script context is never shown: the text is emptied and the tag ends before rendering and
  // FORMAT.
  if (found == 0 && kind == variable::kKindScriptContext) {
    out->Clear();
    return true;
  }
  if (found == 0 && kind == variable::kKindDocument && VariableStoreService::IsReference(*out)) {
    // A path attribute takes precedence over a shortcut in the subscript. Without one, the
    // subscript text xpath="//item" gives the key xpath and, once unquoted, the path //item.
    if (IsEmpty(path)) {
      ZoText bare, subscript;
      variable::SplitSubscript(name, bare, subscript);
      if (!IsEmpty(subscript)) {
        const char* text = subscript.GetTextEx();
        const char* equals = std::strchr(text, '=');
        // A subscript without an equals sign leaves the key empty. It matches none of the four
        // words and ends in the error below.
        const std::string key =
            equals != nullptr ? std::string(text, static_cast<size_t>(equals - text)) : std::string();
        if (_stricmp(key.c_str(), "xpath") == 0 || _stricmp(key.c_str(), "xpth") == 0) {
          xpath = true;
        } else if (_stricmp(key.c_str(), "xpointer") == 0 || _stricmp(key.c_str(), "xptr") == 0) {
          xpath = false;
        } else {
          ZoText detail(name);
          detail += ": The shortcut of this dom variable has incorrect syntax";
          request->AddError(xml::dom3::kDomNotFound, detail.GetTextEx());
          out->Clear();
          return true;
        }
        // equals cannot be null here, since an empty key has already left through the error
        // branch.
        path = ZoText(equals + 1);
        path.StripQuotes();
      }
    }
    if (!IsEmpty(path)) {
      ZoText part(xpath ? " xpth=" : " xptr=");
      part += path;
      const size_t length = out->GetUsableDataSize();
      // The path goes in before a closing angle bracket, so that it becomes part of the reference.
      // Without that bracket it is added at the end.
      const size_t close = out->GetTextEx()[length - 1] == '>' ? length - 1 : length;
      out->ReplaceText(close, 0, part);
    }
  }
  if (flags->renderAsText && VariableStoreService::IsReference(*out)) {
    bool html = *htmlContext;
    // A failed rendering empties the text, so the bare reference is not handed out in place of the
    // content.
    if (!RenderVariable(request, *it, name, scope, *out, &html)) out->Clear();
    *htmlContext = html;
  }
  ApplyFormatAttribute(request, it, *out, "VAR");
  return true;
}

// Assigns VALUE to a variable, either straight from a tag inside the value or as substituted text.
// NAME and SCOPE are substituted at once, but VALUE stays as written until AssignByTag has seen
// it; substituting earlier would take that way away.
QUORVEL_TAG_EVALUATE(AssignTag) {
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, value, scope;
  ReadSubstituted(request, it, "NAME", 1, name);
  ReadAttribute(it, "VALUE", 2, value);
  ReadSubstituted(request, it, "SCOPE", 0, scope);
  if (IsEmpty(name)) return true;
  if (!CustomScopeAllowed(request, *service, scope, name)) return false;
  // Tested before any store and without the scope prefix, so a prefixed form of the name is
  // refused too.
  if (_stricmp(NameWithoutScope(name.GetTextEx()), kScriptContextName) == 0) {
    request->AddError(kErrBadVariableName, name.GetTextEx());
    return false;
  }
  std::unique_ptr<variable::CookieVariableAttributes> cookie;
  if (TagIs(it, kSetParam)) {
    // Write access is asked for here, where VarTag asks for read access. A parameter that is only
    // readable ends in the error.
    if (!IsMethodParameter(*request, name, true)) {
      request->AddError(kErrInvalidValue, name.GetTextEx());
      return true;
    }
    scope = "method";
  } else {
    // The attributes stay owned by this tag. The calls below borrow the pointer, which is null in
    // the parameter case.
    cookie.reset(MakeCookieAttributes(this, valuesOnly, *it,
                                      ScopeIdFromName(scope.GetTextEx(), name.GetTextEx()), request));
  }

  // A value written in the page is read from its parsed form, when it has one.
  CTagIterator valueTag(&value, InPlaceScanScope::Active()
                                    ? nullptr
                                    : ParsedFormOffer::Find(value.GetData(), value.GetUsableDataSize()));
  // When a tag is found in the value, AssignByTag gets the first try. If it refuses, the value
  // goes the ordinary way through substitution below. After a success the request is told the
  // value as written, not its result.
  if (valueTag.NextTag() &&
      AssignByTag(this, valuesOnly, *out, valueTag, name, scope, cookie.get(), request)) {
    out->Clear();
    request->NoteChangedVariable(scope, name, value);
    return true;
  }

  {
    // The answer's header block: a value from the request (an argument, a
    // cookie) never starts a header line of its own; <@CRLF> still does.
    const bool header = _stricmp(NameWithoutScope(name.GetTextEx()), "httpHeader") == 0;
    // The filter lasts for this one substitution; the block ends it before the value is stored.
    // Names other than the header variable get no filter flags.
    TagResultFilterScope filter(*request, header ? kFilterHeaderValue : 0u);
    Substitute(request, value);
  }
  // Comes before the length limit, so that the limit measures the name to be stored and not a
  // reference to it.
  if (VariableStoreService::ReferenceToKeyName(name) != 0) SplitScopedName(scope, name);
  LimitNameLength(request, name);
  // The scope is resolved afresh, because the steps above may have changed name and scope. A
  // cookie value of 4000 characters keeps its first 3071, and the cut text is also what is
  // reported as changed.
  if (ScopeIdFromName(scope.GetTextEx(), name.GetTextEx()) == SCOPE_COOKIE &&
      value.GetUsableDataSize() > kCookieValueLimit) {
    if (request->GetDebugLevel() > 0) {
      ZoText line("[Warning] Cookie value excceed max length, will be truncated: ");
      line += name;
      Warn(request, line);
    }
    value.Truncate(0, kCookieValueLimit);
  }
  ZoText storeName(name);
  ZoText storeScope(scope);
  if (service->AssignFromText(request, storeName, storeScope, value, cookie.get()) != 0) return false;
  request->NoteChangedVariable(scope, name, value);
  out->Clear();
  return true;
}

// Answers one question about a variable, chosen by ATTRIBUTE. A missing variable and an unknown
// ATTRIBUTE both give an empty text and still count as success.
QUORVEL_TAG_EVALUATE(VarInfoTag) {
  if (valuesOnly) return false;
  out->Clear();
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, attribute, scope;
  ReadAttribute(it, "NAME", 1, name);
  if (IsEmpty(name)) return true;
  ReadAttribute(it, "ATTRIBUTE", 2, attribute);
  ReadAttribute(it, "SCOPE", 0, scope);
  Substitute(request, name);
  Substitute(request, scope);
  Substitute(request, attribute);
  ZoText reference;
  request->GetUserReference(reference);
  // Without a user reference the request gets no answer at all, and no variable is looked up.
  if (IsEmpty(reference)) return false;
  VariableHolder holder(service->FindVariable(name, scope, request));
  variable::Variable* found = holder.variable;
  if (found == nullptr) return true;
  const int kind = found->GetType();
  char number[32];
  if (attribute == "type") {
    switch (kind) {
      case variable::kKindText: *out = "TEXT"; break;
      case variable::kKindArray: *out = "ARRAY"; break;
      case variable::kKindObject: *out = "OBJECT"; break;
      case variable::kKindDocument: *out = "DOM"; break;
      case variable::kKindEmail: *out = "EMAIL"; break;
      default: *out = "UNKNOWN"; break;
    }
  } else if (attribute == "size") {
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(found->GetSize()));
    *out = number;
  } else if (attribute == "rows" || attribute == "cols") {
    // A variable that is not an array answers "0" for rows and columns, not an empty text.
    size_t count = 0;
    if (kind == variable::kKindArray) {
      const auto* array = static_cast<const variable::Array*>(found);
      count = attribute == "rows" ? array->GetRows() : array->GetColumns();
    }
    std::snprintf(number, sizeof number, "%zu", count);
    *out = number;
  }
  return true;
}

// Lists a scope's visible variable names as a sorted array of one column and returns it as a
// temporary variable.
QUORVEL_TAG_EVALUATE(VarNamesTag) {
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText scope;
  ReadSubstituted(request, it, "SCOPE", 0, scope);
  ZoText emptyName;
  ZoText key(scope);
  variable::VariableStore* store = nullptr;
  // An empty name and a null variable slot ask only for the store. key goes in as the scope text
  // and is afterwards used as the key within the store, while scope stays as written for the walk
  // below.
  if (service->LookupVariable(request, emptyName, key, nullptr, &store) != 0) return false;
  // Counting marks the key as used.
  if (store != nullptr && !IsEmpty(key)) store->CountVariables(key.GetTextEx());
  std::vector<ZoText> names;
  service->ForEachVariable(request, scope, &CollectName, &names);
  // Letter case is ignored, and names that differ only in case keep the order in which they were
  // found.
  std::stable_sort(names.begin(), names.end(), [](const ZoText& a, const ZoText& b) {
    return _stricmp(a.GetTextEx(), b.GetTextEx()) < 0;
  });
  variable::Array array("", "", nullptr, names.size(), 1);
  for (size_t i = 0; i < names.size(); ++i) {
    // Array cells count from 1, so names[0] goes to row 1. Without names the array has no rows and
    // the loop does not run.
    if (array.SetCell(i + 1, 1, names[i]) != variable::Array::kCellDone) {
      ZoText detail;
      detail.Format("row = %zu col = 1", i + 1);
      request->AddError(kErrArraySubscript, detail.GetTextEx());
      return false;
    }
  }
  return ReturnAsTempVariable(&array, *it, *out, htmlContext, flags, request);
}

// Writes the tag back as text with its first two values named, without substituting anything or
// asking the store. The values foo and user, given by position, come out as NAME=foo SCOPE=user.
QUORVEL_TAG_EVALUATE(VarParamTag) {
  const int count = it->GetTokenCount() - 1;  // attributes after the name
  ZoText written[3];
  // written is indexed by token number, so its first slot, the one for the tag's name, stays
  // empty.
  for (int i = 1; i <= 2 && i <= count; ++i) it->GetToken(i, written[i]);
  ZoText nameValue, scopeValue;
  const bool hasName = ReadAttribute(it, "NAME", 1, nameValue);
  const bool hasScope = ReadAttribute(it, "SCOPE", 2, scopeValue);
  auto begins = [](const ZoText& text, const char* word) {
    return _strnicmp(text.GetTextEx(), word, std::strlen(word)) == 0;
  };
  *out = "<";
  *out += it->GetName();
  *out += " ";
  if (count >= 2 && it->IsNamedToken(1) && it->IsNamedToken(2)) {
    // Already in the wanted order, so the tag's own text is returned and the rebuilding is
    // skipped.
    if (begins(written[1], "NAME") && begins(written[2], "SCOPE")) {
      it->GetTagText(*out);
      return true;
    }
    // Both are named but in another order: SCOPE=user NAME=foo becomes NAME=foo SCOPE=user. The
    // remaining tokens follow in their written order.
    if (hasName) {
      *out += "NAME=";
      *out += nameValue;
    }
    if (hasScope) {
      *out += " SCOPE=";
      *out += scopeValue;
    }
    for (int i = 1; i <= count; ++i) {
      ZoText token;
      it->GetToken(i, token);
      if (begins(token, "NAME") || begins(token, "SCOPE")) continue;
      *out += " ";
      *out += token;
    }
  } else {
    // Reached when fewer than two attributes are given or one of the first two has no name. A
    // named token is copied as written, a positional one gets its name in front. Without
    // attributes an empty NAME= is still written.
    if (count >= 1 && it->IsNamedToken(1)) {
      *out += written[1];
    } else {
      *out += "NAME=";
      *out += nameValue;
    }
    if (count >= 2) {
      *out += " ";
      if (it->IsNamedToken(2)) {
        *out += written[2];
      } else {
        *out += "SCOPE=";
        *out += scopeValue;
      }
    }
    for (int i = 3; i <= count; ++i) {
      ZoText token;
      it->GetToken(i, token);
      *out += " ";
      *out += token;
    }
  }
  *out += ">";
  return true;
}

QUORVEL_TAG_EVALUATE(PurgeTag) {
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, scope;
  ReadSubstituted(request, it, "NAME", 1, name);
  ReadSubstituted(request, it, "SCOPE", 2, scope);
  // With both empty nothing is purged, so a tag without attributes has no effect. Either one alone
  // is enough to reach the service.
  if (IsEmpty(name) && IsEmpty(scope)) return true;
  service->PurgeVariable(request, name, scope);
  return true;
}

// Counts a text variable up or down by STEP and shows nothing, since out stays empty. A variable
// that is absent, of the wrong kind or not a whole number is left alone with a warning, and the
// tag still succeeds.
QUORVEL_TAG_EVALUATE(IncrementTag) {
  out->Clear();
  if (valuesOnly) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, step, scope;
  ReadAttribute(it, "NAME", 1, name);
  if (IsEmpty(name)) return true;
  ReadAttribute(it, "STEP", 0, step);
  ReadAttribute(it, "SCOPE", 0, scope);
  Substitute(request, name);
  Substitute(request, step);
  Substitute(request, scope);
  const bool up = TagIs(it, kIncrement);
  const ZoText& tagName = it->GetName();
  auto warn = [&](const ZoText& shownScope, const char* ending) {
    ZoText line("[Warning] ");
    line += tagName;
    line += ": Variable ";
    line += shownScope;
    line += "$";
    line += name;
    line += ending;
    Warn(request, line);
  };
  ZoText value;
  unsigned scopeId = 0;
  switch (ReadCounter(request, *service, name, scope, value, &scopeId)) {
    case Counter::kAbsent: warn(scope, " not found."); return true;
    case Counter::kWrongType: warn(scope, " is wrong type."); return true;
    case Counter::kEmpty: warn(scope, " is not an integer."); return true;
    case Counter::kText: break;
  }
  ZoText expression;
  // On success expression already holds the finished number. Otherwise it is built up as a sum
  // such as "1000000000000000 + 1", whose first number has too many digits for the plain way.
  if (!CountPlainly(request, value, step, up, expression)) {
    const ZoText resolved = ResolvedScopeName(scopeId, scope);
    FCalc calc(request, request->DecimalChar(), request->CurrencyChar(), request->ThousandsChar());
    if (!IsWholeNumber(request, calc, value)) {
      warn(resolved, " is not an integer.");
      return true;
    }
    expression = value;
    expression += up ? " + " : " - ";
    if (IsEmpty(step)) {
      expression += "1";
    } else if (!IsWholeNumber(request, calc, step)) {
      // A bad step does not stop the count as it does in NextValTag; 1 takes its place after the
      // warning.
      ZoText line("[Warning] ");
      line += tagName;
      line += ": Step value is not an integer. Using 1 instead.";
      Warn(request, line);
      expression += "1";
    } else {
      expression += step;
    }
    // The same text goes in as the expression and is stored below as the result.
    calc.Evaluate(expression);
  }
  ZoText storeName(name);
  ZoText storeScope(scope);
  service->AssignFromText(request, storeName, storeScope, expression);
  request->NoteChangedVariable(scope, name, expression);
  return true;
}

// Adds STEP to a whole-number variable and returns the new number. Reading and writing happen
// inside one UpdateScalarValue call, while the checks that need no lock come before it and the
// warnings after it.
QUORVEL_TAG_EVALUATE(NextValTag) {
  if (valuesOnly) return false;
  out->Clear();
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, scope, step;
  if (!ReadAttribute(it, "NAME", 1, name)) {
    WarnAtLevel(request, ZoText("[Warning] NEXTVAL: no name specified"));
    return true;
  }
  Substitute(request, name);
  if (ReadAttribute(it, "SCOPE", 0, scope)) Substitute(request, scope);
  if (ReadAttribute(it, "STEP", 2, step)) Substitute(request, step);
  // Covers an absent STEP as well as one that is empty after substitution.
  if (IsEmpty(step)) step = "1";

  ZoText lookupName(name);
  ZoText lookupScope(scope);
  variable::Variable* found = nullptr;
  variable::VariableStore* store = nullptr;
  unsigned scopeId = 0;
  // The return code is not looked at; a null variable afterwards is what counts as not found.
  service->LookupVariable(request, lookupName, lookupScope, &found, &store, &scopeId);
  VariableHolder holder(found);
  ZoText display = ResolvedScopeName(scopeId, scope);
  if (!IsEmpty(display)) display += "$";
  display += name;
  auto warn = [&](const char* ending) {
    ZoText line("[Warning] NEXTVAL: variable \"");
    line += display;
    line += "\"";
    line += ending;
    WarnAtLevel(request, line);
  };
  if (found == nullptr) {
    warn(" not found");
    return true;
  }
  if (found->GetType() != variable::kKindText) {
    warn(" not a scalar");
    return true;
  }
  long increment = 0;
  // Read before the lock is taken, but judged only after the update, so that a variable that is no
  // integer is reported ahead of a bad step.
  const bool stepRead = ReadLong(step, &increment);
  // Read and written under one hold of the key's lock: requests of one
  // user (or of all, in a shared scope) never get the same number.
  bool integer = true;
  ZoText next;
  const bool written =
      store != nullptr && store->UpdateScalarValue(*found, [&](const ZoText& current, ZoText& value) {
        long number = 0;
        integer = ReadLong(current, &number);
        // Refusing here means that no new value is offered. The outer flags carry the reason out,
        // which keeps the logging outside the lock.
        if (!integer || !stepRead) return false;
        // Added as 32-bit integers, wrapping as they always did.
        const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(number) + static_cast<uint32_t>(increment));
        // 2147483647 with a step of 1 comes out as -2147483648.
        value.Format("%d", sum);
        next = value;
        return true;
      });
  if (!integer) {
    warn(" not an integer");
    return true;
  }
  if (!stepRead) {
    ZoText line("[Warning] NEXTVAL: bad step \"");
    line += step;
    line += "\" specified for \"";
    line += display;
    line += "\"";
    WarnAtLevel(request, line);
    return true;
  }
  // Both numbers were good but nothing was stored, for instance because there is no store. The tag
  // then stays empty without a warning.
  if (!written) return true;
  *out = next;
  request->NoteChangedVariable(scope, name, *out);
  return true;
}

// Reads the whole text, joins STR to it and stores the result as a new value. Only text variables
// can grow this way; other kinds are refused before anything is stored.
QUORVEL_TAG_EVALUATE(AppendTag) {
  if (valuesOnly) return false;
  out->Clear();
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, text, scope;
  ReadSubstituted(request, it, "NAME", 1, name);
  ReadSubstituted(request, it, "STR", 2, text);
  ReadAttribute(it, "SCOPE", 0, scope);
  // A reference stands for a variable that is not text, and joining it would put the reference's
  // own wording into the value.
  if (VariableStoreService::IsReference(text)) {
    request->AddError(kErrInvalidValue, "@APPEND can only append TEXT");
    return false;
  }
  ZoText current;
  ZoText lookupName(name);
  ZoText lookupScope(scope);
  unsigned scopeId = 0;
  int kind = 0;
  const int found =
      service->GetProtectedVariableText(request, lookupName, lookupScope, current, &scopeId, nullptr, &kind);
  ZoText value;
  // A missing variable is no error: appending "cd" creates it as "cd", while an existing "ab"
  // becomes "abcd".
  if (found == kErrNotFound) {
    value = text;
  } else if (found == 0 && kind == variable::kKindText) {
    value = current;
    value += text;
  } else if (found == 0) {
    ZoText detail("@APPEND only supports TEXT variables, not: ");
    detail += KindWord(kind);
    request->AddError(kErrBadVariableName, detail.GetTextEx());
    return false;
  } else {
    return false;
  }
  ZoText storeName(name);
  ZoText storeScope(scope);
  service->AssignFromText(request, storeName, storeScope, value);
  return true;
}

// Creates an empty variable of the kind named by TYPE and marks it with the fixed-kind flag. Each
// kind has its own way into the service, and the shared result decides at the end.
QUORVEL_TAG_EVALUATE(DefineTag) {
  if (valuesOnly) return false;
  out->Clear();
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, scope, type;
  ReadSubstituted(request, it, "NAME", 1, name);
  ReadSubstituted(request, it, "SCOPE", 2, scope);
  ReadSubstituted(request, it, "TYPE", 0, type);
  if (IsEmpty(name)) {
    request->AddError(kErrBadVariableName, nullptr);
    return false;
  }
  // The same flag goes to every kind, by address or by value as the particular service call takes
  // it.
  const uint32_t fixed = variable::kFlagFixedKind;
  int result = 0;
  if (type == "TEXT") {
    result = service->AssignFromText(request, name, scope, ZoText(), nullptr, &fixed);
  } else if (type == "OBJECT") {
    result = service->SetObjectVariable(request, name, scope, nullptr, nullptr, nullptr, fixed);
  } else if (type == "DOM") {
    int code = 0;
    std::unique_ptr<xml::dom3::DOMDocument> document = xml::dom3::DOMDocument::Create(code);
    if (!document) {
      // A creation that fails without a code is still reported, under the general creation error.
      request->AddError(code != 0 ? code : xml::dom3::kDomCreateError,
                        "Cannot create an empty document");
      return false;
    }
    // The service gets a bare pointer. If storing fails, the unique_ptr keeps the document and
    // frees it when the branch ends.
    result = service->SetDocumentVariable(request, name, scope, document.get(), nullptr, nullptr, fixed);
    // The variable owns the document once it is stored.
    if (result == 0) document.release();
  } else if (type == "EMAIL") {
    result = service->SetEmailVariable(request, name, scope, nullptr, nullptr, nullptr, nullptr, fixed);
  } else if (type == "ARRAY") {
    ZoText rows, columns;
    ReadSubstituted(request, it, "ROWS", 0, rows);
    ReadSubstituted(request, it, "COLS", 0, columns);
    // ROWS=3 and COLS=2 give three rows of two columns. A size that is absent or no number reads
    // as 0.
    variable::Array array("", "", nullptr, ReadUnsigned(rows), ReadUnsigned(columns));
    result = service->StoreVariable(request, name, scope, &array, nullptr, &fixed);
  } else {
    // An empty or absent TYPE ends here too, so there is no default kind.
    request->AddError(kErrObjectType, type.GetTextEx());
    return false;
  }
  return result == 0;
}

namespace {

// @SERIALIZE and @UNSERIALIZE share their reading and look-up.
bool EvaluateSerialize(bool deserialize, bool valuesOnly, ZoText* out, CTagIterator* it,
                       Request* request) {
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, scope, text;
  // valuesOnly is passed on to the substitution here and does not end the tag.
  ReadSubstituted(request, it, "ARRAY", 1, name, valuesOnly);
  ReadSubstituted(request, it, "SCOPE", 0, scope, valuesOnly);
  if (deserialize) ReadSubstituted(request, it, "STR", 0, text, valuesOnly);
  // An empty name, or an empty text to read back, fails before the look-up and without an error
  // entry from here.
  if (IsEmpty(name)) return false;
  if (deserialize && IsEmpty(text)) return false;
  VariableHolder holder(service->FindVariable(name, scope, request));
  // A missing variable and one of another kind give the same error, and the test must come before
  // the cast to Array below.
  if (holder.variable == nullptr || holder.variable->GetType() != variable::kKindArray) {
    request->AddError(kErrArrayExpected, "In @Serialize, ARRAY attribute.");
    return false;
  }
  const auto* array = static_cast<const variable::Array*>(holder.variable);
  if (!deserialize) return array->Serialize(*out);
  // A refilled copy goes back to the store, whether the store handed out
  // the variable itself or a reader's copy.
  variable::Array refilled(*array, true);
  // Only the copy has been filled so far, so a text that cannot be read leaves the stored array as
  // it was.
  if (!refilled.Deserialize(text)) return false;
  ZoText storeName(name);
  ZoText storeScope(scope);
  // A reference is no name to store under, so the real name and the owner's key are taken from the
  // variable, which the holder still keeps.
  if (VariableStoreService::IsReference(name)) {
    storeName = holder.variable->Name();
    storeScope = holder.variable->UserReference();
  }
  out->Clear();
  return service->StoreVariable(request, storeName, storeScope, &refilled) == 0;
}

}  // namespace

QUORVEL_TAG_EVALUATE(SerializeTag) { return EvaluateSerialize(false, valuesOnly, out, it, request); }

QUORVEL_TAG_EVALUATE(DeserializeTag) { return EvaluateSerialize(true, valuesOnly, out, it, request); }

// Builds a new array under a fresh temporary name in the request scope and gives back its
// reference, or its rendered form when text is wanted.
QUORVEL_TAG_EVALUATE(ArrayTag) {
  if (valuesOnly) return false;
  ZoText name, key;
  request->MakeTempVariableName(name);
  request->GetScopeKey(SCOPE_REQUEST, key);
  if (!BuildArray(this, valuesOnly, *out, *it, request, name, key, nullptr)) return false;
  if (flags->renderAsText && VariableStoreService::IsReference(*out)) {
    // out is both the source of the reference and the target of the rendering, so the reference is
    // copied before it is overwritten.
    const ZoText reference(*out);
    RenderVariable(request, *it, reference, ZoText(), *out, htmlContext);
  }
  return true;
}

// Ties each class name to the function that makes its tag. The strings are look-up keys, so
// renaming a class here means changing whatever asks for it by that name.
void RegisterVariableTags(TagRegistry& registry) {
  registry.RegisterClass("VarTag", &MakeTag<VarTag>);
  registry.RegisterClass("AssignTag", &MakeTag<AssignTag>);
  registry.RegisterClass("VarInfoTag", &MakeTag<VarInfoTag>);
  registry.RegisterClass("VarNamesTag", &MakeTag<VarNamesTag>);
  registry.RegisterClass("VarParamTag", &MakeTag<VarParamTag>);
  registry.RegisterClass("PurgeTag", &MakeTag<PurgeTag>);
  registry.RegisterClass("IncrementTag", &MakeTag<IncrementTag>);
  registry.RegisterClass("NextValTag", &MakeTag<NextValTag>);
  registry.RegisterClass("AppendTag", &MakeTag<AppendTag>);
  registry.RegisterClass("DefineTag", &MakeTag<DefineTag>);
  registry.RegisterClass("SerializeTag", &MakeTag<SerializeTag>);
  registry.RegisterClass("DeserializeTag", &MakeTag<DeserializeTag>);
  registry.RegisterClass("ArrayTag", &MakeTag<ArrayTag>);
}

}  // namespace quorvel::zml::tags
