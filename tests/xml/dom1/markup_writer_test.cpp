/*
 * Builds small trees by hand and compares the exact bytes written from them: tabs, CR LF line
 * ends, escapes and blanks inside tags. The fixture gives a test its own document, to which Add
 * attaches elements, and the output is read through Serialized, FileOf or a direct writeMarkup
 * into a buffer. A direct writeMarkup on a document with a lock needs a TreeReadLock held around
 * it. The round-trip test starts from source text instead and compares whole trees with Dump.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tree_test_util.h"

namespace quorvel::xml::dom1 {
namespace {

using test::Dump;
using test::FileOf;
using test::Parse;
using test::Serialized;
using test::Str;
using test::ValueOf;

class MarkupWriterTest : public ::testing::Test {
 protected:
  // The cast back is valid because the appended node was just made by createElement. The tree
  // keeps the node, so the returned pointer must not be deleted.
  Element* Add(Node* parent, const char* name) {
    return static_cast<Element*>(parent->appendChild(doc->createElement(name)));
  }
  std::unique_ptr<Document> doc{CreateDocument(false)};
};

TEST_F(MarkupWriterTest, ElementHoldingTextIsOneLine) {
  Element* name = Add(doc.get(), "Name");
  name->appendChild(doc->createTextNode("abc"));
  ZoData buffer;
  {
    // The 2 passed below is the depth, which becomes two leading tabs. The closing tag gets no
    // tabs, because a line break before it would end up in the text.
    TreeReadLock lock(doc.get());
    name->writeMarkup(buffer, 2);
  }
  EXPECT_EQ(Str(buffer), "\t\t<Name>abc</Name>\r\n");
}

TEST_F(MarkupWriterTest, AttributesAreEscaped) {
  Element* e = Add(doc.get(), "E");
  e->setAttribute("a", "x&y");
  e->setAttribute("b", "<\"");
  e->setAttribute("c", ">'");
  // A raw tab, LF or CR in an attribute value is read back as a blank, so these go out as
  // character references.
  e->setAttribute("d", "1\t2\n3\r");
  EXPECT_EQ(Serialized(e), "<E a=\"x&amp;y\" b=\"&lt;&quot;\" c=\">'\" d=\"1&#9;2&#10;3&#13;\" />\r\n");
}

TEST_F(MarkupWriterTest, ShapesOfChildren) {
  Element* a = Add(doc.get(), "a");
  a->appendChild(doc->createTextNode("x"));
  Add(a, "b");
  // The text comes first, so b follows it on the same line, but the end of b still gets a line
  // break.
  EXPECT_EQ(Serialized(a), "<a>x<b />\r\n</a>\r\n");

  Element* r = Add(a, "r");  // element children, a comment, a CDATA-holding child
  Add(Add(r, "s"), "t");
  r->appendChild(doc->createComment(" c "));
  Add(r, "u")->appendChild(doc->createCDATASection("<v>"));
  // Depth counts from the serialized node, so r has no tab although it sits inside a. The comment
  // puts a CR LF of its own before its tab, which gives the empty-looking line.
  EXPECT_EQ(Serialized(r),
            "<r>\r\n"
            "\t<s>\r\n"
            "\t\t<t />\r\n"
            "\t</s>\r\n"
            "\r\n\t<!-- c -->\r\n"
            "\t<u><![CDATA[<v>]]></u>\r\n"
            "</r>\r\n");
}

TEST_F(MarkupWriterTest, TextAfterAnElementStaysInline) {
  Element* a = Add(doc.get(), "a");
  Add(a, "b");
  a->appendChild(doc->createTextNode("x"));
  a->appendChild(doc->createComment("c"));
  a->appendChild(doc->createProcessingInstruction("p", "d"));
  Add(a, "e");
  // No break follows b, since it would be read back as part of the text x. The break after e is
  // harmless: a run of blanks alone is dropped by the parser.
  EXPECT_EQ(Serialized(a), "<a><b />x<!--c--><?p d?><e />\r\n</a>\r\n");
}

TEST_F(MarkupWriterTest, TextAndCDataEscaping) {
  Element* t = Add(doc.get(), "t");
  t->appendChild(doc->createTextNode("1 < 2 && 3 > 2 ]]> \"'"));
  EXPECT_EQ(Serialized(t), "<t>1 &lt; 2 &amp;&amp; 3 &gt; 2 ]]&gt; \"'</t>\r\n");
  // A CDATA section cannot contain its own end mark, so each one is split after the two brackets:
  // the pieces are a]], >b]] and >.
  std::unique_ptr<CDATASection> c(doc->createCDATASection("a]]>b]]>"));
  EXPECT_EQ(Serialized(c.get()), "<![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]>");
}

TEST_F(MarkupWriterTest, ProcessingInstructionsAndTopLevelNodes) {
  ProcessingInstruction* declaration =
      static_cast<ProcessingInstruction*>(doc->appendChild(doc->createProcessingInstruction("xml", "version=\"1.0\"")));
  EXPECT_EQ(Serialized(declaration), "<?xml version=\"1.0\" ?>\r\n");
  declaration->setNodeValue("version=\"1.0\" encoding=\"ISO-8859-1\"");
  Add(Add(doc.get(), "A"), "B")->appendChild(doc->createTextNode("x"));

  std::string file;
  // Serializing the top-level nodes one by one starts each at depth 0, which gives the layout of a
  // file.
  for (Node* node = doc->getFirstChild(); node; node = node->getNextSibling()) file += Serialized(node);
  EXPECT_EQ(file,
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n"
            "<A>\r\n"
            "\t<B>x</B>\r\n"
            "</A>\r\n");
  // The document itself puts its top-level nodes one tab deep.
  EXPECT_EQ(Serialized(doc.get()),
            "\t<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n"
            "\t<A>\r\n"
            "\t\t<B>x</B>\r\n"
            "\t</A>\r\n");

  std::unique_ptr<ProcessingInstruction> bare(doc->createProcessingInstruction("empty", ""));
  EXPECT_EQ(Serialized(bare.get()), "<?empty?>\r\n");
  // The document type lives on the stack, so it is never appended to the tree.
  DocumentType doctype(doc.get(), "A SYSTEM \"a.dtd\"");
  EXPECT_EQ(Serialized(&doctype), "<!DOCTYPE A SYSTEM \"a.dtd\" >\r\n");
}

TEST_F(MarkupWriterTest, WholeFileAndBufferHandling) {
  Add(doc.get(), "A")->appendChild(doc->createTextNode("\xE6\x9D\xB1"));
  EXPECT_EQ(FileOf(doc.get()), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<A>\xE6\x9D\xB1</A>\r\n");

  // Serializing appends, to a text too, which keeps its terminator.
  ZoText text("head:");
  doc->getDocumentElement()->serialize(text);
  EXPECT_STREQ(text.GetTextEx(), "head:<A>\xE6\x9D\xB1</A>\r\n");
  // A terminator left behind after "head:" would make strlen stop at 5 while GetSize counted on.
  EXPECT_EQ(text.GetSize(), std::strlen(text.GetTextEx()));
}

TEST_F(MarkupWriterTest, WritingWithoutTheLockStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Element* a = Add(doc.get(), "a");
  ZoData buffer;
  // The call that dies runs in a child process, so buffer is still empty here when b is written
  // into it.
  EXPECT_DEATH(a->writeMarkup(buffer, 0), "without the document's lock");
  // A document made without a lock checks nothing.
  std::unique_ptr<Document> free(CreateDocument(true));
  Node* b = free->appendChild(free->createElement("b"));
  b->writeMarkup(buffer, 0);
  EXPECT_EQ(Str(buffer), "<b />\r\n");
}

// Each document, written and read back, gives the same tree; written again,
// the same bytes.
TEST(MarkupRoundTripTest, WrittenTreesReadBackTheSame) {
  const char* documents[] = {
      "<a>x<!--c-->y</a>",
      "<a><!--c-->x</a>",
      "<a>x<b/>y</a>",
      "<a><b/>x</a>",
      "<a>x<?pi data?>y</a>",
      "<a><?pi data ?></a>",
      "<a>  x  </a>",
      "<a><![CDATA[ ]]></a>",
      "<a><![CDATA[x]]>]]&gt;</a>",
      "<a>1 &lt; 2 &amp;&amp; 3 &gt; 2 ]]&gt;</a>",
      "<a>x&#13;y&#13;\nz</a>",
      "<a x=\"1&#10;2&#9;3&#13;\" y='q\"uote' z=\"&lt;&gt;&amp;\"/>",
      "<a>\xC3\xA9\xE2\x82\xAC\xE6\x9D\xB1 <b n=\"\xF0\x9F\x98\x80\"/></a>",
      "<r><a>x</a><!--c--><b/><!--d--></r>",
      "<?xml-stylesheet href=\"s.xsl\"?><!--top--><r/><!--after-->",
      "<r><a>line one\nline two</a><b><![CDATA[<b>bold</b>]]></b></r>",
  };
  for (const char* xml : documents) {
    auto first = Parse(xml);
    ASSERT_NE(first, nullptr) << xml;
    // The source itself is not compared with the written bytes, since the first write may change
    // its form: <b/> becomes <b />, and x<!--c-->y is stored as the text xy followed by the
    // comment.
    const std::string written = FileOf(first.get());
    auto second = Parse(written);
    ASSERT_NE(second, nullptr) << written;
    EXPECT_EQ(Dump(second.get()), Dump(first.get())) << xml << "\n" << written;
    EXPECT_EQ(FileOf(second.get()), written) << xml;
  }
}

}  // namespace
}  // namespace quorvel::xml::dom1
