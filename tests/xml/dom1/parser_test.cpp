/*
 * Feeds short XML texts to the parser and checks the tree that comes back, or the null returned
 * for input it refuses. Whole trees are compared through Dump, single nodes through NameOf and
 * ValueOf. The cases fix how blanks, text runs, encodings, entities and attribute names end up in
 * the tree. The later tests put inputs on both sides of the bounds on entity expansion and nesting
 * depth, so a changed bound shows up there.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/hostile_xml.h"
#include "tree_test_util.h"

namespace quorvel::xml::dom1 {
namespace {

using test::Dump;
using test::NameOf;
using test::Parse;
using test::ValueOf;

TEST(ParserTest, IndentationIsDropped) {
  auto doc = Parse("<a>\r\n\t<b>x</b>\r\n</a>");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(Dump(doc.get()),
            "9 [] []\n"
            "  1 [a] []\n"
            "    1 [b] []\n"
            "      3 [#text] [x]\n");
  // Blanks with nothing else in the run leave no text node at all, even when they are the whole
  // content.
  auto blank = Parse("<a>  \n  </a>");
  EXPECT_FALSE(blank->getDocumentElement()->hasChildNodes());
}

TEST(ParserTest, TextRunsAndCDataSections) {
  struct Case {
    const char* xml;
    uint16_t type;
    const char* data;
  };
  // Blanks are judged over the whole run, so those around x or &amp; stay. Pieces of text and
  // CDATA join into one node whose type here follows the first piece: x before a section gives 3,
  // a section before ]]&gt; gives 4. A section of blanks alone is kept.
  const Case cases[] = {
      {"<a>  x  </a>", 3, "  x  "},
      {"<a>  &amp;  </a>", 3, "  &  "},  // the leading blanks arrive as a piece of their own
      {"<a>x<![CDATA[<y>]]>z</a>", 3, "x<y>z"},
      {"<a><![CDATA[ ]]></a>", 4, " "},
      {"<a><![CDATA[x]]>]]&gt;</a>", 4, "x]]>"},
      {"<a>1 &lt; 2 &#x26; &#233;</a>", 3, "1 < 2 & \xC3\xA9"},
      {"<a>a\r\nb\rc</a>", 3, "a\nb\nc"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(c.xml);
    ASSERT_NE(doc, nullptr) << c.xml;
    Node* a = doc->getDocumentElement();
    ASSERT_EQ(a->getChildNodes().getLength(), 1u) << c.xml;
    EXPECT_EQ(a->getFirstChild()->getNodeType(), c.type) << c.xml;
    EXPECT_EQ(ValueOf(a->getFirstChild()), c.data) << c.xml;
  }
}

TEST(ParserTest, CommentsAndProcessingInstructions) {
  auto doc = Parse("<?xml version=\"1.0\"?><!-- note --><?style sheet?><a><!--in--></a><!--after-->");
  ASSERT_NE(doc, nullptr);
  // The XML declaration leaves no node, so the first child of the document is the comment.
  EXPECT_EQ(Dump(doc.get()),
            "9 [] []\n"
            "  8 [#comment] [ note ]\n"
            "  7 [style] [sheet]\n"
            "  1 [a] []\n"
            "    8 [#comment] [in]\n"
            "  8 [#comment] [after]\n");
  // A comment inside a text run: the run goes on in the same text node.
  auto split = Parse("<a>x<!--c-->y<?p d?>z</a>");
  // Both y and z are added to the node that x started, so the comment and the instruction come
  // after the complete text, not between its parts.
  EXPECT_EQ(Dump(split->getDocumentElement()),
            "1 [a] []\n"
            "  3 [#text] [xyz]\n"
            "  8 [#comment] [c]\n"
            "  7 [p] [d]\n");
}

TEST(ParserTest, NoCharacterIsLost) {
  // Text, names and values stay UTF-8: Latin-1 and characters beyond U+00FF.
  const std::string utf8 =
      "<Caf\xC3\xA9 n\xC3\xA4me=\"&#233;&#x20AC;\xE6\x9D\xB1\">"
      "\xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x9D\xB1\xE4\xBA\xAC</Caf\xC3\xA9>";
  auto doc = Parse(utf8);
  ASSERT_NE(doc, nullptr);
  Element* root = doc->getDocumentElement();
  EXPECT_EQ(NameOf(root), "Caf\xC3\xA9");
  // The lookup ignores the case of the ASCII letters; the two bytes of the umlaut are the same in
  // both spellings.
  EXPECT_EQ(ValueOf(root->getAttributeNode("N\xC3\xA4ME")), "\xC3\xA9\xE2\x82\xAC\xE6\x9D\xB1");
  EXPECT_EQ(ValueOf(root->getFirstChild()), "\xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x9D\xB1\xE4\xBA\xAC");

  // A file declared ISO-8859-1 is read into the same UTF-8.
  auto latin = Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xE9\">Gr\xFC\xDF" "e</a>");
  ASSERT_NE(latin, nullptr);
  EXPECT_EQ(ValueOf(latin->getDocumentElement()->getAttributeNode("v")), "\xC3\xA9");
  // The single Latin-1 bytes FC and DF become two UTF-8 bytes each. The literal is split before
  // the e, which would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(ValueOf(latin->getDocumentElement()->getFirstChild()), "Gr\xC3\xBC\xC3\x9F" "e");
}

TEST(ParserTest, AttributesInDocumentOrderWithOneOfEachName) {
  auto doc = Parse("<a z=\"1\" b=\"2\" Z2=\"3\" q=\"x&quot;y&#10;z\"/>");
  const NodeList attrs = doc->getDocumentElement()->getAttributes();
  ASSERT_EQ(attrs.getLength(), 4u);
  EXPECT_EQ(NameOf(attrs.item(0)), "z");
  EXPECT_EQ(NameOf(attrs.item(2)), "Z2");
  // The line feed survives because it was written as a character reference; a raw one would have
  // become a blank.
  EXPECT_EQ(ValueOf(attrs.item(3)), "x\"y\nz");
}

TEST(ParserTest, EntitiesOfTheDocumentsOwnDtdAreDropped) {
  auto doc = Parse("<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>x&e;y</a>");
  ASSERT_NE(doc, nullptr);
  Element* a = doc->getDocumentElement();
  // The entity is declared with a value, yet its reference adds nothing, and the text on both
  // sides of it forms one node.
  EXPECT_EQ(ValueOf(a->getFirstChild()), "xy");
  EXPECT_EQ(doc->getChildNodes().getLength(), 1u);  // no document type node

  // An external DTD is never read; its entities are dropped the same way.
  auto external = Parse("<!DOCTYPE a SYSTEM \"/etc/passwd\"><a>x&undefined;</a>");
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(ValueOf(external->getDocumentElement()->getFirstChild()), "x");
}

TEST(ParserTest, BadInputGivesNull) {
  // An attribute given twice in the same spelling is an error, unlike the variants id and ID,
  // which are accepted further down. The bytes FF FE are no valid UTF-8, and without a declaration
  // naming another encoding that refuses the file.
  const char* bad[] = {
      "",
      "<a>",
      "<a></b>",
      "<a/><b/>",
      "<a/>text",
      "<a x=\"1\" x=\"2\"/>",
      "<?xml version=\"1.0\" encoding=\"X-NO-SUCH\"?><a/>",
      "<a>\xFF\xFE</a>",
  };
  for (const char* xml : bad) {
    EXPECT_EQ(Parse(xml), nullptr) << xml;
  }
  EXPECT_EQ(ParseDocument(nullptr, 3), nullptr);
  EXPECT_EQ(ParseDocument("<a/>", -1), nullptr);
  // Only the given length is read.
  std::unique_ptr<Document> cut(ParseDocument("<a/><b/>", 4));
  // Four characters cover just the first element. The same text in full is refused in the list
  // above for its second root.
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(NameOf(cut->getDocumentElement()), "a");
}

TEST(ParserTest, CaseVariantsOfAnAttributeNameLeaveOne) {
  // For XML these are two different names, so the text is well-formed. The tree ignores case, so
  // the later attribute replaces the earlier one.
  auto doc = Parse("<a id=\"1\" ID=\"2\"/>");
  ASSERT_NE(doc, nullptr);
  const NodeList attrs = doc->getDocumentElement()->getAttributes();
  ASSERT_EQ(attrs.getLength(), 1u);
  EXPECT_EQ(NameOf(attrs.item(0)), "ID");
  EXPECT_EQ(ValueOf(attrs.item(0)), "2");
}

TEST(ParserTest, LockSettingOfTheResult) {
  std::unique_ptr<Document> locked(ParseDocument("<a/>", 4));
  std::unique_ptr<Document> unlocked(ParseDocument("<a/>", 4, true));
  std::unique_ptr<Document> created(CreateDocument(true));
  EXPECT_FALSE(locked->isNoLock());
  EXPECT_TRUE(unlocked->isNoLock());
  EXPECT_TRUE(created->isNoLock());
  EXPECT_FALSE(created->hasChildNodes());
}

TEST(ParserTest, EntityExpansionBombIsRefused) {
  std::string xml = "<!DOCTYPE a [<!ENTITY x0 \"xxxxxxxxxxxxxxxx\">";
  // Each level refers ten times to the one before it, so x12 would stand for 16 times 10 to the
  // 12th characters, from a source of under two kilobytes.
  for (int i = 1; i <= 12; ++i) {
    const std::string prev = "&x" + std::to_string(i - 1) + ";";
    std::string value;
    for (int k = 0; k < 10; ++k) value += prev;
    xml += "<!ENTITY x" + std::to_string(i) + " \"" + value + "\">";
  }
  xml += "]><a v=\"&x12;\"/>";
  EXPECT_EQ(Parse(xml), nullptr);
}

// Below expat's own amplification threshold, what the attributes receive is
// bounded too; and so is the nesting.
TEST(ParserTest, ExpansionAndNestingAreBounded) {
  // One reference to e2 stands for 500,000 characters. Three attributes with one reference each
  // are refused, so the bound applies to their sum and not to a single value.
  const std::string declarations = quorvel::test::ExpandingEntities("a", 5000, 2);
  // The innermost <e/> counts as a level too: 9,999 around it make 10,000 and pass, 10,000 around
  // it make 10,001 and fail. The siblings pass because depth is bounded, not the number of
  // elements.
  const auto nested = [](int depth) { return quorvel::test::NestedElements(depth, "<e/>"); };
  struct Case {
    const char* what;
    std::string xml;
    bool accepted;
  } cases[] = {
      {"500,000 characters in an attribute", declarations + "<a v=\"&e2;\"/>", true},
      {"1,500,000 characters in attributes", declarations + "<a x=\"&e2;\" y=\"&e2;\" z=\"&e2;\"/>", false},
      {"9,999 levels and an empty element", nested(9999), true},
      {"100,000 empty siblings", quorvel::test::EmptySiblings(100000), true},
      {"10,000 levels and an empty element", nested(10000), false},
      {"100,000 levels", nested(100000), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.xml) != nullptr, c.accepted) << c.what;
}

}  // namespace
}  // namespace quorvel::xml::dom1
