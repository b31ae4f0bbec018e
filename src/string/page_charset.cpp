/*
 * Converts page text one character at a time in both directions, clearing the output first and
 * again on a refusal, so a caller never sees a partial result.
 */
#include "string/page_charset.h"

#include "string/utf8.h"

namespace quorvel {

bool PageTextToWide(const char* text, size_t length, PageCharset charset, std::wstring& out) {
  out.clear();
  if (text == nullptr || length == 0) return true;
  // Each character takes at least one byte, so length is room enough for the whole result.
  out.reserve(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (charset == PageCharset::kLatin1) {
    for (size_t i = 0; i < length; ++i) out += static_cast<wchar_t>(bytes[i]);
    return true;
  }
  for (size_t i = 0; i < length;) {
    char32_t c = 0;
    const size_t used = DecodeUtf8(bytes + i, length - i, c);
    if (used == 0) {
      out.clear();
      return false;
    }
    out += static_cast<wchar_t>(c);
    i += used;
  }
  return true;
}

bool WideToPageText(const wchar_t* text, PageCharset charset, std::string& out, char32_t* offending) {
  out.clear();
  if (text == nullptr) return true;
  // The text ends at its first zero, whereas PageTextToWide goes by length and carries zeros
  // through.
  for (const wchar_t* p = text; *p != 0; ++p) {
    const auto c = static_cast<char32_t>(*p);
    // U+20AC, for example, is refused for Latin-1 but passes for UTF-8.
    const bool fits = charset == PageCharset::kLatin1 ? c <= 0xFF : c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!fits) {
      if (offending != nullptr) *offending = c;
      out.clear();
      return false;
    }
    if (charset == PageCharset::kLatin1) {
      out += static_cast<char>(c);
    } else {
      AppendUtf8(out, c);
    }
  }
  return true;
}

const char* PageCharsetName(PageCharset charset) { return charset == PageCharset::kUtf8 ? "UTF-8" : "ISO-8859-1"; }

}  // namespace quorvel
