#include "email/email_field_factory.h"

#include <map>

#include "email/email_address_field.h"
#include "email/email_pattern.h"
#include "string/ascii_compare.h"

namespace quorvel::email {

namespace {

enum PatternIndex {
  kNameAddress,
  kContentType,
  kQuotedParameter,
  kBareParameter,
  kDisposition,
  kPatternCount,
};

const char* const kPatterns[kPatternCount] = {
    "\"?([^<>\",]*)\"?[ \t\r\n]*<([^<>,]*)>",
    "[ \t\r\n]*([^ \t/;]+)/([^ \t/;]+)",
    "[^;]*;[ \t\r\n]*([^ \t;=\\(\\)]+)[ \t]*=[ \t]*\"([^\t;\"]+)\"",
    "[^;]*;[ \t\r\n]*([^ \t;=\\(\\)]+)[ \t]*=[ \t]*([^\t/;\"\\(]+)",
    "[ \t\r\n]*([^ \t;]*)",
};

// The rest of an item after a quoted display name.
const char* const kAngleAddress = "^[ \t\r\n]*<([^<>,]*)>";

struct CaseInsensitiveLess {
  bool operator()(const ZoText& a, const ZoText& b) const {
    return _stricmp(a.GetTextEx(), b.GetTextEx()) < 0;
  }
};

struct ParserTables {
  std::map<ZoText, HeaderFieldFactoryEntry, CaseInsensitiveLess> factories;
  EmailPattern patterns[kPatternCount];
  EmailPattern angleAddress;
};

ParserTables& Tables() {
  static ParserTables tables;
  return tables;
}

const EmailPattern& Pattern(PatternIndex i) { return Tables().patterns[i]; }

void Register(const char* name, HeaderFieldFactory factory) {
  // The first registration of a name stays.
  Tables().factories.emplace(ZoText(name), HeaderFieldFactoryEntry{ZoText(name), factory});
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

ZoText Group(const char* text, const PatternGroup& g) {
  return g.Matched() ? ZoText(text + g.so, g.Length()) : ZoText();
}

// Trailing blanks and line ends (of folded lines) belong to no address.
void TrimTrailingWhite(ZoText& text) { text.TrimWhiteSpaces(true); }

// The end of the next list item: the first comma outside a quoted string.
std::size_t ItemEnd(const char* p, std::size_t from, std::size_t length) {
  bool quoted = false;
  for (std::size_t i = from; i < length; ++i) {
    const char c = p[i];
    if (quoted && c == '\\' && i + 1 < length) {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      return i;
    }
  }
  return length;
}

// A quoted display name followed by an angle address; false when the item
// has another form.
bool ParseQuotedMailbox(const ZoText& item, EmailAddress& out) {
  const char* p = item.GetTextEx();
  const std::size_t n = item.GetSize();
  if (n == 0 || p[0] != '"') return false;
  std::size_t close = 1;
  while (close < n && p[close] != '"') close += (p[close] == '\\' && close + 1 < n) ? 2 : 1;
  if (close >= n) return false;
  PatternGroup g[EmailPattern::kMaxGroups];
  if (!Tables().angleAddress.Search(p + close + 1, n - close - 1, g)) return false;
  out.displayName = ZoText(p + 1, close - 1);
  out.displayName.TrimSpaces(true);
  out.address = Group(p + close + 1, g[1]);
  return true;
}

}  // namespace

bool InitializeParsers() {
  ParserTables& t = Tables();
  Register("FROM", CreateAddressField);
  Register("SENDER", CreateAddressField);
  Register("TO", CreateAddressField);
  Register("RESENT-TO", CreateAddressField);
  Register("CC", CreateAddressField);
  Register("RESENT-CC", CreateAddressField);
  Register("BCC", CreateAddressField);
  Register("RESENT-BCC", CreateAddressField);
  Register("REPLY-TO", CreateAddressField);
  Register("CONTENT-TYPE", CreateContentTypeField);
  Register("CONTENT-DISPOSITION", CreateContentDispositionField);
  for (int i = 0; i < kPatternCount; ++i)
    if (!t.patterns[i].Compile(kPatterns[i])) return false;
  return t.angleAddress.Compile(kAngleAddress);
}

bool TerminateParsers() {
  ParserTables& t = Tables();
  for (auto& p : t.patterns) p.Free();
  t.angleAddress.Free();
  t.factories.clear();
  return true;
}

const HeaderFieldFactoryEntry* FindHeaderFieldFactory(const ZoText& name) {
  const auto& factories = Tables().factories;
  const auto it = factories.find(name);
  return it != factories.end() ? &it->second : nullptr;
}

EmailHeaderField* CreateTextField(EmailParser& /*parser*/, const ZoText& name,
                                  const ZoText& value) {
  auto field = std::make_unique<EmailTextField>(name.GetTextEx());
  field->value = value;
  field->value.TrimWhiteSpaces(true);
  field->value.TrimWhiteSpaces(false);
  return field.release();
}

EmailHeaderField* CreateAddressField(EmailParser& /*parser*/, const ZoText& name,
                                     const ZoText& value) {
  if (!Pattern(kNameAddress).IsCompiled()) return nullptr;
  auto field = std::make_unique<EmailAddressField>(name.GetTextEx());
  const char* p = value.GetTextEx();
  const std::size_t length = value.GetSize();
  std::size_t pos = 0;
  while (pos < length) {
    while (pos < length && IsWhite(p[pos])) ++pos;
    // A comma inside a quoted display name does not end the item.
    const std::size_t end = ItemEnd(p, pos, length);
    ZoText item(p + pos, end - pos);
    pos = end < length ? end + 1 : end;
    TrimTrailingWhite(item);
    if (item.GetSize() == 0) continue;

    auto address = std::make_unique<EmailAddress>();
    if (!ParseQuotedMailbox(item, *address)) {
      PatternGroup g[EmailPattern::kMaxGroups];
      if (Pattern(kNameAddress).Search(item.GetTextEx(), item.GetSize(), g)) {
        address->displayName = Group(item.GetTextEx(), g[1]);
        address->displayName.TrimSpaces(true);
        address->address = Group(item.GetTextEx(), g[2]);
      } else {
        address->address = item;
      }
    }
    field->AddAddress(address.release());
  }
  return field.release();
}

EmailHeaderField* CreateContentTypeField(EmailParser& /*parser*/, const ZoText& name,
                                         const ZoText& value) {
  PatternGroup g[EmailPattern::kMaxGroups];
  const char* p = value.GetTextEx();
  if (!Pattern(kContentType).Search(p, value.GetSize(), g)) return nullptr;
  auto field = std::make_unique<EmailContentTypeField>(name.GetTextEx());
  field->type = Group(p, g[1]);
  field->subtype = Group(p, g[2]);
  const auto end = static_cast<std::size_t>(g[0].eo);
  ParseParameters(*field, p + end, value.GetSize() - end, false);
  return field.release();
}

EmailHeaderField* CreateContentDispositionField(EmailParser& /*parser*/, const ZoText& name,
                                                const ZoText& value) {
  PatternGroup g[EmailPattern::kMaxGroups];
  const char* p = value.GetTextEx();
  if (!Pattern(kDisposition).Search(p, value.GetSize(), g)) return nullptr;
  auto field = std::make_unique<EmailContentDispositionField>(name.GetTextEx());
  field->disposition = Group(p, g[1]);
  const auto end = static_cast<std::size_t>(g[0].eo);
  ParseParameters(*field, p + end, value.GetSize() - end, false);
  return field.release();
}

int ParseParameters(EmailMimeField& field, const char* text, std::size_t length, bool append) {
  if (!append) field.ClearParameters();
  int count = 0;
  std::size_t pos = 0;
  while (pos < length) {
    PatternGroup quoted[EmailPattern::kMaxGroups];
    PatternGroup bare[EmailPattern::kMaxGroups];
    const bool isQuoted = Pattern(kQuotedParameter).Search(text + pos, length - pos, quoted);
    const bool isBare = Pattern(kBareParameter).Search(text + pos, length - pos, bare);
    if (!isQuoted && !isBare) break;
    // Whichever parameter comes first is the next one: a quoted parameter
    // further on must not make an earlier bare one vanish.
    const bool useQuoted = isQuoted && (!isBare || quoted[1].so <= bare[1].so);
    const PatternGroup* g = useQuoted ? quoted : bare;
    ZoText name = Group(text + pos, g[1]);
    ZoText value = Group(text + pos, g[2]);
    if (useQuoted)
      value.TrimSpaces(true);
    else
      TrimTrailingWhite(value);
    field.AddParameter(name.GetTextEx(), value.GetTextEx());
    pos += static_cast<std::size_t>(g[0].eo);
    ++count;
    if (g[0].eo == 0) break;
  }
  return count;
}

}  // namespace quorvel::email
