/*
 * Turns the value text of a header field into a field object. InitializeParsers must run first: it
 * fills one shared table with the makers by field name and with the compiled patterns, which
 * TerminateParsers empties again. A maker found through FindHeaderFieldFactory cuts an address
 * list into items, or reads the leading type or disposition and passes the remaining text to
 * ParseParameters. That routine splits the text into raw pairs, joins and decodes the RFC 2231
 * ones, and adds the results to the field.
 */
#include "email/email_field_factory.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "email/email_address_field.h"
#include "email/email_pattern.h"
#include "string/ascii_compare.h"

namespace quorvel::email {

namespace {

// These values index both kPatterns and the compiled patterns, so the order here must match the
// order of the pattern texts.
enum PatternIndex {
  kNameAddress,
  kContentType,
  kQuotedParameter,
  kBareParameter,
  kDisposition,
  kPatternCount,
};

// The makers read the groups by number: display name 1 and address 2, type 1 and subtype 2,
// disposition 1. Adding or moving a parenthesis in those patterns means changing the makers too.
const char* const kPatterns[kPatternCount] = {
    "\"?([^<>\",]*)\"?[ \t\r\n]*<([^<>,]*)>",
    "[ \t\r\n]*([^ \t/;]+)/([^ \t/;]+)",
    "[^;]*;[ \t\r\n]*([^ \t;=\\(\\)]+)[ \t]*=[ \t]*\"([^\t;\"]+)\"",
    "[^;]*;[ \t\r\n]*([^ \t;=\\(\\)]+)[ \t]*=[ \t]*([^\t/;\"\\(]+)",
    "[ \t\r\n]*([^ \t;]*)",
};

// The rest of an item after a quoted display name.
const char* const kAngleAddress = "^[ \t\r\n]*<([^<>,]*)>";

// Makes names that differ only in letter case the same key, so "From" finds the entry registered
// as "FROM".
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

// Built on the first call, which keeps it independent of the start-up order of other static
// objects.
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

// The offsets count from the start of the searched text, so text must be the same pointer that was
// given to Search. An unmatched group gives an empty text.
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
    // An escaped character inside quotes is stepped over, so an escaped quote does not end the
    // string. In "A, B" <x>, y the result is 10, the comma after the bracket, not the one at 2
    // inside the name.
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
  // Finds the closing quote, moving two characters at a backslash so that an escaped quote is not
  // taken for it.
  std::size_t close = 1;
  while (close < n && p[close] != '"') close += (p[close] == '\\' && close + 1 < n) ? 2 : 1;
  // Without a closing quote the item is left to the general pattern in CreateAddressField.
  if (close >= n) return false;
  PatternGroup g[EmailPattern::kMaxGroups];
  if (!Tables().angleAddress.Search(p + close + 1, n - close - 1, g)) return false;
  // For "A, B" <x> the closing quote is at 5, so the name is the 4 characters from 1, and the
  // address is matched in the text from 6 on. Backslashes within the name are kept.
  out.displayName = ZoText(p + 1, close - 1);
  out.displayName.TrimSpaces(true);
  out.address = Group(p + close + 1, g[1]);
  return true;
}

}  // namespace

// Stops at the first pattern that fails to compile. The factories are registered before that and
// stay in the table until TerminateParsers clears it.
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

// Clearing the table ends the life of every entry, so pointers returned by FindHeaderFieldFactory
// must not be used after this.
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
  // Points into the map itself; later registrations do not move the entry, but TerminateParsers
  // destroys it.
  return it != factories.end() ? &it->second : nullptr;
}

// Uses no pattern, so it does not depend on InitializeParsers, and an empty value still gives a
// field.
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
  // Without the compiled pattern the named addresses could not be taken apart, so no field is
  // made.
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
    // Steps over the comma, or stays at the end after the last item, which ends the loop.
    pos = end < length ? end + 1 : end;
    TrimTrailingWhite(item);
    // Empty items add no address: "a,,b" gives two.
    if (item.GetSize() == 0) continue;

    auto address = std::make_unique<EmailAddress>();
    if (!ParseQuotedMailbox(item, *address)) {
      PatternGroup g[EmailPattern::kMaxGroups];
      // Tried second, because this pattern allows no comma in the display name, while the quoted
      // form does.
      if (Pattern(kNameAddress).Search(item.GetTextEx(), item.GetSize(), g)) {
        address->displayName = Group(item.GetTextEx(), g[1]);
        address->displayName.TrimSpaces(true);
        address->address = Group(item.GetTextEx(), g[2]);
      } else {
        // No angle brackets were found, so the whole item is the address and the display name
        // stays empty.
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
  // Group 0 is the whole match. For "text/plain; charset=utf-8" it ends at 10, so the parameter
  // text starts at the semicolon that SplitParameters looks for.
  const auto end = static_cast<std::size_t>(g[0].eo);
  ParseParameters(*field, p + end, value.GetSize() - end, false);
  return field.release();
}

EmailHeaderField* CreateContentDispositionField(EmailParser& /*parser*/, const ZoText& name,
                                                const ZoText& value) {
  PatternGroup g[EmailPattern::kMaxGroups];
  const char* p = value.GetTextEx();
  // The group may be empty, so a value that starts with a semicolon still gives a field, with an
  // empty disposition and its parameters.
  if (!Pattern(kDisposition).Search(p, value.GetSize(), g)) return nullptr;
  auto field = std::make_unique<EmailContentDispositionField>(name.GetTextEx());
  field->disposition = Group(p, g[1]);
  const auto end = static_cast<std::size_t>(g[0].eo);
  ParseParameters(*field, p + end, value.GetSize() - end, false);
  return field.release();
}

namespace {

bool IsParameterWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The -1 for any other character lets DecodeExtended recognise a percent sign that starts no valid
// escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an RFC 2231 value ("charset'language'%XX..."); with
// withCharset the charset and language come first.
std::string DecodeExtended(const std::string& value, bool withCharset) {
  size_t start = 0;
  if (withCharset) {
    // Both quotes must be present for a prefix to be skipped. In utf-8''a%20b they stand at 5 and
    // 6, so decoding starts at 7 and gives "a b"; otherwise the value is decoded from its
    // beginning.
    const size_t first = value.find('\'');
    const size_t second = first == std::string::npos ? first : value.find('\'', first + 1);
    if (second != std::string::npos) start = second + 1;
  }
  std::string out;
  for (size_t i = start; i < value.size(); ++i) {
    // An escape needs two hex digits after it. A percent sign that is cut short or followed by
    // other characters is copied as it stands.
    if (value[i] == '%' && i + 2 < value.size()) {
      const int high = HexValue(value[i + 1]);
      const int low = HexValue(value[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

struct RawParameter {
  std::string name;
  std::string value;
};

// The ";name=value" pairs of a parameter list: a value is a quoted string
// (backslash escapes taken out, ";" and blanks kept) or a bare word up to
// a blank, ";", '"', "(" or "/".
std::vector<RawParameter> SplitParameters(const char* text, std::size_t length) {
  std::vector<RawParameter> found;
  std::size_t pos = 0;
  while (pos < length) {
    // The next ";" outside a quoted string.
    bool quoted = false;
    // Also passes over whatever precedes the first semicolon, and over the remains of a pair that
    // was given up below.
    while (pos < length && (quoted || text[pos] != ';')) {
      if (quoted && text[pos] == '\\' && pos + 1 < length) {
        ++pos;
      } else if (text[pos] == '"') {
        quoted = !quoted;
      }
      ++pos;
    }
    if (pos >= length) break;
    ++pos;  // the ";"
    while (pos < length && IsParameterWhite(text[pos])) ++pos;
    const std::size_t nameStart = pos;
    while (pos < length && !IsParameterWhite(text[pos]) && text[pos] != '=' && text[pos] != ';' &&
           text[pos] != '"' && text[pos] != '(' && text[pos] != ')')
      ++pos;
    RawParameter parameter;
    parameter.name.assign(text + nameStart, pos - nameStart);
    while (pos < length && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    // Drops a pair without a name or an equals sign. The position is not moved back, so the search
    // for the next semicolon goes on from here.
    if (parameter.name.empty() || pos >= length || text[pos] != '=') continue;
    ++pos;
    while (pos < length && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos < length && text[pos] == '"') {
      ++pos;
      // A value whose closing quote is missing runs to the end of the text.
      while (pos < length && text[pos] != '"') {
        // Steps over the backslash so that the character after it, even a quote, is taken
        // literally.
        if (text[pos] == '\\' && pos + 1 < length) ++pos;
        parameter.value += text[pos++];
      }
      if (pos < length) ++pos;  // the closing quote
    } else {
      const std::size_t valueStart = pos;
      while (pos < length && !IsParameterWhite(text[pos]) && text[pos] != ';' && text[pos] != '"' &&
             text[pos] != '(' && text[pos] != '/')
        ++pos;
      parameter.value.assign(text + valueStart, pos - valueStart);
    }
    found.push_back(std::move(parameter));
  }
  return found;
}

}  // namespace

// Works in two passes: plain pairs and RFC 2231 pieces are sorted into separate lists first, then
// added to the field. Thus name*1=cd; name*0=ab becomes one parameter, name, with the value
// "abcd", and counts once.
int ParseParameters(EmailMimeField& field, const char* text, std::size_t length, bool append) {
  if (!append) field.ClearParameters();
  // RFC 2231 parameters ("name*", "name*0", "name*1*", ...) are put
  // together and decoded: the field holds the value under its plain name.
  struct Extended {
    std::string name;
    std::vector<std::pair<unsigned long, std::string>> pieces;
  };
  std::vector<Extended> extended;
  std::vector<std::pair<std::string, std::string>> plain;
  for (RawParameter& parameter : SplitParameters(text, length)) {
    const std::size_t star = parameter.name.find('*');
    // A name that begins with a star has no base name, so it is kept as a plain parameter.
    if (star == std::string::npos || star == 0) {
      plain.emplace_back(std::move(parameter.name), std::move(parameter.value));
      continue;
    }
    // "name*" is one encoded value; "name*N" a plain piece and "name*N*"
    // an encoded one.
    const std::string base = parameter.name.substr(0, star);
    std::string rest = parameter.name.substr(star + 1);
    // "name*" leaves an empty rest and "name*1*" leaves "1*": both are encoded. "name*1" leaves
    // "1" and is taken literally.
    const bool encoded = rest.empty() || rest.back() == '*';
    if (!rest.empty() && rest.back() == '*') rest.pop_back();
    unsigned long index = 0;
    if (!rest.empty()) {
      // At most four digits are accepted, so stoul cannot fail or overflow; a piece with any other
      // suffix is dropped.
      if (rest.size() > 4 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
      index = std::stoul(rest);
    }
    // Pieces of one parameter share an entry even when the letter case of their names differs; the
    // first spelling is kept.
    auto it = extended.begin();
    while (it != extended.end() && _stricmp(it->name.c_str(), base.c_str()) != 0) ++it;
    if (it == extended.end()) {
      extended.push_back(Extended{base, {}});
      it = extended.end() - 1;
    }
    // Only piece 0 carries the charset and language prefix, so later pieces keep any single quotes
    // they contain.
    it->pieces.emplace_back(index, encoded ? DecodeExtended(parameter.value, index == 0) : parameter.value);
  }
  // An extended value stands in for a plain one of the same name.
  const auto extendedNamed = [&extended](const std::string& name) {
    for (const Extended& parameter : extended)
      if (_stricmp(parameter.name.c_str(), name.c_str()) == 0) return true;
    return false;
  };
  int count = 0;
  // Waits until all pairs are read, since the extended form may come after the plain one it
  // replaces.
  for (const auto& [name, value] : plain) {
    if (!extendedNamed(name) && field.AddParameter(name.c_str(), value.c_str())) ++count;
  }
  for (Extended& parameter : extended) {
    // Pieces may arrive in any order and are joined by number, so piece 10 follows piece 2.
    std::sort(parameter.pieces.begin(), parameter.pieces.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string value;
    for (const auto& piece : parameter.pieces) value += piece.second;
    if (field.AddParameter(parameter.name.c_str(), value.c_str())) ++count;
  }
  return count;
}

}  // namespace quorvel::email
