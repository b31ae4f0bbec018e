// The ZoText operations that take a character-set name.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "codec/charset_kind.h"
#include "string/zo_text.h"

namespace quorvel {

namespace {

// Works on a copy because GetCharsetKind upper-cases its argument.
int KindOf(const ZoText& charset) {
  ZoText name(charset);
  return GetCharsetKind(name);
}

const uint8_t* Bytes(const ZoText& text) { return reinterpret_cast<const uint8_t*>(text.GetTextEx()); }

// Length of the UTF-8 character at p[i] by the simple sequence rule: a lead
// byte 0xC0-0xFD takes the continuation bytes ICU's trail-byte count gives
// it, stopping early at any other byte; every other byte stands alone.
size_t SequenceLength(const uint8_t* p, size_t i, size_t n) {
  const uint8_t lead = p[i];
  size_t length = 1;
  if (lead >= 0xC0 && lead <= 0xFD) {
    // The bytes E2 82 41 give a length of 2 for the first character, as 41 is no trail byte. The
    // result is at least 1, so loops that step by it always advance.
    const size_t trail = static_cast<size_t>(U8_COUNT_TRAIL_BYTES(lead));
    while (length <= trail && i + length < n && U8_IS_TRAIL(p[i + length])) ++length;
  }
  return length;
}

// One UTF-8 character as read by U8_NEXT: its code point (negative when
// malformed) and the span of its bytes.
struct Utf8Char {
  UChar32 codePoint;
  size_t start;
  // One past the last byte.
  size_t end;
};

// Calls visit for each character in order, malformed ones included, so the visitor decides what
// becomes of them. The visitor must not change the text, since p points into it. U8_NEXT works on
// 32-bit indexes here, so bytes beyond INT32_MAX are not visited.
template <typename Visit>
void ForEachUtf8(const ZoText& text, Visit visit) {
  const uint8_t* p = Bytes(text);
  const int32_t n = static_cast<int32_t>(std::min<size_t>(text.GetSize(), INT32_MAX));
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    visit(Utf8Char{c, static_cast<size_t>(start), static_cast<size_t>(i)});
  }
}

// Malformed sequences are left out, so a broken byte in a set of characters matches nothing.
std::vector<UChar32> Utf8CodePoints(const ZoText& text) {
  std::vector<UChar32> points;
  ForEachUtf8(text, [&](const Utf8Char& c) {
    if (c.codePoint >= 0) points.push_back(c.codePoint);
  });
  return points;
}

// Steps by whole code points: a surrogate pair takes two units but yields one entry.
std::vector<UChar32> CodePoints(const icu::UnicodeString& units) {
  std::vector<UChar32> points;
  for (int32_t i = 0; i < units.length(); i = units.moveIndex32(i, 1)) points.push_back(units.char32At(i));
  return points;
}

bool Contains(const std::vector<UChar32>& set, UChar32 c) {
  return std::find(set.begin(), set.end(), c) != set.end();
}

// The range counts UTF-16 units, not code points. The high byte goes first: U+20AC is written as
// 20 AC.
void AppendBigEndian(std::string& out, const icu::UnicodeString& units, int32_t start, int32_t end) {
  for (int32_t i = start; i < end; ++i) {
    const char16_t unit = units.charAt(i);
    out += static_cast<char>(unit >> 8);
    out += static_cast<char>(unit & 0xFF);
  }
}

// The size is passed explicitly because UTF-16 text holds zero bytes, such as the first byte of 00
// 41.
void AssignBytes(ZoText& text, const std::string& bytes) { text.SetEqualTo(bytes.data(), bytes.size(), 0); }

ZoText TokenOf(const std::string& bytes) {
  ZoText token;
  token.SetEqualTo(bytes.data(), bytes.size(), 0);
  return token;
}

}  // namespace

int GetCharsetKind(ZoText& name) {
  name.UpperCase();
  const char* p = name.GetTextEx();
  if (std::strncmp(p, "UTF", 3) != 0) return kCharsetBytes;
  p += 3;
  while (*p == '-') ++p;
  // The rest of the name must match exactly: "utf--16le" is accepted, while "UTF-32" and "UTF-16 "
  // with a trailing blank fall through to bytes.
  if (std::strcmp(p, "8") == 0) return kCharsetUtf8;
  if (std::strcmp(p, "16") == 0) return kCharsetUtf16;
  if (std::strcmp(p, "16BE") == 0) return kCharsetUtf16Be;
  if (std::strcmp(p, "16LE") == 0) return kCharsetUtf16Le;
  return kCharsetBytes;
}

void ZoText::DecodeUtf16(icu::UnicodeString& out, int kind) const {
  out.remove();
  const uint8_t* p = Bytes(*this);
  const size_t n = GetSize();
  size_t i = 0;
  bool little = kind == kCharsetUtf16Le;
  // A byte-order mark overrides the kind, even an explicit BE or LE, and is left out of the
  // result. It is looked for only when at least one unit follows it; a text of just two bytes is
  // read as an ordinary unit.
  if (n >= 4 && p[0] == 0xFE && p[1] == 0xFF) {
    little = false;
    i = 2;
  } else if (n >= 4 && p[0] == 0xFF && p[1] == 0xFE) {
    little = true;
    i = 2;
  }
  for (; i + 1 < n; i += 2) {
    // In little-endian order 41 00 gives first = 0 and second = 0x41, so the unit is U+0041.
    const uint8_t first = little ? p[i + 1] : p[i];
    const uint8_t second = little ? p[i] : p[i + 1];
    out.append(static_cast<char16_t>(first * 256 + second));
  }
  if (i < n) out.append(static_cast<char16_t>(p[i]));  // an odd last byte
}

// Writes the units high byte first and without a byte-order mark, whatever order the text was read
// in. The UTF-16 operations that change the text all store their result through here.
void ZoText::SetUtf16(const icu::UnicodeString& units) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(units.length()) * 2);
  AppendBigEndian(bytes, units, 0, units.length());
  AssignBytes(*this, bytes);
}

// ---- counting -----------------------------------------------------------

size_t ZoText::GetCharCountUtf8() const {
  // Counts by the simple sequence rule, so malformed bytes count as characters too, although
  // filtering and tokenising drop them. PadUtf8 relies on this count.
  const uint8_t* p = Bytes(*this);
  const size_t n = GetSize();
  size_t count = 0;
  for (size_t i = 0; i < n; i += SequenceLength(p, i, n)) ++count;
  return count;
}

size_t ZoText::GetCharCount(const ZoText& charset) const {
  const int kind = KindOf(charset);
  if (kind == kCharsetBytes) return GetSize();
  if (kind == kCharsetUtf8) return GetCharCountUtf8();
  icu::UnicodeString units;
  DecodeUtf16(units, kind);
  // Counts code points, so a surrogate pair is one character.
  return static_cast<size_t>(units.countChar32());
}

bool ZoText::ContainsCodePoint(int codePoint) const {
  bool found = false;
  ForEachUtf8(*this, [&](const Utf8Char& c) { found = found || c.codePoint == codePoint; });
  return found;
}

// ---- filtering ----------------------------------------------------------

void ZoText::Filter(const ZoText& set, bool omit, const ZoText& charset) {
  // With omit false only the characters in the set are kept; with omit true they are the ones
  // removed. Filtering "a1b2" by "12" gives "12" or "ab".
  const int kind = KindOf(charset);
  if (kind == kCharsetBytes) {
    Filter(set, omit);
  } else if (kind == kCharsetUtf8) {
    FilterUtf8(set, omit);
  } else {
    FilterUtf16(set, omit, kind);
  }
}

void ZoText::FilterUtf8(const ZoText& set, bool omit) {
  const std::vector<UChar32> members = Utf8CodePoints(set);
  const uint8_t* p = Bytes(*this);
  std::string kept;
  // Kept characters are copied as their original bytes, not encoded anew. The text is overwritten
  // only after the walk, as p points into it.
  ForEachUtf8(*this, [&](const Utf8Char& c) {
    if (c.codePoint < 0) return;  // malformed: dropped
    if (Contains(members, c.codePoint) != omit)
      kept.append(reinterpret_cast<const char*>(p + c.start), c.end - c.start);
  });
  AssignBytes(*this, kept);
}

void ZoText::FilterUtf16(const ZoText& set, bool omit, int kind) {
  // Set and text are decoded separately, so a byte-order mark in one does not affect how the other
  // is read.
  icu::UnicodeString setUnits, units, kept;
  set.DecodeUtf16(setUnits, kind);
  DecodeUtf16(units, kind);
  const std::vector<UChar32> members = CodePoints(setUnits);
  for (int32_t i = 0; i < units.length(); i = units.moveIndex32(i, 1)) {
    const UChar32 c = units.char32At(i);
    if (Contains(members, c) != omit) kept.append(c);
  }
  SetUtf16(kept);
}

// ---- case mapping -------------------------------------------------------

namespace {

void MapCaseUtf8(ZoText& text, bool upper) {
  const size_t n = text.GetSize();
  // ICU takes 32-bit lengths, and the first buffer needs n + 1, which must fit as well.
  if (n == 0 || n >= static_cast<size_t>(INT32_MAX)) return;
  UErrorCode status = U_ZERO_ERROR;
  // A null locale means ICU's default locale, which the UTF-16 branches of LowerCase and UpperCase
  // use too.
  UCaseMap* map = ucasemap_open(nullptr, 0, &status);
  if (U_FAILURE(status)) return;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> owner(map, ucasemap_close);
  auto run = [&](std::vector<char>& out) {
    // ICU functions return at once when the status already holds an error, so the overflow of the
    // first run must be cleared before the second.
    status = U_ZERO_ERROR;
    const auto mapper = upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
    return mapper(map, out.data(), static_cast<int32_t>(out.size()), text.GetTextEx(),
                  static_cast<int32_t>(n), &status);
  };
  std::vector<char> out(n + 1);
  int32_t length = run(out);
  // Case mapping can lengthen a text. U+0149 twice takes 4 bytes, but its upper case takes 6: the
  // first buffer of 5 overflows, ICU reports 6, and the second run gets 7.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(length) + 1);
    length = run(out);
  }
  if (U_FAILURE(status)) return;  // the text stays as it was
  text.SetEqualTo(out.data(), static_cast<size_t>(length), 0);
}

}  // namespace

void ZoText::LowerCase(const ZoText& charset) {
  const int kind = KindOf(charset);
  if (kind == kCharsetBytes) {
    LowerCase();
  } else if (kind == kCharsetUtf8) {
    MapCaseUtf8(*this, false);
  } else {
    icu::UnicodeString units;
    DecodeUtf16(units, kind);
    SetUtf16(units.toLower());
  }
}

void ZoText::UpperCase(const ZoText& charset) {
  const int kind = KindOf(charset);
  if (kind == kCharsetBytes) {
    UpperCase();
  } else if (kind == kCharsetUtf8) {
    MapCaseUtf8(*this, true);
  } else {
    icu::UnicodeString units;
    DecodeUtf16(units, kind);
    SetUtf16(units.toUpper());
  }
}

// ---- padding ------------------------------------------------------------

void ZoText::Pad(const char* pad, size_t n, bool atEnd, const ZoText& charset) {
  // n is the length to reach in characters, not the number to add. Only the first byte or
  // character of pad is used as the fill.
  if (pad == nullptr || *pad == 0) return;
  const int kind = KindOf(charset);
  if (kind == kCharsetBytes) {
    Pad(pad[0], n, atEnd);
  } else if (kind == kCharsetUtf8) {
    PadUtf8(pad, n, atEnd);
  } else {
    PadUtf16(pad, n, atEnd, kind);
  }
}

void ZoText::PadUtf8(const char* pad, size_t n, bool atEnd) {
  if (pad == nullptr || *pad == 0) return;
  const size_t have = GetCharCountUtf8();
  // A text that is long enough stays unchanged; this also keeps n - have below from wrapping
  // round.
  if (have >= n) return;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pad);
  // The fill is the first character of pad with all its bytes. With "ab", n = 5 and a two-byte
  // pad, three copies add 6 bytes.
  const size_t padLength = SequenceLength(p, 0, std::strlen(pad));
  std::string fill;
  fill.reserve((n - have) * padLength);
  for (size_t i = have; i < n; ++i) fill.append(pad, padLength);
  std::string result(GetTextEx(), GetSize());
  if (atEnd) {
    result += fill;
  } else {
    result.insert(0, fill);
  }
  AssignBytes(*this, result);
}

void ZoText::PadUtf16(const char* pad, size_t n, bool atEnd, int kind) {
  if (pad == nullptr || *pad == 0) return;
  icu::UnicodeString padUnits, units;
  // A one-byte pad such as "*" also works: DecodeUtf16 turns an odd last byte into a unit of its
  // own, here U+002A.
  ZoText(pad).DecodeUtf16(padUnits, kind);
  // Guards the char32At(0) below, which needs at least one unit.
  if (padUnits.isEmpty()) return;
  DecodeUtf16(units, kind);
  const size_t have = static_cast<size_t>(units.countChar32());
  if (have >= n) return;
  const UChar32 fill = padUnits.char32At(0);
  icu::UnicodeString fills;
  for (size_t i = have; i < n; ++i) fills.append(fill);
  if (atEnd) {
    units.append(fills);
  } else {
    units.insert(0, fills);
  }
  SetUtf16(units);
}

// ---- tokenising ---------------------------------------------------------

void ZoText::Tokenizer(const ZoText& delimiters, bool keepEmpty, std::list<ZoText>& tokens,
                       const ZoText& charset) const {
  // The UTF-8 and UTF-16 versions append to tokens without clearing it, so entries already in the
  // list stay in front.
  const int kind = KindOf(charset);
  if (kind == kCharsetBytes) {
    Tokenizer(delimiters.GetTextEx(), keepEmpty, tokens);
  } else if (kind == kCharsetUtf8) {
    TokenizerUtf8(delimiters, keepEmpty, tokens);
  } else {
    TokenizerUtf16(delimiters, keepEmpty, tokens, kind);
  }
}

void ZoText::TokenizerUtf8(const ZoText& delimiters, bool keepEmpty, std::list<ZoText>& tokens) const {
  // Without delimiters the whole text is one token, copied as it is, even when it is empty or
  // malformed.
  if (delimiters.GetSize() == 0) {
    tokens.push_back(*this);
    return;
  }
  const std::vector<UChar32> set = Utf8CodePoints(delimiters);
  const uint8_t* p = Bytes(*this);
  std::string token;
  ForEachUtf8(*this, [&](const Utf8Char& c) {
    if (c.codePoint < 0) return;  // malformed: dropped
    if (Contains(set, c.codePoint)) {
      // keepEmpty applies only to tokens that a delimiter closes. With ',' as delimiter, "a,,b,"
      // gives "a", "" and "b" when it is set, and "a" and "b" otherwise; nothing is added after
      // the last comma.
      if (!token.empty() || keepEmpty) tokens.push_back(TokenOf(token));
      token.clear();
    } else {
      token.append(reinterpret_cast<const char*>(p + c.start), c.end - c.start);
    }
  });
  if (!token.empty()) tokens.push_back(TokenOf(token));
}

void ZoText::TokenizerUtf16(const ZoText& delimiters, bool keepEmpty, std::list<ZoText>& tokens,
                            int kind) const {
  icu::UnicodeString setUnits, units;
  delimiters.DecodeUtf16(setUnits, kind);
  DecodeUtf16(units, kind);
  const std::vector<UChar32> set = CodePoints(setUnits);
  std::string token;
  for (int32_t i = 0; i < units.length();) {
    // Both units of a surrogate pair lie between i and next, so a token never receives half a
    // character.
    const int32_t next = units.moveIndex32(i, 1);
    if (Contains(set, units.char32At(i))) {
      if (!token.empty() || keepEmpty) tokens.push_back(TokenOf(token));
      token.clear();
    } else {
      // Tokens come out big-endian, like the texts stored by SetUtf16, even when the source was
      // little-endian.
      AppendBigEndian(token, units, i, next);
    }
    i = next;
  }
  if (!token.empty()) tokens.push_back(TokenOf(token));
}

// ---- trimming and truncation ---------------------------------------------

void ZoText::TrimSpaces(bool atEnd, const ZoText& charset) {
  const int kind = KindOf(charset);
  // UTF-8 shares the byte version; UTF-16 needs its own because each blank there takes two bytes.
  if (kind == kCharsetBytes || kind == kCharsetUtf8) {
    TrimSpaces(atEnd);
  } else {
    TrimSpacesUtf16(atEnd, kind);
  }
}

void ZoText::TrimSpacesUtf16(bool atEnd, int kind) {
  icu::UnicodeString units;
  DecodeUtf16(units, kind);
  // One call trims one end only: the trailing blanks when atEnd is set, otherwise the leading
  // ones.
  if (atEnd) {
    int32_t end = units.length();
    while (end > 0) {
      // Steps back to the start of the last character, so a surrogate pair is tested as one code
      // point.
      const int32_t before = units.moveIndex32(end, -1);
      if (!u_isspace(units.char32At(before))) break;
      end = before;
    }
    units.truncate(end);
  } else {
    int32_t start = 0;
    while (start < units.length() && u_isspace(units.char32At(start))) start = units.moveIndex32(start, 1);
    units.remove(0, start);
  }
  SetUtf16(units);
}

void ZoText::Truncate(size_t start, size_t count, const ZoText& charset) {
  const int kind = KindOf(charset);
  if (kind == kCharsetBytes) {
    Truncate(start, count);
  } else if (kind == kCharsetUtf8) {
    TruncateUtf8(start, count);
  } else {
    TruncateUtf16(start, count, kind);
  }
}

void ZoText::TruncateUtf8(size_t start, size_t count) {
  const uint8_t* p = Bytes(*this);
  const size_t n = GetSize();
  size_t from = 0;
  // Stops at the end of the text, so a start beyond it leaves an empty text. For "aéb" with start
  // 1 and count 1, from is 1 and to is 3, which keeps the two bytes of "é".
  for (size_t skipped = 0; skipped < start && from < n; ++skipped) from += SequenceLength(p, from, n);
  size_t to = from;
  for (size_t kept = 0; kept < count && to < n; ++kept) to += SequenceLength(p, to, n);
  // The part is copied out before the assignment, because p points into the text being replaced.
  const std::string kept(reinterpret_cast<const char*>(p) + from, to - from);
  AssignBytes(*this, kept);
}

void ZoText::TruncateUtf16(size_t start, size_t count, int kind) {
  icu::UnicodeString units;
  DecodeUtf16(units, kind);
  // Clamps to the 32-bit range, since a huge size_t cast directly could turn negative and move the
  // index backwards. moveIndex32 itself stops at the end of the text, so a large count simply
  // means the rest.
  const auto delta = [](size_t v) { return static_cast<int32_t>(std::min<size_t>(v, INT32_MAX)); };
  const int32_t from = units.moveIndex32(0, delta(start));
  const int32_t to = units.moveIndex32(from, delta(count));
  SetUtf16(icu::UnicodeString(units, from, to - from));
}

}  // namespace quorvel
