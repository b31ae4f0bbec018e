// Tag results held as variables, and how variables are displayed.

#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"
#include "variable/array.h"
#include "variable/variable_attributes.h"

namespace quorvel::zmltest {
namespace {

class TagResultsTest : public ::testing::Test {
protected:
  EngineApplication application;
  EngineRequest request{application};
};

// The array that a reference text names, as rows of "a,b" texts.
std::string Describe(EngineRequest& r, const std::string& reference) {
  variable::Variable* found =
      r.GetVariableService()->FindVariable(ZoText(reference.c_str()), ZoText(), &r);
  // The cast gives null for a missing variable and for one of another kind, and the text then
  // stays empty. A 2x2 array reads like "2x2:a,b;c,d".
  auto* array = dynamic_cast<variable::Array*>(found);
  std::string text;
  if (array != nullptr) {
    text = std::to_string(array->GetRows()) + "x" + std::to_string(array->GetColumns());
    ZoText cell;
    for (size_t row = 1; row <= array->GetRows(); ++row) {
      text += row == 1 ? ":" : ";";
      for (size_t column = 1; column <= array->GetColumns(); ++column) {
        array->GetCellText(row, column, cell);
        if (column > 1) text += ",";
        text += cell.GetTextEx();
      }
    }
  }
  // The lookup hands out a reference that has to be given back, whatever kind of variable it was.
  ReleaseVariable(found);
  return text;
}

TEST_F(TagResultsTest, BuildsArraysFromTheirValue) {
  struct Case {
    const char* tag;
    const char* shape;  // empty when the build fails
    int error;
  };
  // VALUE sets the size, and a delimiter at its very end adds no row. Rows of unequal length, or
  // ROWS and COLS that differ from VALUE, give -612; dimensions below 1 give -611, and equal row
  // and column delimiters -613. The refused sizes give -1. In the last of those both numbers are
  // the largest signed 64-bit value, so their product overflows and a check on the plain product
  // would not do.
  const Case cases[] = {
      {"<@ARRAY VALUE='a,b;c,d'>", "2x2:a,b;c,d", 0},
      {"<@ARRAY VALUE='1,2;3,4;'>", "2x2:1,2;3,4", 0},
      {"<@ARRAY VALUE='1,2;3'>", "", -612},
      {"<@ARRAY ROWS=3 VALUE='a,b;c,d'>", "", -612},
      {"<@ARRAY COLS=3 VALUE='a,b;c,d'>", "", -612},
      {"<@ARRAY 2 2>", "2x2:,;,", 0},
      {"<@ARRAY ROWS=0>", "", -611},
      {"<@ARRAY ROWS=1 COLS=-2>", "", -611},
      // Dimensions whose cells would take the server's memory: refused.
      {"<@ARRAY ROWS=1 COLS=88888882>", "", -1},
      {"<@ARRAY ROWS=4194305 COLS=1>", "", -1},
      {"<@ARRAY ROWS=2097152 COLS=3>", "", -1},
      {"<@ARRAY ROWS=9223372036854775807 COLS=9223372036854775807>", "", -1},
      {"<@ARRAY VALUE='a|b' RDELIM=',' CDELIM=','>", "", -613},
      {"<@ARRAY VALUE='a:b|c:d' RDELIM='|' CDELIM=':'>", "2x2:a,b;c,d", 0},
      {"<@ARRAY VALUE='x'>", "1x1:x", 0},
      {"<@ARRAY ROWS=1 COLS=3 VALUE='a,,c'>", "1x3:a,,c", 0},
  };
  request.Run([&](EngineRequest& r) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.tag);
      // The request is shared by all cases, and the error list is compared as a whole.
      r.ClearErrors();
      ZoText page(c.tag);
      SubstituteMetaTags(&r, page, kWholeText, false, false, false, false);
      const std::string result(page.GetTextEx());
      if (c.error == 0) {
        EXPECT_TRUE(r.ErrorCodes().empty());
        // On success the page holds a reference to the new array instead of its text, which is why
        // it is looked up here.
        EXPECT_EQ(Describe(r, result), c.shape);
      } else {
        EXPECT_EQ(r.ErrorCodes(), std::vector<int>{c.error});
        EXPECT_EQ(result, c.tag);  // the tag stays
      }
    }
    r.ClearErrors();
    ZoText page("<@ARRAY VALUE='a|b' RDELIM=',' CDELIM=','>");
    SubstituteMetaTags(&r, page, kWholeText, false, false, false, false);
    ASSERT_EQ(r.GetErrorCount(), 1u);
    EXPECT_STREQ(r.GetError(0)->message2.GetTextEx(), "Row: , Column: ,");
  });
}

TEST_F(TagResultsTest, ArrayDelimitersComeFromTheVariables) {
  request.Run([](EngineRequest& r) {
    // The tag names no delimiters of its own, so these variables take the place of the usual comma
    // and semicolon.
    r.SetVariable("cdelim", "/");
    r.SetVariable("rdelim", "!");
    ZoText page("<@ARRAY VALUE='a/b!c/d'>");
    SubstituteMetaTags(&r, page, kWholeText, false, false, false, false);
    EXPECT_EQ(Describe(r, page.GetTextEx()), "2x2:a,b;c,d");
  });
}

TEST_F(TagResultsTest, AssignmentsBuildValuesIntoTheirTarget) {
  request.Run([](EngineRequest& r) {
    // The assignment takes the array itself, not its text: the x in front is lost and grid becomes
    // an array. The assigning tag leaves nothing on the page.
    EXPECT_EQ(r.Substitute("<@ASSIGN grid 'x <@ARRAY VALUE=\"1,2;3,4\">'>"), "");
    variable::Variable* grid = r.GetVariableService()->FindVariable(ZoText("grid"), ZoText(), &r);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetType(), variable::kKindArray);
    ReleaseVariable(grid);
    EXPECT_EQ(r.Substitute("<@ASSIGN doc '<@DOM VALUE=\"<a><b/></a>\">'>"), "");
    const std::string shown = r.Substitute("<@VAR doc>");
    // The nodes are searched for one by one, so the test does not depend on how the document is
    // laid out in lines.
    EXPECT_NE(shown.find("<a>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<b/>"), std::string::npos) << shown;
    EXPECT_EQ(r.Substitute("<@ASSIGN obj '<@NULLOBJECT>'>"), "");
    EXPECT_EQ(r.Substitute("<@VAR obj>"), "[Object: NULL]");
    EXPECT_EQ(r.Substitute("<@ASSIGN plain 'a<@UPPER b>'><@VAR plain>"), "aB");
    // The reference names the variable as given and the key it went to.
    ZoText text("<@NULLOBJECT>");
    CTagIterator it(&text);
    ASSERT_TRUE(it.NextTag());
    ZoText reference;
    // The part before the dollar sign is the scope. The reference repeats the name with it, while
    // the variable can be found as plain none afterwards.
    ASSERT_TRUE(zml::Tag::AssignNullObject(nullptr, false, reference, it, &r,
                                           ZoText("request$none"), ZoText(), nullptr));
    ZoText key;
    r.GetScopeKey(SCOPE_REQUEST, key);
    EXPECT_EQ(std::string(reference.GetTextEx()),
              std::string("<@__REF name=request$none userref=") + key.GetTextEx() + ">");
    EXPECT_EQ(r.Substitute("<@VAR none>"), "[Object: NULL]");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(TagResultsTest, CookieAttributes) {
  request.Run([](EngineRequest& r) {
    struct Case {
      const char* tag;
      bool secure;
    };
    // The match is exact: yes and true in lower case switch it on, while Yes, TRUE and True do
    // not. Quotes around the word make no difference.
    for (const Case& c : {Case{"<@X EXPIRES=1 DOMAIN=d SECURE=yes PATH=/p>", true},
                          Case{"<@X SECURE=Yes>", false}, Case{"<@X SECURE=true>", true},
                          Case{"<@X SECURE=TRUE>", false}, Case{"<@X SECURE='yes'>", true},
                          Case{"<@X SECURE=\"true\">", true}, Case{"<@X SECURE=\"True\">", false}}) {
      ZoText text(c.tag);
      CTagIterator it(&text);
      ASSERT_TRUE(it.NextTag());
      // The caller owns the returned object, hence the unique_ptr.
      std::unique_ptr<variable::CookieVariableAttributes> attributes(
          zml::Tag::MakeCookieAttributes(nullptr, false, it, SCOPE_COOKIE, &r));
      ASSERT_NE(attributes, nullptr);
      EXPECT_EQ(attributes->secure, c.secure) << c.tag;
    }
    ZoText text("<@X EXPIRES=1 DOMAIN=d PATH=/p>");
    CTagIterator it(&text);
    ASSERT_TRUE(it.NextTag());
    std::unique_ptr<variable::CookieVariableAttributes> attributes(
        zml::Tag::MakeCookieAttributes(nullptr, false, it, SCOPE_COOKIE, &r));
    EXPECT_STREQ(attributes->expires.GetTextEx(), "1");
    EXPECT_STREQ(attributes->domain.GetTextEx(), "d");
    EXPECT_STREQ(attributes->path.GetTextEx(), "/p");
    // Quoted values lose their quotes like every other attribute's.
    ZoText quoted("<@X EXPIRES='Wed, 01 Jan 2031 00:00:00 GMT' DOMAIN=\"d.example\" PATH='/a b'>");
    CTagIterator quotedIt(&quoted);
    ASSERT_TRUE(quotedIt.NextTag());
    attributes.reset(zml::Tag::MakeCookieAttributes(nullptr, false, quotedIt, SCOPE_COOKIE, &r));
    EXPECT_STREQ(attributes->expires.GetTextEx(), "Wed, 01 Jan 2031 00:00:00 GMT");
    EXPECT_STREQ(attributes->domain.GetTextEx(), "d.example");
    EXPECT_STREQ(attributes->path.GetTextEx(), "/a b");
    // Another scope than the cookie scope gets no attributes, so there is nothing to free.
    EXPECT_EQ(zml::Tag::MakeCookieAttributes(nullptr, false, it, SCOPE_REQUEST, &r), nullptr);
  });
}

TEST_F(TagResultsTest, ResultCells) {
  request.Run([](EngineRequest& r) {
    ZoText out("old");
    // Row 0 fails without an error, whereas row 1 without a result set fails with -11.
    EXPECT_FALSE(zml::Tag::GetResultCell(&r, out, 0, 1));
    EXPECT_TRUE(r.ErrorCodes().empty());
    EXPECT_FALSE(zml::Tag::GetResultCell(&r, out, 1, 1));
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-11});
    r.ClearErrors();
    // The cells are read from the variable of this name, so assigning an array to it is enough to
    // set up a result.
    r.Substitute("<@ASSIGN resultSet '<@ARRAY VALUE=\"a,b;c,d\">'>");
    EXPECT_TRUE(zml::Tag::GetResultCell(&r, out, 2, 1));
    EXPECT_STREQ(out.GetTextEx(), "c");
    // A cell outside the 2x2 array is not a failure; it gives an empty text that replaces the old
    // one.
    EXPECT_TRUE(zml::Tag::GetResultCell(&r, out, 5, 5));
    EXPECT_STREQ(out.GetTextEx(), "");
  });
}

TEST_F(TagResultsTest, TemporaryVariablesAndTheirDisplay) {
  request.Run([](EngineRequest& r) {
    variable::Array value("", "", nullptr, 1, 1);
    value.SetCell(1, 1, "<x>");
    ZoText text("<@X>");
    CTagIterator it(&text);
    ASSERT_TRUE(it.NextTag());
    ZoText out;
    zml::SubstitutionFlags flags;
    bool html = true;
    ASSERT_TRUE(zml::Tag::ReturnAsTempVariable(&value, it, out, &html, &flags, &r));
    // Finding the text at position 0 means the output starts with it. The rest of the generated
    // name is left open.
    EXPECT_EQ(std::string(out.GetTextEx()).rfind("<@__REF name=__t", 0), 0u);
    EXPECT_EQ(Describe(r, out.GetTextEx()), "1x1:<x>");
    // With this flag the caller gets the markup at once instead of a reference.
    flags.renderAsText = true;
    r.SetCurrentEncoding(codec::kEncodingHtml);
    ASSERT_TRUE(zml::Tag::ReturnAsTempVariable(&value, it, out, &html, &flags, &r));
    EXPECT_STREQ(out.GetTextEx(), "<table border=\"1\"><tr><td>&lt;x&gt;</td></tr></table>");
    // The cell is encoded already, so the call clears the flag. Encoding the result once more
    // would turn the table's own markup into visible text.
    EXPECT_FALSE(html);
    r.SetCurrentEncoding(0);
  });
}

TEST_F(TagResultsTest, ArraysDisplayAsMarkup) {
  struct Case {
    const char* page;
    const char* expected;
  };
  // The encoding applies to the cells, not to the markup around them. An attribute that is given
  // but empty counts as set, so CPREFIX='' removes the opening cell mark while the default suffix
  // stays. With all eight set, the grid becomes [a<b,2|3,4].
  const Case cases[] = {
      {"<@VAR grid>", "<table border=\"1\"><tr><td>a<b</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table>"},
      {"<@VAR grid ENCODING=HTML>", "<table border=\"1\"><tr><td>a&lt;b</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table>"},
      {"<@VAR grid RPREFIX='' RSUFFIX='' CPREFIX='' CSUFFIX='' RSEP='|' CSEP=',' APREFIX='[' ASUFFIX=']'>", "[a<b,2|3,4]"},
      {"<@VAR grid CPREFIX=''>", "<table border=\"1\"><tr>a<b</td>2</td></tr><tr>3</td>4</td></tr></table>"},
      {"<@VAR empty>", ""},
      {"<@VAR text>", "a<b"},
      {"<@VAR text ENCODING=HTML>", "a&lt;b"},
  };
  request.Run([&](EngineRequest& r) {
    r.Substitute("<@ASSIGN grid '<@ARRAY VALUE=\"a<b,2;3,4\">'>");
    // The tag refuses ROWS=0, so an array without rows has to be made from a 1x1 one by changing
    // its size and storing it again.
    r.Substitute("<@ASSIGN empty '<@ARRAY ROWS=1 COLS=1>'>");
    variable::Variable* empty = r.GetVariableService()->FindVariable(ZoText("empty"), ZoText(), &r);
    ASSERT_NE(empty, nullptr);
    static_cast<variable::Array*>(empty)->SetDimensions(0, 1);
    r.GetVariableService()->StoreVariable(&r, ZoText("empty"), ZoText("request"), empty);
    ReleaseVariable(empty);
    r.SetVariable("text", "a<b");
    for (const auto& c : cases) EXPECT_EQ(r.Substitute(c.page), c.expected) << c.page;
    // Without the render-as-text flag the reference travels as text.
    ZoText page("<@VAR grid>");
    SubstituteMetaTags(&r, page, kWholeText, false, false, false, false);
    EXPECT_EQ(std::string(page.GetTextEx()).rfind("<@__REF name=grid", 0), 0u);
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(TagResultsTest, DocumentsDisplayTheirSelectedNodes) {
  request.Run([](EngineRequest& r) {
    r.Substitute("<@ASSIGN doc '<@DOM VALUE=\"<a><b>1</b><c>2</c></a>\">'>");
    ZoText reference;
    ZoText text("<@X>");
    CTagIterator it(&text);
    it.NextTag();
    variable::Variable* doc = r.GetVariableService()->FindVariable(ZoText("doc"), ZoText(), &r);
    ASSERT_NE(doc, nullptr);
    // The reference is a text that names the variable, so the pointer can be released right after
    // it is made.
    VariableStoreService::MakeReference(doc, reference);
    ReleaseVariable(doc);
    std::string withPaths(reference.GetTextEx());
    // Inserts before the last character, the bracket that closes the reference, so both paths
    // become attributes of it. The result shows that XPTH is the one used: node c comes out and b
    // does not.
    withPaths.insert(withPaths.size() - 1, " XPTH=/a/c XPTR=/a/b");
    ZoText out(withPaths.c_str());
    bool html = true;
    ASSERT_TRUE(RenderVariable(&r, it, ZoText(withPaths.c_str()), ZoText(), out, &html));
    // The document layer writes each selected node on a line of its own.
    EXPECT_STREQ(out.GetTextEx(), "\n<c>2</c>");
    ZoText missing("unchanged");
    // An unknown variable makes the call fail and leaves the output untouched.
    EXPECT_FALSE(RenderVariable(&r, it, ZoText("nosuch"), ZoText(), missing, &html));
    EXPECT_STREQ(missing.GetTextEx(), "unchanged");
  });
}

}  // namespace
}  // namespace quorvel::zmltest
