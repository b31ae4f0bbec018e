// Pages substituted from their parsed form give byte for byte what the
// in-place scan gives: output, errors and pushed output.

#include <random>
#include <string>
#include <vector>

#include "tags_fixture.h"
#include "zml/parsed_text.h"
#include "zml/tag_iterator.h"

namespace quorvel::tagstest {
namespace {

// Substitutes a page once with the in-place scan and twice from one parsed form, then compares
// what the request shows afterwards, so these pages need no expected text of their own. Run does
// one such substitution and gathers the results in an Outcome; ExpectSame calls it without a form
// for the reference and then with the form. The fixed pages and the random tag soup take that
// path. Repeated templates are checked against a literal text instead, and the scanner test steps
// two CTagIterators side by side over texts that change in the same way.
struct Outcome {
  std::string text;
  std::vector<int> errors;
  std::vector<std::string> sent;
  // The request variable i after the page has run. It shows an assignment made or missed even when
  // the page prints nothing of it.
  std::string counter;
};

class ParsedTextTest : public TagsTest {
protected:
  static void Prepare(TagsRequest& r) {
    r.SetVariable("x", "1<2");
    r.SetVariable("n", "3");
    r.SetVariable("enc", "HTML");
    // A value that is itself tag text: a scan that resumed inside this result instead of behind it
    // would meet another tag.
    r.SetVariable("tag", "<@VAR x>");
    // Counting starts at 0, so a loop that increments i before using it as a row index reads rows
    // 1, 2 and 3.
    r.SetVariable("i", "0");
    r.SetArray("rows", {{"1", "b<c"}, {"2", "a&d"}, {"3", "\"q\""}});
  }

  // One run of page in a fresh request: in place, or from form.
  Outcome Run(const std::string& page, const zml::ParsedText* form) {
    Outcome outcome;
    request.Run([&](TagsRequest& r) {
      Prepare(r);
      // The fixture's one request object serves every run, so pieces pushed by an earlier page
      // must not be counted for this one.
      r.sent.clear();
      r.GetOutputBuffer().SetEqualTo("head;", 5);
      ZoText text;
      // Substitution rewrites the text it is given, so each run works on its own copy and page
      // stays usable for the next.
      text.SetEqualTo(page.data(), page.size(), 0);
      zml::SubstitutionFlags flags;
      flags.renderAsText = true;
      if (form == nullptr) {
        // Must stay alive until the call below has returned: it holds the reference run to the
        // in-place scan, which the null form alone does not spell out.
        zml::InPlaceScanScope inPlace;
        SubstituteMetaTags(&r, text, kWholeText, false, false, flags, nullptr);
      } else {
        // The form has to be parsed from the same bytes as text; ExpectSame makes both from page.
        SubstituteMetaTags(&r, text, kWholeText, false, false, flags, form);
      }
      // An empty text may have a null data pointer, which assign must not be given. The length is
      // taken from the text and not from a terminator, so zero bytes are compared too.
      outcome.text.assign(text.GetData() != nullptr ? text.GetData() : "", text.GetUsableDataSize());
      outcome.errors = r.ErrorCodes();
      outcome.sent = r.sent;
      outcome.counter = r.GetVariable("i");
    });
    return outcome;
  }

  void ExpectSame(const std::string& page) {
    const Outcome inPlace = Run(page, nullptr);
    const auto form = zml::ParsedText::Parse(page.data(), page.size());
    // Twice from one form: replaying leaves the form as it was.
    for (int round = 0; round < 2; ++round) {
      const Outcome parsed = Run(page, form.get());
      // These checks are EXPECT and not ASSERT, so one page reports all its differences and the
      // pages after it still run.
      EXPECT_EQ(parsed.text, inPlace.text) << "page: " << page;
      EXPECT_EQ(parsed.errors, inPlace.errors) << "page: " << page;
      EXPECT_EQ(parsed.sent, inPlace.sent) << "page: " << page;
      EXPECT_EQ(parsed.counter, inPlace.counter) << "page: " << page;
    }
  }
};

TEST_F(ParsedTextTest, TrickyPagesGiveWhatTheInPlaceScanGives) {
  // Only equality with the in-place scan is asked for, so malformed pages may give whatever that
  // scan gives. Many loops make a nested attribute change from pass to pass: rows[i,1] names row
  // 1, then 2, then 3, which a form that kept the first value would get wrong.
  const char* const pages[] = {
      "plain text, no tag at all",
      "a<@VAR x>b<@VAR x ENCODING=HTML>c@@x d",
      // Nested tags in attribute values, quotes of both kinds, brackets.
      "<@VAR NAME=\"rows[<@VAR n>,2]\" ENCODING=HTML>|<@VAR NAME='rows[1,<@CALC 1+1>]'>",
      "<@VAR NAME=\"rows[<@VAR NAME='n'>,1]\">",
      "<@LITERAL VALUE=\"<@VAR x>\"> <@LITERAL VALUE='a\"b'> <@VAR 'x'>",
      "<@VAR tag ENCODING=META> <@VAR tag ENCODING=METAHTML> <@VAR x ENCODING='<@VAR enc>'>",
      "<@VAR x ENCODING=<@VAR enc>>",
      // Comments and unknown tags, whose attributes are then evaluated.
      "<@COMMENT><@VAR x></@COMMENT>|<@! hidden <@VAR x>>|<@EXCLUDE><@VAR x></@EXCLUDE>",
      "<@NOSUCHTAG <@VAR x>> <@ELSE> @@x <@REPLACEALL> </@NOSUCH>",
      // Malformed tags.
      "<@VAR x", "<@VAR \"x>", "a<@", "@@", "@@@x", "x@@", "</@VAR>", "<@VAR x SCOPE=\"request>z",
      "<@FOR START=1 STOP=3>x</@FOR", "<@IF EXPR='1'>no end", "<@VAR NAME=rows[1,2>",
      "<@<@VAR x>>", "<@@VAR x>", "<@VAR x<@VAR x>>",
      // Conditionals.
      "<@IF EXPR='<@VAR n> > 2'>big<@ELSE>small</@IF>;<@IFEQUAL <@VAR n> 3>three<@ELSEIF EXPR='1'>"
      "one<@ELSE>none</@IFEQUAL>",
      "<@IF EXPR='1 = 2'>a<@ELSEIFEMPTY ''>b<@ELSE>c</@IF><@IFEMPTY <@VAR nothing>>empty</@IF>",
      // Conditionals whose branch taken changes from pass to pass, nested,
      // inline, unclosed, closed otherwise and inside attribute values.
      "<@FOR START=1 STOP=5><@IF EXPR='<@CURROW> = 1'>one<@IF EXPR='<@VAR n> = 3'>[<@VAR x>]"
      "<@ELSE>no</@IF><@ELSEIF EXPR='<@CURROW> = 2'>two<@ELSEIFEQUAL <@CURROW> 3>three"
      "<@ELSEIFNOTEMPTY <@VAR nothing>>never<@ELSE><@IFEMPTY <@VAR nothing>>e<@CURROW></@IF>"
      "</@IF>;</@FOR>",
      "[<@IF EXPR='1 > 2' TRUE='big' FALSE='<@VAR x>'>]<@IF EXPR=1>a<@IF EXPR=0>b</@IF>",
      "<@IFEQUAL a A>x<@ENDIF><@IFEQUAL a b>y<@ELSE>z</@IFEQUAL>|<@VAR NAME=\"<@IF EXPR='1'>x</@IF>\">",
      "<@IF EXPR='<@VAR n> = 3'><@ASSIGN NAME=i SCOPE=request VALUE=7><@IF EXPR=0><@ASSIGN NAME=i "
      "SCOPE=request VALUE=8></@IF></@IF><@VAR i>",
      // Exits.
      "a<@EXIT>b<@VAR x>", "a<@IF EXPR='1'><@EXIT></@IF>b<@VAR x>",
      "<@FOR START=1 STOP=5><@VAR x><@IF EXPR='<@CURROW> = 3'><@EXIT></@IF>;</@FOR>after",
      // Loops: bodies with nested attributes, counters, branches, breaks.
      "<@FOR START=1 STOP=3><@++ NAME=i SCOPE=request><tr><td><@VAR NAME=\"rows[<@VAR i "
      "SCOPE=request>,1]\" SCOPE=request></td><td><@VAR NAME=\"rows[<@VAR i SCOPE=request>,2]\" "
      "SCOPE=request ENCODING=HTML></td></tr></@FOR>",
      "<@FOR START=1 STOP=6><@IF EXPR='<@CURROW> = 2'><@CONTINUE></@IF><@IF EXPR='<@CURROW> = 5'>"
      "<@BREAK></@IF><@CURROW>,</@FOR>",
      "<@FOR START=1 STOP=3><@FOR START=1 STOP=2><@CURROW>.</@FOR>;<@VAR tag ENCODING=META></@FOR>",
      "<@FOR START=1 STOP=4><@LITERAL VALUE='<@CURROW>'>|<@VAR x>|</@FOR>",
      "<@FOR START=1 STOP=3>@@x <@VAR x <@FOR START=1 STOP=2>-</@FOR></@FOR>",
      "pre<@FOR START=1 STOP=5 PUSH=2><@CURROW><@VAR x></@FOR>post<@VAR x>",
      "<@FOR START=1 STOP=7 PUSH=3><@FOR START=1 STOP=2 PUSH=1><@CURROW></@FOR>;</@FOR>",
      "<@ROWS rows><@COL 1>=<@COL 2>;</@ROWS>|<@ROWS rows><@IF EXPR='<@CURROW> = 2'><@BREAK></@IF>"
      "<@COL 2></@ROWS>",
      "<@SWITCH EXPR='<@VAR n>'><@CASE VALUE=1>one</@CASE><@CASE VALUE=3>three<@VAR x></@CASE></@SWITCH>",
      "<@FOR START=1 STOP=5><@SWITCH EXPR='<@CURROW>'><@COMMENT><@CASE 4>c</@CASE></@COMMENT>"
      "<@CASE VALUE=1>one<@VAR x></@CASE><@CASE VALUE='<@CALC 1+1>'>two<@SWITCH EXPR=a><@CASE a>A"
      "</@CASE></@SWITCH></@CASE><@CASE 3><@IF EXPR=1>three</@IF></@CASE></@SWITCH>;</@FOR>",
      "<@FOR START=1 STOP=3><@ASSIGN NAME=i SCOPE=request VALUE='<@CALC <@VAR i>+2>'></@FOR><@VAR i>",
      "<@FOR START=1 STOP=3><@CALC 1+><@VAR NAME=rows[9,9]></@FOR>",
      "line 1\nline 2 <@VAR NAME=\"rows[<@VAR nothing>,9]\">\n<@FOR START=1 STOP=2>\n<@NOSUCH>\n</@FOR>",
  };
  for (const char* page : pages) ExpectSame(page);
}

// Templates come back with the same bytes: from the third use on they are
// substituted from the thread's forms, with the same result.
TEST_F(ParsedTextTest, RepeatedTemplatesGiveWhatTheFirstGave) {
  const std::string page =
      "<@FOR START=1 STOP=2><@VAR NAME=\"rows[<@CURROW>,2]\" ENCODING=HTML>;</@FOR><@IF EXPR='<@VAR n> = 3'>"
      "three<@ELSE>other</@IF><@EXIT>gone";
  request.Run([&](TagsRequest& r) {
    Prepare(r);
    std::vector<std::string> results;
    // Four rounds cover both ways twice: rounds 0 and 1 come before the thread's forms are used,
    // rounds 2 and 3 are replayed from them.
    for (int round = 0; round < 4; ++round) {
      // The exit of the round before would end this one's loop.
      r.Actions().SetExitFlag(false);
      ZoText text;
      text.SetEqualTo(page.data(), page.size(), 0);
      r.SubstituteTemplate(text);
      results.emplace_back(text.GetData(), text.GetUsableDataSize());
    }
    // Pass 1 reads rows[1,2], b<c, and pass 2 reads rows[2,2], a&d, both encoded; n is 3, so the
    // first branch gives three; the exit then drops the text behind it. The literal keeps the
    // rounds from agreeing on a wrong result.
    EXPECT_EQ(results[0], "b&lt;c;a&amp;d;three");
    for (const std::string& result : results) EXPECT_EQ(result, results[0]);
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

// Pieces that make tag soup likely to hold loops, exits and nesting.
const char* const kPieces[] = {
    "<@",  "</@", "@@",  ">",  "<",   "'",   "\"",  "[",     "]",      "=",       " ",
    "\n",  "a",   "x",   "1",  "2",   "VAR ", "IF ", "ELSE>", "/@IF>",  "FOR ",    "/@FOR>",
    "START=1 STOP=2", "EXIT>", "BREAK>", "CONTINUE>", "CURROW>", "EXPR='1'", "NAME=", "x>",
    "ENCODING=META", "ENCODING=HTML", "tag", "COMMENT>", "/@COMMENT>", "LITERAL VALUE=", "++ i>",
};

std::string Soup(std::mt19937& random, size_t pieces) {
  // Both ends of the distribution are included, hence the count of pieces less one.
  std::uniform_int_distribution<size_t> pick(0, sizeof kPieces / sizeof kPieces[0] - 1);
  std::string text;
  for (size_t i = 0; i < pieces; ++i) text += kPieces[pick(random)];
  return text;
}

TEST_F(ParsedTextTest, TagSoupGivesWhatTheInPlaceScanGives) {
  // A fixed seed makes a failing page come back on the next run. The distribution's mapping is
  // left to the standard library, so another library may draw other pages.
  std::mt19937 random(59);
  // Pages have 4 to 43 pieces: round 39 gives 43, round 40 starts again at 4.
  for (int round = 0; round < 400; ++round) ExpectSame(Soup(random, 4 + round % 40));
}

// The scanner replays the form while the text before the scan changes,
// as the substitution changes it, and reads in place where it cannot.
TEST_F(ParsedTextTest, TheScannerReplaysWhatItWouldScan) {
  std::mt19937 random(2059);
  // Five outcomes, 0 to 4. As a choice of step, 4 means that nothing is done to the texts; as a
  // number of pieces, 0 gives an empty result.
  std::uniform_int_distribution<int> coin(0, 4);
  for (int round = 0; round < 1500; ++round) {
    const std::string source = Soup(random, 2 + round % 50);
    const auto form = zml::ParsedText::Parse(source.data(), source.size());
    ZoText inPlaceText, parsedText;
    inPlaceText.SetEqualTo(source.data(), source.size(), 0);
    parsedText.SetEqualTo(source.data(), source.size(), 0);
    CTagIterator inPlace(&inPlaceText);
    CTagIterator parsed(&parsedText, form.get());
    size_t steps = 0;
    // Stays true for a source without a tag. Otherwise the first tag alone decides it, because
    // after a change of the text the scanner may go back to reading in place.
    bool replayed = true;
    for (;;) {
      const bool found = inPlace.NextTag();
      // Both iterators must also run out of tags at the same step.
      ASSERT_EQ(parsed.NextTag(), found) << source;
      if (!found) break;
      // The first tag always comes from the form.
      if (steps == 0) replayed = parsed.GetParsedOpener() != nullptr;
      ASSERT_EQ(parsed.GetPosition(), inPlace.GetPosition()) << source;
      ASSERT_EQ(parsed.GetTagLength(), inPlace.GetTagLength()) << source;
      ASSERT_EQ(parsed.GetTokenCount(), inPlace.GetTokenCount()) << source;
      ASSERT_EQ(parsed.GetLineNumber(), inPlace.GetLineNumber()) << source;
      ZoText a, b;
      for (int i = 0; i < inPlace.GetTokenCount(); ++i) {
        inPlace.GetToken(i, a);
        parsed.GetToken(i, b);
        ASSERT_TRUE(a == b) << source;
        ASSERT_EQ(parsed.IsNamedToken(i), inPlace.IsNamedToken(i)) << source;
        ASSERT_EQ(parsed.GetTokens().nameLength[i], inPlace.GetTokens().nameLength[i]) << source;
      }
      // Seeking back and results that bring new tags could keep the loop going for long. With a
      // source of 10 bytes the 18th tag fails the test.
      ASSERT_LT(++steps, source.size() + 8) << source;
      switch (coin(random)) {
        case 0: {
          // The tag gives a result: both texts change alike.
          const std::string result = Soup(random, coin(random));
          ZoText value;
          value.SetEqualTo(result.data(), result.size(), 0);
          // Position and length are saved before the text changes, as both calls and the seeks
          // need the old values. The checks above have shown that they hold for parsed as well.
          const size_t position = inPlace.GetPosition();
          const size_t length = inPlace.GetTagLength();
          inPlaceText.ReplaceText(position, length, value);
          parsedText.ReplaceText(position, length, value);
          // Tells the iterator how far the rest of the text has moved against its form: an 8-byte
          // tag replaced by 3 bytes puts all that follows 5 bytes earlier. It comes after the
          // replacement and before the next scan.
          parsed.NoteReplaced(position, length, result.size());
          // Goes on behind the result, so tags within it are met only if a later step seeks back.
          inPlace.Seek(position + result.size());
          parsed.Seek(position + result.size());
          break;
        }
        case 1:
          inPlace.DiscardScanned();
          parsed.DiscardScanned();
          break;
        case 2:
          // Done in one round of seven, since cutting off the text behind the tag leaves little
          // more to scan.
          if (round % 7 == 0) {
            inPlace.TruncateAfterCurrentTag();
            parsed.TruncateAfterCurrentTag();
          }
          break;
        case 3:
          // Back into what earlier results put there.
          if (round % 3 == 0) {
            inPlace.Seek(inPlace.GetPosition() / 2);
            parsed.Seek(parsed.GetPosition() / 2);
          }
          break;
        default:
          break;
      }
      ASSERT_TRUE(inPlaceText == parsedText) << source;
    }
    EXPECT_TRUE(replayed) << source;
  }
}

}  // namespace
}  // namespace quorvel::tagstest
