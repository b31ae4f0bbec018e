/*
 * Covers a zero-terminated byte text built on a growable buffer: construction, assignment,
 * appending, formatting, comparison, searching, editing and splitting. The data size includes the
 * terminator while GetSize does not, and an edit has to keep the two in step, which many tests
 * check through both. An empty text may hold no block at all, so its data pointer can be null
 * while GetTextEx still gives "". Many calls also accept the text itself as source, pattern or
 * target, and must then read it before changing it.
 */
#include "string/zo_text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <list>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Copies the tokens into standard strings so that they compare exactly; comparing ZoText objects
// with == would ignore ASCII case.
std::vector<std::string> Tokens(const ZoText& t, const char* delimiters, bool keepEmpty) {
  std::list<ZoText> list;
  t.Tokenizer(delimiters, keepEmpty, list);
  std::vector<std::string> out;
  for (const auto& token : list) out.emplace_back(token.GetTextEx());
  return out;
}

// VArgAppFormat takes a va_list, which needs a variadic caller to build it. The list is closed
// with va_end before returning.
ZoText& AppendLiteral(ZoText& t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  t.VArgAppFormat(format, args);
  va_end(args);
  return t;
}

TEST(ZoTextState, EmptyTextsAllocateNothing) {
  const ZoText a(""), b(static_cast<const char*>(nullptr)), c;
  for (const ZoText* t : {&a, &b, &c}) {
    EXPECT_EQ(t->GetDataSize(), 0u);
    EXPECT_EQ(t->GetData(), nullptr);
    EXPECT_STREQ(t->GetTextEx(), "");
    EXPECT_EQ(t->GetSize(), 0u);
  }
  const ZoText zero('\0');
  EXPECT_EQ(zero.GetDataSize(), 0u);
  // The size_t argument selects the constructor that reserves room: ten characters plus the
  // terminator make at least 11 bytes, with no data yet.
  const ZoText room(size_t{10});
  EXPECT_EQ(room.GetDataSize(), 0u);
  EXPECT_GE(room.GetAllocatedSize(), 11u);
}

TEST(ZoTextState, DataSizeCountsTheTerminator) {
  ZoText t("abc");
  EXPECT_EQ(t.GetDataSize(), 4u);
  EXPECT_EQ(t.GetSize(), 3u);
  EXPECT_EQ(t.GetUsableDataSize(), 3u);
  EXPECT_EQ(t.GetData()[3], 0);
  // The length is an upper bound, and reading stops at the terminator: 10 for "ab" still gives two
  // characters.
  EXPECT_STREQ(ZoText("abcdef", 3).GetTextEx(), "abc");
  EXPECT_STREQ(ZoText("ab", 10).GetTextEx(), "ab");
}

TEST(ZoTextAssign, NumbersAndCharacters) {
  ZoText t;
  t = -12;
  EXPECT_STREQ(t.GetTextEx(), "-12");
  // The values are chosen to expose a wrong conversion: 4000000000 does not fit a signed 32-bit
  // int, and the largest unsigned 64-bit value would print as -1 if it passed through a signed
  // type.
  t = 4000000000u;
  EXPECT_STREQ(t.GetTextEx(), "4000000000");
  t = -9000000000000LL;
  EXPECT_STREQ(t.GetTextEx(), "-9000000000000");
  t = 18446744073709551615ULL;
  EXPECT_STREQ(t.GetTextEx(), "18446744073709551615");
  t = 'x';
  EXPECT_STREQ(t.GetTextEx(), "x");
  t = '\0';
  EXPECT_EQ(t.GetSize(), 0u);
  t = "abc";
  ZoText empty;
  t = empty;  // an empty source releases the block
  EXPECT_EQ(t.GetData(), nullptr);
  t = static_cast<const char*>(nullptr);
  EXPECT_STREQ(t.GetTextEx(), "");
}

TEST(ZoTextAppend, AppendsKeepTheTerminatorAndReuseIt) {
  ZoText t;
  t += "ab";
  t += 'c';
  t += ZoText("de");
  t += 42;
  t += 7ul;
  t.Append("xyz", 2);
  // Empty, null and zero-character appends add nothing, so the total stays at ten characters plus
  // one terminator, 11 bytes.
  t += "";
  t += static_cast<const char*>(nullptr);
  t += '\0';
  EXPECT_STREQ(t.GetTextEx(), "abcde427xy");
  EXPECT_EQ(t.GetDataSize(), 11u);
  // The source grows while it is being read, so its length must be fixed first, and its old
  // terminator must not end up in the middle.
  t += t;  // appending a text to itself
  EXPECT_STREQ(t.GetTextEx(), "abcde427xyabcde427xy");
}

TEST(ZoTextFormat, CutsEachCallAt10240Characters) {
  ZoText t;
  std::string big(20000, 'q');
  t.Format("%s", big.c_str());
  EXPECT_EQ(t.GetSize(), 10240u);
  // The limit applies to the formatted piece, not to the whole text, so a second append brings it
  // to 2 * 10240 = 20480.
  t.AppendFormat("%s", big.c_str());
  EXPECT_EQ(t.GetSize(), 20480u);
  t.Format("%d-%s", 5, "x");
  EXPECT_STREQ(t.GetTextEx(), "5-x");
  // The first argument points into the buffer being replaced, so the result must be complete
  // before the old characters are overwritten.
  t.Format("%s and %s", t.GetTextEx(), "more");  // an argument may be the text itself
  EXPECT_STREQ(t.GetTextEx(), "5-x and more");
  t.Format(nullptr);
  EXPECT_EQ(t.GetSize(), 0u);
  AppendLiteral(t, "%d", 3);
  EXPECT_STREQ(t.GetTextEx(), "3");
}

TEST(ZoTextFormat, NullArgumentListAssignsTheFormatLiterally) {
  ZoText t("before");
  // Without arguments the format is not interpreted, so a lone percent sign is harmless. The
  // appending form also replaces "before" here instead of adding to it.
  t.VArgAppFormat("100%", nullptr);
  EXPECT_STREQ(t.GetTextEx(), "100%");
  t.VArgFormat("50%d", nullptr);
  EXPECT_STREQ(t.GetTextEx(), "50%d");
}

TEST(ZoTextCompare, IgnoresAsciiCaseAndOrdersByByteValue) {
  EXPECT_EQ(ZoText("ABC").Compare("abc"), 0);
  // The underscore is 0x5F, between 'A' (0x41) and 'a' (0x61). It sorts before the letter because
  // comparison folds to lower case; folding to upper case would reverse this order.
  EXPECT_LT(ZoText("_x"), ZoText("ax"));
  EXPECT_TRUE(ZoText("ABC") == "abc");
  EXPECT_TRUE(ZoText() == static_cast<const char*>(nullptr));
  EXPECT_TRUE(ZoText("a") != ZoText("b"));
  EXPECT_TRUE(ZoText("b") > ZoText("A"));
  EXPECT_TRUE(ZoText("b") >= ZoText("B"));
  EXPECT_NE(ZoText("\xE9").Compare("\xC9"), 0);  // only ASCII folds

  // A text with characters sorts before null. A limit of 0 does not make everything equal either:
  // "a" against "b" gives 1, though the letters alone would order the other way.
  EXPECT_EQ(ZoText("abc").Compare(nullptr, 2), -1);
  EXPECT_EQ(ZoText().Compare(nullptr, 2), 0);
  EXPECT_EQ(ZoText().Compare("a", 1), -1);
  EXPECT_EQ(ZoText().Compare("a", 0), 0);
  EXPECT_EQ(ZoText("a").Compare("b", 0), 1);
}

TEST(ZoTextCompare, PrefixAndExactEquality) {
  const ZoText upper("ABCD"), lower("abcd");
  // The argument is matched as a prefix, so "ABCD" accepts "ab", while a text shorter than the
  // argument fails.
  EXPECT_TRUE(upper.CiEquals("ab"));
  EXPECT_FALSE(ZoText("A").CiEquals("ab"));
  // The last argument asks for exact case. The given length must be the full length of both sides,
  // so this form does not serve as a prefix test.
  EXPECT_TRUE(lower.Equals("abcd", 4, true));
  EXPECT_FALSE(upper.Equals("abcd", 4, true));
  EXPECT_FALSE(lower.Equals("abcde", 4, true));  // s must end at n
  EXPECT_TRUE(lower.Equals("ABcd", 4, false));
  EXPECT_TRUE(ZoText().Equals("", 0, true));
  EXPECT_FALSE(ZoText("x").Equals("x", 0, true));

  EXPECT_TRUE(upper.Equals(lower));
  EXPECT_FALSE(upper.Equals(lower, true));
  EXPECT_TRUE(lower.Equals(ZoText("abcd"), true));
  EXPECT_FALSE(upper.Equals(ZoText("ABC")));
  EXPECT_TRUE(ZoText().Equals(ZoText()));
}

TEST(ZoTextCompare, FirstNEquals) {
  // The count is cut to the length of this text but not to that of the argument, which is why
  // "abc" against "ab" with 3 fails below. A count of 0 matches an empty text but not "a".
  EXPECT_TRUE(ZoText("ABC").FirstNEquals("abcdef", 6, false));  // n cut to 3
  EXPECT_FALSE(ZoText("ABC").FirstNEquals("abcdef", 6, true));
  EXPECT_TRUE(ZoText().FirstNEquals("x", 0, true));
  EXPECT_FALSE(ZoText().FirstNEquals("x", 1, true));
  EXPECT_FALSE(ZoText("a").FirstNEquals("a", 0, true));
  // This comparison folds bytes above ASCII through the table, whereas Compare leaves them alone,
  // so the two can disagree on the same pair.
  EXPECT_TRUE(ZoText("\xE9t\xE9").FirstNEquals("\xC9T\xC9", 3, false));  // folds through k2upper
  EXPECT_FALSE(ZoText("abc").FirstNEquals("ab", 3, false));
}

TEST(ZoTextCase, Latin1TablesMoveLettersOnly) {
  EXPECT_EQ(i18n::k2upper[0xE9], 0xC9);
  EXPECT_EQ(i18n::k2lower[0xC9], 0xE9);
  EXPECT_EQ(i18n::k2upper[0xFF], 0xDF);
  EXPECT_EQ(i18n::k2upper[0xF7], 0xD7);
  EXPECT_EQ(i18n::k2lower[0xD7], 0xF7);
  EXPECT_EQ(i18n::k2lower[0xDF], 0xFF);
  EXPECT_EQ(i18n::k2upper['_'], '_');
  // Wherever one table changes a byte, the other must bring it back. Two bytes therefore cannot be
  // moved to the same partner, which would lose one of them.
  for (int c = 0; c < 256; ++c) {
    if (i18n::k2upper[c] != c) {
      EXPECT_EQ(i18n::k2lower[i18n::k2upper[c]], c) << c;
    }
    if (i18n::k2lower[c] != c) {
      EXPECT_EQ(i18n::k2upper[i18n::k2lower[c]], c) << c;
    }
  }

  // The z is not a hex digit, so it ends the escape before it. A letter from a to f in that place
  // would be read as part of the escape.
  ZoText t("ab\xE9\xC9\xFFz");
  t.UpperCase();
  EXPECT_STREQ(t.GetTextEx(), "AB\xC9\xC9\xDFZ");
  t = "AB\xC9\xE9z";
  t.LowerCase();
  EXPECT_STREQ(t.GetTextEx(), "ab\xE9\xE9z");
}

TEST(ZoTextSearch, PosForwardAndBackward) {
  const ZoText t("abcabc");
  EXPECT_EQ(t.Pos("bc"), 1u);
  EXPECT_EQ(t.Pos("bc", 2), 4u);
  EXPECT_EQ(t.Pos("BC"), ZoText::npos);  // case-sensitive
  // Searching backward, start is the last index a match may cover. The match at 4 covers 4 and 5,
  // so start 5 accepts it and start 4 falls back to the one at 1.
  EXPECT_EQ(t.Pos("bc", 5, false), 4u);
  EXPECT_EQ(t.Pos("bc", 4, false), 1u);  // the match must end at or before start
  EXPECT_EQ(t.Pos("abc", 1, false), ZoText::npos);
  EXPECT_EQ(t.Pos("abc", 2, false), 0u);
  EXPECT_EQ(t.Pos("c", 6), ZoText::npos);
  EXPECT_EQ(t.Pos(nullptr), ZoText::npos);
  EXPECT_EQ(ZoText().Pos("a"), ZoText::npos);
}

TEST(ZoTextSearch, Tests) {
  EXPECT_TRUE(ZoText("hello").HasCharFrom("xyo"));
  EXPECT_FALSE(ZoText("hello").HasCharFrom(""));
  EXPECT_FALSE(ZoText("hello").HasCharFrom(nullptr));
  EXPECT_TRUE(ZoText("'a'").IsQuoted());
  EXPECT_TRUE(ZoText("\"\"").IsQuoted());
  EXPECT_FALSE(ZoText("'a\"").IsQuoted());
  // One character cannot serve as both opening and closing quote, so at least two are required.
  EXPECT_FALSE(ZoText("'").IsQuoted());

  // A name starts with an ASCII letter, goes on with letters, digits or underscores, and has at
  // most 62 characters.
  for (const char* bad : {"1a", "_a", "", "a-b", "a b", "\xE9"}) EXPECT_FALSE(ZoText(bad).validScalarName()) << bad;
  EXPECT_TRUE(ZoText("a1_").validScalarName());
  EXPECT_TRUE(ZoText(std::string(62, 'a').c_str()).validScalarName());
  EXPECT_FALSE(ZoText(std::string(63, 'a').c_str()).validScalarName());
}

TEST(ZoTextReplace, ReplaceAllDoesNotRescanInsertedText) {
  // The search resumes after the inserted text. Looking at it again would find a new "a" each time
  // and never finish.
  ZoText t("aaa");
  t.ReplaceAll("a", "aa");
  EXPECT_STREQ(t.GetTextEx(), "aaaaaa");
  t = "abAB";
  t.ReplaceAll("AB", "x", false);
  EXPECT_STREQ(t.GetTextEx(), "xx");
  t = "abAB";
  t.ReplaceAll("AB", "x", true);
  EXPECT_STREQ(t.GetTextEx(), "abx");
  t = "a.b.c";
  t.ReplaceAll(".", "");
  EXPECT_STREQ(t.GetTextEx(), "abc");
  t = "xXx";
  t.ReplaceAll("x", "", false);
  EXPECT_EQ(t.GetSize(), 0u);
  t = "same";
  // The pattern changes as soon as the text does, so it must be kept aside before the first
  // replacement.
  t.ReplaceAll(t, "new");  // the pattern may be the text itself
  EXPECT_STREQ(t.GetTextEx(), "new");
  t = "keep";
  // An empty pattern would match at every position, so it is taken as nothing to do.
  t.ReplaceAll("", "x");
  EXPECT_STREQ(t.GetTextEx(), "keep");
}

TEST(ZoTextReplace, OccurrenceAndText) {
  ZoText t("aaa");
  // Occurrences count from 1. Ignoring case, "xAxa" has matches at 1 and 3, so the second is the
  // last character; numbers 0 and 5 name no match and change nothing.
  t.ReplaceOccurrence("a", "b", 2, true);
  EXPECT_STREQ(t.GetTextEx(), "aba");
  t = "xAxa";
  t.ReplaceOccurrence("a", "_", 2, false);
  EXPECT_STREQ(t.GetTextEx(), "xAx_");
  t.ReplaceOccurrence("x", "_", 0, true);
  t.ReplaceOccurrence("x", "_", 5, true);
  EXPECT_STREQ(t.GetTextEx(), "xAx_");

  t = "hello";
  t.ReplaceText(1, 3, ZoText("ipp"));
  EXPECT_STREQ(t.GetTextEx(), "hippo");
  // Three characters follow index 2, so the count of 100 is cut to 3. The terminator is not part
  // of the range, which leaves 3 + 1 = 4 bytes.
  t.ReplaceText(2, 100, ZoText("!"));  // the range stays within the characters
  EXPECT_STREQ(t.GetTextEx(), "hi!");
  EXPECT_EQ(t.GetDataSize(), 4u);
  ZoText empty;
  empty.ReplaceText(3, 3, ZoText("new"));
  EXPECT_STREQ(empty.GetTextEx(), "new");
}

TEST(ZoTextTrim, TrimVariants) {
  // The op number picks the call in the switch below. Trim() takes spaces, tabs and newlines from
  // the end but stops at a carriage return, which TrimWhiteSpaces removes as well. For TrimSpaces
  // and TrimWhiteSpaces, true works on the end and false on the front.
  struct Case { const char* in; int op; const char* out; } cases[] = {
      {"xax", 0, " ax"}, {"xax", 1, "xa"}, {"axx", 0, "a"},
      {"a \t\n", 2, "a"}, {"a\r", 2, "a\r"}, {" \t", 2, ""},
      {"  a  ", 3, "  a"}, {"  a  ", 4, "a  "},
      {"\t a\r\n ", 5, "\t a"}, {"\t\r\n a ", 6, "a "},
  };
  for (const auto& c : cases) {
    ZoText t(c.in);
    switch (c.op) {
      case 0: t.Trim('x', true); break;
      case 1: t.Trim('x', false); break;
      case 2: t.Trim(); break;
      case 3: t.TrimSpaces(true); break;
      case 4: t.TrimSpaces(false); break;
      case 5: t.TrimWhiteSpaces(true); break;
      case 6: t.TrimWhiteSpaces(false); break;
    }
    EXPECT_STREQ(t.GetTextEx(), c.out) << c.in << " op " << c.op;
  }
}

TEST(ZoTextExtract, TruncateLeftRightCopy) {
  ZoText t("abcde");
  // The arguments are a start and the number of characters to keep, and a count past the end is
  // cut.
  t.Truncate(1, 3);
  EXPECT_STREQ(t.GetTextEx(), "bcd");
  t = "abcde";
  t.Truncate(3, 3);
  EXPECT_STREQ(t.GetTextEx(), "de");
  t = "abcde";
  t.Truncate(0, 9);
  EXPECT_STREQ(t.GetTextEx(), "abcde");

  ZoText part;
  t.Left(part, 2);
  EXPECT_STREQ(part.GetTextEx(), "ab");
  t.Right(part, 2);
  EXPECT_STREQ(part.GetTextEx(), "de");
  t.Right(part, 99);
  EXPECT_STREQ(part.GetTextEx(), "abcde");
  // The target is the source itself, so the wanted part must not be lost when the target is
  // rewritten.
  t.Left(t, 3);
  EXPECT_STREQ(t.GetTextEx(), "abc");

  const ZoText six("abcdef");
  char out[4] = {'x', 'x', 'x', 'x'};
  // The size given is that of the whole destination, so one of the four bytes goes to the
  // terminator and three characters are copied.
  EXPECT_EQ(six.Copy(out, 4), 3u);
  EXPECT_STREQ(out, "abc");
  char wide[10];
  EXPECT_EQ(six.Copy(wide, sizeof wide), 6u);
  EXPECT_STREQ(wide, "abcdef");
  EXPECT_EQ(six.Copy(wide, sizeof wide, 4, 99), 2u);
  EXPECT_STREQ(wide, "ef");
  EXPECT_EQ(six.Copy(wide, sizeof wide, 1, 2), 2u);
  EXPECT_STREQ(wide, "bc");
  EXPECT_EQ(six.Copy(nullptr, 4), 0u);
  EXPECT_EQ(ZoText().Copy(out, 4), 0u);

  ZoText dst("old");
  six.Copy(dst, 2, 3);
  EXPECT_STREQ(dst.GetTextEx(), "cde");
  EXPECT_EQ(dst.GetDataSize(), 4u);
}

TEST(ZoTextExtract, SplitNameValuePair) {
  std::pair<ZoText, ZoText> pair;
  EXPECT_TRUE(ZoText("a=bc").SplitNameValuePair(pair, "=", false));
  EXPECT_STREQ(pair.first.GetTextEx(), "a");
  EXPECT_STREQ(pair.second.GetTextEx(), "bc");
  EXPECT_EQ(pair.second.GetDataSize(), 3u);  // no stray terminator
  EXPECT_FALSE(ZoText("abc").SplitNameValuePair(pair, "=", false));
  EXPECT_FALSE(ZoText().SplitNameValuePair(pair, "=", false));
  // Trimming takes white space from the end of each part; the blank in front of the value stays.
  EXPECT_TRUE(ZoText("k \t= v \n").SplitNameValuePair(pair, "=", true));
  EXPECT_STREQ(pair.first.GetTextEx(), "k");
  EXPECT_STREQ(pair.second.GetTextEx(), " v");
  EXPECT_TRUE(ZoText("=x").SplitNameValuePair(pair, "=", false));
  EXPECT_EQ(pair.first.GetSize(), 0u);
}

TEST(ZoTextExtract, Tokenizer) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Tokens("a,,b", ",", true), (V{"a", "", "b"}));
  EXPECT_EQ(Tokens(",a", ",", true), (V{"", "a"}));
  EXPECT_EQ(Tokens("a,", ",", true), (V{"a", ""}));
  EXPECT_EQ(Tokens("a,,b", ",", false), (V{"a", "b"}));
  EXPECT_EQ(Tokens(",a,", ",", false), (V{"a"}));
  EXPECT_EQ(Tokens("a;b,c", ",;", false), (V{"a", "b", "c"}));
  // With no delimiters, or a null pointer for them, the whole text is one token.
  EXPECT_EQ(Tokens("a,b", "", false), (V{"a,b"}));
  EXPECT_EQ(Tokens("a,b", nullptr, true), (V{"a,b"}));

  ZoText cleared("x");  // empty, but holding a block
  cleared.Clear();
  EXPECT_EQ(Tokens(cleared, ",", true), (V{""}));
  EXPECT_EQ(Tokens(cleared, ",", false), V{});
  EXPECT_EQ(Tokens(ZoText(), ",", true), V{});  // no block: nothing

  // Tokenizer adds to the list without clearing it: one entry already there plus two tokens make
  // three.
  std::list<ZoText> list{ZoText("first")};
  ZoText("x y").Tokenizer(" ", false, list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list.back().GetTextEx(), "y");
}

TEST(ZoTextExtract, ScanGetPostCookie) {
  ZoText value("stale");
  // Blanks between the name and '=' are skipped, but the one after '=' belongs to the value.
  ScanGetPostCookie("x=1; name = 2; y=3", "name", value, ';');
  EXPECT_STREQ(value.GetTextEx(), " 2");
  // A line break ends the value just as the separator does, so "c=3" does not run into it.
  ScanGetPostCookie("a=1&b=2\r\nc=3", "b", value, '&');
  EXPECT_STREQ(value.GetTextEx(), "2");
  // A missing name empties the result, so a value from an earlier call cannot be mistaken for a
  // hit.
  ScanGetPostCookie("a=1&b=2", "c", value, '&');
  EXPECT_EQ(value.GetSize(), 0u);
  ScanGetPostCookie("bname; name=v", "name", value, ';');  // first hit has no '='
  EXPECT_STREQ(value.GetTextEx(), "v");
  ScanGetPostCookie("name=;x=1", "name", value, ';');
  EXPECT_EQ(value.GetSize(), 0u);
  ScanGetPostCookie("", "name", value, ';');
  EXPECT_EQ(value.GetSize(), 0u);
}

TEST(ZoTextEdit, FilterPadStripQuotes) {
  ZoText t("a1b2c3");
  // With false the listed characters are kept, with true they are removed. An empty list leaves
  // the text unchanged.
  t.Filter("0123456789", false);
  EXPECT_STREQ(t.GetTextEx(), "123");
  t = "a1b2c3";
  t.Filter("0123456789", true);
  EXPECT_STREQ(t.GetTextEx(), "abc");
  t.Filter("", true);
  EXPECT_STREQ(t.GetTextEx(), "abc");
  t.Filter("abc", true);
  EXPECT_EQ(t.GetSize(), 0u);

  t = "42";
  // The number is the total width, not the count to add: two digits padded to 5 gain three. False
  // pads in front, true at the end, and a width below the present length changes nothing.
  t.Pad('0', 5, false);
  EXPECT_STREQ(t.GetTextEx(), "00042");
  t = "42";
  t.Pad('0', 5, true);
  EXPECT_STREQ(t.GetTextEx(), "42000");
  EXPECT_EQ(t.GetDataSize(), 6u);
  t.Pad('0', 3, true);
  EXPECT_STREQ(t.GetTextEx(), "42000");
  ZoText e;
  e.Pad('-', 3, true);
  EXPECT_STREQ(e.GetTextEx(), "---");

  t = "'quoted'";
  EXPECT_TRUE(t.StripQuotes());
  EXPECT_STREQ(t.GetTextEx(), "quoted");
  EXPECT_FALSE(t.StripQuotes());
  t = "''";
  EXPECT_TRUE(t.StripQuotes());
  EXPECT_EQ(t.GetSize(), 0u);
}

TEST(ZoTextAccess, StarsAndNumbers) {
  EXPECT_EQ(ZoText("secret").GetStars(), "******");
  // Reading stops at the first character that is not a digit. Text without leading digits gives 0,
  // so the caller cannot tell it from a real zero.
  EXPECT_EQ(ZoText("8080 rest").GetTextAsULong(), 8080u);
  EXPECT_EQ(ZoText("x1").GetTextAsULong(), 0u);
  EXPECT_EQ(ZoText().GetTextAsULong(), 0u);
}

TEST(ZoTextSize, UsableSizeAndBufferCutKeepTheTerminator) {
  ZoText t("abcdef");
  t.SetUsableDataSize(3);
  EXPECT_STREQ(t.GetTextEx(), "abc");
  EXPECT_EQ(t.GetDataSize(), 4u);
  // Unlike the plain buffer, which stays within its block, a text grows here to the size asked
  // for. The test checks the new terminator but not the characters between.
  t.SetUsableDataSize(100);
  EXPECT_EQ(t.GetSize(), 100u);
  EXPECT_EQ(t.GetData()[100], 0);

  ZoText big(std::string(200, 'z').c_str());
  // Ten bytes leave room for nine characters, since the terminator has to be written again inside
  // the smaller block.
  big.SetBufferSize(10);
  EXPECT_EQ(big.GetAllocatedSize(), 10u);
  EXPECT_EQ(big.GetSize(), 9u);
  EXPECT_EQ(big.GetData()[9], 0);
}

}  // namespace
}  // namespace quorvel
