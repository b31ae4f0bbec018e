/*
 * Pins down the helpers that find elements, read element text and append text elements. Trees come
 * from parsed markup or are built node by node, and results are compared as strings, in places
 * after the tree has been written and read back. Writing and reading are tied together:
 * AppendTextElement picks a markup form, and GetElementText must return the same value from it,
 * apart from dropped control bytes and changed line ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tree_test_util.h"

namespace quorvel::xml::dom1 {
namespace {

using test::FileOf;
using test::Parse;
using test::Serialized;
using test::Str;

// The buffer is filled first, so a GetElementText that appended, or returned early without
// clearing it, would leave "stale" in the result.
std::string TextOf(Node* element) {
  ZoData out;
  out.SetEqualTo("stale", 5);
  GetElementText(element, out);
  return Str(out);
}

TEST(ElementHelpersTest, FindChildElementAndItsText) {
  auto doc = Parse("<r>text<!--c--><A>one</A><a>two</a><B/></r>");
  Element* r = doc->getDocumentElement();
  // Names match without regard to case and the first match in document order wins, so "a" finds
  // the element A.
  Element* a = FindChildElement(r, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(TextOf(a), "one");
  EXPECT_EQ(FindChildElement(r, "missing"), nullptr);
  EXPECT_EQ(FindChildElement(doc.get(), "r"), nullptr);  // the parent must be an element
  EXPECT_EQ(FindChildElement(nullptr, "r"), nullptr);
  EXPECT_EQ(FindChildElement(FindChildElement(r, "B"), "x"), nullptr);

  ZoText out("stale");
  EXPECT_TRUE(GetChildElementText(r, "A", out));
  EXPECT_STREQ(out.GetTextEx(), "one");
  // A child without text gives true and an empty string, while a missing child gives false; both
  // clear what was in the output.
  EXPECT_TRUE(GetChildElementText(r, "B", out));
  EXPECT_STREQ(out.GetTextEx(), "");
  out = "stale";
  EXPECT_FALSE(GetChildElementText(r, "C", out));
  EXPECT_STREQ(out.GetTextEx(), "");
}

TEST(ElementHelpersTest, ElementTextLineEnds) {
  auto doc = Parse("<r><t>a\nb</t></r>");
  Element* t = FindChildElement(doc->getDocumentElement(), "t");
  EXPECT_EQ(TextOf(t), "a\r\nb");
  t->getFirstChild()->setNodeValue("a\r\nb");  // LF becomes CR LF even after a CR
  EXPECT_EQ(TextOf(t), "a\r\r\nb");

  // The root's Version is read as hexadecimal, with the prefix, its letter case and outer blanks
  // making no difference, so these three are equal. The CR and the LF then each become CR LF.
  for (const char* version : {"0x02000001", "2000001", " 0X2000001 "}) {
    doc->getDocumentElement()->setAttribute("Version", version);
    EXPECT_EQ(TextOf(t), "a\r\n\r\nb") << version;  // the older format: CR is a break too
  }
  // The next higher version, and values that are negative or cannot be read as a number, keep the
  // rule that changes LF alone.
  for (const char* version : {"0x02000002", "zz", "", "0x", "-2000001"}) {
    doc->getDocumentElement()->setAttribute("Version", version);
    EXPECT_EQ(TextOf(t), "a\r\r\nb") << version;
  }
}

TEST(ElementHelpersTest, ElementTextReadsWholeAcrossCommentsAndInstructions) {
  std::unique_ptr<Document> doc(CreateDocument(false));
  Element* e = static_cast<Element*>(doc->appendChild(doc->createElement("e")));
  EXPECT_EQ(TextOf(e), "");  // no children
  e->appendChild(doc->createComment("lead"));
  e->appendChild(doc->createTextNode("x"));
  e->appendChild(doc->createComment("split"));
  e->appendChild(doc->createCDATASection("<y>"));
  e->appendChild(doc->createProcessingInstruction("p", "d"));
  e->appendChild(doc->createTextNode("z"));
  e->appendChild(doc->createElement("stop"));
  e->appendChild(doc->createTextNode("after"));
  // Text and CDATA are joined across comments and instructions, and reading stops at the first
  // element, so "after" is left out.
  EXPECT_EQ(TextOf(e), "x<y>z");

  // A split written and read back gives the same text.
  auto reread = Parse(FileOf(doc.get()));
  EXPECT_EQ(TextOf(reread->getDocumentElement()), "x<y>z");

  Element* nested = static_cast<Element*>(e->insertBefore(doc->createElement("first"), e->getFirstChild()));
  EXPECT_EQ(TextOf(e), "");  // an element before any text
  EXPECT_EQ(TextOf(nested), "");
  EXPECT_EQ(TextOf(nullptr), "");
}

TEST(ElementHelpersTest, IteratorYieldsMatchingElements) {
  auto doc = Parse("<r>text<a/><!--c--><b/><A/></r>");
  ElementIterator all(doc->getDocumentElement(), "*");
  std::string names;
  for (Element* e = all.First(); e; e = all.Next()) names += test::NameOf(e) + ",";
  EXPECT_EQ(names, "a,b,A,");
  EXPECT_EQ(all.Next(), nullptr);
  EXPECT_EQ(test::NameOf(all.First()), "a");  // First restarts

  ElementIterator named(doc->getDocumentElement(), "a");
  EXPECT_EQ(test::NameOf(named.First()), "a");
  EXPECT_EQ(test::NameOf(named.Next()), "A");
  EXPECT_EQ(named.Next(), nullptr);

  // Made before the first child: yields nothing, even after children come.
  std::unique_ptr<Document> empty(CreateDocument(false));
  Element* root = static_cast<Element*>(empty->appendChild(empty->createElement("r")));
  ElementIterator early(root, "*");
  root->appendChild(empty->createElement("late"));
  EXPECT_EQ(early.First(), nullptr);
  ElementIterator none(nullptr, "*");
  EXPECT_EQ(none.First(), nullptr);
}

TEST(ElementHelpersTest, FindByAttributeIsDepthFirst) {
  auto doc = Parse(
      "<r id=\"root\">"
      "<first><grandchild id=\"X\" n=\"1\"/></first>"
      "<second id=\"x\" n=\"2\"/>"
      "</r>");
  Element* r = doc->getDocumentElement();
  // Attribute names and values both compare without regard to case. The grandchild wins because
  // its branch is searched before the second child is looked at. The start element is itself a
  // candidate, as the next check shows.
  EXPECT_EQ(test::NameOf(FindElementByAttribute(r, "ID", "x")), "grandchild");
  EXPECT_EQ(FindElementByAttribute(r, "id", "ROOT"), r);
  EXPECT_EQ(FindElementByAttribute(r, "id", "nothing"), nullptr);
  EXPECT_EQ(FindElementByAttribute(doc.get(), "id", "root"), nullptr);  // start must be an element
}

TEST(ElementHelpersTest, AppendTextElementChoosesTheContent) {
  struct Case {
    const char* what;
    std::string value;
    const char* markup;
  };
  // Control bytes are dropped before the form is chosen, so one inside an end marker does not hide
  // the marker. The marker is then spread over three nodes: "a]]>b" becomes a section "a", plain
  // text "]]" and a section ">b", which join to the original value. A value left with no bytes
  // gives an empty element.
  const Case cases[] = {
      {"markup character", "R&D", "<v><![CDATA[R&D]]></v>"},
      {"plain", "plain text.", "<v>plain text.</v>"},
      {"punctuation", "a-b,c;d:e(f)!?", "<v>a-b,c;d:e(f)!?</v>"},
      {"blanks only", "   ", "<v><![CDATA[   ]]></v>"},
      {"split end marker", "a]]>b", "<v><![CDATA[a]]>]]<![CDATA[>b]]></v>"},
      {"end marker first", "]]>", "<v><![CDATA[]]>]]<![CDATA[>]]></v>"},
      {"control bytes only", "\x01\x02\x1F", "<v />"},
      {"empty", "", "<v />"},
      {"control bytes dropped", "a\x01" "b", "<v>ab</v>"},
      {"control byte inside the marker", "]]\x01>", "<v><![CDATA[]]>]]<![CDATA[>]]></v>"},
      {"line feed", "a\nb", "<v>a\nb</v>"},
      {"tab", "a\tb", "<v><![CDATA[a\tb]]></v>"},
      {"quote", "say \"x\"", "<v><![CDATA[say \"x\"]]></v>"},
      {"beyond ASCII", "\xC3\xA9t\xC3\xA9", "<v><![CDATA[\xC3\xA9t\xC3\xA9]]></v>"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Document> doc(CreateDocument(false));
    Element* root = static_cast<Element*>(doc->appendChild(doc->createElement("root")));
    ZoData value;
    value.SetEqualTo(c.value.data(), c.value.size());
    Element* v = AppendTextElement(doc.get(), root, "v", value);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getParentNode(), root);
    std::string markup = Serialized(v);
    // Without this check, a shorter result would make the unsigned subtraction below wrap around.
    ASSERT_GE(markup.size(), 2u);
    markup.resize(markup.size() - 2);  // the CR LF
    EXPECT_EQ(markup, c.markup) << c.what;

    // Written and read back, the value is what went in without its control bytes.
    auto reread = Parse(FileOf(doc.get()));
    ASSERT_NE(reread, nullptr) << c.what;
    std::string expected;
    // The cast keeps bytes such as 0xC3 from comparing as negative where char is signed, which
    // would drop them from the expected value.
    for (char ch : c.value) {
      if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t' || ch == '\n') expected += ch;
    }
    std::string crlf;
    for (char ch : expected) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(TextOf(FindChildElement(reread->getDocumentElement(), "v")), crlf) << c.what;
  }
}

TEST(ElementHelpersTest, AppendTextElementTakesATextValue) {
  std::unique_ptr<Document> doc(CreateDocument(false));
  Element* root = static_cast<Element*>(doc->appendChild(doc->createElement("root")));
  Element* v = AppendTextElement(doc.get(), root, "v", ZoText("value"));  // no terminator in the content
  EXPECT_EQ(Serialized(v), "<v>value</v>\r\n");
  EXPECT_EQ(AppendTextElement(nullptr, root, "v", ZoText("x")), nullptr);
  EXPECT_EQ(AppendTextElement(doc.get(), nullptr, "v", ZoText("x")), nullptr);
}

}  // namespace
}  // namespace quorvel::xml::dom1
