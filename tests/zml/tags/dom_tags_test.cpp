// The XML document tags through the engine: building, changing, searching
// and listing documents held in variables, arrays turned into documents,
// and XSLT.

#include <string>

#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

using DomTagsTest = TagsTest;

// A document's text without the line breaks and indentation of its writer.
std::string Compact(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out += text[i];
      continue;
    }
    while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return out;
}

const char* const kShop =
    "<@ASSIGN NAME=doc VALUE=<@DOM VALUE='<shop><item id=\"1\" kind=\"a\">pen</item>"
    "<item id=\"2\">ink<![CDATA[ & more]]></item><note>n</note></shop>'>>";

TEST_F(DomTagsTest, InsertReplaceDeleteChangeTheDocument) {
  request.Run([](TagsRequest& r) {
    r.Substitute(kShop);
    // Appended to the document element, before and after each selected node.
    EXPECT_EQ(r.Substitute("<@DOMINSERT doc><tail/></@DOMINSERT>"), "");
    EXPECT_EQ(r.Substitute("<@DOMINSERT doc XPATH=/shop/note POSITION=before><pre/></@DOMINSERT>"), "");
    EXPECT_EQ(r.Substitute("<@DOMINSERT doc XPATH=/shop/note POSITION=After><post/></@DOMINSERT>"), "");
    // Any other position inserts nothing and still succeeds.
    EXPECT_EQ(r.Substitute("<@DOMINSERT doc XPATH=/shop/note POSITION=sideways><x/></@DOMINSERT>"), "");
    EXPECT_EQ(Compact(r.Substitute("<@XSLT doc>")),
              "<shop><item id=\"1\" kind=\"a\">pen</item><item id=\"2\">ink<![CDATA[ & more]]></item>"
              "<pre/><note>n</note><post/><tail/></shop>");
    EXPECT_EQ(r.Substitute("<@DOMREPLACE doc XPATH=\"/shop/item[@id='1']\"><item id=\"9\">pencil</item></@DOMREPLACE>"), "");
    EXPECT_EQ(r.Substitute("<@DOMDELETE OBJECT=doc XPATH=/shop/pre>"
                           "<@DOMDELETE doc XPATH=/shop/post><@DOMDELETE doc XPATH=//tail>"),
              "");
    // The block's metatags are evaluated before it goes in.
    r.SetVariable("what", "ruler");
    EXPECT_EQ(r.Substitute("<@DOMINSERT doc XPATH=/shop/note><w><@VAR what></w></@DOMINSERT>"), "");
    EXPECT_EQ(Compact(r.Substitute("<@XSLT doc>")),
              "<shop><item id=\"9\">pencil</item><item id=\"2\">ink<![CDATA[ & more]]></item>"
              "<note>n<w>ruler</w></note></shop>");
    EXPECT_TRUE(r.ErrorCodes().empty());
    // Without a path the whole variable goes.
    EXPECT_EQ(r.Substitute("<@DOMDELETE doc>"), "");
    EXPECT_EQ(Compact(r.Substitute("[<@XSLT doc>]")), "[<@XSLT doc>]");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-2});
  });
}

TEST_F(DomTagsTest, InsertIntoAMissingVariable) {
  request.Run([](TagsRequest& r) {
    // Without OBJECT the block is consumed and nothing happens.
    EXPECT_EQ(r.Substitute("[<@DOMINSERT><a/></@DOMINSERT>]"), "[]");
    // Without a path the content becomes the document.
    EXPECT_EQ(Compact(r.Substitute("<@DOMINSERT fresh><a/></@DOMINSERT><@XSLT fresh>")), "<a/>");
    // An empty block makes a variable without a document, which the other
    // tags treat as missing until content replaces it.
    EXPECT_EQ(r.Substitute("<@DOMINSERT hollow></@DOMINSERT>"), "");
    EXPECT_EQ(r.Substitute("<@VARINFO hollow type>"), "DOM");
    EXPECT_EQ(r.Substitute("[<@DOMDELETE hollow XPATH=/a>]"), "[<@DOMDELETE hollow XPATH=/a>]");
    EXPECT_EQ(Compact(r.Substitute("<@DOMINSERT hollow><b>1</b></@DOMINSERT><@XSLT hollow>")), "<b>1</b>");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-2});
    // A long name is cut to 62 characters.
    const std::string longName(70, 'n');
    r.Substitute("<@DOMINSERT " + longName + "><c/></@DOMINSERT>");
    EXPECT_EQ(Compact(r.Substitute("<@XSLT " + longName.substr(0, 62) + ">")), "<c/>");
  });
  CheckPages({
      {"[<@DOMINSERT nodoc XPATH=/a><a/></@DOMINSERT>]", "[<@DOMINSERT nodoc XPATH=/a><a/></@DOMINSERT>]", {-903}},
      {"[<@DOMINSERT bad><a></@DOMINSERT>]", "[<@DOMINSERT bad><a></@DOMINSERT>]", {-902}},
      {"[<@DOMINSERT noend><a/>]", "[<@DOMINSERT noend><a/>]", {}},
  });
}

TEST_F(DomTagsTest, ElementTagsGiveTextsOrArrays) {
  request.Run([](TagsRequest& r) {
    r.Substitute(kShop);
    EXPECT_EQ(r.Substitute("<@ELEMENTVALUE doc XPATH=\"/shop/item[@id='2']\">"), "ink & more");
    EXPECT_EQ(r.Substitute("<@ELEMENTNAME doc>"), "shop");
    EXPECT_EQ(r.Substitute("<@ELEMENTATTRIBUTE doc XPATH=/shop/item ATTRIBUTE=kind>"), "a");
    // Two nodes: an array, rendered here since the context asks for text.
    EXPECT_EQ(r.Substitute("<@ELEMENTVALUE doc XPATH=/shop/item>"),
              "<table><tr><td>pen</td></tr><tr><td>ink & more</td></tr></table>");
    r.Substitute("<@ASSIGN one <@ELEMENTNAME doc XPATH=/shop/note TYPE=ARRAY>>");
    EXPECT_EQ(r.ArrayText("one"), "note");
    r.Substitute("<@ASSIGN none <@ELEMENTNAME doc XPATH=/shop/nothing TYPE=array>>");
    EXPECT_EQ(r.ArrayText("none"), "");
    EXPECT_EQ(r.Substitute("[<@ELEMENTVALUE doc XPATH=/shop/nothing>]"), "[]");
    EXPECT_TRUE(r.ErrorCodes().empty());

    r.Substitute("<@ASSIGN NAME=r VALUE=<@DOM VALUE='<r><a x=\"1\"/><b x=\"3\" y=\"2\"/>t</r>'>>");
    r.Substitute("<@ASSIGN attrs <@ELEMENTATTRIBUTES r XPATH=/r/node()>>");
    EXPECT_EQ(r.ArrayText("attrs"), "x,y|1,;3,2");
    EXPECT_EQ(r.Substitute("[<@ELEMENTATTRIBUTES r XPATH=/r/a/@x>]"), "[]");
    // The element names tag fails on a node that is no element.
    EXPECT_EQ(r.Substitute("[<@ELEMENTNAME r XPATH=/r/a/@x>]"), "[<@ELEMENTNAME r XPATH=/r/a/@x>]");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-903});
  });
  CheckPages({
      {"[<@ELEMENTNAME nosuch>]", "[<@ELEMENTNAME nosuch>]", {-2}},
      {"[<@ELEMENTVALUE d XPATH=\"/a[\">]", "[<@ELEMENTVALUE d XPATH=\"/a[\">]", {-950}},
  }, [](TagsRequest& r) { r.Substitute("<@ASSIGN NAME=d VALUE=<@DOM VALUE='<a/>'>>"); });
}

// This program runs no Java VM: an expression only XPath 2 reads fails
// with -950 and says what it needs.
TEST_F(DomTagsTest, XPath2WithoutAJavaVMSaysWhatItNeeds) {
  request.Run([](TagsRequest& r) {
    r.Substitute(kShop);
    EXPECT_EQ(r.Substitute("[<@ELEMENTVALUE doc XPATH=\"//item[matches(@id, '^2$')]\">]"),
              "[<@ELEMENTVALUE doc XPATH=\"//item[matches(@id, '^2$')]\">]");
    ASSERT_EQ(r.ErrorCodes(), std::vector<int>{-950});
    const std::string said = r.GetError(0)->message2.GetTextEx();
    // What to set, and where Debian's VM lies.
    for (const char* part : {"XPath 2 needs the Java VM", "JAVAVIRTUALMACHINE",
                             "/usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so"})
      EXPECT_NE(said.find(part), std::string::npos) << said;
  });
}

TEST_F(DomTagsTest, SearchMakesANewDocument) {
  request.Run([](TagsRequest& r) {
    r.Substitute(kShop);
    r.Substitute("<@ASSIGN found <@DOMSEARCH doc XPATH=/shop/item>>");
    EXPECT_EQ(Compact(r.Substitute("<@XSLT found>")),
              "<root><item id=\"1\" kind=\"a\">pen</item><item id=\"2\">ink<![CDATA[ & more]]></item></root>");
    EXPECT_EQ(Compact(r.Substitute("<@DOMSEARCH doc XPATH=/shop/note>")), "<note>n</note>");
    EXPECT_EQ(r.Substitute("[<@DOMSEARCH doc>][<@DOMSEARCH doc XPATH=/shop/none>]"), "[][]");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(DomTagsTest, ArraysBecomeDocuments) {
  request.Run([](TagsRequest& r) {
    r.SetArray("grid", {{"first name", ""}, {"Ann", "a<b]]>c"}}, true);
    EXPECT_EQ(r.Substitute("<@ARRAYTODOM grid>"), "");
    EXPECT_EQ(r.Substitute("<@VARINFO grid type>"), "DOM");
    EXPECT_EQ(r.Substitute("<@ELEMENTVALUE grid XPATH=/grid/Row/Column_2>"), "a<b]]>c");
    EXPECT_EQ(r.Substitute("<@ELEMENTVALUE grid XPATH=/grid/Row/first_name>"), "Ann");
    EXPECT_EQ(r.Substitute("<@ELEMENTATTRIBUTE grid XPATH=/grid/Row ATTRIBUTE=id>"), "1");
    // A long cell stays whole.
    const std::string longCell(100000, 'z');
    r.SetArray("big", {{"c"}, {longCell}}, true);
    r.Substitute("<@ARRAYTODOM big>");
    EXPECT_EQ(r.Substitute("<@ELEMENTVALUE big XPATH=/big/Row/c>"), longCell);
    EXPECT_TRUE(r.ErrorCodes().empty());
    // Names that make no element keep the array where it was.
    r.SetArray("odd", {{"1st"}, {"v"}}, true);
    EXPECT_EQ(r.Substitute("[<@ARRAYTODOM odd>]"), "[<@ARRAYTODOM odd>]");
    EXPECT_EQ(r.ArrayText("odd"), "1st|v");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-906});
  });
  CheckPages({{"[<@ARRAYTODOM text>]", "[<@ARRAYTODOM text>]", {-614}},
              {"[<@ARRAYTODOM missing>]", "[<@ARRAYTODOM missing>]", {-614}}},
             [](TagsRequest& r) { r.SetVariable("text", "plain"); });
}

TEST_F(DomTagsTest, XsltTransforms) {
  request.Run([](TagsRequest& r) {
    r.Substitute(kShop);
    r.SetVariable("sheet",
                  "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                  "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                  "<xsl:for-each select=\"shop/item\"><xsl:value-of select=\"@id\"/>;</xsl:for-each>"
                  "</xsl:template></xsl:stylesheet>");
    EXPECT_EQ(Compact(r.Substitute("<@XSLT doc STYLESHEET=<@VAR sheet>>")), "1;2;");
    EXPECT_TRUE(r.ErrorCodes().empty());
    r.SetVariable("broken", "<xsl:stylesheet");
    EXPECT_EQ(r.Substitute("[<@XSLT doc STYLESHEET=<@VAR broken>>]").rfind("[<@XSLT doc", 0), 0u);
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-903});
  });
}

TEST_F(DomTagsTest, ValuesOnlyModeLeavesTheChangingTagsAlone) {
  request.Run([](TagsRequest& r) {
    r.Substitute(kShop);
    for (const char* page : {"<@DOMINSERT doc><a/></@DOMINSERT>", "<@DOMREPLACE doc><a/></@DOMREPLACE>",
                             "<@ELEMENTNAME doc>", "<@XSLT doc>", "<@DOM VALUE=x>"}) {
      ZoText text(page);
      SubstituteMetaTags(&r, text, kWholeText, true, false, false, false);
      EXPECT_STREQ(text.GetTextEx(), page);
    }
  });
}

}  // namespace
}  // namespace quorvel::tagstest
