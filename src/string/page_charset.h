#pragma once
// Texts of pages between their bytes and wide characters, in the charset
// the pages are sent in: ISO-8859-1, where every byte is one character
// (U+0000 to U+00FF) and back, or UTF-8. Nothing is replaced on the way: a
// text that the charset cannot carry is refused instead.
#include <cstddef>
#include <string>

namespace quorvel {

enum class PageCharset {
  kLatin1,  // ISO-8859-1: one byte, one character
  kUtf8,
};

// The characters of a page text; false (out empty) for a UTF-8 text that is
// not well-formed UTF-8 (a Latin-1 text always converts).
bool PageTextToWide(const char* text, size_t length, PageCharset charset, std::wstring& out);
// The bytes of the characters; false (out empty) for a character that
// ISO-8859-1 cannot carry, or for a surrogate or a value beyond U+10FFFF.
// offending, when given, receives the first such character.
bool WideToPageText(const wchar_t* text, PageCharset charset, std::string& out, char32_t* offending = nullptr);
// "ISO-8859-1" or "UTF-8", for messages.
const char* PageCharsetName(PageCharset charset);

}  // namespace quorvel
