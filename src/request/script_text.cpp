/*
 * Carries page text into UTF-16 for scripts and back into page bytes, after the charset has been
 * read from the header's Content-Type line. Both directions must be given the same charset. They
 * also share the escape range U+DC80 to U+DCFF, in which malformed UTF-8 bytes travel through the
 * script.
 */
#include "request/script_text.h"

#include <cctype>
#include <string>

#include "string/utf8.h"

namespace quorvel {

namespace {

constexpr char16_t kEscapedByteBase = 0xDC00;
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// A lone surrogate that stands for a byte of the page.
bool IsEscapedByte(char32_t c) { return c >= kEscapedByteBase + 0x80 && c <= kEscapedByteBase + 0xFF; }

// U+1F600 less 0x10000 is 0xF600; its upper ten bits give 0xD83D and its lower ten 0xDE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
    return;
  }
  c -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (c >> 10));
  out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

}  // namespace

PageCharset CharsetOfHeader(const ZoText& header) {
  const std::string text(header.GetTextEx(), header.GetUsableDataSize());
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The Content-Type line's charset parameter; other lines have none.
  const size_t type = lower.find("content-type:");
  if (type == std::string::npos) return PageCharset::kLatin1;
  const size_t lineEnd = lower.find_first_of("\r\n<", type);
  const size_t at = lower.find("charset=", type);
  // A "charset=" beyond the end of the Content-Type line belongs to other text and is ignored.
  if (at == std::string::npos || (lineEnd != std::string::npos && at > lineEnd)) return PageCharset::kLatin1;
  // Skips the 8 characters of "charset=" and an opening quote, so charset="UTF-8" yields utf-8.
  size_t begin = at + 8;
  if (begin < lower.size() && lower[begin] == '"') ++begin;
  const size_t end = lower.find_first_of("\"; \t\r\n<", begin);
  const std::string name = lower.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  return name == "utf-8" || name == "utf8" ? PageCharset::kUtf8 : PageCharset::kLatin1;
}

std::u16string PageTextToUtf16(const char* text, size_t length, PageCharset charset) {
  std::u16string out;
  out.reserve(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (charset == PageCharset::kLatin1) {
    // ISO-8859-1 byte values equal the first 256 code points, so no byte can fail here.
    for (size_t i = 0; i < length; ++i) out += static_cast<char16_t>(bytes[i]);
    return out;
  }
  for (size_t i = 0; i < length;) {
    char32_t c = 0;
    const size_t used = DecodeUtf8(bytes + i, length - i, c);
    if (used == 0) {
      // Only this one byte is escaped and decoding resumes at the next: 0xFF becomes U+DCFF. Bytes
      // below 0x80 are valid alone, so the escapes start at U+DC80.
      out += static_cast<char16_t>(kEscapedByteBase + bytes[i]);
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += used;
  }
  return out;
}

void Utf16ToPageText(const char16_t* text, size_t length, PageCharset charset, ZoText& out) {
  std::string bytes;
  bytes.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    // Pairs are tested before escapes, because the low half of a real pair may lie in the escape
    // range.
    if (IsHighSurrogate(c) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsEscapedByte(c)) {
      bytes += static_cast<char>(c - kEscapedByteBase);
      continue;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = kReplacement;
    }
    if (charset == PageCharset::kUtf8) {
      AppendUtf8(bytes, c);
    } else if (c <= 0xFF) {
      bytes += static_cast<char>(c);
    } else {
      // In ISO-8859-1, U+1F600 is written as "&#128512;".
      bytes += "&#" + std::to_string(static_cast<unsigned long>(c)) + ";";
    }
  }
  out.Append(bytes.data(), bytes.size());
}

}  // namespace quorvel
