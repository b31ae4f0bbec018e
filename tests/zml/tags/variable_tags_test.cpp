// The variable tags evaluated through the engine.

#include <cstring>
#include <regex>
#include <string>

#include "variable/array.h"
#include "variable/scalar.h"
#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

using namespace std::string_literals;

// Checks tags that store, read, count, define and serialize variables, through the text they
// write, the errors they record and the warnings they log. Simple cases are tables for CheckPages;
// tests that need prepared variables, the debug rows or a direct call with other flags open a
// request themselves. A refused tag often stays in the page as written, so an expected text equal
// to the page means refusal. Variables of request scope belong to one request, while user
// variables and the application's settings and log are kept outside it.
class VariableTagsTest : public TagsTest {};

TEST_F(VariableTagsTest, ReadingAndAssigning) {
  // The scope may be given as an attribute or in front of the name, as in request$d. An empty name
  // makes ASSIGN do nothing, without an error. An unknown scope or a protected name leaves the tag
  // in the page, while GETPARAM and SETPARAM vanish but record -8.
  CheckPages({
      {"[<@VAR nosuch>]", "[]", {}},
      {"[<@VAR nosuch FORMAT=case:upper>]", "[]", {}},
      {"<@ASSIGN a 1><@VAR a>", "1", {}},
      {"<@SET NAME=b VALUE='x y'>@@b", "x y", {}},
      {"<@ASSIGN NAME=c VALUE=v SCOPE=user><@VAR NAME=c SCOPE=user FORMAT=case:upper>", "V", {}},
      {"<@ASSIGN NAME=request$d VALUE=<@UPPER q>><@VAR d>", "Q", {}},
      {"<@ASSIGN NAME=request$__javascriptcontext VALUE=1>",
       "<@ASSIGN NAME=request$__javascriptcontext VALUE=1>",
       {-10}},
      {"[<@ASSIGN NAME='' VALUE=1>]", "[]", {}},
      {"<@ASSIGN x 7 SCOPE=nosuchscope>", "<@ASSIGN x 7 SCOPE=nosuchscope>", {-25}},
      {"<@GETPARAM p>", "", {-8}},
      {"<@SETPARAM p 1>", "", {-8}},
  });
}

TEST_F(VariableTagsTest, ArraysAndTheirReferences) {
  request.Run([](TagsRequest& r) {
    // The value has text in front of the array, yet the variable becomes an array of 1 row and 2
    // columns: the x is dropped.
    EXPECT_EQ(r.Substitute("<@ASSIGN NAME=a VALUE=\"x <@ARRAY ROWS=1 COLS=2 VALUE='p,q'>\">"
                           "<@VARINFO a type>/<@VARINFO a rows>/<@VARINFO a cols>"),
              "ARRAY/1/2");
    // A nested tag gives the reference, so the copy is an array too.
    EXPECT_EQ(r.Substitute("<@ASSIGN NAME=copy VALUE=<@VAR a>><@VARINFO copy type>"), "ARRAY");
    // The table markup comes from the prefixes and suffixes that the constructor of
    // TagsApplication sets.
    EXPECT_EQ(r.Substitute("<@VAR a TYPE=TEXT>"),
              "<table><tr><td>p</td><td>q</td></tr></table>");
    EXPECT_EQ(r.Substitute("<@VARINFO nothing type>|<@VARINFO a nonsense>|<@VARINFO a size>"),
              "||2");
    EXPECT_TRUE(r.ErrorCodes().empty());
    ZoText reference("<@ARRAY ROWS=2 COLS=1 VALUE='1;2'>");
    // With the flags off an array comes out as a reference to a temporary variable, not as a
    // table. Only the fixed start is compared, since the rest of the name is generated.
    SubstituteMetaTags(&r, reference, kWholeText, false, false, false, false);
    EXPECT_EQ(std::string(reference.GetTextEx()).rfind("<@__REF name=__t", 0), 0u)
        << reference.GetTextEx();
  });
}

TEST_F(VariableTagsTest, RenderAsTextStaysOnForLaterTags) {
  request.Run([](TagsRequest& r) {
    r.Substitute("<@ASSIGN NAME=a VALUE=<@ARRAY ROWS=1 COLS=1 VALUE=z>>");
    ZoText text("<@VAR a TYPE=text>|<@VAR a>");
    // With these flags an array would normally come out as a reference, so the second table
    // appears only because TYPE=text of the first tag is still in force.
    SubstituteMetaTags(&r, text, kWholeText, false, false, false, false);
    EXPECT_STREQ(text.GetTextEx(),
                 "<table><tr><td>z</td></tr></table>|<table><tr><td>z</td></tr></table>");
  });
}

TEST_F(VariableTagsTest, DocumentShortcuts) {
  request.Run([](TagsRequest& r) {
    r.Substitute("<@ASSIGN NAME=doc VALUE=<@DOM VALUE='<a><b>1</b></a>'>>");
    ZoText text("<@VAR doc[xpath=/a/b]>");
    // The flags are off so that the reference itself can be read: it must carry the path given in
    // the brackets.
    SubstituteMetaTags(&r, text, kWholeText, false, false, false, false);
    const std::string reference = text.GetTextEx();
    EXPECT_NE(reference.find(" xpth=/a/b>"), std::string::npos) << reference;
    // Brackets on a document that hold no path shortcut give nothing and record -903.
    EXPECT_EQ(r.Substitute("[<@VAR doc[foo]>]"), "[]");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-903});
  });
}

TEST_F(VariableTagsTest, LocalScopeWarnsOncePerRequest) {
  // Set before the request runs, so that the warning reaches the application's log.
  application.loggingLevel = 1;
  request.Run([](TagsRequest& r) {
    r.SetVariable("x", "1");
    // Both spellings find the variable of the request scope, and both count as the same deprecated
    // use.
    EXPECT_EQ(r.Substitute("<@VAR x SCOPE=local><@VAR x SCOPE=LOCAL>"), "11");
  });
  int warnings = 0;
  // The log belongs to the application and so can be read after the request has ended. Lines are
  // counted because the text merely being there would not show that it was written once.
  for (const std::string& line : application.log)
    if (line.find("Use of the LOCAL scope is deprecated.") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 1);
}

TEST_F(VariableTagsTest, NameAndCookieLengthLimits) {
  const std::string longName(70, 'n');
  request.Run([&](TagsRequest& r) {
    r.Substitute("<@ASSIGN NAME=" + longName + " VALUE=v>");
    // A name of 70 characters is cut to 62 when stored, so the shorter name finds the value.
    EXPECT_EQ(r.GetVariable(longName.substr(0, 62).c_str()), "v");
    r.Substitute("<@ASSIGN NAME=" + longName.substr(0, 62) + " VALUE=<@ARRAY ROWS=3 COLS=3>>");
    // The limit applies to the name alone: the index behind the 70 characters survives the cut and
    // still reaches row 2, column 3.
    r.Substitute("<@ASSIGN NAME=" + longName + "[2,3] VALUE=w>");
    EXPECT_EQ(r.Substitute("<@VAR " + longName.substr(0, 62) + "[2,3]>"), "w");
    const std::string big(4000, 'c');
    r.Substitute("<@ASSIGN NAME=k VALUE=" + big + " SCOPE=cookie>");
    // Of the 4000 characters, 3071 are kept. The cut is silent, as the empty error list below
    // confirms.
    EXPECT_EQ(r.GetVariable("k", "cookie").size(), 3071u);
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(VariableTagsTest, AppendCountAndNextValue) {
  // @++ and @-- write nothing and leave a value like 1.5 alone, but replace a bad step by 1.
  // NEXTVAL writes the new value and stores it, and with a bad step does neither. It counts in 32
  // bits, so 2147483647 wraps to -2147483648, and it takes a blank value as 0. Counting a missing
  // variable does not create it, whereas APPEND does.
  CheckPages({
      {"<@APPEND n ab><@APPEND n cd><@VAR n>", "abcd", {}},
      {"<@ASSIGN a <@ARRAY ROWS=1 COLS=1>><@APPEND a x>", "<@APPEND a x>", {-10}},
      // The refused tag stays; the scan goes on inside it.
      {"<@APPEND n <@ARRAY ROWS=1 COLS=1>>", "<@APPEND n <table><tr><td></td></tr></table>>", {-8}},
      {"<@ASSIGN v 7><@++ v><@VAR v>", "8", {}},
      {"<@ASSIGN v 7><@-- v STEP=5><@VAR v>", "2", {}},
      {"<@ASSIGN v 1.5><@++ v><@VAR v>", "1.5", {}},
      {"<@ASSIGN v 1><@++ v STEP=x><@VAR v>", "2", {}},
      {"<@++ missing>[<@VAR missing>]", "[]", {}},
      {"<@ASSIGN v 41><@NEXTVAL v>/<@VAR v>", "42/42", {}},
      {"<@ASSIGN v 41><@NEXTVAL v 10>", "51", {}},
      {"<@ASSIGN v 41>[<@NEXTVAL v x>]/<@VAR v>", "[]/41", {}},
      {"<@ASSIGN v 2147483647><@NEXTVAL v>", "-2147483648", {}},
      {"<@ASSIGN v ' '><@NEXTVAL v>", "1", {}},
      {"[<@NEXTVAL>]", "[]", {}},
  });
  // The user scope is kept in the shared store, which hands out copies.
  CheckPages({{"<@ASSIGN NAME=u VALUE=5 SCOPE=user><@NEXTVAL NAME=u SCOPE=user>/"
               "<@VAR NAME=u SCOPE=user>",
               "6/6",
               {}}});
}

TEST_F(VariableTagsTest, WarningsGoToTheDebugLog) {
  request.Run([](TagsRequest& r) {
    // Debug mode must be on before the page runs, because the warnings are read from the debug
    // rows.
    r.SetDebugMode(1);
    r.Substitute("<@++ missing><@ASSIGN v 1><@NEXTVAL v STEP=x>");
    const std::string rows = r.DebugRows();
    EXPECT_NE(rows.find("@++: Variable $missing not found."), std::string::npos) << rows;
    // The log encodes its text for HTML, so the quotes around the step appear as entities.
    EXPECT_NE(rows.find("NEXTVAL: bad step &quot;x&quot;"), std::string::npos) << rows;
    r.SetDebugMode(0);
  });
}

// What @++ and @-- write, warn and record for each kind of value it finds:
// an empty value is named with the scope as written, a value that is no
// whole number with the scope it was found in.
TEST_F(VariableTagsTest, CountingWarnsAboutWhatItFinds) {
  struct Case {
    const char* page;
    // A string with its own length, because one row expects a NUL byte between the brackets, where
    // a plain C string would end.
    std::string expected;
    std::vector<int> errors;
    // A star stands for generated text that cannot be known beforehand; the parts before and after
    // it are compared.
    const char* warning;  // the tag's one warning line; "" for none
  };
  // The array row is 7, empty, x. So a[1,1] counts to 8, a[1,2] and a[1,3] are no integers, and
  // a[5,5] is not found; the last records -603 only where the scope is written out. A step read
  // from a missing variable is empty and silently counts as 1, while 2.5 also becomes 1 but with a
  // warning.
  const Case cases[] = {
      {"<@++ v>[<@VAR v>]", "[]", {}, "@++: Variable $v not found."},
      {"<@-- NAME=v SCOPE=REQUEST>", "", {}, "@--: Variable REQUEST$v not found."},
      {"<@++ NAME=v SCOPE=nosuchscope>", "", {}, "@++: Variable nosuchscope$v not found."},
      {"<@++ NAME='<@VAR nothing>'>", "", {}, "@++: Variable $ not found."},
      {"<@++ NAME='<@VAR nothing>' SCOPE=user>", "", {}, "@++: Variable user$ not found."},
      {"<@ASSIGN v ''><@++ v>[<@VAR v>]", "[]", {}, "@++: Variable $v is not an integer."},
      {"<@ASSIGN v ''><@++ NAME=v SCOPE=REQUEST>", "", {}, "@++: Variable REQUEST$v is not an integer."},
      {"<@ASSIGN v x><@++ v>[<@VAR v>]", "[x]", {}, "@++: Variable request$v is not an integer."},
      {"<@ASSIGN v x><@++ NAME=v SCOPE=REQUEST>", "", {}, "@++: Variable request$v is not an integer."},
      {"<@ASSIGN NAME=u VALUE=x SCOPE=user><@++ u>", "", {}, "@++: Variable user$u is not an integer."},
      {"<@ASSIGN v 1.5><@-- v>[<@VAR v>]", "[1.5]", {}, "@--: Variable request$v is not an integer."},
      {"<@++ nul>[<@VAR nul>]", "[\0]"s, {}, "@++: Variable request$nul is not an integer."},
      {"<@++ NAME=request$v>[<@VAR v>]", "[]", {}, "@++: Variable $request$v not found."},
      {"<@ASSIGN v 4><@++ NAME=request$v><@VAR v>", "5", {}, ""},
      {"<@ASSIGN v -1><@-- NAME=v STEP=' 2'><@VAR v>", "-3", {}, ""},
      {"<@ASSIGN v 4><@++ NAME=v SCOPE=REQUEST STEP=<@VAR s>><@VAR v>", "5", {}, ""},
      {"<@ASSIGN v 4><@++ NAME=v STEP=2.5><@VAR v>", "5", {},
       "@++: Step value is not an integer. Using 1 instead."},
      // a is the array 7,,x of the request scope.
      {"<@++ a>", "", {}, "@++: Variable $a is wrong type."},
      {"<@++ NAME='<@VAR a>'>", "", {}, "@++: Variable $&lt;@__REF name=* is wrong type."},
      {"<@++ a[1,1]><@VAR a[1,1]>", "8", {}, ""},
      {"<@++ a[1,2]>", "", {}, "@++: Variable $a[1,2] is not an integer."},
      {"<@++ NAME=a[1,3] SCOPE=REQUEST>", "", {}, "@++: Variable request$a[1,3] is not an integer."},
      {"<@++ a[1]>", "", {}, "@++: Variable $a[1] not found."},
      {"<@++ a[5,5]>", "", {}, "@++: Variable $a[5,5] not found."},
      {"<@++ NAME=a[5,5] SCOPE=request>", "", {-603}, "@++: Variable request$a[5,5] not found."},
  };
  // Each page gets a fresh request, so its debug rows and errors are its own.
  for (const Case& c : cases) {
    std::string result, rows;
    std::vector<int> errors;
    request.Run([&](TagsRequest& r) {
      r.SetDebugMode(1);
      // A stored value of one NUL byte: not empty, yet no number either.
      variable::Scalar nul("nul", "", nullptr, "", 1);
      r.GetVariableService()->StoreVariable(&r, ZoText("nul"), ZoText("request"), &nul);
      r.SetArray("a", {{"7", "", "x"}});
      // Text, errors and rows are copied out within the request and compared after it has ended.
      result = r.Substitute(c.page);
      errors = r.ErrorCodes();
      rows = r.DebugRows();
      r.SetDebugMode(0);
    });
    EXPECT_EQ(result, c.expected) << c.page;
    EXPECT_EQ(errors, c.errors) << c.page;
    // Rows of the debug log: <tr><td>[Warning]</td><td>level</td><td> text</td></tr>
    static const std::regex kWarning(R"(\[Warning\]</td><td>[^<]*</td><td> ?([^<]*)</td>)");
    std::vector<std::string> warnings;
    // The first group takes the warning up to the next tag, without its leading blank. Angle
    // brackets inside a warning are entities in the log and so do not end it early.
    for (std::sregex_iterator m(rows.begin(), rows.end(), kWarning), end; m != end; ++m)
      warnings.push_back((*m)[1]);
    if (*c.warning == 0) {
      EXPECT_TRUE(warnings.empty()) << c.page << "\n" << rows;
    } else if (warnings.size() != 1) {
      // Catches none as well as several, so the branches below can rely on warnings[0].
      ADD_FAILURE() << c.page << "\n" << rows;
    } else if (const char* any = std::strchr(c.warning, '*')) {
      // A reference names a temporary variable: the text around it is compared.
      const std::string& w = warnings[0];
      // For the one page with a star, the head ends just before the generated name and the tail is
      // the closing words about the wrong type.
      const std::string head(c.warning, any), tail(any + 1);
      // The strict size comparison demands at least one character in place of the star and keeps
      // head and tail from overlapping.
      EXPECT_TRUE(w.size() > head.size() + tail.size() && w.rfind(head, 0) == 0 &&
                  w.compare(w.size() - tail.size(), tail.size(), tail) == 0)
          << c.page << "\n" << w;
    } else {
      EXPECT_EQ(warnings[0], c.warning) << c.page;
    }
  }
}

// The counted value as the calculator writes it, for whole numbers of
// every length and spelling and for the steps beside them.
TEST_F(VariableTagsTest, CountingWritesTheCalculatorsNumbers) {
  struct Case {
    const char* value;
    const char* tag;
    const char* expected;
  };
  // Results carry 15 significant digits. 999999999999998 plus 1 still fits, while 999999999999999
  // plus 1 needs 16 and turns into 1e+15; on the negative side -5 and a step of -999999999999995
  // do the same. Leading zeros do not mean octal: 5 with a step of 007 gives 12. Signs, blanks
  // beside the number, exponents and the thousands sign are accepted.
  const Case cases[] = {
      {"0", "<@++ v>", "1"},
      {"-1", "<@++ v>", "0"},
      {"1", "<@-- v>", "0"},
      {"0", "<@-- v>", "-1"},
      {"99999999999999", "<@++ v>", "100000000000000"},
      {"999999999999999", "<@++ v>", "1e+15"},
      {"-999999999999999", "<@-- v>", "-1e+15"},
      {"999999999999998", "<@++ v>", "999999999999999"},
      {"9007199254740993", "<@++ v>", "9.00719925474099e+15"},
      {"007", "<@++ v>", "8"},
      {"-0", "<@++ v>", "1"},
      {"+7", "<@++ v>", "8"},
      {" 7", "<@++ v>", "8"},
      {"7 ", "<@++ v>", "8"},
      {"1e3", "<@++ v>", "1001"},
      {"1,000", "<@++ v>", "1001"},
      {"5", "<@-- v STEP=-3>", "8"},
      {"5", "<@++ v STEP=-3>", "2"},
      {"5", "<@++ v STEP=007>", "12"},
      {"5", "<@++ v STEP=+2>", "7"},
      {"5", "<@++ v STEP=0>", "5"},
      {"-5", "<@++ v STEP=-999999999999995>", "-1e+15"},
  };
  for (const Case& c : cases) {
    std::string result;
    request.Run([&](TagsRequest& r) {
      // Stored directly rather than by an ASSIGN tag, so blanks and signs in the value do not pass
      // through the parsing of a page.
      r.SetVariable("v", c.value, "request");
      result = r.Substitute(std::string(c.tag) + "<@VAR v>");
    });
    EXPECT_EQ(result, c.expected) << c.value << " " << c.tag;
  }
}

TEST_F(VariableTagsTest, VariableNamesAreSortedWithoutInternalNames) {
  request.Run([](TagsRequest& r) {
    // Stored out of order and in mixed case: a comparison by bytes would put B before a, so the
    // expected a, B, c shows that case is ignored. The name with the leading underscore must be
    // missing.
    r.SetVariable("B", "1", "user");
    r.SetVariable("a", "1", "user");
    r.SetVariable("_t", "1", "user");
    r.SetVariable("c", "1", "user");
    // The attributes replace the application's table markup for this one tag, which leaves each
    // name followed by a semicolon.
    EXPECT_EQ(r.Substitute("<@ASSIGN names <@VARNAMES SCOPE=user>>"
                           "<@VAR names TYPE=text RPREFIX='' RSUFFIX=';' CPREFIX='' CSUFFIX=''"
                           " APREFIX='' ASUFFIX=''>"),
              "a;B;c;");
  });
}

TEST_F(VariableTagsTest, VarParamWritesItsNamedForm) {
  // Positional values get their attribute names, and NAME and SCOPE come first whatever order was
  // written. Further attributes follow, and a missing scope is left out.
  CheckPages({
      {"<@VARPARAM total user>", "<@VARPARAM NAME=total SCOPE=user>", {}},
      {"<@VARPARAM NAME=total SCOPE=user>", "<@VARPARAM NAME=total SCOPE=user>", {}},
      {"<@VARPARAM SCOPE=user NAME=total X=1>", "<@VARPARAM NAME=total SCOPE=user X=1>", {}},
      {"<@VARPARAM total>", "<@VARPARAM NAME=total>", {}},
  });
}

TEST_F(VariableTagsTest, DefinePurgeAndSerialize) {
  // DEFINE fixes the type, so a later ASSIGN of text to the array is refused with -627. An empty
  // name is an error here, unlike in ASSIGN.
  CheckPages({
      {"<@DEFINE NAME=n TYPE=ARRAY ROWS=2 COLS=3><@VARINFO n rows>x<@VARINFO n cols>", "2x3", {}},
      {"<@DEFINE NAME=n TYPE=ARRAY ROWS=2 COLS=3><@ASSIGN n text>", "<@ASSIGN n text>", {-627}},
      {"<@DEFINE NAME=t TYPE=TEXT><@VARINFO t type>", "TEXT", {}},
      {"<@DEFINE NAME=d TYPE=DOM><@VARINFO d type>", "DOM", {}},
      {"<@DEFINE NAME=t TYPE=BLOB>", "<@DEFINE NAME=t TYPE=BLOB>", {-626}},
      {"<@DEFINE NAME='' TYPE=TEXT>", "<@DEFINE NAME='' TYPE=TEXT>", {-10}},
      {"<@ASSIGN p 1><@PURGE p>[<@VAR p>]", "[]", {}},
      {"<@SERIALIZE nothing>", "<@SERIALIZE nothing>", {-614}},
  });
  request.Run([](TagsRequest& r) {
    r.Substitute("<@ASSIGN NAME=a VALUE=<@ARRAY ROWS=2 COLS=2 VALUE='1,2;3,4'> SCOPE=user>");
    const std::string serial = r.Substitute("<@SERIALIZE ARRAY=a SCOPE=user>");
    EXPECT_FALSE(serial.empty());
    // The target starts with one row, so reading two rows afterwards proves that the stored array
    // was replaced.
    r.Substitute("<@ASSIGN NAME=b VALUE=<@ARRAY ROWS=1 COLS=1> SCOPE=user>");
    // Passed on through a variable, so the serial text need not be quoted within the page.
    r.SetVariable("s", serial.c_str());
    // UNSERIALIZE itself writes nothing: the 2 is the number of rows and the 3 is the cell in row
    // 2, column 1.
    EXPECT_EQ(r.Substitute("<@UNSERIALIZE ARRAY=b SCOPE=user STR=<@VAR s>>"
                           "<@VARINFO NAME=b SCOPE=user ATTRIBUTE=rows>"
                           "<@VAR NAME='b[2,1]' SCOPE=user>"),
              "23");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(VariableTagsTest, ASettingChangedByThePageHoldsFromTheNextTagOn) {
  application.SetSystem("HTMLEncodeSQ", "false");
  // The same value is read four times under a changing setting. The system's false leaves the
  // apostrophe, a request value of true encodes it, purging that value brings the system's back,
  // and a user value of true encodes it again.
  const char* page =
      "<@VAR q ENCODING=HTML>|<@ASSIGN NAME=HTMLEncodeSQ VALUE=true><@VAR q ENCODING=HTML>|"
      "<@PURGE NAME=HTMLEncodeSQ SCOPE=request><@VAR q ENCODING=HTML>|"
      "<@ASSIGN NAME=HTMLEncodeSQ VALUE=true SCOPE=user><@VAR q ENCODING=HTML>";
  request.Run([&](TagsRequest& r) {
    r.SetVariable("q", "it's");
    EXPECT_EQ(r.Substitute(page), "it's|it&apos;s|it's|it&apos;s");
    // Changed between two substitutions of one request, so a setting remembered from the page
    // before would show here.
    r.SetVariable("HTMLEncodeSQ", "false", "user");
    EXPECT_EQ(r.Substitute("<@VAR q ENCODING=HTML>"), "it's");
    // A user value of false left behind could hide the system's true in the second request.
    r.Substitute("<@PURGE NAME=HTMLEncodeSQ SCOPE=user>");
  });
  // The system's own value, changed between two requests of the worker.
  application.SetSystem("HTMLEncodeSQ", "true");
  // Uses the same request object again, so the system value read during the first run must not be
  // carried over.
  request.Run([](TagsRequest& r) {
    r.SetVariable("q", "it's");
    EXPECT_EQ(r.Substitute("<@VAR q ENCODING=HTML>"), "it&apos;s");
  });
}

}  // namespace
}  // namespace quorvel::tagstest
