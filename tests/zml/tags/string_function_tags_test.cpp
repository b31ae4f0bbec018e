// The string function tags evaluated through the engine.

#include <cstdlib>
#include <string>

#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

// Checks tags that measure, cut, pad, search, encode, test and calculate with text. Most tests are
// tables for CheckPages, which evaluates each row in a request of its own and compares both the
// output and the recorded error codes, so no row can rely on variables of request scope left by
// another. The tests for random numbers and for the substitution flags open a request themselves,
// since they need repeated draws or call SubstituteMetaTags directly. Non-ASCII text is written as
// hex bytes, because the CHARSET attribute decides whether bytes or characters count.
class StringTagsTest : public TagsTest {};

TEST_F(StringTagsTest, LengthCaseTrimAndFilters) {
  // The i with diaeresis takes two bytes in UTF-8, so the same word has 5 characters with CHARSET
  // and 6 without. Upper case may lengthen text: the sharp s becomes SS. Its literal is split
  // after 9F because the following e would otherwise be read as part of the hex escape. TRIM
  // removes blanks but keeps a tab, and KEEP with empty CHARS filters nothing.
  CheckPages({
      {"<@LENGTH abc>", "3", {}},
      {"<@LENGTH STR='na\xC3\xAFve' CHARSET=utf8>", "5", {}},
      {"<@LENGTH STR='na\xC3\xAFve'>", "6", {}},
      {"<@LENGTH STR=\"'ab'\">", "2", {}},
      {"<@UPPER x\xE9y>", "X\xC9Y", {}},
      {"<@UPPER STR='stra\xC3\x9F" "e' CHARSET=UTF-8>", "STRASSE", {}},
      {"<@LOWER AbC>", "abc", {}},
      {"[<@TRIM STR='  a b  '>]", "[a b]", {}},
      {"[<@TRIM STR='\ta '>]", "[\ta]", {}},
      {"[<@LTRIM STR='  a  '>]", "[a  ]", {}},
      {"[<@RTRIM STR='  a  '>]", "[  a]", {}},
      {"<@OMIT STR=a-b-c CHARS=->", "abc", {}},
      {"<@KEEP STR=a1b2c3 CHARS=0123456789>", "123", {}},
      {"<@KEEP STR=abc CHARS=''>", "abc", {}},
  });
}

TEST_F(StringTagsTest, CuttingByPositionAndCount) {
  // LEFT takes a count of 0 or a non-number as nothing, but -1 as the whole text. RIGHT with -2
  // drops two characters from the front: 5 - 2 leaves cde. For the six letters of abcdef, a
  // SUBSTRING start of 7 gives nothing, while 10 gives the whole text back.
  CheckPages({
      {"[<@LEFT abc 0>]", "[]", {}},
      {"[<@LEFT abc x>]", "[]", {}},
      {"<@LEFT abc 2>", "ab", {}},
      {"<@LEFT abc 10>", "abc", {}},
      {"<@LEFT abc -1>", "abc", {}},
      {"<@RIGHT abcde 2>", "de", {}},
      {"<@RIGHT abcde -2>", "cde", {}},
      {"<@RIGHT abc 10>", "abc", {}},
      {"<@SUBSTRING abcdef 2 3>", "bcd", {}},
      {"<@SUBSTRING abcdef 2>", "bcdef", {}},
      {"[<@SUBSTRING abcdef 7>]", "[]", {}},
      {"<@SUBSTRING abcdef 10>", "abcdef", {}},
      {"[<@SUBSTRING abcdef 0 2>]", "[]", {}},
      {"<@SUBSTRING STR='\xC3\xA9t\xC3\xA9' START=2 NUMCHARS=2 CHARSET=UTF-8>", "t\xC3\xA9", {}},
  });
}

TEST_F(StringTagsTest, PaddingAndItsErrors) {
  // The defaults are a blank as filler and padding after the text. CHAR must be a single
  // character. Each of the three errors returns the text unpadded, and text already longer than
  // NUMCHARS is not cut.
  CheckPages({
      {"<@PAD STR=7 NUMCHARS=3 CHAR=0 POSITION=before>", "007", {}},
      {"<@PAD STR=7 NUMCHARS=3>", "7  ", {}},
      {"<@PAD STR=7 NUMCHARS=3 CHAR=00>", "7", {-3101}},
      {"<@PAD STR=7>", "7", {-3102}},
      {"<@PAD STR=7 NUMCHARS=3 POSITION=middle>", "7", {-3100}},
      {"<@PAD STR=abcd NUMCHARS=3>", "abcd", {}},
  });
}

TEST_F(StringTagsTest, ReplaceAndLocate) {
  // REPLACE ignores case, so it changes both X and x, while LOCATE respects it and does not find
  // B. POSITION picks the nth match: in a12b3 the run 12 is the first and 3 the second. An invalid
  // expression leaves the tag itself in the page. FIND starts at 4 but still counts from the
  // beginning, hence 6.
  CheckPages({
      {"<@REPLACE aXbxc x ->", "a-b-c", {}},
      {"<@REPLACE aXbxc x - 2>", "aXb-c", {}},
      {"<@REPLACE STR=a12b3 FINDSTR='[0-9]+' REPLACESTR=# TYPE=regex>", "a#b#", {}},
      {"<@REPLACE STR=a12b3 FINDSTR='[0-9]+' REPLACESTR=# POSITION=2 TYPE=REGEX>", "a12b#", {}},
      {"<@REPLACE STR=abc FINDSTR='[' REPLACESTR=# TYPE=regex>",
       "<@REPLACE STR=abc FINDSTR='[' REPLACESTR=# TYPE=regex>",
       {-3200}},
      {"[<@REPLACE STR='' FINDSTR=a REPLACESTR=b>]", "[]", {}},
      {"<@REPLACE STR=abc FINDSTR='' REPLACESTR=x>", "abc", {}},
      {"<@LOCATE abcabc c>", "3", {}},
      {"<@FIND abcabc c 4>", "6", {}},
      {"<@LOCATE abcabc B>", "0", {}},
      {"<@LOCATE STR=abc FINDSTR=''>", "abc", {-1020}},
      {"<@LOCATE abc c 10>", "0", {-1021}},
      {"<@LOCATE abc c 0>", "0", {-1021}},
  });
}

TEST_F(StringTagsTest, CodingCharactersAndLiterals) {
  // In URLDECODE the escape with invalid digits disappears, while the incomplete one at the end
  // stays as written. CHAR gives nothing for 0 and 256.
  CheckPages({
      {"<@URLENCODE STR='a b&c'>", "a%20b%26c", {}},
      {"<@URLDECODE STR='a+b%41%zzc%4'>", "a bAc%4", {}},
      {"<@CHAR 65>", "A", {}},
      {"[<@CHAR 256>]", "[]", {}},
      {"[<@CHAR 0>]", "[]", {}},
      {"<@ASCII A>", "65", {}},
      {"<@ASCII ''>", "0", {}},
      {"<@SQ><@DQ><@BS>", "'\"\\", {}},
      {"a<@CRLF>b", "a\r\nb", {}},
      {"<@HTML>", "@HTML: status unknown.", {}},
  });
}

TEST_F(StringTagsTest, CharacterTests) {
  // Blanks pass ISALPHA, even alone, but an empty text does not. The currency and thousands signs
  // accepted by ISNUM and ISINT are those ProcessRequest sets. ISINT goes by the value, so 1e5
  // passes, and ISDECIMAL wants a fraction.
  CheckPages({
      {"<@ISALPHA STR='   '>", "1", {}},
      {"<@ISALPHA STR=''>", "0", {}},
      {"<@ISALPHA STR='ab  '>", "1", {}},
      {"<@ISALPHA STR='a1'>", "0", {}},
      {"<@ISALPHANUM STR='a1'>", "1", {}},
      {"<@ISALPHANUM STR='a-1'>", "0", {}},
      {"<@ISALPHANUM STR='a-1' OTHERCHARS='-'>", "1", {}},
      {"<@ISALPHANUM STR='\xE9'>", "0", {}},
      {"<@ISNUM TRUE>", "0", {}},
      {"<@ISNUM 1,000>", "1", {}},
      {"<@ISNUM $1,000>", "1", {}},
      {"<@ISNUM abc>", "0", {}},
      {"<@ISINT $1,000>", "1", {}},
      {"<@ISINT 1.5>", "0", {}},
      {"<@ISINT 1e5>", "1", {}},
      {"<@ISDECIMAL 1.5>", "1", {}},
      {"<@ISDECIMAL 15>", "0", {}},
  });
}

TEST_F(StringTagsTest, CalculationAndFormatting) {
  // FORMAT is applied to the finished result: REPLACE first gives xb, which then becomes XB.
  CheckPages({
      {"[<@CALC ''>]", "[]", {}},
      {"<@CALC '1/0'>", "0", {-18}},
      {"<@CALC '2+3*4'>", "14", {}},
      {"<@CALC EXPR='10/4' PRECISION=1>", "2.5", {}},
      {"<@FORMAT STR=hello FORMAT=case:upper>", "HELLO", {}},
      {"<@FORMAT STR=1234.5 FORMAT=num:comma-float>", "1,234.5", {}},
      {"<@CALC EXPR='1000*2' FORMAT=num:comma-integer>", "2,000", {}},
      {"<@REPLACE STR=ab FINDSTR=a REPLACESTR=x FORMAT=case:upper>", "XB", {}},
      {"[<@FORMAT>]", "[]", {}},
  });
}

TEST_F(StringTagsTest, RandomStaysInItsRange) {
  CheckPages({{"<@RANDOM LOW=5 HIGH=5>", "5", {}}});
  request.Run([](TagsRequest& r) {
    for (int i = 0; i < 50; ++i) {
      // The bounds may come in either order. Text that is no number would turn into 0 here and
      // fail the lower bound.
      const long a = std::atol(r.Substitute("<@RANDOM LOW=10 HIGH=1>").c_str());
      EXPECT_GE(a, 1);
      EXPECT_LE(a, 10);
      // A negative bound counts as 0, so the range is 0 to 4.
      const long b = std::atol(r.Substitute("<@RANDOM HIGH=-3 LOW=4>").c_str());
      EXPECT_GE(b, 0);
      EXPECT_LE(b, 4);
    }
    // Both bounds are above the 32-bit unsigned maximum and are cut to it, which leaves a single
    // possible value.
    const std::string big = r.Substitute("<@RANDOM LOW=99999999999 HIGH=99999999999>");
    EXPECT_EQ(big, "4294967295");
  });
}

TEST_F(StringTagsTest, DeclineInTheValuesOnlyPass) {
  request.Run([](TagsRequest& r) {
    ZoText text("<@UPPER a>|<@CRLF>|<@HTML>|<@SQ>");
    // The first flag selects the values-only pass, in which UPPER and SQ stay in the text for
    // later while CRLF and HTML are already replaced.
    SubstituteMetaTags(&r, text, kWholeText, true, false, false, false);
    EXPECT_STREQ(text.GetTextEx(), "<@UPPER a>|\r\n|@HTML: status unknown.|<@SQ>");
  });
}

TEST_F(StringTagsTest, SqlStateAndHtmlContextOfLiteralTags) {
  request.Run([](TagsRequest& r) {
    ZoText sql("x<@SQ>y<@VAR q>");
    r.SetVariable("q", "it's");
    // The last flag turns on SQL quoting: the apostrophe inside the variable is doubled, but the
    // one written by SQ is left single.
    SubstituteMetaTags(&r, sql, kWholeText, false, false, false, true);
    EXPECT_STREQ(sql.GetTextEx(), "x'yit''s");
    ZoText html("<@CHAR 60 ENCODING=HTML>|<@UPPER STR='<b>' ENCODING=HTML>");
    // Even with ENCODING=HTML, CHAR writes its character raw, whereas the result of UPPER is
    // encoded.
    SubstituteMetaTags(&r, html, kWholeText, false, false, false, false);
    EXPECT_STREQ(html.GetTextEx(), "<|&lt;B&gt;");
  });
}

}  // namespace
}  // namespace quorvel::tagstest
