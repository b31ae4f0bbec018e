/*
 * Checks the scanner that finds metatags in a text and splits them into tokens. A test builds an
 * iterator on a text, moves it to a tag, and then asks for the tag's position, tokens, attributes,
 * line or enclosing block. Those answers belong to the current tag, so a successful move has to
 * come first. The iterator works on the caller's text and can also cut it. Most tests are tables
 * of short texts whose expected offsets can be counted by hand.
 */
#include "zml/tag_iterator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zml/parsed_text.h"

namespace quorvel {
namespace {

// Goes by the stored length, so a wrong length shows up even where a terminating zero would hide
// it.
std::string Str(const ZoText& t) { return std::string(t.GetTextEx(), t.GetUsableDataSize()); }

// Index 0 is the tag's name, so the result starts with it and the attributes follow in text order.
std::vector<std::string> Tokens(CTagIterator& it) {
  std::vector<std::string> out;
  ZoText token;
  for (int i = 0; i < it.GetTokenCount(); ++i) {
    EXPECT_TRUE(it.GetToken(i, token));
    out.push_back(Str(token));
  }
  return out;
}

struct TokenCase {
  const char* text;
  size_t position;                  // offset of the first tag
  const char* tagText;              // its text
  std::vector<std::string> tokens;  // name first
};

TEST(TagIteratorTest, TokenisesTheFirstTag) {
  // The first closing bracket outside quotes, nested tags and square brackets ends a tag: EXPR=a>b
  // stops after a, while EXPR='a>b' goes on. Blanks around an equals sign split it into three
  // tokens. The short form @@name reports the name @VAR with the rest as its one token. It stops
  // at a dot, a blank, a quote or a minus, but takes $, _ and =, and an index in square brackets
  // belongs to it.
  const TokenCase cases[] = {
      {"<@VAR NAME=\"a b\">", 0, "<@VAR NAME=\"a b\">", {"@VAR", "NAME=\"a b\""}},
      {"x <@VAR NAME = x> y", 2, "<@VAR NAME = x>", {"@VAR", "NAME", "=", "x"}},
      {"<@IF EXPR='<@VAR a>' TRUE=yes>", 0, "<@IF EXPR='<@VAR a>' TRUE=yes>",
       {"@IF", "EXPR='<@VAR a>'", "TRUE=yes"}},
      {"<@IF <@VAR a> b>", 0, "<@IF <@VAR a> b>", {"@IF", "<@VAR a>", "b"}},
      {"<@CALC EXPR=a>b>", 0, "<@CALC EXPR=a>", {"@CALC", "EXPR=a"}},
      {"<@CALC EXPR='a>b'>", 0, "<@CALC EXPR='a>b'>", {"@CALC", "EXPR='a>b'"}},
      {"<@X \"a 'b' c\" d>", 0, "<@X \"a 'b' c\" d>", {"@X", "\"a 'b' c\"", "d"}},
      {"<@X 'a \"b>\" c'>", 0, "<@X 'a \"b>\" c'>", {"@X", "'a \"b>\" c'"}},
      {"<@X a[1> 2]>", 0, "<@X a[1> 2]>", {"@X", "a[1> 2]"}},
      {"<@X a \t\n >", 0, "<@X a \t\n >", {"@X", "a"}},
      {"<@X>", 0, "<@X>", {"@X"}},
      {"</@IF>", 0, "</@IF>", {"/@IF"}},
      {"<@X a==b>", 0, "<@X a==b>", {"@X", "a==b"}},
      {"a @@price b", 2, "@@price", {"@VAR", "price"}},
      {"@@x.y", 0, "@@x", {"@VAR", "x"}},
      {"@@x$y_1=2-", 0, "@@x$y_1=2", {"@VAR", "x$y_1=2"}},
      {"@@doc[XPATH=//a[@b=']']] z", 0, "@@doc[XPATH=//a[@b=']']]",
       {"@VAR", "doc[XPATH=//a[@b=']']]"}},
      {"@@a[1, 2] z", 0, "@@a[1, 2]", {"@VAR", "a[1, 2]"}},
      {"@@a'b", 0, "@@a", {"@VAR", "a"}},
      {"@@ x", 0, "@@", {"@VAR", ""}},
      {"@@abc", 0, "@@abc", {"@VAR", "abc"}},
      {"a<b @x <@ <@Y>>", 7, "<@ <@Y>>", {"@", "<@Y>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZoText text(c.text);
    CTagIterator it(&text);
    ASSERT_TRUE(it.NextTag());
    EXPECT_EQ(it.GetPosition(), c.position);
    ZoText tagText;
    EXPECT_EQ(Str(it.GetTagText(tagText)), c.tagText);
    EXPECT_EQ(Tokens(it), c.tokens);
    EXPECT_EQ(Str(it.GetName()), c.tokens[0]);
  }
}

TEST(TagIteratorTest, PositionsThatFormNoTag) {
  // In x='don't' the second apostrophe closes the quote and the third opens a new one that never
  // ends. A quote of the other kind opens inside a quote, so '"' stays open too. In the @IF text
  // the only closing bracket belongs to the inner tag.
  const char* const cases[] = {
      "no tags at all", "ends in <@", "ends in @@", "<@VAR x='don't'>", "<@VAR x", "<@IF <@VAR a>",
      "a @ b < c", "<", "@", "<@X '\"'>",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    ZoText text(c);
    CTagIterator it(&text);
    EXPECT_FALSE(it.NextTag());
  }
  ZoText empty;
  CTagIterator it(&empty);
  EXPECT_FALSE(it.NextTag());
  // An empty text still has one line.
  EXPECT_EQ(it.GetLineNumber(), 1u);
}

TEST(TagIteratorTest, ThirtyOneAttributesAtMost) {
  std::string tag = "<@X";
  // With the name, 31 attributes make 32 tokens, which is the most a tag may have. One more and
  // the text is no tag at all, rather than a tag with its end cut off.
  for (int i = 0; i < 31; ++i) tag += " a" + std::to_string(i);
  ZoText ok((tag + ">").c_str());
  CTagIterator it(&ok);
  ASSERT_TRUE(it.NextTag());
  EXPECT_EQ(it.GetTokenCount(), 32);
  // Blanks before the closing bracket must not count as another token.
  ZoText okSpace((tag + "  >").c_str());
  CTagIterator itSpace(&okSpace);
  EXPECT_TRUE(itSpace.NextTag());
  ZoText tooMany((tag + " b>").c_str());
  CTagIterator it2(&tooMany);
  EXPECT_FALSE(it2.NextTag());
}

TEST(TagIteratorTest, AttributesByNameAndPosition) {
  struct Case {
    const char* text;
    const char* name;
    int position;
    bool unquote;
    bool found;
    const char* value;
  };
  // A name is looked for first, in any case, and the first match wins. Failing that, the position
  // is used, but not if the token there carries another name: OTHER=x is no answer for STR.
  // Position 0 means by name alone, and negative positions count from the end. With an empty name
  // the position decides, and a named token there gives its value, so position 2 of a=1 b=2 gives
  // 2. Names inside a nested tag are not seen.
  const Case cases[] = {
      {"<@VAR NAME=\"a b\">", "name", 0, true, true, "a b"},
      {"<@VAR NAME=\"a b\">", "NAME", 0, false, true, "\"a b\""},
      {"<@UPPER x>", "STR", 1, true, true, "x"},
      {"<@UPPER STR=x>", "STR", 1, true, true, "x"},
      {"<@UPPER str='x'>", "STR", 1, true, true, "x"},
      {"<@UPPER OTHER=x>", "STR", 1, true, false, ""},
      {"<@VAR NAME = x>", "NAME", 0, true, false, ""},
      {"<@X a b c>", "", -1, true, true, "c"},
      {"<@X a b c>", "", 4, true, false, ""},
      {"<@X a=1 b=2>", "", 2, true, true, "2"},
      {"<@X a=1 b=2>", "B", 1, true, true, "2"},
      {"<@X NAMES=1 NAME=2>", "NAME", 0, true, true, "2"},
      {"<@X \"\">", "", 1, true, true, ""},
      // A name is found by the characters before a token's first '='.
      {"<@X 'a=1'=2 a=3>", "a", 0, true, true, "3"},
      {"<@X 'a=1'=2 a=3>", "'a", 0, false, true, "1'=2"},
      {"<@X a=1=2>", "a=1", 0, true, true, "2"},
      {"<@X a==2>", "a", 0, true, true, "=2"},
      {"<@X a=1 A=2>", "a", 0, true, true, "1"},
      {"<@X ab=1 a=2 abc=3>", "AB", 0, true, true, "1"},
      {"<@X NAME=<@VAR v SCOPE=user>>", "SCOPE", 0, true, false, ""},
      {"<@X NAME=<@VAR v SCOPE=user>>", "name", 0, true, true, "<@VAR v SCOPE=user>"},
      {"<@X \"NAME=x\">", "NAME", 0, true, false, ""},
      {"<@X [a=1]=2>", "[a", 0, true, true, "1]=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.name);
    // Scanned in place and replayed from the text's parsed form alike.
    ZoText text(c.text);
    const zml::ParsedText form(text.GetData(), text.GetUsableDataSize());
    // The first pass scans the text itself and the second uses the parsed form; both must give the
    // same answers.
    for (const zml::ParsedText* parsed : {static_cast<const zml::ParsedText*>(nullptr), &form}) {
      CTagIterator it(&text, parsed);
      ASSERT_TRUE(it.NextTag());
      EXPECT_EQ(it.GetParsedOpener() != nullptr, parsed != nullptr);
      // A failed lookup must leave the output as it was, so callers can put a default there first.
      ZoText out("unchanged");
      EXPECT_EQ(it.GetAttribute(c.name, c.position, out, c.unquote), c.found);
      EXPECT_EQ(Str(out), c.found ? c.value : "unchanged");
    }
  }
}

TEST(TagIteratorTest, TokensByIndex) {
  ZoText text("<@X a b=1>");
  CTagIterator it(&text);
  ASSERT_TRUE(it.NextTag());
  ZoText out;
  // The three tokens are @X, a and b=1. Index -1 is the last, and both 3 and -4 fall outside.
  ASSERT_TRUE(it.GetToken(-1, out));
  EXPECT_EQ(Str(out), "b=1");
  EXPECT_TRUE(it.IsNamedToken(-1));
  EXPECT_FALSE(it.IsNamedToken(1));
  EXPECT_FALSE(it.GetToken(3, out));
  EXPECT_FALSE(it.GetToken(-4, out));
  EXPECT_FALSE(it.IsNamedToken(3));
}

TEST(TagIteratorTest, ScanResumesOneCharacterAfterTheTag) {
  ZoText text("<@IF '<@VAR a>'> @@b");
  CTagIterator it(&text);
  ASSERT_TRUE(it.NextTag());
  EXPECT_EQ(Str(it.GetName()), "@IF");
  // The scan goes on one character behind the start of the last tag, not behind its end. That is
  // how the tag quoted inside @IF is found next, at offset 6.
  ASSERT_TRUE(it.NextTag());
  EXPECT_EQ(Str(it.GetName()), "@VAR");
  EXPECT_EQ(it.GetPosition(), 6u);
  ASSERT_TRUE(it.NextTag());
  EXPECT_EQ(it.GetPosition(), 17u);
  EXPECT_FALSE(it.NextTag());
  // Seek scans from the offset itself.
  it.Seek(6);
  ASSERT_TRUE(it.NextTag());
  EXPECT_EQ(it.GetPosition(), 6u);
  it.Rewind();
  ASSERT_TRUE(it.NextTag());
  EXPECT_EQ(it.GetPosition(), 0u);
}

TEST(TagIteratorTest, LineNumbersFollowTheTextsEnd) {
  ZoText text("a\nb\nc <@X> d\ne");
  CTagIterator it(&text);
  EXPECT_EQ(it.GetLineNumber(), 4u);  // no current tag: the line count
  ASSERT_TRUE(it.NextTag());
  EXPECT_EQ(it.GetLineNumber(), 3u);
  // Text before the tag replaced by a longer one: counted from the end.
  text.ReplaceText(0, 1, ZoText("longer text without feeds"));
  it.Rewind();
  ASSERT_TRUE(it.NextTag());
  EXPECT_EQ(it.GetLineNumber(), 3u);
}

TEST(TagIteratorTest, FindsTagsByNameAndPrefix) {
  ZoText text("<@A> <@IFEQUAL x 'y' z> <@VAR q> <@if>");
  CTagIterator it(&text);
  EXPECT_TRUE(it.FindTag(ZoText("@var")));
  EXPECT_EQ(Str(it.GetName()), "@VAR");
  // The search goes on from the current tag, and no second @VAR follows it.
  EXPECT_FALSE(it.FindTag(ZoText("@var")));
  it.Rewind();
  // The name goes in as the prefix and comes back as the full name that was found, in the spelling
  // of the text. The arguments are overwritten.
  ZoText name("@IF"), a1("old"), a2("old"), a3("old");
  ASSERT_TRUE(it.FindTagByPrefixWithArgs(name, a1, a2, a3));
  EXPECT_EQ(Str(name), "@IFEQUAL");
  EXPECT_EQ(Str(a1), "x");
  EXPECT_EQ(Str(a2), "y");
  EXPECT_EQ(Str(a3), "z");
  ZoText prefix("@IF");
  ASSERT_TRUE(it.FindTagByPrefix(prefix));
  EXPECT_EQ(Str(prefix), "@if");
  ZoText longPrefix("@IFEQUALS");
  it.Rewind();
  // A tag name shorter than the prefix is no match.
  EXPECT_FALSE(it.FindTagByPrefix(longPrefix));
}

TEST(TagIteratorTest, NextTagWithArgsTakesValues) {
  ZoText text("<@X a=\"1\" 'b' c>");
  CTagIterator it(&text);
  ZoText a1("old"), a2("old");
  ASSERT_TRUE(it.NextTagWithArgs(a1, a2));
  EXPECT_EQ(Str(a1), "1");
  EXPECT_EQ(Str(a2), "b");
  ZoText none("<@X>");
  CTagIterator it2(&none);
  // Arguments the tag does not have are emptied, so nothing is left over from the tag before.
  ASSERT_TRUE(it2.NextTagWithArgs(a1, a2));
  EXPECT_EQ(Str(a1), "");
  EXPECT_EQ(Str(a2), "");
}

TEST(TagIteratorTest, IfFamilyKeywords) {
  ZoText text("<@IF> <@X> <@ifequal> <@IFEMPTY> <@IFNOTEMPTY> <@ELSE> </@IF> <@ENDIF> "
              "</@IFEQUAL> <@ELSEIF> <@ELSEIFEMPTY> <@ELSEIFNOTEMPTY> <@ELSEIFEQUAL> <@IFX>");
  CTagIterator it(&text);
  ZoText a1, a2;
  std::vector<int> kinds;
  for (int k; (k = it.NextIfFamilyTag(a1, a2)) != 0;) kinds.push_back(k);
  // @X and @IFX are passed over, and 0 ends the loop. The codes of the ELSEIF forms are not the IF
  // codes plus 100: @IFEQUAL is 26, but its ELSEIF form is 128.
  EXPECT_EQ(kinds, (std::vector<int>{25, 26, 27, 28, 29, 30, 31, 32, 125, 126, 127, 128}));
}

TEST(TagIteratorTest, IfBlockBounds) {
  struct Case {
    const char* text;
    bool found;
    size_t elsePos, elseLen, endPos;
  };
  // In the first row the @IF tag takes offsets 0 to 6 and A is at 7, so @ELSE starts at 8 and the
  // close at 16. In the third row @ELSE belongs to the inner block, so the outer one reports none.
  // An @IF with a TRUE attribute opens no block, so in the fifth row the one close ends the outer
  // @IF; it also shows that any closing word of the family will do.
  const Case cases[] = {
      {"<@IF x>A<@ELSE>B</@IF>", true, 8, 7, 16},
      {"<@IF x>A</@IF>", true, 0, 0, 8},
      {"<@IF x>X<@IFEMPTY v>Y<@ELSE>Z</@IF>W</@IF>", true, 0, 0, 36},
      {"<@IF x>A<@ELSEIF y>B<@ELSE>C<@ENDIF>", true, 8, 11, 28},
      {"<@IF x>A<@IF t TRUE=1>B</@IFEQUAL>", true, 0, 0, 23},
      {"<@IF x>A<@ELSE>B", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZoText text(c.text);
    CTagIterator it(&text);
    ZoText a1, a2;
    // The length starts at 99 so that the 0 for a missing @ELSE must have been written by the
    // call.
    size_t elsePos = 0, elseLen = 99, endPos = 0, endLen = 0;
    ASSERT_EQ(it.FindIfBlockBounds(a1, a2, &elsePos, &elseLen, &endPos, &endLen), c.found);
    if (!c.found) continue;
    EXPECT_EQ(elseLen, c.elseLen);
    // With length 0 there is no @ELSE and its position means nothing.
    if (c.elseLen != 0) {
      EXPECT_EQ(elsePos, c.elsePos);
    }
    EXPECT_EQ(endPos, c.endPos);
    EXPECT_EQ(endPos + endLen, text.GetUsableDataSize());
  }
}

TEST(TagIteratorTest, BlockContentUpToTheMatchingClose) {
  struct Case {
    const char* text;
    bool found;
    const char* body;
    size_t tagLength;
  };
  // Blocks of the same name nest, so the first row ends at the second close and takes 33
  // characters. An opener counts by its first characters: @ROWS2 uses up the only close, and no
  // match is left. A close needs the whole name, so /@ROWSX is plain body text, though a blank
  // before its bracket is allowed.
  const Case cases[] = {
      {"<@ROWS>a<@ROWS>b</@ROWS>c</@ROWS>d", true, "a<@ROWS>b</@ROWS>c", 33},
      {"<@rows>x</@ROWS >y", true, "x", 17},
      {"<@ROWS>x<@ROWS2>y</@ROWS>", false, "", 0},
      {"<@ROWS>x</@ROWSX></@ROWS>", true, "x</@ROWSX>", 25},
      {"<@ROWS>x", false, "", 0},
      {"<@ROWS>x</@ROWS", false, "", 0},
      {"<@COMMENT></@COMMENT>", true, "", 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZoText text(c.text);
    CTagIterator it(&text);
    ASSERT_TRUE(it.NextTag());
    const size_t before = it.GetTagLength();
    ZoText body("unchanged");
    ASSERT_EQ(it.GetBlockContent(body), c.found);
    if (c.found) {
      EXPECT_EQ(Str(body), c.body);
      EXPECT_EQ(it.GetTagLength(), c.tagLength);
    } else {
      // Without a matching close, neither the output nor the current tag may change.
      EXPECT_EQ(Str(body), "unchanged");
      EXPECT_EQ(it.GetTagLength(), before);
    }
  }
}

TEST(TagIteratorTest, TruncateAndDiscard) {
  ZoText text("ab<@X>cd<@Y>ef");
  CTagIterator it(&text);
  ASSERT_TRUE(it.NextTag());
  it.DiscardScanned();
  // The text before the current tag is gone and the tag itself stays, so its position becomes 0
  // and the scan can go on to @Y.
  EXPECT_EQ(Str(text), "<@X>cd<@Y>ef");
  EXPECT_EQ(it.GetPosition(), 0u);
  ASSERT_TRUE(it.NextTag());
  EXPECT_EQ(Str(it.GetName()), "@Y");
  it.TruncateAfterCurrentTag();
  EXPECT_EQ(Str(text), "<@X>cd<@Y>");
  // The cut must also set the terminating zero, or readers of the plain pointer would still see
  // ef.
  EXPECT_EQ(text.GetTextEx()[text.GetUsableDataSize()], '\0');
  EXPECT_FALSE(it.NextTag());
}

}  // namespace
}  // namespace quorvel
