// The RFC 1823 calls of libldap (kept by OpenLDAP behind LDAP_DEPRECATED),
// with the server-side sort control of RFC 2891. libldap has no
// ldap_sslinit: a secure session is opened from an "ldaps://" address with
// ldap_initialize instead, and the error of a failed creation is asked of
// ldap_get_option(LDAP_OPT_RESULT_CODE).
#define LDAP_DEPRECATED 1
#include "zml/tags/ldap/ldap_client.h"

#include <lber.h>
#include <ldap.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <iterator>
#include <list>

#include "net/tls_probe.h"
#include "request/request.h"
#include "request/time_limit.h"
#include "string/ascii_compare.h"
#include "variable/array.h"
#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

namespace {

// How long the question why a TLS server refused us may take.
constexpr unsigned kTlsQuestionMs = 3000;
constexpr int kErrInitSession = -2701;
constexpr int kErrBind = -2702;
constexpr int kErrSearch = -2703;
constexpr int kErrSort = -2704;
constexpr int kErrNoSortControl = -2705;
constexpr int kErrFetchResult = -2706;
constexpr int kErrUpdate = -2707;

// Strings handed out by libldap come from its own allocator and must go back through ldap_memfree,
// not delete.
struct MemFree {
  void operator()(char* p) const { ldap_memfree(p); }
};
struct BerFree {
  // The 0 frees only the walking position. The buffer it points into belongs to the search result,
  // which is still in use.
  void operator()(BerElement* p) const { ber_free(p, 0); }
};
struct ValuesFree {
  void operator()(berval** p) const { ldap_value_free_len(p); }
};
struct ControlFree {
  void operator()(LDAPControl* p) const { ldap_control_free(p); }
};

// Copied with its length, so a zero byte inside does not end the text.
std::string Text(const ZoText& text) { return std::string(text.GetTextEx(), text.GetUsableDataSize()); }

// A text or null for an empty one (libldap's "none").
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Character data and attribute values of the XML result.
void AppendEscaped(ZoText& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
}

// A value the XML text can carry as it is: UTF-8 without control bytes
// (XML has no form for most of them, and parsers turn CR into LF).
bool IsPlainText(const std::string& value) {
  size_t i = 0;
  while (i < value.size()) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    // Tab and line feed count as control bytes too, so a value of several lines is not plain and
    // goes out in base64.
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the number of continuation bytes. 0x80 to 0xC1 and 0xF5 upwards give 0
    // and are refused; C0 and C1 could only begin overlong forms.
    const size_t more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    // The last continuation byte must still lie inside the value. C3 A9 passes with 0 + 1 below
    // the size 2, but C3 alone fails since 1 is not below 1.
    if (more == 0 || i + more >= value.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(value[i + k]) & 0xC0) != 0x80) return false;
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char second = static_cast<unsigned char>(value[i + 1]);
    // The second byte is enough to tell these cases apart: ED A0 80 would be the surrogate U+D800
    // and is refused, while ED 9F BF is an ordinary character.
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F))
      return false;
    i += more + 1;
  }
  return true;
}

std::string Base64(const std::string& value) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes, a group begun counting as full: 4 bytes take 8
  // characters.
  out.reserve((value.size() + 2) / 3 * 4);
  for (size_t i = 0; i < value.size(); i += 3) {
    const size_t n = std::min<size_t>(3, value.size() - i);
    uint32_t block = 0;
    // Missing bytes of the last group count as zero, so the shifts below are the same for each
    // group.
    for (size_t k = 0; k < 3; ++k)
      block = (block << 8) | (k < n ? static_cast<unsigned char>(value[i + k]) : 0u);
    // A group of n bytes yields n + 1 digits and is filled up with "=". The single byte "M" makes
    // the block 0x4D0000, digits 19 and 16, and so "TQ==".
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(block >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

// An attribute type that can stand as an XML element name: a letter, then
// letters, digits and hyphens (object identifiers cannot).
bool IsElementName(const std::string& name) {
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

std::string Join(const std::vector<std::string>& items, const std::string& delimiter) {
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += delimiter;
    joined += items[i];
  }
  return joined;
}

// Output is joined with the whole delimiter text, while the list iterators split on its first
// character alone.
std::string DelimiterOr(const ZoText& delimiter, char fallback) {
  return IsEmpty(delimiter) ? std::string(1, fallback) : Text(delimiter);
}

}  // namespace

// ---- list iterators -------------------------------------------------------------

LdapClient::CEntryListIterator::CEntryListIterator(const ZoText& text, const ZoText& delimiters)
    : CEntryListIterator(text, delimiters, kDefaultAttributeDelimiter) {}

// Only the first character of the delimiters counts: ";," splits at semicolons and leaves commas
// in the items. The fallback stands in for an empty text.
LdapClient::CEntryListIterator::CEntryListIterator(const ZoText& text, const ZoText& delimiters,
                                                   char fallback)
    : text_(Text(text)),
      delimiter_(delimiters.GetUsableDataSize() > 0 ? delimiters.GetTextEx()[0] : fallback) {}

LdapClient::CEntryListIterator::~CEntryListIterator() = default;

// Also sets the walk back to the start, which is why the callers here run it before their first
// Next, even when they ignore the number. It agrees with what Next yields: "a;b;" split at ";" has
// 3 items, the last one empty, and an empty text has none.
size_t LdapClient::CEntryListIterator::Count() {
  position_ = 0;
  done_ = text_.empty();
  if (text_.empty()) return 0;
  size_t count = 1;
  for (char c : text_) count += c == delimiter_ ? 1 : 0;
  return count;
}

bool LdapClient::CEntryListIterator::Next(ZoText& item) {
  if (done_ || text_.empty()) return false;
  // After a closing delimiter position_ equals the size of the text. The search then finds
  // nothing, and the last, empty item is given before the walk ends.
  const size_t end = text_.find(delimiter_, position_);
  const size_t stop = end == std::string::npos ? text_.size() : end;
  item = ZoText(text_.data() + position_, stop - position_);
  if (end == std::string::npos)
    done_ = true;
  else
    position_ = end + 1;
  return true;
}

LdapClient::CAttrValueListIterator::CAttrValueListIterator(const ZoText& text,
                                                           const ZoText& delimiters)
    : CEntryListIterator(text, delimiters, kDefaultValueDelimiter) {}

LdapClient::CAttrValueListIterator::~CAttrValueListIterator() = default;

// ---- session ----------------------------------------------------------------------

LdapClient::LdapClient(Request* request, const ZoText& host, const ZoText& port,
                       const ZoText& protocol)
    : request_(request), host_(Text(host)), ssl_(protocol == "ldaps") {
  unsigned value = 0;
  // A port that is no number, or is above 65535, counts as not given, like 0; the default of the
  // protocol then applies.
  if (std::sscanf(port.GetTextEx(), "%u", &value) != 1 || value > 65535) value = 0;
  port_ = value != 0 ? static_cast<unsigned short>(value) : ssl_ ? kLdapsPort : kLdapPort;
}

LdapClient::~LdapClient() {
  // The result is freed before the session is closed. ldap_unbind_s also frees the handle itself.
  if (result_ != nullptr) ldap_msgfree(result_);
  if (session_ != nullptr) ldap_unbind_s(session_);
}

// Returns false in each case, so callers can write the success test and the report as one
// expression.
bool LdapClient::Fail(int code, int ldapCode) {
  // A wait cut by the request's time limit is the limit's to report.
  TimeLimit limit(*request_);
  if (limit.Stop() || request_->GetTimeoutState() != kTimeoutRunning) return false;
  // libldap's text names the class of failure ("Can't contact LDAP server"
  // for every refused TLS certificate, too); its diagnostic names the cause.
  std::string detail = ldap_err2string(ldapCode);
  // libldap hands over a copy of the diagnostic, which has to be freed here even when it adds
  // nothing to the detail.
  char* diagnostic = nullptr;
  if (session_ != nullptr && ldap_get_option(session_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
      diagnostic != nullptr) {
    if (*diagnostic != 0 && std::strcmp(diagnostic, "(unknown error code)") != 0)
      detail += std::string(" (") + diagnostic + ")";
    ldap_memfree(diagnostic);
  }
  // An LDAPS server that cannot be contacted: a refused certificate, as a
  // rule, which libldap does not tell apart.
  if (ssl_ && ldapCode == LDAP_SERVER_DOWN) {
    const std::string refusal = net::TlsRefusal(host_.c_str(), port_, kTlsQuestionMs);
    if (!refusal.empty()) detail += " (" + refusal + ")";
  }
  request_->AddError(code, detail.c_str());
  return false;
}

bool LdapClient::Connect(unsigned timeLimit) {
  // ldap_init returns no code of its own, so on that path this stays LDAP_SUCCESS and the failure
  // branch below asks the library.
  int code = LDAP_SUCCESS;
  if (ssl_) {
    // An address literal with colons goes in brackets.
    const bool literal = host_.find(':') != std::string::npos;
    const std::string uri = "ldaps://" + (literal ? "[" + host_ + "]" : host_) + ":" +
                            std::to_string(port_);
    code = ldap_initialize(&session_, uri.c_str());
  } else {
    session_ = ldap_init(host_.c_str(), port_);
  }
  if (session_ == nullptr) {
    // If the library has no error to tell either, LDAP_PARAM_ERROR is used, so that a failure is
    // never reported with the text for success.
    if (code == LDAP_SUCCESS &&
        (ldap_get_option(nullptr, LDAP_OPT_RESULT_CODE, &code) != LDAP_OPT_SUCCESS ||
         code == LDAP_SUCCESS))
      code = LDAP_PARAM_ERROR;
    return Fail(kErrInitSession, code);
  }
  // Version 3 is required for controls, and so for the sorted search.
  const int version = LDAP_VERSION3;
  const int deref = LDAP_DEREF_ALWAYS;
  // A page's limit beyond what the options' int can hold with the grace
  // added is taken as the largest that fits, never as a negative one.
  constexpr unsigned kMostSeconds = static_cast<unsigned>(std::numeric_limits<int>::max()) - kAnswerGrace;
  const int seconds = static_cast<int>(std::min(timeLimit != 0 ? timeLimit : kDefaultTimeLimit, kMostSeconds));
  // The server's limit, and the client's own bounds so that a server that
  // never answers cannot hold the request.
  timeval connectLimit{seconds, 0};
  // The client waits longer than the server's limit by the grace, so the server's own time limit
  // answer can still arrive before the client gives up.
  timeval answerLimit{seconds + static_cast<int>(kAnswerGrace), 0};
  // No wait goes beyond what is left of the request's time.
  const uint32_t left = request_ != nullptr ? TimeLimit(*request_).Left() : UINT32_MAX;
  // UINT32_MAX stands for a request without a time limit; the waits then stay as computed.
  if (left != UINT32_MAX) {
    // Milliseconds are split into seconds and microseconds: 2500 left become 2 and 500000.
    const timeval most{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
    const auto shorter = [](const timeval& a, const timeval& b) {
      return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
    };
    // The time left can only shorten a wait. With 2500 ms left, a limit of 30 seconds becomes 2.5.
    if (shorter(most, connectLimit)) connectLimit = most;
    if (shorter(most, answerLimit)) answerLimit = most;
    // With no time left the wait would be zero; one millisecond is the shortest passed on, so that
    // zero is never taken as a special value.
    if (connectLimit.tv_sec == 0 && connectLimit.tv_usec == 0) connectLimit.tv_usec = 1000;
    if (answerLimit.tv_sec == 0 && answerLimit.tv_usec == 0) answerLimit.tv_usec = 1000;
  }
  // The options must be set before the first operation, because libldap opens the connection only
  // then and applies the network timeout to it. With referrals off it does not go on to other
  // servers named in an answer.
  ldap_set_option(session_, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(session_, LDAP_OPT_DEREF, &deref);
  ldap_set_option(session_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(session_, LDAP_OPT_TIMELIMIT, &seconds);
  ldap_set_option(session_, LDAP_OPT_NETWORK_TIMEOUT, &connectLimit);
  ldap_set_option(session_, LDAP_OPT_TIMEOUT, &answerLimit);
  return true;
}

bool LdapClient::Bind(const ZoText& user, const ZoText& password) {
  const std::string dn = Text(user);
  const std::string secret = Text(password);
  // Empty texts go as null; without a user and a password this is an anonymous bind.
  const int code = ldap_simple_bind_s(session_, OrNull(dn), OrNull(secret));
  return code == LDAP_SUCCESS || Fail(kErrBind, code);
}

// Works in two passes. The first splits the text into names and values, the second builds the
// pointer structures libldap reads. With ";" and "," as delimiters, "cn=Ann;sn=Lee,Li" gives cn
// one value and sn two.
bool LdapClient::AddOrModify(const ZoText& dn, const ZoText& attributes,
                             const ZoText& attributeDelimiter, const ZoText& valueDelimiter,
                             bool add) {
  // Each later member points into an earlier one: bervals into values, pointers into bervals, mod
  // into name and pointers. Neither the strings nor the vectors may change once these are set.
  struct Modification {
    std::string name;
    std::vector<std::string> values;
    std::vector<berval> bervals;
    std::vector<berval*> pointers;
    LDAPMod mod{};
  };
  std::vector<Modification> modifications;
  CEntryListIterator entries(attributes, attributeDelimiter);
  // Count gives the size to reserve and also puts the iterator at its start.
  modifications.reserve(entries.Count());
  ZoText entry;
  while (entries.Next(entry)) {
    Modification& m = modifications.emplace_back();
    const std::string text = Text(entry);
    const size_t equals = text.find('=');
    // An entry without "=" is an attribute without a name or values: the
    // server refuses it.
    if (equals == std::string::npos) continue;
    // Only the first "=" separates, so "description=a=b" has the value "a=b".
    m.name = text.substr(0, equals);
    CAttrValueListIterator values(ZoText(text.c_str() + equals + 1), valueDelimiter);
    // Nothing after the "=" means no values. In a modify this sends a replacement without values,
    // which in LDAP removes the attribute.
    values.Count();
    ZoText value;
    while (values.Next(value)) m.values.push_back(Text(value));
  }
  std::vector<LDAPMod*> list;
  // Starts only after all modifications are in place, since a growing vector would move them and
  // leave the pointers behind.
  for (Modification& m : modifications) {
    for (std::string& value : m.values)
      m.bervals.push_back(berval{static_cast<ber_len_t>(value.size()), value.data()});
    // A loop of its own, because bervals may move its elements while it is still being filled.
    for (berval& b : m.bervals) m.pointers.push_back(&b);
    m.pointers.push_back(nullptr);
    // LDAP_MOD_BVALUES makes libldap read mod_bvalues, where each value has its length, instead of
    // strings that end at a zero byte.
    m.mod.mod_op = (add ? LDAP_MOD_ADD : LDAP_MOD_REPLACE) | LDAP_MOD_BVALUES;
    m.mod.mod_type = m.name.data();
    m.mod.mod_bvalues = m.pointers.data();
    list.push_back(&m.mod);
  }
  list.push_back(nullptr);
  const std::string target = Text(dn);
  // Both calls wait for the server's answer, so the local storage behind the list lives long
  // enough.
  const int code = add ? ldap_add_s(session_, target.c_str(), list.data())
                       : ldap_modify_s(session_, target.c_str(), list.data());
  return code == LDAP_SUCCESS || Fail(kErrUpdate, code);
}

bool LdapClient::Delete(const ZoText& dn) {
  // LDAP deletes only entries without children; for others the server's refusal is reported as an
  // update error.
  const int code = ldap_delete_s(session_, Text(dn).c_str());
  return code == LDAP_SUCCESS || Fail(kErrUpdate, code);
}

bool LdapClient::Search(const ZoText& base, const ZoText& filter, const ZoText& scope,
                        const ZoText& attributes, const ZoText& sort) {
  // Any other scope, an empty one included, searches one level below the base.
  const int searchScope = scope == "base" ? LDAP_SCOPE_BASE
                          : scope == "sub" ? LDAP_SCOPE_SUBTREE
                                           : LDAP_SCOPE_ONELEVEL;
  // The names are kept in the object because FillResultArray makes its columns from them. Clearing
  // them here keeps the columns in step with the latest search; an empty list means all
  // attributes.
  attributeNames_.clear();
  if (!IsEmpty(attributes) && attributes != "*") {
    CAttrValueListIterator names(attributes, ZoText(","));
    names.Count();
    ZoText name;
    while (names.Next(name)) attributeNames_.push_back(Text(name));
  }
  std::vector<char*> nameList;
  // These pointers lead into attributeNames_, which must not change until the search has returned.
  for (std::string& name : attributeNames_) nameList.push_back(name.data());
  nameList.push_back(nullptr);
  char** requested = attributeNames_.empty() ? nullptr : nameList.data();
  std::string filterText = IsEmpty(filter) ? kDefaultFilter : Text(filter);
  const std::string baseText = Text(base);

  // The earlier result is freed and reset first: the search overwrites the pointer, and a failure
  // must not leave freed memory behind it.
  if (result_ != nullptr) {
    ldap_msgfree(result_);
    result_ = nullptr;
  }
  if (IsEmpty(sort)) {
    // The 0 asks for values along with the attribute types. libldap may hand back a result
    // together with an error; it stays in result_ and is freed like any other.
    const int code = ldap_search_s(session_, baseText.c_str(), searchScope, filterText.c_str(),
                                   requested, 0, &result_);
    return code == LDAP_SUCCESS || Fail(kErrSearch, code);
  }

  // "name [DESC]" pieces; a piece without a name is no key.
  struct Key {
    std::string name;
    LDAPSortKey key{};
  };
  std::vector<Key> keys;
  CAttrValueListIterator pieces(sort, ZoText(","));
  keys.reserve(pieces.Count());
  ZoText piece;
  while (pieces.Next(piece)) {
    std::list<ZoText> words;
    piece.Tokenizer(" \t", false, words);
    if (words.empty()) continue;
    Key& k = keys.emplace_back();
    k.name = Text(words.front());
    // "sn DESC" sorts by sn in reverse. Any other second word, or none, leaves the order
    // ascending.
    k.key.reverseOrder = words.size() > 1 && *std::next(words.begin()) == "DESC";
  }
  std::vector<LDAPSortKey*> keyList;
  for (Key& k : keys) {
    // Names are linked only after the last key is added, because moving a short std::string moves
    // its characters too.
    k.key.attributeType = k.name.data();
    keyList.push_back(&k.key);
  }
  keyList.push_back(nullptr);
  LDAPControl* made = nullptr;
  // The 1 marks the control as critical: a server that cannot sort must refuse the search instead
  // of returning unsorted entries. That refusal is the code tested for kErrNoSortControl below.
  int code = ldap_create_sort_control(session_, keyList.data(), 1, &made);
  std::unique_ptr<LDAPControl, ControlFree> control(made);
  if (code == LDAP_SUCCESS) {
    LDAPControl* serverControls[] = {control.get(), nullptr};
    code = ldap_search_ext_s(session_, baseText.c_str(), searchScope, filterText.c_str(), requested,
                             0, serverControls, nullptr, nullptr, 0, &result_);
  }
  if (code == LDAP_SUCCESS) return true;
  // A failed sorted search records two errors, first the one about sorting and then, through Fail,
  // the general one with libldap's text. A control that could not be made ends here as well,
  // without a search.
  request_->AddError(code == LDAP_UNAVAILABLE_CRITICAL_EXTENSION ? kErrNoSortControl : kErrSort,
                     nullptr);
  return Fail(kErrSearch, code);
}

// ---- results ----------------------------------------------------------------------

bool LdapClient::VisitEntries(unsigned startRow, unsigned maxRows, const EntryVisitor& visit) {
  // No result counts as an empty one, so the walk succeeds without a visit.
  if (result_ == nullptr) return true;
  const int count = ldap_count_entries(session_, result_);
  if (startRow == 0) startRow = 1;
  unsigned written = 0;
  LDAPMessage* message = ldap_first_entry(session_, result_);
  // number counts the entries passed and written those visited. A startRow of 11 with maxRows 10
  // visits entries 11 to 20; a maxRows of 0 sets no limit.
  for (int number = 1; number <= count; ++number) {
    // The chain ended before the counted number of entries was reached, so the result is reported
    // as unreadable instead of being cut short in silence.
    if (message == nullptr) {
      request_->AddError(kErrFetchResult, nullptr);
      return false;
    }
    if (static_cast<unsigned>(number) >= startRow) {
      if (maxRows != 0 && written == maxRows) break;
      Entry entry;
      if (std::unique_ptr<char, MemFree> dn{ldap_get_dn(session_, message)}) entry.dn = dn.get();
      BerElement* position = nullptr;
      // reset stores the next name before it frees the old one, and the last step stores null,
      // which ends the loop.
      for (std::unique_ptr<char, MemFree> name{ldap_first_attribute(session_, message, &position)};
           name != nullptr; name.reset(ldap_next_attribute(session_, message, position))) {
        Attribute& attribute = entry.attributes.emplace_back();
        attribute.name = name.get();
        // The variant with lengths is used so that binary values with zero bytes come through
        // whole.
        std::unique_ptr<berval*, ValuesFree> values(ldap_get_values_len(session_, message, name.get()));
        for (berval** v = values.get(); v != nullptr && *v != nullptr; ++v)
          attribute.values.emplace_back((*v)->bv_val, (*v)->bv_len);
      }
      // Taken over only here because ldap_first_attribute sets the pointer and each
      // ldap_next_attribute goes on using it.
      std::unique_ptr<BerElement, BerFree> walk(position);
      // The entry lives for this one call, so a visitor has to copy what it wants to keep.
      visit(entry);
      ++written;
    }
    message = ldap_next_entry(session_, message);
  }
  return true;
}

bool LdapClient::WriteResultXml(ZoText& out, unsigned startRow, unsigned maxRows) {
  out.Clear();
  const int count = result_ != nullptr ? ldap_count_entries(session_, result_) : 0;
  // Without entries, or with startRow past the last one, the output stays empty and has no root
  // element either: row 5 of 3 gives nothing.
  if (count <= 0 || startRow > static_cast<unsigned>(count)) return true;
  out = "<root>";
  const bool walked = VisitEntries(startRow, maxRows, [&out](const Entry& entry) {
    out += "<DN ID=\"";
    AppendEscaped(out, entry.dn);
    out += "\">";
    for (const Attribute& attribute : entry.attributes) {
      // "type;option;option": the type names the element, the options (a
      // language tag, "binary") go into an attribute of their own, and a
      // type that is no element name is given in NAME.
      const size_t semicolon = attribute.name.find(';');
      const std::string type = attribute.name.substr(0, semicolon);
      const std::string element = IsElementName(type) ? type : "ATTRIBUTE";
      // The start tag is left open at its end, so that each value can still add its ENCODING
      // before the closing bracket.
      std::string start = "<" + element;
      if (element != type) {
        start += " NAME=\"";
        ZoText name;
        AppendEscaped(name, type);
        start.append(name.GetTextEx(), name.GetSize());
        start += "\"";
      }
      if (semicolon != std::string::npos) {
        ZoText options;
        AppendEscaped(options, attribute.name.substr(semicolon + 1));
        start += " OPTIONS=\"";
        start.append(options.GetTextEx(), options.GetSize());
        start += "\"";
      }
      // Each value gets an element of its own with the same start; an attribute without values
      // writes none.
      for (const std::string& value : attribute.values) {
        out.Append(start.data(), start.size());
        // Binary values and values with control bytes come in base64, as
        // LDIF writes them.
        if (IsPlainText(value)) {
          out += ">";
          AppendEscaped(out, value);
        } else {
          out += " ENCODING=\"base64\">";
          out += Base64(value).c_str();
        }
        out += "</";
        out.Append(element.data(), element.size());
        out += ">";
      }
    }
    out += "</DN>";
  });
  if (!walked) return false;
  out += "</root>";
  return true;
}

bool LdapClient::FillResultArray(variable::Array& array, const ZoText& attributeDelimiter,
                                 const ZoText& valueDelimiter, unsigned startRow,
                                 unsigned maxRows) {
  const std::string attributeJoint = DelimiterOr(attributeDelimiter, kDefaultAttributeDelimiter);
  const std::string valueJoint = DelimiterOr(valueDelimiter, kDefaultValueDelimiter);
  // An empty result leaves the array as the caller passed it, without headings.
  if (result_ == nullptr || ldap_count_entries(session_, result_) <= 0) return true;
  const bool named = !attributeNames_.empty();
  // Row 0 takes the attribute names as headings and column 0 the DN, so the data begins at row 1
  // and column 1. Without requested names a single column holds everything.
  array.SetDimensions(0, named ? attributeNames_.size() : 1);
  if (named) {
    for (size_t column = 0; column < attributeNames_.size(); ++column)
      array.SetCell(0, column + 1, attributeNames_[column].c_str());
  }
  return VisitEntries(startRow, maxRows, [&](const Entry& entry) {
    array.AddRows(1);
    // The row just added is the last, so its number equals the row count.
    const size_t row = array.GetRows();
    array.SetCell(row, 0, entry.dn.data(), entry.dn.size());
    if (!named) {
      std::vector<std::string> pairs;
      // With ";" and "," as delimiters, an entry with cn Ann and two sn values becomes
      // "cn=Ann;sn=Lee,Li", the form AddOrModify takes apart.
      for (const Attribute& attribute : entry.attributes)
        pairs.push_back(attribute.name + "=" + Join(attribute.values, valueJoint));
      const std::string all = Join(pairs, attributeJoint);
      array.SetCell(row, 1, all.data(), all.size());
      return;
    }
    for (const Attribute& attribute : entry.attributes) {
      for (size_t column = 0; column < attributeNames_.size(); ++column) {
        // Attribute names in LDAP do not depend on case, and the server may spell them otherwise
        // than the request did. The loop goes on after a match, so a name asked for twice fills
        // both columns; an attribute the entry lacks leaves its cell unset.
        if (_stricmp(attribute.name.c_str(), attributeNames_[column].c_str()) != 0) continue;
        const std::string joined = Join(attribute.values, valueJoint);
        array.SetCell(row, column + 1, joined.data(), joined.size());
      }
    }
  });
}

}  // namespace quorvel::zml::tags
