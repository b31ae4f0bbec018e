#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "codec/charset_kind.h"
#include "string/zo_text.h"

namespace quorvel {
namespace {

ZoText Text(const std::string& bytes) {
  ZoText text;
  text.SetEqualTo(bytes.data(), bytes.size(), 0);
  return text;
}

std::string Bytes(const ZoText& text) { return std::string(text.GetTextEx(), text.GetSize()); }

std::vector<std::string> Tokens(const std::list<ZoText>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) out.push_back(Bytes(t));
  return out;
}

TEST(CharsetKind, NamesAndSideEffect) {
  const struct {
    const char* name;
    int kind;
    const char* after;
  } kCases[] = {
      {"utf-8", kCharsetUtf8, "UTF-8"},     {"UTF--8", kCharsetUtf8, "UTF--8"},
      {"utf8", kCharsetUtf8, "UTF8"},       {"utf16be", kCharsetUtf16Be, "UTF16BE"},
      {"UTF-16", kCharsetUtf16, "UTF-16"},  {"utf-16le", kCharsetUtf16Le, "UTF-16LE"},
      {"UTF-16-BE", kCharsetBytes, "UTF-16-BE"}, {"Latin1", kCharsetBytes, "LATIN1"},
      {"", kCharsetBytes, ""},              {"UTF-8 ", kCharsetBytes, "UTF-8 "},
      {"UTF-32", kCharsetBytes, "UTF-32"},  {"XUTF-8", kCharsetBytes, "XUTF-8"},
  };
  for (const auto& c : kCases) {
    ZoText name(c.name);
    EXPECT_EQ(GetCharsetKind(name), c.kind) << c.name;
    EXPECT_EQ(Bytes(name), c.after);
  }
}

TEST(CharsetText, CharCount) {
  const ZoText hello = Text("h\xC3\xA9llo");
  EXPECT_EQ(hello.GetCharCount(ZoText("UTF-8")), 5u);
  EXPECT_EQ(hello.GetCharCount(ZoText()), 6u);
  EXPECT_EQ(Text(std::string("\xFE\xFF\x00\x68\x00\xE9", 6)).GetCharCount(ZoText("UTF-16")), 2u);
  EXPECT_EQ(Text(std::string("\xD8\x3D\xDE\x00\x00\x61", 6)).GetCharCount(ZoText("utf-16be")), 2u);  // surrogate pair once
  EXPECT_EQ(Text("\xF0\x9F\x98\x80").GetCharCount(ZoText("UTF-8")), 1u);
  // A lead byte stops at the first byte that is not a continuation byte.
  EXPECT_EQ(Text("\xE2\x82" "a\x80").GetCharCount(ZoText("UTF-8")), 3u);
}

TEST(CharsetText, FilterKeepsOrOmitsTheSet) {
  ZoText keep = Text("h\xC3\xA9llo \xC3\xA9");
  keep.Filter(Text("\xC3\xA9"), false, ZoText("UTF-8"));
  EXPECT_EQ(Bytes(keep), "\xC3\xA9\xC3\xA9");

  ZoText omit = Text("h\xC3\xA9llo \xC3\xA9");
  omit.Filter(Text("\xC3\xA9"), true, ZoText("UTF-8"));
  EXPECT_EQ(Bytes(omit), "hllo ");

  ZoText malformed = Text("a\xC3z\xE9");  // broken sequences are dropped
  malformed.Filter(Text("q"), true, ZoText("UTF-8"));
  EXPECT_EQ(Bytes(malformed), "az");

  ZoText utf16 = Text(std::string("\x00\x61\x00\x63\x00\x62", 6));
  utf16.Filter(Text(std::string("\x00\x61\x00\x62", 4)), false, ZoText("UTF-16BE"));
  EXPECT_EQ(Bytes(utf16), std::string("\x00\x61\x00\x62", 4));

  ZoText bytes = Text("abcabc");
  bytes.Filter(Text("b"), true, ZoText("latin1"));
  EXPECT_EQ(Bytes(bytes), "acac");
}

TEST(CharsetText, CaseMapping) {
  ZoText utf8 = Text("stra\xC3\x9F" "e \xC3\x89T\xC3\x89");
  utf8.UpperCase(ZoText("UTF-8"));
  EXPECT_EQ(Bytes(utf8), "STRASSE \xC3\x89T\xC3\x89");  // grows: sharp s becomes SS
  utf8.LowerCase(ZoText("UTF-8"));
  EXPECT_EQ(Bytes(utf8), "strasse \xC3\xA9t\xC3\xA9");

  ZoText le = Text(std::string("\xFF\xFE\x41\x00", 4));
  le.LowerCase(ZoText("UTF-16"));
  EXPECT_EQ(Bytes(le), std::string("\x00\x61", 2));

  ZoText be = Text(std::string("\x00\xE9", 2));
  be.UpperCase(ZoText("UTF-16BE"));
  EXPECT_EQ(Bytes(be), std::string("\x00\xC9", 2));

  ZoText latin = Text("\xE9z");
  latin.UpperCase(ZoText());
  EXPECT_EQ(Bytes(latin), "\xC9Z");
}

TEST(CharsetText, Pad) {
  ZoText e = Text("\xC3\xA9");
  e.Pad("\xC2\xB7", 3, true, ZoText("UTF-8"));
  EXPECT_EQ(Bytes(e), "\xC3\xA9\xC2\xB7\xC2\xB7");
  e.Pad("", 10, true, ZoText("UTF-8"));
  e.Pad(nullptr, 10, true, ZoText("UTF-8"));
  EXPECT_EQ(e.GetSize(), 6u);
  e.Pad("*", 3, false, ZoText("UTF-8"));  // already long enough
  EXPECT_EQ(Bytes(e), "\xC3\xA9\xC2\xB7\xC2\xB7");

  ZoText front = Text("ab");
  front.Pad("\xE2\x82\xAC" "x", 4, false, ZoText("UTF-8"));
  EXPECT_EQ(Bytes(front), "\xE2\x82\xAC\xE2\x82\xAC" "ab");

  ZoText bytes = Text("42");
  bytes.Pad("0x", 5, false, ZoText("cp1252"));
  EXPECT_EQ(Bytes(bytes), "00042");

  // UTF-16: the pad text is read up to its first zero byte.
  ZoText wide = Text(std::string("\x00\x61", 2));
  wide.Pad("\x20\xAC", 3, true, ZoText("UTF-16BE"));
  EXPECT_EQ(Bytes(wide), std::string("\x00\x61\x20\xAC\x20\xAC", 6));
  ZoText leftAlone = Text(std::string("\x61\x00", 2));
  leftAlone.Pad("\x20\xAC", 1, true, ZoText("UTF-16LE"));
  EXPECT_EQ(Bytes(leftAlone), std::string("\x61\x00", 2));
}

TEST(CharsetText, Tokenizer) {
  std::list<ZoText> tokens;
  Text("a,,b,").Tokenizer(Text(","), false, tokens, ZoText("UTF-8"));
  EXPECT_EQ(Tokens(tokens), (std::vector<std::string>{"a", "b"}));
  tokens.clear();
  Text("a,,b,").Tokenizer(Text(","), true, tokens, ZoText("UTF-8"));
  EXPECT_EQ(Tokens(tokens), (std::vector<std::string>{"a", "", "b"}));

  tokens.clear();
  Text(std::string("\x00\x61\x00,\x00,\x00\x62\x00,", 10)).Tokenizer(Text(std::string("\x00,", 2)), true, tokens,
                                                                       ZoText("UTF-16"));
  EXPECT_EQ(Tokens(tokens), (std::vector<std::string>{std::string("\x00\x61", 2), "", std::string("\x00\x62", 2)}));

  tokens.clear();
  Text("x\xC2\xB7y\xC2\xB7\xC3\xA9").Tokenizer(Text("\xC2\xB7"), false, tokens, ZoText("UTF-8"));
  EXPECT_EQ(Tokens(tokens), (std::vector<std::string>{"x", "y", "\xC3\xA9"}));

  tokens.clear();
  Text("a,b").Tokenizer(ZoText(), true, tokens, ZoText("UTF-8"));
  EXPECT_EQ(Tokens(tokens), (std::vector<std::string>{"a,b"}));

  tokens.assign(1, ZoText("kept"));  // tokens are appended
  Text("a;b").Tokenizer(Text(";"), false, tokens, ZoText());
  EXPECT_EQ(Tokens(tokens), (std::vector<std::string>{"kept", "a", "b"}));
}

TEST(CharsetText, TrimSpaces) {
  ZoText wide = Text(std::string("\x00 \x30\x00\x00\x61\x00 \x00\t", 10));  // ideographic space, a, blank, tab
  wide.TrimSpaces(true, ZoText("UTF-16BE"));
  EXPECT_EQ(Bytes(wide), std::string("\x00 \x30\x00\x00\x61", 6));
  wide.TrimSpaces(false, ZoText("UTF-16BE"));
  EXPECT_EQ(Bytes(wide), std::string("\x00\x61", 2));

  ZoText utf8 = Text("  a \t");
  utf8.TrimSpaces(true, ZoText("UTF-8"));  // byte trim: blanks only
  EXPECT_EQ(Bytes(utf8), "  a \t");
  utf8.TrimSpaces(false, ZoText("UTF-8"));
  EXPECT_EQ(Bytes(utf8), "a \t");
}

TEST(CharsetText, Truncate) {
  ZoText utf8 = Text("a\xC3\xB1ob");
  utf8.Truncate(1, 2, ZoText("UTF-8"));
  EXPECT_EQ(Bytes(utf8), "\xC3\xB1o");

  ZoText tail = Text("a\xC3\xB1ob");
  tail.Truncate(2, 100, ZoText("UTF-8"));
  EXPECT_EQ(Bytes(tail), "ob");
  ZoText beyond = Text("ab");
  beyond.Truncate(5, 1, ZoText("UTF-8"));
  EXPECT_EQ(beyond.GetSize(), 0u);

  ZoText wide = Text(std::string("\x00\x61\xD8\x3D\xDE\x00\x00\x62", 8));
  wide.Truncate(1, 1, ZoText("UTF-16BE"));
  EXPECT_EQ(Bytes(wide), std::string("\xD8\x3D\xDE\x00", 4));
  ZoText wideBeyond = Text(std::string("\x00\x61", 2));
  wideBeyond.Truncate(3, 1, ZoText("UTF-16BE"));
  EXPECT_EQ(wideBeyond.GetSize(), 0u);
}

TEST(CharsetText, ContainsCodePoint) {
  const ZoText text = Text("h\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE(text.ContainsCodePoint(0xE9));
  EXPECT_TRUE(text.ContainsCodePoint(0x1F600));
  EXPECT_FALSE(text.ContainsCodePoint(0xC3));
  EXPECT_FALSE(ZoText().ContainsCodePoint('a'));
}

}  // namespace
}  // namespace quorvel
