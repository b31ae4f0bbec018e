/*
 * Implements an 8-bit string on the byte block of its base class, where m_dataSize counts the
 * closing zero, so a text of three characters has a data size of 4. Assigning characters,
 * extracting and trimming go through SetEqualTo, which has the base store the characters and then
 * adds the terminator. Appending and replacing call the base Replace directly and have to carry or
 * preserve the terminator themselves. Formatted output is built outside the text, in a scratch
 * block or a small array, and then assigned or appended. An empty text may have no block at all,
 * so methods check the length before they touch m_data.
 */
#include "string/zo_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "string/ascii_class.h"

namespace quorvel {

namespace {

// Formats one call's worth of text (at most ZoText::kFormatLimit characters)
// into a heap scratch block; null when the block cannot be had.
std::unique_ptr<char, decltype(&std::free)> FormatScratch(const char* format, va_list args) {
  // The block comes from malloc, so the deleter has to be free. It has one byte more than the
  // limit, for the terminator.
  std::unique_ptr<char, decltype(&std::free)> scratch(
      static_cast<char*>(std::malloc(ZoText::kFormatLimit + 1)), &std::free);
  if (!scratch) return scratch;
  // Longer output is cut rather than refused: vsnprintf then returns the full length it wanted,
  // which is above the limit, and the block holds the first kFormatLimit characters.
  const int n = std::vsnprintf(scratch.get(), ZoText::kFormatLimit + 1, format, args);
  // A negative result is a formatting error and says nothing about the block's content, so the
  // block is turned into an empty string.
  if (n < 0) scratch.get()[0] = 0;
  scratch.get()[ZoText::kFormatLimit] = 0;
  return scratch;
}

}  // namespace

// ---- construction and assignment -------------------------------------------

ZoText::ZoText() = default;

ZoText::ZoText(const ZoText& other) : ZoData(other) {}

ZoText::ZoText(char c) {
  // A zero character gives an empty text, not a text of one zero byte.
  if (c != 0) SetEqualTo(&c, 1, 0);
}

ZoText::ZoText(unsigned char c) : ZoText(static_cast<char>(c)) {}

ZoText::ZoText(const char* s) {
  if (s != nullptr && *s != 0) SetEqualTo(s, std::strlen(s), 0);
}

ZoText::ZoText(const char* s, size_t n) {
  if (s != nullptr && n > 0) {
    // The length stops at the first zero within n, so s need not be terminated if n bytes are
    // readable, and nothing behind an early zero is taken in.
    n = strnlen(s, n);
    if (n > 0) SetEqualTo(s, n, 0);
  }
}

ZoText::ZoText(size_t n) {
  // The test keeps n + 1 from wrapping to 0 when n is npos; in that case no block is requested.
  if (n < npos) SetBufferSize(n + 1);
}

ZoText::~ZoText() = default;

ZoText& ZoText::operator=(const ZoText& other) {
  if (this == &other) return *this;
  // The cast selects the base overload that takes a whole ZoData, so other's terminator travels
  // along as part of its data.
  SetEqualTo(static_cast<const ZoData&>(other));
  // Writes the zero again at the last used byte, or at the first byte if there is no data, so the
  // block ends in a terminator even if the copy took fewer bytes than other holds.
  if (m_data != nullptr && m_allocSize > 0) m_data[m_dataSize > 0 ? m_dataSize - 1 : 0] = 0;
  return *this;
}

ZoText& ZoText::operator=(char c) {
  if (c == 0)
    Clear();
  else
    SetEqualTo(&c, 1, 0);
  return *this;
}

ZoText& ZoText::operator=(unsigned char c) { return *this = static_cast<char>(c); }

ZoText& ZoText::operator=(const char* s) {
  if (s == nullptr || *s == 0)
    Clear();
  else
    SetEqualTo(s, std::strlen(s), 0);
  return *this;
}

void ZoText::AssignNumber(const char* format, ...) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 32 bytes leave room to
  // spare. Any new format must stay below 32 characters, because n is used as the length to read
  // from this array.
  char digits[32];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(digits, sizeof digits, format, args);
  va_end(args);
  SetEqualTo(digits, n > 0 ? static_cast<size_t>(n) : 0, 0);
}

void ZoText::AppendNumber(const char* format, ...) {
  char digits[32];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(digits, sizeof digits, format, args);
  va_end(args);
  // Going through the const char* operator covers the empty text as well: "a" followed by 5
  // becomes "a5".
  if (n > 0) *this += digits;
}

// The numeric overloads store decimal digits: assigning the int 65 gives "65", while assigning the
// char 'A' gives "A". Widening int to long lets both share one format.
ZoText& ZoText::operator=(int v) { AssignNumber("%ld", static_cast<long>(v)); return *this; }
ZoText& ZoText::operator=(long v) { AssignNumber("%ld", v); return *this; }
ZoText& ZoText::operator=(unsigned int v) { AssignNumber("%lu", static_cast<unsigned long>(v)); return *this; }
ZoText& ZoText::operator=(unsigned long v) { AssignNumber("%lu", v); return *this; }
ZoText& ZoText::operator=(long long v) { AssignNumber("%lld", v); return *this; }
ZoText& ZoText::operator=(unsigned long long v) { AssignNumber("%llu", v); return *this; }

size_t ZoText::SetEqualTo(const void* src, size_t len, size_t allocSize) {
  // Empty input never reaches the base: the text is cleared, and src may then be null.
  if (len == 0) {
    Clear();
    return m_dataSize;
  }
  // Caps the length so that len + 1 below stays under npos.
  if (len >= npos - 1) len = npos - 2;
  // Stores the characters without a terminator but asks for at least one byte more, so "abc" has a
  // data size of 3 here and 4 once the zero is added.
  ZoData::SetEqualTo(src, len, std::max(allocSize, len + 1));
  if (m_dataSize != 0) {
    // A move within a full block leaves no room for the terminator: cut one.
    if (m_dataSize >= m_allocSize) m_dataSize = m_allocSize - 1;
    m_data[m_dataSize] = 0;
    ++m_dataSize;
  }
  return m_dataSize;
}

// ---- size -------------------------------------------------------------------

size_t ZoText::SetUsableDataSize(size_t n) {
  // n counts characters, not bytes. Values for which n + 1 would reach npos or wrap leave the text
  // as it is.
  if (n >= npos - 1) return m_dataSize;
  // The block must hold n characters and the terminator, hence growth already at n equal to the
  // block size.
  if (n >= m_allocSize) SetBufferSize(n + 1);
  const size_t result = ZoData::SetUsableDataSize(n + 1);
  // The new last byte becomes the terminator, whether the text was cut or extended.
  if (m_dataSize != 0) m_data[m_dataSize - 1] = 0;
  return result;
}

size_t ZoText::GetUsableDataSize() const { return Length(); }

size_t ZoText::GetSize() const { return GetUsableDataSize(); }

bool ZoText::SetBufferSize(size_t n) {
  const size_t before = m_dataSize;
  const bool ok = ZoData::SetBufferSize(n);
  // If shrinking cut data off, the terminator went with it, so the last byte of the smaller block
  // takes its place at the cost of one character.
  if (m_dataSize < before && m_allocSize > 0) m_data[m_allocSize - 1] = 0;
  return ok;
}

// ---- appending --------------------------------------------------------------

ZoText& ZoText::operator+=(const ZoText& other) {
  if (other.Length() == 0) return *this;
  if (Length() == 0) return *this = other;
  // Replaces the one terminator byte with all of other's bytes, its terminator included: "ab"
  // (size 3) and "cd" (size 3) give 2 + 3 = 5 bytes.
  Replace(Length(), 1, static_cast<const ZoData&>(other));
  return *this;
}

ZoText& ZoText::operator+=(char c) {
  if (c == 0) return *this;
  if (Length() == 0) return *this = c;
  // Replacing 0 bytes inserts in front of the existing terminator, which moves up and still ends
  // the text.
  Replace(Length(), 0, c);
  return *this;
}

ZoText& ZoText::operator+=(unsigned char c) { return *this += static_cast<char>(c); }

ZoText& ZoText::operator+=(const char* s) {
  if (s == nullptr || *s == 0) return *this;
  if (Length() == 0) return *this = s;
  // The old terminator is overwritten, so the length passed includes the zero of s.
  Replace(Length(), 1, s, std::strlen(s) + 1);
  return *this;
}

ZoText& ZoText::operator+=(int v) { AppendNumber("%ld", static_cast<long>(v)); return *this; }
ZoText& ZoText::operator+=(long v) { AppendNumber("%ld", v); return *this; }
ZoText& ZoText::operator+=(unsigned int v) { AppendNumber("%lu", static_cast<unsigned long>(v)); return *this; }
ZoText& ZoText::operator+=(unsigned long v) { AppendNumber("%lu", v); return *this; }
ZoText& ZoText::operator+=(long long v) { AppendNumber("%lld", v); return *this; }
ZoText& ZoText::operator+=(unsigned long long v) { AppendNumber("%llu", v); return *this; }

ZoText& ZoText::Append(const char* s, size_t n) {
  // Exactly n bytes are appended without looking for a zero, unlike in the constructor that takes
  // a length; s must be readable for n bytes.
  if (s == nullptr || n == 0) return *this;
  if (Length() == 0)
    SetEqualTo(s, n, 0);
  else
    Replace(Length(), 0, s, n);
  return *this;
}

// ---- formatting -------------------------------------------------------------

ZoText& ZoText::Format(const char* format, ...) {
  if (format == nullptr || *format == 0) {
    Clear();
    return *this;
  }
  va_list args;
  va_start(args, format);
  VArgFormat(format, args);
  va_end(args);
  return *this;
}

ZoText& ZoText::AppendFormat(const char* format, ...) {
  if (format == nullptr || *format == 0) return *this;
  va_list args;
  va_start(args, format);
  VArgAppFormat(format, args);
  va_end(args);
  return *this;
}

// args is used up by this call, so a caller that needs the arguments again must va_copy them
// beforehand. If no scratch block can be had the text ends up empty, whereas VArgAppFormat leaves
// it unchanged.
ZoText& ZoText::VArgFormat(const char* format, va_list args) {
  if (format == nullptr || *format == 0) {
    Clear();
    return *this;
  }
  // Format before clearing, so that an argument may be this very text.
  auto scratch = FormatScratch(format, args);
  Clear();
  if (scratch) *this += scratch.get();
  return *this;
}

ZoText& ZoText::VArgAppFormat(const char* format, va_list args) {
  if (format == nullptr || *format == 0) return *this;
  auto scratch = FormatScratch(format, args);
  if (scratch) *this += scratch.get();
  return *this;
}

ZoText& ZoText::VArgFormat(const char* format, std::nullptr_t) {
  Clear();
  return VArgAppFormat(format, nullptr);
}

ZoText& ZoText::VArgAppFormat(const char* format, std::nullptr_t) {
  if (format == nullptr || *format == 0) return *this;
  return *this = format;
}

// ---- access -----------------------------------------------------------------

const char* ZoText::GetTextEx() const { return m_dataSize > 0 ? m_data : ""; }

std::string ZoText::GetStars() const { return std::string(Length(), '*'); }

unsigned long ZoText::GetTextAsULong() const {
  if (m_data == nullptr || m_dataSize == 0) return 0;
  unsigned int value = 0;
  // Leading white space is skipped and reading stops at the first character that is not a digit,
  // so " 42x" gives 42; text without a leading number gives 0.
  if (std::sscanf(m_data, "%u", &value) != 1) return 0;
  return value;
}

// ---- comparison -------------------------------------------------------------

int ZoText::Compare(const char* s) const { return _stricmp(GetTextEx(), s != nullptr ? s : ""); }

// Compares at most n characters, so it is a prefix test when the text is longer: "abcdef" against
// "abc" with n = 3 gives 0. The two-argument Equals and CiEquals inherit this. With n = 0 a text
// that has characters counts as greater, so it does not match an empty prefix.
int ZoText::Compare(const char* s, size_t n) const {
  if (s == nullptr) return m_data != nullptr ? -1 : 0;
  if (Length() == 0) return n > 0 ? -1 : 0;
  if (n == 0) return 1;
  return _strnicmp(m_data, s, n);
}

bool ZoText::CiEquals(const char* s) const {
  return Equals(static_cast<const void*>(s), s != nullptr ? std::strlen(s) : 0);
}

bool ZoText::Equals(const void* s, size_t n) const {
  return Compare(static_cast<const char*>(s), n) == 0;
}

bool ZoText::Equals(const ZoData& other) const {
  if (Length() == 0) return other.GetDataSize() == 0 || other.GetData()[0] == 0;
  // Our terminator ends the comparison before other's end when sizes match.
  return m_dataSize == other.GetDataSize() && _stricmp(m_data, other.GetData()) == 0;
}

bool ZoText::Equals(const char* s, size_t n, bool exact) const {
  if (!exact) return Equals(static_cast<const void*>(s), n);
  if (n == 0) return m_dataSize == 0;
  if (s == nullptr || n >= npos) return false;
  // Comparing n + 1 bytes takes in the terminator, so a longer text that merely begins with s does
  // not match.
  return ZoData::Equals(s, n + 1);
}

bool ZoText::Equals(const ZoData& other, bool exact) const {
  return exact ? ZoData::Equals(other) : Equals(other);
}

bool ZoText::FirstNEquals(const char* s, size_t n, bool exact) const {
  const size_t length = Length();
  if (length == 0) return n == 0;
  if (n == 0 || s == nullptr) return false;
  // The count is limited to the text's own length, so "ab" matches "abc" with n = 3, while "ax"
  // does not.
  n = std::min(n, length);
  for (size_t i = 0; i < n; ++i) {
    // Going through unsigned char keeps bytes above 127 from becoming negative table indexes.
    const auto a = static_cast<unsigned char>(m_data[i]);
    const auto b = static_cast<unsigned char>(s[i]);
    const bool same = exact ? a == b : (i18n::k2upper[a] & 0xFF) == (i18n::k2upper[b] & 0xFF);
    if (!same) return false;
    // s ends here, so nothing behind its terminator is read.
    if (b == 0) return true;
  }
  return true;
}

// ---- search and tests -------------------------------------------------------

size_t ZoText::Pos(const char* s, size_t start, bool forward) const {
  if (s == nullptr || m_data == nullptr || m_dataSize == 0) return npos;
  const size_t length = Length();
  const size_t slen = std::strlen(s);
  if (slen == 0 || start >= length) return npos;
  if (forward) {
    // The forward search relies on the terminator and ends at the first zero byte in the text.
    const char* hit = std::strstr(m_data + start, s);
    return hit != nullptr ? static_cast<size_t>(hit - m_data) : npos;
  }
  // Backwards, start is the last position a match may cover, and end is one past the candidate.
  // For "." in "a.b.c" with start 4, end 5 tests the 'c' and end 4 finds the dot at 3.
  for (size_t end = start + 1; end >= slen; --end) {
    if (std::memcmp(m_data + end - slen, s, slen) == 0) return end - slen;
    if (end == slen) break;
  }
  return npos;
}

bool ZoText::HasCharFrom(const char* set) const {
  if (set == nullptr || *set == 0 || Length() == 0) return false;
  return std::strpbrk(m_data, set) != nullptr;
}

bool ZoText::IsQuoted() const {
  const size_t length = Length();
  // A single quote character would otherwise serve as both its opening and its closing quote.
  if (length < 2) return false;
  const char first = m_data[0];
  return (first == '\'' || first == '"') && m_data[length - 1] == first;
}

bool ZoText::validScalarName() const {
  const size_t length = Length();
  // The name must have 1 to 62 characters, begin with a letter, and go on with letters, digits or
  // underscores.
  if (length < 1 || length > 62) return false;
  const auto first = static_cast<unsigned char>(m_data[0]);
  if (IsAsciiDigit(first) || first == '_') return false;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(m_data[i]);
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_') return false;
  }
  return true;
}

// ---- extraction -------------------------------------------------------------

void ZoText::Left(ZoText& dst, size_t n) const {
  const size_t k = std::min(n, Length());
  dst.SetEqualTo(m_data, k, 0);
}

void ZoText::Right(ZoText& dst, size_t n) const {
  const size_t length = Length();
  const size_t k = std::min(n, length);
  // With nothing to take, a null source is passed, so no offset is computed on m_data, which may
  // be null.
  dst.SetEqualTo(k > 0 ? m_data + length - k : nullptr, k, 0);
}

size_t ZoText::Copy(void* dst, size_t dstLen) const {
  if (dst == nullptr || dstLen == 0) return 0;
  char* out = static_cast<char*>(dst);
  if (Length() == 0) {
    out[0] = 0;
    return 0;
  }
  // m_dataSize includes the terminator, so a text that fits is copied together with its zero.
  const size_t k = std::min(m_dataSize, dstLen);
  std::memmove(out, m_data, k);
  // The array is full, so its last byte is made the terminator. "hello" into 4 bytes gives "hel"
  // and returns 3; into 6 bytes it overwrites a zero with a zero and returns 5.
  if (k == dstLen) {
    out[dstLen - 1] = 0;
    return dstLen - 1;
  }
  return k - 1;
}

// Always terminates the array and reports the characters copied.
size_t ZoText::Copy(void* dst, size_t dstLen, size_t pos, size_t len) const {
  if (dst == nullptr || dstLen == 0) return 0;
  char* out = static_cast<char*>(dst);
  const size_t length = Length();
  if (pos >= length) {
    out[0] = 0;
    return 0;
  }
  // One byte of the array is reserved for the terminator, and length - pos cannot wrap because pos
  // is below length here.
  const size_t k = std::min({len, length - pos, dstLen - 1});
  std::memmove(out, m_data + pos, k);
  out[k] = 0;
  return k;
}

void ZoText::Truncate(size_t start, size_t count) {
  const size_t length = Length();
  // Keeps count characters from start on, so "abcdef" with 2 and 3 becomes "cde". If either
  // argument exceeds the length the text stays unchanged.
  if (length < count || length < start) return;
  // A range that runs past the end is shortened: start 4 and count 5 on "abcdef" leave "ef". A
  // start equal to the length clears the text.
  const size_t k = std::min(count, length - start);
  SetEqualTo(k > 0 ? m_data + start : nullptr, k, 0);
}

bool ZoText::SplitNameValuePair(std::pair<ZoText, ZoText>& pair, ZoText separator, bool trim) const {
  if (Length() == 0) return false;
  const size_t at = Pos(separator.GetTextEx(), 0, true);
  if (at == npos) return false;
  const size_t length = Length();
  // Built aside first: either element may be this very text.
  ZoText name, value;
  name.SetEqualTo(m_data, at, 0);
  value.SetEqualTo(m_data + at + 1, length - at - 1, 0);
  pair.first = name;
  pair.second = value;
  if (trim) {
    pair.first.Trim();
    pair.second.Trim();
  }
  return true;
}

void ZoText::Tokenizer(const char* delimiters, bool keepEmpty, std::list<ZoText>& tokens) const {
  // Tokens are added behind what the list already holds; it is not cleared first.
  if (m_data == nullptr) return;
  if (delimiters == nullptr || *delimiters == 0) {
    tokens.push_back(*this);
    return;
  }
  const size_t length = Length();
  // Starting as if a delimiter had just passed makes a leading delimiter count as an empty token.
  // With keepEmpty, ",a,,b," gives "", "a", "", "b", ""; without it, "a" and "b".
  bool afterDelimiter = true;
  size_t tokenStart = 0;
  size_t i = 0;
  // The zero test matters because strchr would find the terminator of delimiters and take a zero
  // byte for a delimiter.
  for (; i < length && m_data[i] != 0; ++i) {
    if (std::strchr(delimiters, m_data[i]) == nullptr) {
      if (afterDelimiter) tokenStart = i;
      afterDelimiter = false;
    } else if (!afterDelimiter) {
      tokens.emplace_back();
      tokens.back().SetEqualTo(m_data + tokenStart, i - tokenStart, 0);
      afterDelimiter = true;
    } else if (keepEmpty) {
      tokens.emplace_back();
    }
  }
  // The last token has no delimiter behind it and is added here; if the text ended in a delimiter,
  // an empty token may follow instead.
  if (!afterDelimiter) {
    tokens.emplace_back();
    tokens.back().SetEqualTo(m_data + tokenStart, i - tokenStart, 0);
  } else if (keepEmpty) {
    tokens.emplace_back();
  }
}

void ScanGetPostCookie(const ZoText& list, const ZoText& name, ZoText& value, char separator) {
  // Cleared before list and name are read, so value must be a different object from both.
  value.Clear();
  if (list.GetSize() == 0 || name.GetSize() == 0) return;
  const char* text = list.GetTextEx();
  const char* key = name.GetTextEx();
  const size_t keyLen = std::strlen(key);
  if (keyLen == 0) return;
  const char stops[] = {separator, '\r', '\n', 0};
  const char* cur = text;
  while (cur != nullptr && *cur != 0) {
    const char* hit = std::strstr(cur, key);
    if (hit == nullptr) return;
    const char* p = hit + keyLen;
    while (*p == ' ') ++p;
    if (*p == '=') {
      ++p;
      // A zero separator would put the end of the string first in stops and make it an empty set,
      // hence the separate set with line ends alone.
      const size_t n = separator != 0 ? std::strcspn(p, stops) : std::strcspn(p, "\r\n");
      if (n > 0) value.SetEqualTo(p, n, 0);
      return;
    }
    // The name was found but no '=' follows, so the search resumes at the next separator. For name
    // "a" in "abc;a=5" the hit in "abc" is passed over and the value is "5". Without a separator
    // there is just the one attempt.
    cur = separator != 0 ? std::strchr(p, separator) : nullptr;
  }
}

// ---- editing ----------------------------------------------------------------

void ZoText::ReplaceText(size_t pos, size_t len, const ZoText& text) {
  if (Length() == 0) {
    *this = text;
    return;
  }
  // Positions stay within the characters so that the terminator survives.
  const size_t length = Length();
  // A position past the end turns into an append: on "abc", pos 9 and len 4 become 3 and 0.
  pos = std::min(pos, length);
  len = std::min(len, length - pos);
  Replace(pos, len, text.m_data, text.Length());
}

void ZoText::ReplaceAll(const ZoText& pattern, const ZoText& replacement) {
  if (pattern.Length() == 0 || Length() == 0) return;
  // Copies: either argument may be this very text.
  const ZoText pat(pattern);
  const ZoText rep(replacement);
  const size_t plen = std::strlen(pat.GetTextEx());
  const size_t rlen = rep.Length();
  // A pattern whose first byte is zero has a length but is empty as a C string, and strstr would
  // match it everywhere.
  if (plen == 0) return;
  size_t from = 0;
  while (Length() > 0 && from <= Length()) {
    const char* hit = std::strstr(m_data + from, pat.GetTextEx());
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(hit - m_data);
    const size_t before = m_dataSize;
    Replace(at, plen, rep.m_data, rlen);
    // Without this stop, a removal that had no effect would find the same hit again for ever.
    if (m_dataSize == before && rlen != plen) break;  // a fixed block could not take it
    // Continues behind the inserted text, so a replacement that contains the pattern is not
    // replaced again: "a" to "aa" turns "aba" into "aabaa".
    from = at + rlen;
  }
}

void ZoText::ReplaceAll(const ZoText& pattern, const ZoText& replacement, bool caseSensitive) {
  if (caseSensitive) {
    ReplaceAll(pattern, replacement);
    return;
  }
  if (pattern.Length() == 0 || Length() == 0) return;
  // The search runs on an upper-case copy that is not edited. Case conversion maps byte to byte,
  // so positions in the copy match those of the original text.
  ZoText upper(*this);
  upper.UpperCase();
  ZoText pat(pattern);
  pat.UpperCase();
  const ZoText rep(replacement);
  const size_t plen = std::strlen(pat.GetTextEx());
  if (plen == 0) return;
  const size_t upperLength = upper.Length();
  size_t from = 0;
  long shift = 0;
  while (from <= upperLength) {
    const char* hit = std::strstr(upper.m_data + from, pat.GetTextEx());
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(hit - upper.m_data);
    const size_t before = m_dataSize;
    Replace(static_cast<size_t>(static_cast<long>(at) + shift), plen, rep.m_data, rep.Length());
    // shift is how far this text has moved against the copy. Replacing "x" with "yy" in "aXbx"
    // finds hits at 1 and 3; after the first, shift is 1, so the second replaces at 4.
    shift += static_cast<long>(m_dataSize) - static_cast<long>(before);
    if (Length() == 0) break;
    from = at + plen;
  }
}

void ZoText::ReplaceOccurrence(const ZoText& pattern, const ZoText& replacement, size_t k,
                               bool caseSensitive) {
  // Occurrences are counted from 1, so k = 0 changes nothing.
  if (k == 0 || pattern.Length() == 0 || Length() == 0) return;
  const ZoText pat(pattern);
  const ZoText rep(replacement);
  const char* p = pat.GetTextEx();
  const size_t plen = std::strlen(p);
  if (plen == 0) return;
  size_t from = 0;
  size_t seen = 0;
  const size_t length = strnlen(m_data, Length());
  while (from <= length) {
    size_t at = npos;
    if (caseSensitive) {
      const char* hit = std::strstr(m_data + from, p);
      if (hit != nullptr) at = static_cast<size_t>(hit - m_data);
    } else {
      for (size_t i = from; i + plen <= length; ++i) {
        if (_strnicmp(m_data + i, p, plen) == 0) {
          at = i;
          break;
        }
      }
    }
    if (at == npos) return;
    if (++seen == k) {
      Replace(at, plen, rep.m_data, rep.Length());
      return;
    }
    // Occurrences do not overlap: "aa" in "aaaa" is found at 0 and 2, not at 1. If there are fewer
    // than k, the text stays as it is.
    from = at + plen;
  }
}

void ZoText::Filter(const ZoText& set, bool remove) {
  if (m_data == nullptr || set.m_data == nullptr || set.Length() == 0 || Length() == 0) return;
  const size_t length = Length();
  size_t kept = 0;
  for (size_t i = 0; i < length; ++i) {
    const bool inSet = std::memchr(set.m_data, m_data[i], set.Length()) != nullptr;
    // Compacts in place, which works because kept never passes i. With set "-", "a-1-b" becomes
    // "a1b" when remove is true and "--" when it is false.
    if (inSet != remove) m_data[kept++] = m_data[i];
  }
  // The characters are already in place; this call sets the new size and terminator, or clears the
  // text if none were kept.
  SetEqualTo(m_data, kept, 0);
}

void ZoText::Pad(char fill, size_t width, bool atEnd) {
  const size_t length = Length();
  if (length >= width || width >= npos - 1) return;
  // The block size is checked as well as the result, so nothing is written unless width characters
  // and the terminator fit.
  if (!SetBufferSize(width + 1) || m_allocSize < width + 1) return;
  if (atEnd) {
    std::memset(m_data + length, fill, width - length);
  } else {
    // The text must move to the right end before the front is filled, and the ranges can overlap,
    // hence memmove. "7" padded with '0' to width 3 becomes "007".
    std::memmove(m_data + width - length, m_data, length);
    std::memset(m_data, fill, width - length);
  }
  // The bytes were written past SetEqualTo, so terminator and data size have to be set by hand.
  m_data[width] = 0;
  m_dataSize = width + 1;
}

bool ZoText::StripQuotes() {
  if (!IsQuoted()) return false;
  // IsQuoted guarantees two characters, so the subtraction cannot wrap; a pair of quotes with
  // nothing between them leaves an empty text.
  SetEqualTo(m_data + 1, Length() - 2, 0);
  return true;
}

void ZoText::Trim(char c, bool first) {
  const size_t length = Length();
  if (length == 0) return;
  if (first && m_data[0] == c) {
    // A leading c is overwritten with a blank, not removed, so the length stays the same and the
    // end is not examined. If the text does not begin with c, control goes on to strip the
    // trailing run.
    m_data[0] = ' ';
    return;
  }
  size_t end = length;
  while (end > 0 && m_data[end - 1] == c) --end;
  if (end < length) SetEqualTo(m_data, end, 0);
}

void ZoText::TrimSet(const char* set, bool atEnd) {
  const size_t length = Length();
  if (length == 0) return;
  // strchr also matches the terminator of set, so a zero byte in the text needs the explicit test.
  // set must not be null.
  auto inSet = [set](char c) { return c != 0 && std::strchr(set, c) != nullptr; };
  if (atEnd) {
    size_t end = length;
    while (end > 0 && inSet(m_data[end - 1])) --end;
    if (end < length) SetEqualTo(m_data, end, 0);
  } else {
    size_t begin = 0;
    while (begin < length && inSet(m_data[begin])) ++begin;
    if (begin > 0) SetEqualTo(m_data + begin, length - begin, 0);
  }
}

// Strips the end alone and leaves a carriage return in place; TrimWhiteSpaces includes it and can
// work on either end.
void ZoText::Trim() { TrimSet(" \t\n", true); }

void ZoText::TrimSpaces(bool atEnd) { TrimSet(" ", atEnd); }

void ZoText::TrimWhiteSpaces(bool atEnd) { TrimSet("\t\n\r ", atEnd); }

void ZoText::UpperCase() {
  // Each byte is replaced by one byte, so size and terminator stay valid; the case-insensitive
  // ReplaceAll depends on this.
  const size_t length = Length();
  for (size_t i = 0; i < length; ++i)
    m_data[i] = static_cast<char>(i18n::k2upper[static_cast<unsigned char>(m_data[i])] & 0xFF);
}

void ZoText::LowerCase() {
  const size_t length = Length();
  for (size_t i = 0; i < length; ++i)
    m_data[i] = static_cast<char>(i18n::k2lower[static_cast<unsigned char>(m_data[i])] & 0xFF);
}

}  // namespace quorvel
