// Page text as scripts see it: the charset a header names, and bytes that
// cross into UTF-16 and back unchanged, in both charsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request/script_text.h"

namespace quorvel {
namespace {

std::string RoundTrip(const std::string& bytes, PageCharset charset) {
  const std::u16string units = PageTextToUtf16(bytes.data(), bytes.size(), charset);
  ZoText out;
  Utf16ToPageText(units.data(), units.size(), charset, out);
  return std::string(out.GetTextEx(), out.GetUsableDataSize());
}

std::string Out(const std::u16string& units, PageCharset charset) {
  ZoText out;
  Utf16ToPageText(units.data(), units.size(), charset, out);
  return std::string(out.GetTextEx(), out.GetUsableDataSize());
}

TEST(ScriptText, TheHeaderNamesThePageCharset) {
  struct Case {
    const char* header;
    PageCharset charset;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n", PageCharset::kLatin1},
           {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n", PageCharset::kUtf8},
           {"HTTP/1.1 <@HTTPSTATUSCODE> OK<@CRLF>content-type: text/html;Charset=\"UTF-8\"<@CRLF>", PageCharset::kUtf8},
           {"Content-Type: text/plain; charset=UTF8; format=flowed\r\n", PageCharset::kUtf8},
           // No charset: HTTP's default for text.
           {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", PageCharset::kLatin1},
           {"HTTP/1.1 200 OK\r\n\r\n", PageCharset::kLatin1},
           // A charset on another line is not the page's.
           {"Content-Type: text/html\r\nX-Note: charset=utf-8\r\n", PageCharset::kLatin1},
           {"Content-Type: text/html; charset=utf-16\r\n", PageCharset::kLatin1},
       }) {
    EXPECT_EQ(CharsetOfHeader(ZoText(c.header)), c.charset) << c.header;
  }
}

TEST(ScriptText, CharactersBecomeUnitsInThePageCharset) {
  EXPECT_EQ(PageTextToUtf16("Zo\xeb", 3, PageCharset::kLatin1), u"Zo\u00eb");
  EXPECT_EQ(PageTextToUtf16("Zo\xc3\xab", 4, PageCharset::kLatin1), u"Zo\u00c3\u00ab");
  EXPECT_EQ(PageTextToUtf16("Zo\xc3\xab \xe6\x97\xa5 \xf0\x9f\x98\x80", 13, PageCharset::kUtf8),
            u"Zo\u00eb \u65e5 \U0001F600");
  // What a script makes, as page bytes.
  EXPECT_EQ(Out(u"\u00e9\u65e5\U0001F600", PageCharset::kLatin1), "\xe9&#26085;&#128512;");
  EXPECT_EQ(Out(u"\u00e9\u65e5\U0001F600", PageCharset::kUtf8), "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80");
  // A lone surrogate no byte made has no bytes of its own.
  EXPECT_EQ(Out(u"a\xd83d" "b", PageCharset::kUtf8), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(Out(u"a\xde00", PageCharset::kLatin1), "a&#65533;");
}

TEST(ScriptText, BytesComeBackAsTheyCame) {
  const std::vector<std::string> kBytes = {
      "",
      std::string("nul\0inside", 10),
      "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      // No UTF-8: Latin-1 bytes, an overlong form, a surrogate, a cut
      // sequence, a value past U+10FFFF, a stray continuation byte.
      "caf\xe9",
      "\xc0\xaf",
      "\xed\xa0\x80",
      "\xe6\x97",
      "\xf4\x90\x80\x80",
      "\x80x\xbf",
      "\xff\xfe",
  };
  for (const std::string& bytes : kBytes) {
    EXPECT_EQ(RoundTrip(bytes, PageCharset::kUtf8), bytes) << bytes;
    EXPECT_EQ(RoundTrip(bytes, PageCharset::kLatin1), bytes) << bytes;
  }
  // Each byte that is no UTF-8 is one unit to the script.
  EXPECT_EQ(PageTextToUtf16("caf\xe9", 4, PageCharset::kUtf8).size(), 4u);
}

}  // namespace
}  // namespace quorvel
