// Page texts between bytes and wide characters: every byte is a character
// of ISO-8859-1 and comes back as it was; UTF-8 is read only when it is
// well-formed, and characters a charset cannot carry are refused, never
// replaced.
#include <gtest/gtest.h>

#include <string>

#include "string/page_charset.h"

namespace quorvel {
namespace {

TEST(PageCharsetTest, TextsRoundTripInTheirCharset) {
  struct Case {
    PageCharset charset;
    std::string bytes;
    std::wstring characters;
  } const cases[] = {
      {PageCharset::kLatin1, "Zoe lamp", L"Zoe lamp"},
      {PageCharset::kLatin1, "Zo\xEBs", L"Zo\u00EBs"},
      {PageCharset::kLatin1, "\x80\x9F\xFF", L"\u0080\u009F\u00FF"},
      {PageCharset::kLatin1, "\xE6\x97\xA5", L"\u00E6\u0097\u00A5"},  // UTF-8 bytes, one character each
      {PageCharset::kUtf8, "Zo\xC3\xAB", L"Zo\u00EB"},
      {PageCharset::kUtf8, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", L"\u65E5\u672C\u8A9E"},
      {PageCharset::kUtf8, "\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {PageCharset::kUtf8, "\xEF\xBF\xBD", L"\uFFFD"},
      {PageCharset::kUtf8, "", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PageCharsetName(c.charset) + (": " + c.bytes));
    std::wstring wide;
    ASSERT_TRUE(PageTextToWide(c.bytes.data(), c.bytes.size(), c.charset, wide));
    EXPECT_EQ(wide, c.characters);
    std::string back;
    ASSERT_TRUE(WideToPageText(wide.c_str(), c.charset, back));
    EXPECT_EQ(back, c.bytes);
  }
}

TEST(PageCharsetTest, WhatACharsetCannotCarryIsRefused) {
  for (const char* bytes : {"Zo\xEBs", "\xC3", "\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                            "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF", "ab\x80"}) {
    std::wstring wide = L"kept?";
    EXPECT_FALSE(PageTextToWide(bytes, std::char_traits<char>::length(bytes), PageCharset::kUtf8, wide)) << bytes;
    EXPECT_EQ(wide, L"");
  }
  struct Case {
    PageCharset charset;
    std::wstring characters;
    char32_t offending;
  } const cases[] = {
      {PageCharset::kLatin1, L"a\u0100b", 0x100},
      {PageCharset::kLatin1, L"\u20AC", 0x20AC},
      {PageCharset::kUtf8, std::wstring(1, static_cast<wchar_t>(0xD800)), 0xD800},
      {PageCharset::kUtf8, std::wstring(1, static_cast<wchar_t>(0x110000)), 0x110000},
  };
  for (const Case& c : cases) {
    std::string bytes = "kept?";
    char32_t offending = 0;
    EXPECT_FALSE(WideToPageText(c.characters.c_str(), c.charset, bytes, &offending));
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(offending, c.offending);
  }
}

}  // namespace
}  // namespace quorvel
