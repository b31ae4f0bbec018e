// What the request makes of its input before any action runs: the search
// and posted arguments (with uploaded file names), the cookies (variables of
// the cookie scope), the user reference, and the keys of the scopes.
#include "codec/encode_decode.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/time_limit.h"
#include "request/value_list_iterator.h"
#include "resource/error_codes.h"
#include "variable/scope.h"
#include "variable/variable_store_service.h"

namespace quorvel {

namespace {

// ReadUserReference looks for this cookie first. IsReservedCookie keeps it and the two other
// cookie names below out of the cookie scope.
constexpr char kUserReferenceCookie[] = "Quorvel_UserReference";
constexpr char kUserReferenceArgument[] = "_UserReference";
constexpr char kClientAddressCookie[] = "quorvel_CGIIP";
constexpr char kClientNameCookie[] = "QuorvelClient";
// Cookie names and values keep at most this many characters.
constexpr size_t kCookiePartLimit = 3071;

// Decodes in place; the text passed in is overwritten.
void UrlDecode(ZoText& text) { codec::EncodeDecode(&text).Decode(codec::EncodeDecode::kUrl); }

// Arguments read between two looks at the request's time limit.
constexpr unsigned kArgumentsPerTimeCheck = 1024;

// Whether the request's time ran out while its arguments are read: every
// so many arguments the limit is looked at, and the request stops with its
// time-out error.
bool OutOfTime(Request& request, TimeLimit& limit, unsigned& count) {
  // The count is raised first, so the limit is looked at on arguments 1024, 2048 and so on, and a
  // short list never pays for the check. Each parser keeps its own count.
  if (++count % kArgumentsPerTimeCheck != 0) return false;
  // Stopped already (by the search arguments): recorded once.
  return limit.Stop() || request.GetTimeoutState() == kTimeoutActedUpon;
}

bool IsReservedCookie(const ZoText& name) {
  return name == kUserReferenceCookie || name == kClientAddressCookie || name == kClientNameCookie;
}

}  // namespace

// Fills both the search list and the combined list. GetArgument takes the first match in the
// combined list, so whether a search or a posted argument of the same name wins depends on which
// parser ran first.
void Request::ParseSearchArguments() {
  CValueListIterator it(attributes_[kAttrHttpSearchArgs]);
  ZoText name, value, fileName;
  TimeLimit limit(*this);
  unsigned count = 0;
  while (it.Next(name, value, fileName)) {
    if (OutOfTime(*this, limit, count)) return;
    // Decoded only after the iterator has split the list, so an encoded separator stays part of
    // its value: "1%262" becomes "1&2" without starting a new argument.
    UrlDecode(name);
    UrlDecode(value);
    searchArguments_.Add(name, value);
    allArguments_.Add(name, value);
  }
}

void Request::ParsePostArguments() {
  CValueListIterator it(attributes_[kAttrPostArgs]);
  ZoText contentType(attributes_[kAttrContentType]);
  // False for an empty content type or one the iterator can't use as multipart; the body is then
  // read as URL-encoded pairs.
  const bool multipart = contentType.GetSize() != 0 && it.InitMultipart(contentType);
  ZoText filter;
  if (!multipart) ReadSystemSetting("postArgFilter", filter);
  ZoText name, value, fileName;
  TimeLimit limit(*this);
  unsigned count = 0;
  while (it.Next(name, value, fileName)) {
    if (OutOfTime(*this, limit, count)) return;
    UrlDecode(name);
    if (!multipart) {
      // Decoding comes before the filter, so the filter works on the real characters and not on
      // their %XX forms. Multipart values aren't URL-encoded and keep their bytes.
      UrlDecode(value);
      if (filter.GetSize() != 0) value.Filter(filter, true);
    }
    postArguments_.Add(name, value);
    allArguments_.Add(name, value);
    // Kept under the same name as the value, so GetPostArgumentFileName finds it by the field's
    // name. Fields without a file name add nothing here.
    if (fileName.GetSize() != 0) postFileNames_.Add(name, fileName);
  }
}

// Walks the header once by position. For "a=1; b=2" the first name ends at 1 and its value at 3;
// skipping ";" and one space puts p at 5, where "b" starts.
void Request::ParseCookies() {
  const ZoText& cookies = attributes_[kAttrHttpCookie];
  const char* text = cookies.GetTextEx();
  const size_t length = cookies.GetSize();
  VariableStoreService* service = GetVariableService();
  const ZoText cookieScope("cookie");
  size_t p = 0;
  while (p < length) {
    size_t nameEnd = p;
    while (nameEnd < length && text[nameEnd] != '=') ++nameEnd;
    size_t valueEnd = nameEnd;
    // Without a "=" in the rest of the header, valueEnd stays at the end of the text, the value
    // stays empty, and the part is dropped below.
    if (nameEnd < length) {
      valueEnd = nameEnd + 1;
      while (valueEnd < length && text[valueEnd] != ';') ++valueEnd;
    }
    ZoText name(text + p, std::min(nameEnd - p, kCookiePartLimit));
    ZoText value;
    if (nameEnd < length) {
      value.Append(text + nameEnd + 1, std::min(valueEnd - nameEnd - 1, kCookiePartLimit));
    }
    // The walk goes by what the header holds, not by the shortened texts.
    p = valueEnd;
    if (p < length && text[p] == ';') {
      ++p;
      if (p < length && text[p] == ' ') ++p;
    }
    if (IsReservedCookie(name) || value.GetSize() == 0) continue;
    // A name that can't be a variable name is logged and skipped, and the walk goes on with the
    // next cookie.
    if (name.validScalarName()) {
      if (service != nullptr) service->AssignFromText(this, name, cookieScope, value);
    } else {
      ZoText line("[WARNING] cookie \"");
      line += name;
      line += "\" couldn't be set";
      WriteDebugLog(line, 1, false);
    }
  }
}

// Takes the first non-empty reference from the cookie, the search arguments and the posted
// arguments, in that order, and makes a new one if none can be kept. The result goes to
// incomingUserReference_, and userReferenceGenerated_ tells whether it is new.
void Request::ReadUserReference() {
  userReferenceGenerated_ = false;
  ZoText reference;
  ScanGetPostCookie(attributes_[kAttrHttpCookie], ZoText(kUserReferenceCookie), reference, ';');
  if (reference.GetSize() == 0) {
    ScanGetPostCookie(attributes_[kAttrHttpSearchArgs], ZoText(kUserReferenceArgument), reference, '&');
    UrlDecode(reference);
  }
  if (reference.GetSize() == 0) {
    ScanGetPostCookie(attributes_[kAttrPostArgs], ZoText(kUserReferenceArgument), reference, '&');
  }
  const ZoText& prefix = clientAddressCookie_;
  // When clientAddressCookie_ is set, a reference must start with it: with "AB12", "AB12xyz" is
  // kept and "CD34xyz" is replaced. The length test comes first so a reference shorter than the
  // prefix is never compared.
  const bool keep = reference.GetSize() != 0 &&
                    (prefix.GetSize() == 0 ||
                     (reference.GetSize() >= prefix.GetSize() &&
                      reference.FirstNEquals(prefix.GetTextEx(), prefix.GetSize(), false)));
  if (!keep) {
    // A new reference from the system's random source, in the usual form,
    // so that no user can work out another's.
    GenerateUniqueKey(reference, nullptr, prefix.GetTextEx());
    userReferenceGenerated_ = true;
    if (GetDebugLevel() >= 3) {
      // The log names the user by a digest, never by the key itself.
      ZoText digest;
      application_.DigestUserReference(reference, digest);
      ZoText line("[Assign] ");
      line += digest;
      WriteDebugLog(line, 1, false);
    }
  }
  // Applies to received and generated references alike, so what is stored below never exceeds
  // kUserReferenceLimit.
  if (reference.GetSize() > kUserReferenceLimit) {
    if (GetDebugLevel() >= 1) {
      ZoText digest;
      application_.DigestUserReference(reference, digest);
      ZoText line("[Warning] User reference will be truncated: ");
      line += digest;
      WriteDebugLog(line, 1, false);
    }
    reference.Truncate(0, kUserReferenceLimit);
  }
  incomingUserReference_ = reference;
}

// An empty domainScopeKey setting gives an empty key. Otherwise the template is evaluated first
// and then prefixed, so one that yields "shop" gives "DMN@shop".
void Request::ComputeDomainKey() {
  ZoText keyTemplate;
  ReadSystemSetting("domainScopeKey", keyTemplate);
  if (keyTemplate.GetSize() == 0) {
    domainKey_.Clear();
    return;
  }
  SubstituteTemplate(keyTemplate);
  domainKey_ = "DMN@";
  domainKey_ += keyTemplate;
}

// Unlike the three lookups below, a miss here leaves no warning in the debug log.
bool Request::GetSearchArgument(const ZoText& name, ZoText& out) {
  return searchArguments_.GetFirst(name, out);
}

bool Request::GetArgument(const ZoText& name, ZoText& out) {
  if (allArguments_.GetFirst(name, out)) return true;
  if (GetDebugLevel() >= 3) WriteDebugLog(ZoText("[Warning] Missing argument: ") += name, 1, false);
  return false;
}

bool Request::GetPostArgument(const ZoText& name, ZoText& out) {
  if (postArguments_.GetFirst(name, out)) return true;
  if (GetDebugLevel() >= 3) WriteDebugLog(ZoText("[Warning] Missing post argument: ") += name, 1, false);
  return false;
}

bool Request::GetPostArgumentFileName(const ZoText& name, ZoText& out) {
  if (postFileNames_.GetFirst(name, out)) return true;
  if (GetDebugLevel() >= 3) WriteDebugLog(ZoText("[Warning] Missing argument: ") += name, 1, false);
  return false;
}

// Tries the text as a scope key first, then as a scope name. A known scope returns its standard
// name whichever form was given; anything else is a custom scope that keeps the text as its name.
int Request::ResolveScope(const ZoText& text, ZoText& name) {
  int id = ScopeIdOfKey(text);
  if (id == SCOPE_CUSTOM || id == SCOPE_NONE) id = ScopeIdFromName(text.GetTextEx(), nullptr);
  if (id == SCOPE_CUSTOM || id == SCOPE_NONE) {
    name = text;
    return SCOPE_CUSTOM;
  }
  name = ScopeNameText(id);
  return id;
}

// On when the setting is empty; otherwise only the first character counts, so "yes" and "True"
// turn it on and "0" turns it off.
bool Request::IsUserReferenceCookieOn() {
  ZoText value;
  ReadSetting("SendUserReferenceCookie", value);
  if (value.GetSize() == 0) return true;
  const char first = value.GetTextEx()[0];
  return first == '1' || first == 'T' || first == 't' || first == 'Y' || first == 'y';
}

// Returns false, with an error recorded, only when a user key setting would become empty.
// "results" replaces the whole output, and names not handled here return true without any effect.
bool Request::ApplySettingChange(const ZoText& name, const ZoText& value) {
  if (name == "results") {
    output_.Clear();
    output_.Replace(0, 0, value.GetTextEx(), value.GetSize());
    return true;
  }
  const bool userKey = name == "userKey";
  if (!userKey && !(name == "altuserKey")) return true;
  if (value.GetSize() == 0) {
    AddError(kErrInvalidValue, name.GetTextEx());
    return false;
  }
  ZoText current;
  if (userKey) {
    application_.GetUserKey(current);
  } else {
    application_.GetAltUserKey(current);
  }
  ZoText& keyTemplate = userKey ? userKeyTemplate_ : altUserKeyTemplate_;
  // Only a request still using the application's own template follows the change; a different one
  // is left alone. The application must therefore still return the old value when this is called.
  if (keyTemplate == current) {
    keyTemplate = value;
    // Dropped for either key, so a reference held from before isn't used with the new template.
    userReference_.Clear();
  }
  return true;
}

}  // namespace quorvel
