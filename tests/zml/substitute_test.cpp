/*
 * Runs pages and SQL statements through the tag substitution and compares the text that comes out.
 * The tests set variables on a request, substitute a page that refers to them, then look at the
 * result, the recorded errors or the request's state. They fix how a result is encoded, that SQL
 * escaping comes last, which tags stay as they are, and how far the scan goes after a replacement.
 * Errors and flags live on the request, so a test that goes on after a failure resets them first.
 */
#include "zml/substitute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"

namespace quorvel::zmltest {
namespace {

class SubstituteTest : public ::testing::Test {
protected:
  EngineApplication application;
  EngineRequest request{application};
};

TEST_F(SubstituteTest, EncodesResultsByTheirEncoding) {
  struct Case {
    const char* page;
    bool sql;
    const char* expected;
  };
  // The variable tag holds the text of another tag. Plain output shows that text, META evaluates
  // it to 1<2, and METAHTML then encodes this to 1&lt;2. With sql set, JAVASCRIPT first turns
  // O'Brien into O\'Brien and the SQL step then doubles the apostrophe, giving O\''Brien.
  const Case cases[] = {
      {"a<@VAR v>b", false, "a1<2b"},
      {"a<@VAR v ENCODING=HTML>b", false, "a1&lt;2b"},
      {"a<@VAR v ENCODING=html>b", false, "a1&lt;2b"},
      {"a<@VAR v ENCODING='HTML'>b", false, "a1&lt;2b"},
      {"a<@VAR v ENCODING=URL>b", false, "a1%3C2b"},
      {"a<@VAR v ENCODING=UTF8>b", false, "a1<2b"},
      {"<@VAR lines ENCODING=MULTILINE>", false, "x<br />y"},
      {"<@VAR lines ENCODING=MULTILINEHTML>", false, "x<br />y"},
      {"<@VAR tag>", false, "<@VAR v>"},
      {"<@VAR tag ENCODING=META>", false, "1<2"},
      {"<@VAR tag ENCODING=METAHTML>", false, "1&lt;2"},
      {"<@VAR quote ENCODING=SQL>", false, "O''Brien"},
      {"<@VAR quote ENCODING=JAVASCRIPT>", false, "O\\'Brien"},
      {"<@VAR quote ENCODING=CDATA>", false, "<![CDATA[O'Brien]]>"},
      {"<@VAR entity ENCODING=UNHTML>", false, "a<b"},
      {"<@VAR quote ENCODING=NONE>", false, "O'Brien"},
      // Inside SQL text every encoding ends SQL-escaped.
      {"<@VAR quote>", true, "O''Brien"},
      {"<@VAR quote ENCODING=HTML>", true, "O''Brien"},
      {"<@VAR quote ENCODING=JSON>", true, "O''Brien"},
      {"<@VAR quote ENCODING=JAVASCRIPT>", true, "O\\''Brien"},
      {"<@VAR quote ENCODING=CDATA>", true, "<![CDATA[O''Brien]]>"},
      {"<@VAR quote ENCODING=MULTILINE>", true, "O''Brien"},
      {"<@VAR quote ENCODING=URL>", true, "O%27Brien"},
      {"<@VAR quotetag ENCODING=META>", true, "O''Brien"},
      {"<@VAR entity ENCODING=UNHTML>", true, "a&lt;b"},
  };
  request.Run([&](EngineRequest& r) {
    r.SetVariable("v", "1<2");
    r.SetVariable("lines", "x\ny");
    r.SetVariable("tag", "<@VAR v>");
    r.SetVariable("quote", "O'Brien");
    r.SetVariable("quotetag", "<@VAR quote>");
    r.SetVariable("entity", "a&lt;b");
    for (const auto& c : cases) {
      EXPECT_EQ(r.Substitute(c.page, false, c.sql), c.expected) << c.page << " sql=" << c.sql;
    }
  });
}

// A statement's tag results stay inside the part of the statement they
// stand in: a double quote is doubled inside a double-quoted name or
// literal and kept single elsewhere (in literals, names between backquotes
// or brackets, plain text), also after a comment that holds an apostrophe;
// where the DBMS reads backslashes, both are escaped with one.
TEST_F(SubstituteTest, StatementResultsStayInsideTheirQuotes) {
  struct Case {
    const char* statement;
    bool backslashes;
    const char* expected;
  };
  // The apostrophe of q is doubled in every row that uses it, while its double quotes change only
  // between double quotes. In the last row they get a backslash instead of being doubled, and the
  // apostrophe is still doubled.
  const Case cases[] = {
      {"a = '<@VAR q>'", false, "a = 'x\" OR \"1\"=\"1 it''s'"},
      {"a = \"<@VAR q>\"", false, "a = \"x\"\" OR \"\"1\"\"=\"\"1 it''s\""},
      {"a = '<@VAR q>' AND b = \"<@VAR q>\"", false,
       "a = 'x\" OR \"1\"=\"1 it''s' AND b = \"x\"\" OR \"\"1\"\"=\"\"1 it''s\""},
      {"-- it's\na = \"<@VAR q>\"", false, "-- it's\na = \"x\"\" OR \"\"1\"\"=\"\"1 it''s\""},
      {"/* it's */ a = \"<@VAR q>\"", false, "/* it's */ a = \"x\"\" OR \"\"1\"\"=\"\"1 it''s\""},
      {"SELECT `<@VAR q>`, [<@VAR q>]", false, "SELECT `x\" OR \"1\"=\"1 it''s`, [x\" OR \"1\"=\"1 it''s]"},
      {"a = <@VAR q>", false, "a = x\" OR \"1\"=\"1 it''s"},
      {"a = \"<@VAR marks>\"", false, "a = \"\x01\x02\"\"\x01\""},
      {"a = \"<@VAR q>\"", true, "a = \"x\\\" OR \\\"1\\\"=\\\"1 it''s\""},
  };
  request.Run([&](EngineRequest& r) {
    // Holds both kinds of quote, so one value shows which of them the surrounding text makes the
    // engine escape.
    r.SetVariable("q", "x\" OR \"1\"=\"1 it's");
    // The control bytes must come through unchanged, and the quote between them must still be
    // doubled.
    r.SetVariable("marks", "\x01\x02\"\x01");
    for (const auto& c : cases) {
      ZoText text(c.statement);
      TestTagEngine().SubstituteSql(r, text, c.backslashes);
      EXPECT_EQ(std::string(text.GetTextEx(), text.GetUsableDataSize()), c.expected)
          << c.statement << " backslashes=" << c.backslashes;
    }
  });
}

TEST_F(SubstituteTest, HtmlEncodeSqSettingAddsApostrophes) {
  // The setting belongs to the application and is made before the request runs.
  application.SetSystem("HTMLEncodeSQ", "TRUE");
  request.Run([](EngineRequest& r) {
    r.SetVariable("q", "it's <b>");
    EXPECT_EQ(r.Substitute("<@VAR q ENCODING=HTML>"), "it&apos;s &lt;b&gt;");
  });
}

// A tag that no object handles keeps its place, but tags inside it are still replaced: the inner
// variable becomes 1 while NOSUCHTAG stays. This is not an error, as the empty error list at the
// end shows.
TEST_F(SubstituteTest, DeclinedTagsStayAndTheirAttributesAreEvaluated) {
  request.Run([](EngineRequest& r) {
    r.SetVariable("x", "1");
    EXPECT_EQ(r.Substitute("<@NOSUCHTAG <@VAR x>>"), "<@NOSUCHTAG 1>");
    EXPECT_EQ(r.Substitute("<@ELSE> @@x <@REPLACEALL>"), "<@ELSE> 1 <@REPLACEALL>");
    EXPECT_EQ(r.Substitute("<@UPPER <@VAR x>a>"), "1A");
    EXPECT_EQ(r.Substitute("<@upper STR='<@VAR x>b'> and <@UPPER 'c'>"), "1B and C");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

// A value that looks like a tag must not run as one. Two tags in a row show that the scan goes on
// behind the first result and still evaluates the second tag.
TEST_F(SubstituteTest, ResultsAreNotScannedAgain) {
  request.Run([](EngineRequest& r) {
    r.SetVariable("t", "<@UPPER x>");
    EXPECT_EQ(r.Substitute("<@VAR t><@VAR t>"), "<@UPPER x><@UPPER x>");
  });
}

TEST_F(SubstituteTest, BlockTagReplacesItsWholeBlock) {
  request.Run([](EngineRequest& r) {
    r.SetVariable("x", "v");
    // The body's own tag is evaluated too: b and the value v come back as BV in place of the
    // block. With no closing tag the opener stays as text.
    EXPECT_EQ(r.Substitute("a<@EXCLUDE>b<@VAR x></@EXCLUDE>c"), "aBVc");
    EXPECT_EQ(r.Substitute("a<@EXCLUDE>b"), "a<@EXCLUDE>b");
  });
}

TEST_F(SubstituteTest, UnfinishedTagEndsTheScan) {
  request.Run([](EngineRequest& r) {
    r.SetVariable("x", "v");
    // The last bracket closes the inner tag, so the outer one never ends. The scan stops there,
    // and even the complete inner tag is left alone.
    EXPECT_EQ(r.Substitute("<@VAR x> <@VAR x <@VAR x>"), "v <@VAR x <@VAR x>");
  });
}

TEST_F(SubstituteTest, EndLimitsTheTagsAndMovesWithReplacements) {
  request.Run([](EngineRequest& r) {
    r.SetVariable("x", "long value");
    ZoText text("<@VAR x>|<@VAR x>|<@VAR x>");
    // Ends inside the second tag: the first two begin before it.
    SubstituteMetaTags(&r, text, 10, false, false, false, false);
    EXPECT_STREQ(text.GetTextEx(), "long value|long value|<@VAR x>");
  });
}

// The failing tag gives x and ends the clean run, and the page is otherwise kept. With abort set
// the same page comes out empty.
TEST_F(SubstituteTest, ErrorsDuringResultsGenerationEmptyTheText) {
  request.Run([](EngineRequest& r) {
    EXPECT_EQ(r.Substitute("a<@THROWERROR>b"), "axb");
    EXPECT_FALSE(r.Actions().IsCleanRun());
    r.ClearErrors();
    // Undoes the mark the first run left, so the second run differs from it by the abort flag
    // alone.
    r.Actions().SetCleanRun(true);
    r.Actions().SetAbort(true);
    EXPECT_EQ(r.Substitute("a<@THROWERROR>b"), "");
    r.Actions().SetAbort(false);
  });
}

TEST_F(SubstituteTest, FailingTagsAreNotedWithTheirLines) {
  request.Run([](EngineRequest& r) {
    // Noting is switched on before the page runs, since the stack is filled during substitution.
    r.SetTagNoteFlag(true);
    r.Substitute("one\ntwo <@THROWERROR>\n");
    ASSERT_FALSE(r.GetMetaStack().empty());
    EXPECT_EQ(r.GetMetaStack().front().lineNumber, 2);
    EXPECT_STREQ(r.GetMetaStack().front().tagText.GetTextEx(), "<@THROWERROR>");
  });
}

TEST_F(SubstituteTest, RequestStateIsRestoredAfterEachTag) {
  request.Run([](EngineRequest& r) {
    r.SetVariable("v", "1");
    // Code 7 differs from the code 1 that HTML sets, so an encoding left over from the first tag
    // would show.
    r.SetCurrentEncoding(7);
    r.SetResultEncoded(true);
    r.Substitute("<@VAR v ENCODING=HTML> <@UPPER a>");
    EXPECT_EQ(r.GetCurrentEncoding(), 7);
    EXPECT_TRUE(r.IsResultEncoded());
    EXPECT_EQ(r.GetTagNestingDepth(), 0);
  });
}

// The value names itself and META evaluates it again, so each result asks for another. The engine
// gives up with error -20, and the nesting depth must be back at 0 or later pages would start too
// deep.
TEST_F(SubstituteTest, SelfReferenceThroughMetaStopsWithAnError) {
  request.Run([](EngineRequest& r) {
    r.SetVariable("loop", "<@VAR loop ENCODING=META>");
    r.Substitute("<@VAR loop ENCODING=META>");
    const std::vector<int> codes = r.ErrorCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), -20);
    EXPECT_EQ(r.GetTagNestingDepth(), 0);
  });
}

// Case does not matter, but the whole word must match: "HTML " with a blank gives 0, the same code
// as NONE, as do UTF8 and the empty word.
TEST_F(SubstituteTest, EncodingWordsMapToCodes) {
  const std::pair<const char*, int> words[] = {
      {"NONE", 0},  {"html", 1},     {"MultiLine", 2}, {"MULTILINEHTML", 3}, {"META", 4},
      {"METAHTML", 5}, {"URL", 6},   {"JAVASCRIPT", 7}, {"SQL", 8},          {"CDATA", 9},
      {"UNHTML", 10}, {"JSON", 11},  {"UTF8", 0},      {"", 0},             {"HTML ", 0},
  };
  for (const auto& w : words) {
    EXPECT_EQ(zml::GetEncodingCode(w.first, std::strlen(w.first)), w.second) << w.first;
  }
}

}  // namespace
}  // namespace quorvel::zmltest
