#pragma once

#include <cstdarg>
#include <cstddef>
#include <list>
#include <string>
#include <utility>

#include <unicode/uversion.h>

#include "string/ascii_compare.h"
#include "string/case_tables.h"
#include "string/zo_data.h"

#if defined(__GNUC__)
#define QUORVEL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUORVEL_PRINTF(fmt, args)
#endif

U_NAMESPACE_BEGIN
class UnicodeString;
U_NAMESPACE_END

namespace quorvel {

// Text of 8-bit characters on a ZoData with a terminating zero byte: a data
// size of s >= 1 holds s - 1 characters; a data size of 0 or 1 is empty.
// Comparisons ignore ASCII letter case unless an exact flag says otherwise.
class ZoText : public ZoData {
public:
  ZoText();
  ZoText(const ZoText& other);
  explicit ZoText(char c);
  explicit ZoText(unsigned char c);
  ZoText(const char* s);  // NOLINT: texts are built from literals everywhere
  ZoText(const char* s, size_t n);
  // Empty, with room for n characters and the terminator.
  explicit ZoText(size_t n);
  explicit ZoText(int n) : ZoText(static_cast<size_t>(n < 0 ? 0 : n)) {}
  ~ZoText() override;

  ZoText& operator=(const ZoText& other);
  ZoText& operator=(char c);
  ZoText& operator=(unsigned char c);
  ZoText& operator=(const char* s);
  ZoText& operator=(int v);
  ZoText& operator=(long v);
  ZoText& operator=(unsigned int v);
  ZoText& operator=(unsigned long v);
  ZoText& operator=(long long v);
  ZoText& operator=(unsigned long long v);

  using ZoData::Copy;
  using ZoData::Equals;
  using ZoData::Replace;
  using ZoData::SetEqualTo;

  // Slots 1 to 17 that a text adjusts.
  size_t SetUsableDataSize(size_t n) override;                       // 1
  size_t GetUsableDataSize() const override;                         // 2
  bool SetBufferSize(size_t n) override;                             // 3
  bool Equals(const void* s, size_t n) const override;               // 7
  bool Equals(const ZoData& other) const override;                   // 8
  size_t SetEqualTo(const void* src, size_t len, size_t allocSize = 0) override;  // 9
  size_t Copy(void* dst, size_t dstLen, size_t pos, size_t len) const override;   // 11
  size_t Copy(void* dst, size_t dstLen) const override;              // 12

  virtual size_t GetSize() const;                                                        // 18
  virtual void ReplaceText(size_t pos, size_t len, const ZoText& text);                  // 19
  virtual void ReplaceAll(const ZoText& pattern, const ZoText& replacement, bool caseSensitive);  // 20
  virtual void ReplaceAll(const ZoText& pattern, const ZoText& replacement);             // 21
  virtual void ReplaceOccurrence(const ZoText& pattern, const ZoText& replacement, size_t k,
                                 bool caseSensitive);                                    // 22
  // Exact: the text is exactly the n characters of s and s[n] is 0 (s must be
  // readable up to n).
  virtual bool Equals(const char* s, size_t n, bool exact) const;                        // 23
  virtual bool Equals(const ZoData& other, bool exact) const;                            // 24
  virtual bool FirstNEquals(const char* s, size_t n, bool exact) const;                  // 25

  // Appending.
  ZoText& operator+=(const ZoText& other);
  ZoText& operator+=(char c);
  ZoText& operator+=(unsigned char c);
  ZoText& operator+=(const char* s);
  ZoText& operator+=(int v);
  ZoText& operator+=(long v);
  ZoText& operator+=(unsigned int v);
  ZoText& operator+=(unsigned long v);
  ZoText& operator+=(long long v);
  ZoText& operator+=(unsigned long long v);
  ZoText& Append(const char* s, size_t n);

  // printf-style; one call formats at most kFormatLimit characters.
  static constexpr size_t kFormatLimit = 10240;
  ZoText& Format(const char* format, ...) QUORVEL_PRINTF(2, 3);
  ZoText& AppendFormat(const char* format, ...) QUORVEL_PRINTF(2, 3);
  ZoText& VArgFormat(const char* format, va_list args) QUORVEL_PRINTF(2, 0);
  ZoText& VArgAppFormat(const char* format, va_list args) QUORVEL_PRINTF(2, 0);
  // Without an argument list the format text itself is assigned.
  ZoText& VArgFormat(const char* format, std::nullptr_t);
  ZoText& VArgAppFormat(const char* format, std::nullptr_t);

  // Access.
  const char* GetTextEx() const;  // never null
  std::string GetStars() const;
  unsigned long GetTextAsULong() const;

  // Comparison (ASCII case ignored).
  int Compare(const char* s) const;
  int Compare(const char* s, size_t n) const;
  bool operator==(const char* s) const { return Compare(s) == 0; }
  bool operator!=(const char* s) const { return Compare(s) != 0; }
  bool operator==(const ZoText& o) const { return Compare(o.GetTextEx()) == 0; }
  bool operator!=(const ZoText& o) const { return Compare(o.GetTextEx()) != 0; }
  bool operator<(const ZoText& o) const { return Compare(o.GetTextEx()) < 0; }
  bool operator>(const ZoText& o) const { return Compare(o.GetTextEx()) > 0; }
  bool operator<=(const ZoText& o) const { return Compare(o.GetTextEx()) <= 0; }
  bool operator>=(const ZoText& o) const { return Compare(o.GetTextEx()) >= 0; }
  bool CiEquals(const char* s) const;  // the text begins with s

  // Search and tests. Pos is case-sensitive; npos when nothing matches.
  size_t Pos(const char* s, size_t start = 0, bool forward = true) const;
  bool HasCharFrom(const char* set) const;
  bool IsQuoted() const;
  bool validScalarName() const;

  // Extraction.
  void Left(ZoText& dst, size_t n) const;
  void Right(ZoText& dst, size_t n) const;
  void Truncate(size_t start, size_t count);
  bool SplitNameValuePair(std::pair<ZoText, ZoText>& pair, ZoText separator, bool trim) const;
  void Tokenizer(const char* delimiters, bool keepEmpty, std::list<ZoText>& tokens) const;

  // Editing.
  void Filter(const ZoText& set, bool remove);
  void Pad(char fill, size_t width, bool atEnd);
  bool StripQuotes();
  void Trim(char c, bool first);
  void Trim();
  void TrimSpaces(bool atEnd);
  void TrimWhiteSpaces(bool atEnd);
  void UpperCase();
  void LowerCase();

  // Character-set aware forms (codec/zo_text_charset.cpp): the charset name
  // picks bytes, UTF-8 or UTF-16 (see GetCharsetKind); UTF-16 results are
  // written back as big-endian bytes without a byte-order mark.
  size_t GetCharCount(const ZoText& charset) const;
  size_t GetCharCountUtf8() const;
  void Filter(const ZoText& set, bool omit, const ZoText& charset);
  void FilterUtf8(const ZoText& set, bool omit);
  void FilterUtf16(const ZoText& set, bool omit, int kind);
  void LowerCase(const ZoText& charset);
  void UpperCase(const ZoText& charset);
  void Pad(const char* pad, size_t n, bool atEnd, const ZoText& charset);
  void PadUtf8(const char* pad, size_t n, bool atEnd);
  void PadUtf16(const char* pad, size_t n, bool atEnd, int kind);
  void Tokenizer(const ZoText& delimiters, bool keepEmpty, std::list<ZoText>& tokens,
                 const ZoText& charset) const;
  void TokenizerUtf8(const ZoText& delimiters, bool keepEmpty, std::list<ZoText>& tokens) const;
  void TokenizerUtf16(const ZoText& delimiters, bool keepEmpty, std::list<ZoText>& tokens,
                      int kind) const;
  void TrimSpaces(bool atEnd, const ZoText& charset);
  void TrimSpacesUtf16(bool atEnd, int kind);
  void Truncate(size_t start, size_t count, const ZoText& charset);
  void TruncateUtf8(size_t start, size_t count);
  void TruncateUtf16(size_t start, size_t count, int kind);
  bool ContainsCodePoint(int codePoint) const;
  // Reads the bytes as UTF-16 units (a byte-order mark decides, else kind 4
  // is little-endian and every other kind big-endian).
  void DecodeUtf16(icu::UnicodeString& out, int kind) const;
  // The text becomes the big-endian bytes of the units.
  void SetUtf16(const icu::UnicodeString& units);

private:
  size_t Length() const { return m_dataSize > 0 ? m_dataSize - 1 : 0; }
  void AssignNumber(const char* format, ...) QUORVEL_PRINTF(2, 3);
  void AppendNumber(const char* format, ...) QUORVEL_PRINTF(2, 3);
  void TrimSet(const char* set, bool atEnd);
};

// Finds name=value in a list of elements separated by separator (cookies with
// ';', form data with '&') and copies the value; value stays empty otherwise.
void ScanGetPostCookie(const ZoText& list, const ZoText& name, ZoText& value, char separator);

}  // namespace quorvel
