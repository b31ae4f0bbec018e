/*
 * Evaluates the tags that read the current request: its arguments, attributes, status and user
 * reference, and the cookies to be sent with the reply. The argument tags share EvaluateArgument,
 * which picks one of the request's four lists by ArgumentKind and gives either one value or an
 * array. Arrays are built locally and handed to ReturnAsTempVariable. Cookie lines are put
 * together by a callback that walks the cookie scope, and both cookie tags put their texts through
 * IsSafeCookie before writing anything.
 */
#include "zml/tags/request_tags.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "request/argument_list.h"
#include "request/request.h"
#include "resource/string_catalogue.h"
#include "string/ascii_class.h"
#include "variable/array.h"
#include "variable/scalar.h"
#include "variable/variable_attributes.h"
#include "variable/variable_store_service.h"
#include "zml/substitute.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zml::tags {

namespace {

// Keyword ordinals of catalogue group 12900.
constexpr int kArgNames = 99;
constexpr int kPostArgNames = 120;
constexpr int kUserReferenceArgumentName = 54;
// The user-reference cookie line (catalogue group 12901).
constexpr short kSettingGroup = 12901;
constexpr int kUserReferenceCookieTemplate = 19;

enum class ArgumentKind { kAll, kPost, kPostFileName, kSearch };

// Returns the request's own list, not a copy. A kind without a case of its own ends up at the list
// of all arguments.
ArgumentList& ListOf(Request* request, ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::kPost: return request->PostArguments();
    case ArgumentKind::kPostFileName: return request->PostFileNames();
    case ArgumentKind::kSearch: return request->SearchArguments();
    case ArgumentKind::kAll: break;
  }
  return request->AllArguments();
}

// The first value of an argument, with the warning of a missing one.
void GetSingleValue(Request* request, ArgumentKind kind, const ZoText& name, ZoText& out) {
  if (ListOf(request, kind).GetFirst(name, out)) return;
  // A missing search argument is never reported, and the other kinds are reported only from debug
  // level 3 up.
  if (kind == ArgumentKind::kSearch || request->GetDebugLevel() < 3) return;
  ZoText line(kind == ArgumentKind::kPost ? "[Warning] Missing post argument: "
                                          : "[Warning] Missing argument: ");
  line += name;
  Warn(request, line);
}

// Turns a refused cell into a recorded subscript error such as "row = 2 col = 1". Callers give up
// on the whole array when this returns false.
bool SetCellOrFail(Request* request, variable::Array& array, size_t row, size_t column,
                   const ZoText& value) {
  if (array.SetCell(row, column, value) == variable::Array::kCellDone) return true;
  ZoText detail;
  detail.Format("row = %zu col = %zu", row, column);
  request->AddError(kErrArraySubscript, detail.GetTextEx());
  return false;
}

// Works in two modes. Normally it gives the first value and applies the format attribute. With
// TYPE set to ARRAY it gives each value of the name as a row of a one-column array, without
// formatting.
bool EvaluateArgument(ArgumentKind kind, const char* label, bool valuesOnly, ZoText* out,
                      CTagIterator* it, bool* htmlContext, SubstitutionFlags* flags,
                      Tag* tag, Request* request) {
  if (valuesOnly) return false;
  ZoText name, type;
  ReadAttribute(it, "NAME", 1, name);
  ReadAttribute(it, "TYPE", 0, type);
  Substitute(request, name);
  Substitute(request, type);
  // An empty name counts as evaluated and gives no warning, since there is no argument to look
  // for.
  if (IsEmpty(name)) return true;
  if (type != "ARRAY") {
    GetSingleValue(request, kind, name, *out);
    ApplyFormatAttribute(request, it, *out, label);
    return true;
  }
  const ArgumentList::Entry* entry = ListOf(request, kind).Find(name);
  // A name that was not sent yields an array of no rows, without the warning that the single-value
  // mode may give.
  const size_t count = entry != nullptr ? entry->values.size() : 0;
  variable::Array array("", "", nullptr, count, 1);
  if (entry != nullptr) {
    size_t row = 1;
    for (const ZoText& value : entry->values) {
      if (!SetCellOrFail(request, array, row++, 1, value)) return false;
    }
  }
  (void)tag;
  return Tag::ReturnAsTempVariable(&array, *it, *out, htmlContext, flags, request);
}

// The unsigned parameter matters: where char is signed, a byte such as 0xC3 would be negative,
// fall below 0x20 and be taken for a control character.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A token of the cookie grammar: visible ASCII without separators.
bool IsToken(const ZoText& text) {
  // A cookie must have a name, so empty text is refused here, while IsPlainAttributeText accepts
  // it.
  if (IsEmpty(text)) return false;
  const char* p = text.GetTextEx();
  for (size_t i = 0; i < text.GetUsableDataSize(); ++i) {
    if (!IsHttpTokenChar(static_cast<unsigned char>(p[i]))) return false;
  }
  return true;
}

// No control character (CR and LF above all) and no ';'.
bool IsPlainAttributeText(const ZoText& text) {
  const char* p = text.GetTextEx();
  // Goes by the stored size instead of stopping at a NUL, so a NUL inside the text is seen and
  // refused as a control character. Empty text passes, which lets a cookie do without path, expiry
  // or domain.
  for (size_t i = 0; i < text.GetUsableDataSize(); ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    // A semicolon would end the attribute, and the rest of the text would be read as further
    // attributes.
    if (IsControl(c) || c == ';') return false;
  }
  return true;
}

// Carries the request and the output through the untyped data pointer of ForEachVariable. Both are
// borrowed and need to last only as long as the walk.
struct CookieWriter {
  Request* request;
  ZoText* out;
};

// Called for one variable of the cookie scope at a time, appending at most one header line. It
// returns true on every path, so a skipped or refused cookie looks no different to the walk from a
// written one.
bool WriteCookieLine(variable::Variable* variable, void* data) {
  auto& writer = *static_cast<CookieWriter*>(data);
  // Gives null when the variable has no attributes and also when they are of another kind, so one
  // test covers both cases.
  const auto* attributes =
      dynamic_cast<const variable::CookieVariableAttributes*>(variable->GetAttributes());
  if (attributes == nullptr || variable->GetType() != variable::kKindText) return true;
  // Only variables numbered above the request's mark are written: with a mark of 40, number 40 is
  // skipped and 41 goes out.
  if (static_cast<uint32_t>(variable->GetSequenceNumber()) <= writer.request->GetCookieMark())
    return true;
  if ((variable->GetFlags() & variable::kFlagTransient) != 0) return true;
  const ZoText& name = variable->Name();
  ZoText value;
  static_cast<const variable::Scalar*>(variable)->GetValue(value);
  // One unsuitable text drops the whole cookie, not just the attribute. The message goes to the
  // page's warnings and to the application log, and gives the cookie's name but not its value.
  if (!IsSafeCookie(name, value, attributes->path, attributes->expires, attributes->domain)) {
    ZoText line("[Warning] @SETCOOKIES: cookie \"");
    line += name;
    line += "\" not sent: its name or texts cannot stand in a Set-Cookie header";
    Warn(writer.request, line);
    writer.request->WriteApplicationLog(line);
    return true;
  }
  ZoText cookie("Set-Cookie: ");
  cookie += name;
  cookie += "=";
  cookie += value;
  cookie += ";";
  cookie += " Path=";
  cookie += IsEmpty(attributes->path) ? ZoText("/") : attributes->path;
  cookie += ";";
  if (!IsEmpty(attributes->expires)) {
    cookie += " Expires=";
    cookie += attributes->expires;
    cookie += ";";
  }
  if (!IsEmpty(attributes->domain)) {
    cookie += " Domain=";
    cookie += attributes->domain;
    cookie += ";";
  }
  if (attributes->secure) cookie += " Secure;";
  // Each part ends in a semicolon, so the last one is taken off before the line break is added. A
  // cookie a with value 1 and no attributes becomes "Set-Cookie: a=1; Path=/".
  cookie.Trim(';', false);
  cookie += "\r\n";
  *writer.out += cookie;
  return true;
}

// Whether the SendUserReferenceCookie setting lets the cookie go out: an
// empty setting or one beginning with 1, T, t, Y or y.
bool IsUserReferenceCookieOn(Request* request) {
  ZoText setting;
  request->ReadSetting("SendUserReferenceCookie", setting);
  if (IsEmpty(setting)) return true;
  // Just the first character counts, so "Yes" and "true" switch the cookie on, while "on" switches
  // it off.
  const char first = setting.GetTextEx()[0];
  return first == '1' || first == 'T' || first == 't' || first == 'Y' || first == 'y';
}

}  // namespace

// Tells whether the five texts can stand in one Set-Cookie line. The name must be a token; the
// other four may be empty but must hold no control character and no semicolon, which separates the
// parts of the line.
bool IsSafeCookie(const ZoText& name, const ZoText& value, const ZoText& path,
                  const ZoText& expires, const ZoText& domain) {
  return IsToken(name) && IsPlainAttributeText(value) && IsPlainAttributeText(path) &&
         IsPlainAttributeText(expires) && IsPlainAttributeText(domain);
}

// Also works in a valuesOnly pass, handing the flag on to the substitution, whereas the argument
// tags decline such a pass.
QUORVEL_TAG_EVALUATE(CGIParamTag) {
  ZoText name;
  ReadAttribute(it, "NAME", 1, name);
  Substitute(request, name, valuesOnly);
  if (IsEmpty(name)) return true;
  request->GetRequestAttributeByName(name, *out);
  return true;
}

QUORVEL_TAG_EVALUATE(ArgTag) {
  return EvaluateArgument(ArgumentKind::kAll, "ARG", valuesOnly, out, it, htmlContext, flags, this,
                          request);
}

QUORVEL_TAG_EVALUATE(PostArgTag) {
  return EvaluateArgument(ArgumentKind::kPost, "POSTARG", valuesOnly, out, it, htmlContext, flags,
                          this, request);
}

QUORVEL_TAG_EVALUATE(PostArgFileNameTag) {
  return EvaluateArgument(ArgumentKind::kPostFileName, "POSTARGFILENAME", valuesOnly, out, it,
                          htmlContext, flags, this, request);
}

QUORVEL_TAG_EVALUATE(SearchArgTag) {
  return EvaluateArgument(ArgumentKind::kSearch, "SEARCHARG", valuesOnly, out, it, htmlContext,
                          flags, this, request);
}

// Serves several tags and tells them apart by keyword. The one for all arguments lists search and
// then post entries with name, source and number of values; the post one lists post names only;
// any other keyword lists search names only.
QUORVEL_TAG_EVALUATE(ArgNamesTag) {
  if (valuesOnly) return false;
  const bool all = TagIs(it, kArgNames);
  const bool post = TagIs(it, kPostArgNames);
  // Points at entries inside the request's lists, which must stay unchanged until the array has
  // been filled.
  struct Row {
    const ArgumentList::Entry* entry;
    const char* from;
  };
  // Gathered first because the array needs its row count when it is constructed.
  std::list<Row> rows;
  if (!post) {
    for (const auto& entry : request->SearchArguments().Entries()) rows.push_back({&entry, "search"});
  }
  if (post || all) {
    for (const auto& entry : request->PostArguments().Entries()) rows.push_back({&entry, "post"});
  }
  variable::Array array("", "", nullptr, rows.size(), all ? 3 : 1);
  size_t row = 1;
  // With a search entry a of two values and a post entry b of one, the full listing has the rows
  // a, search, 2 and b, post, 1. A name found in both lists gets a row for each.
  for (const Row& r : rows) {
    if (!SetCellOrFail(request, array, row, 1, r.entry->name)) return false;
    if (all) {
      ZoText count;
      count.Format("%d", static_cast<int>(r.entry->values.size()));
      if (!SetCellOrFail(request, array, row, 2, ZoText(r.from)) ||
          !SetCellOrFail(request, array, row, 3, count))
        return false;
    }
    ++row;
  }
  return ReturnAsTempVariable(&array, *it, *out, htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(CGIReferenceTag) {
  request->GetScriptName(*out);
  return true;
}

// Gives no text at all: use of the tag is recorded as an error naming it, and the evaluation
// fails.
QUORVEL_TAG_EVALUATE(CGINameTag) {
  request->AddError(kErrTagRemoved, "@CGINAME");
  return false;
}

QUORVEL_TAG_EVALUATE(CGIPathTag) { return true; }

QUORVEL_TAG_EVALUATE(SessionIDTag) { return true; }

QUORVEL_TAG_EVALUATE(ReferenceIDTag) {
  *out = request->GetIncomingUserReference();
  return true;
}

// Builds a ready-made argument: its name, an equals sign, the listener's address and port in
// hexadecimal, and the user reference. If either address or port cannot be had, the hexadecimal
// part is left out as a whole.
QUORVEL_TAG_EVALUATE(ReferenceShortcutTag) {
  GetStringResource(12900, kUserReferenceArgumentName, *out);
  *out += "=";
  VariableStoreService* service = request->GetVariableService();
  ZoText address, port;
  // Clearing the address after a failed look-up makes the next test skip both the port look-up and
  // the hexadecimal part.
  if (service != nullptr &&
      service->GetVariableText(nullptr, ZoText("LISTENERADDRESS"), ZoText(), address) != 0)
    address.Clear();
  if (service != nullptr && !IsEmpty(address) &&
      service->GetVariableText(nullptr, ZoText("LISTENERPORT"), ZoText(), port) == 0) {
    std::list<ZoText> parts;
    address.Tokenizer(".", false, parts);
    // An address of fewer than four parts is written with 00 for the
    // missing ones.
    auto part = parts.begin();
    for (int i = 0; i < 4; ++i) {
      const unsigned long value = part != parts.end() ? ReadUnsigned(*part++) : 0;
      out->AppendFormat("%02lX", value);
    }
    // The port is padded to four digits, so 8080 is written as 1F90 and 80 as 0050.
    out->AppendFormat("%04lX", ReadUnsigned(port));
  }
  *out += request->GetIncomingUserReference();
  return true;
}

// Writes the user-reference cookie only if the setting allows it and the request reports its
// reference as generated. Otherwise the tag counts as evaluated and leaves out alone.
QUORVEL_TAG_EVALUATE(CookieShortcutTag) {
  if (!IsUserReferenceCookieOn(request) || !request->IsUserReferenceGenerated()) return true;
  const ZoText& reference = request->GetIncomingUserReference();
  // Only the reference is being tested: "x" is merely a name that passes the token check, and the
  // empty texts pass as well. The check comes before the template is loaded, so a refused
  // reference leaves no half-made line.
  if (!IsSafeCookie(ZoText("x"), reference, ZoText(), ZoText(), ZoText())) return true;
  GetStringResource(kSettingGroup, kUserReferenceCookieTemplate, *out);
  // Fills in the tags of the template in place, so the catalogue text must already be in out.
  SubstituteMetaTags(request, *out, kWholeText, valuesOnly, false, false, false);
  return true;
}

QUORVEL_TAG_EVALUATE(CookieScopeContentsTag) {
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return true;
  CookieWriter writer{request, out};
  // If the walk fails, lines already appended are dropped too, so the output holds the result of a
  // complete walk or nothing.
  if (service->ForEachVariable(request, ZoText("cookie"), &WriteCookieLine, &writer) != 0)
    out->Clear();
  return true;
}

QUORVEL_TAG_EVALUATE(CookieNamesTag) { return false; }

QUORVEL_TAG_EVALUATE(ExpireTag) { return false; }

QUORVEL_TAG_EVALUATE(HttpStatusCodeTag) {
  if (valuesOnly) return false;
  *out = request->GetHttpStatusCode();
  return true;
}

QUORVEL_TAG_EVALUATE(HttpReasonPhraseTag) {
  if (valuesOnly) return false;
  *out = request->GetHttpReasonPhrase();
  return true;
}

void RegisterRequestTags(TagRegistry& registry) {
  registry.RegisterClass("CGIParamTag", &MakeTag<CGIParamTag>);
  registry.RegisterClass("ArgTag", &MakeTag<ArgTag>);
  registry.RegisterClass("PostArgTag", &MakeTag<PostArgTag>);
  registry.RegisterClass("PostArgFileNameTag", &MakeTag<PostArgFileNameTag>);
  registry.RegisterClass("SearchArgTag", &MakeTag<SearchArgTag>);
  registry.RegisterClass("ArgNamesTag", &MakeTag<ArgNamesTag>);
  registry.RegisterClass("CGIReferenceTag", &MakeTag<CGIReferenceTag>);
  registry.RegisterClass("CGINameTag", &MakeTag<CGINameTag>);
  registry.RegisterClass("CGIPathTag", &MakeTag<CGIPathTag>);
  registry.RegisterClass("SessionIDTag", &MakeTag<SessionIDTag>);
  registry.RegisterClass("ReferenceIDTag", &MakeTag<ReferenceIDTag>);
  registry.RegisterClass("ReferenceShortcutTag", &MakeTag<ReferenceShortcutTag>);
  registry.RegisterClass("CookieShortcutTag", &MakeTag<CookieShortcutTag>);
  registry.RegisterClass("CookieScopeContentsTag", &MakeTag<CookieScopeContentsTag>);
  registry.RegisterClass("CookieNamesTag", &MakeTag<CookieNamesTag>);
  registry.RegisterClass("ExpireTag", &MakeTag<ExpireTag>);
  registry.RegisterClass("HttpStatusCodeTag", &MakeTag<HttpStatusCodeTag>);
  registry.RegisterClass("HttpReasonPhraseTag", &MakeTag<HttpReasonPhraseTag>);
}

}  // namespace quorvel::zml::tags
