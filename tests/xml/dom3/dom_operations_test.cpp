/*
 * Tests the operations that address nodes by a path: Search copies them into a new document,
 * Insert, Delete and Replace change the document in place, and GetText writes them out. Paths and
 * texts are passed with their length, and a flag tells XPath (true) from XPointer (false). An
 * empty path needs no expression and stands for the document or its element. Results are codes
 * with a message, and the tests compare the tree after a refusal to show that it was left alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xml/dom3/dom3_test_support.h"
#include "xml/dom3/dom_document.h"

namespace quorvel::xml::dom3 {
namespace {

using test::Bytes;
using test::ParseText;
using test::Sketch;

const char kItems[] =
    "<?xml-stylesheet href='s.xsl'?><!--top--><list>"
    "<item id='1' type='book'>A</item><item id='2' type='cd'>B</item><last/></list>";

// Search results can be null, so rule that out before passing one here.
std::string Sketch(const std::unique_ptr<DOMDocument>& document) { return Sketch(*document); }

TEST(DomSearch, SelectionBecomesADocument) {
  auto document = ParseText(kItems);
  int code = -1;
  std::string message;
  // A document can hold only one element, so two matches are put below a new <root>. The single
  // match further down becomes the document element itself, without a wrapper.
  auto found = document->Search("child(all,item)", 15, code, message, false);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(code, kDomOk);
  EXPECT_EQ(Sketch(found),
            "<root><item id=\"1\" type=\"book\">A</item><item id=\"2\" type=\"cd\">B</item></root>");

  found = document->Search("//item[@type='cd']", 18, code, message, true);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Sketch(found), "<item id=\"2\" type=\"cd\">B</item>");

  // An attribute or a text alone cannot be a document.
  for (const char* path : {"//@id[.='1']", "(//item)[1]/text()"}) {
    SCOPED_TRACE(path);
    found = document->Search(path, std::strlen(path), code, message, true);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(code, kDomCreateError);
  }
  // Several attributes cannot go below an element either.
  EXPECT_EQ(document->Search("//@id", 5, code, message, true), nullptr);
  EXPECT_EQ(code, kDomCreateError);

  // An empty path copies the whole document, including the processing instruction and the comment
  // before the root.
  found = document->Search("", 0, code, message, false);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(code, kDomOk);
  EXPECT_EQ(Sketch(found), Sketch(document));
  EXPECT_EQ(Sketch(found).rfind("<?xml-stylesheet href='s.xsl'?><!--top--><list>", 0), 0u);

  // An id that is not found gives one null entry: an empty document.
  found = document->Search("id(none)", 8, code, message, false);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetDocument()->getFirstChild(), nullptr);

  // Clearing the message first proves that the text compared below was set by this call.
  message.clear();
  EXPECT_EQ(document->Search("//none", 6, code, message, true), nullptr);
  EXPECT_EQ(code, kDomNotFound);
  EXPECT_EQ(message, "The specified element can not be found");
  // A path without a match, an XPointer term that is not supported and a malformed XPath each have
  // a code of their own.
  EXPECT_EQ(document->Search("origin()", 8, code, message, false), nullptr);
  EXPECT_EQ(code, kXPointerNotSupported);
  EXPECT_EQ(document->Search("//item[", 7, code, message, true), nullptr);
  EXPECT_EQ(code, kXPathError);
}

TEST(DomInsert, PositionsAroundTheTargets) {
  struct Case {
    const char* path;
    int position;
    const char* result;
  };
  // Position 0 adds the nodes as last children of the target, 1 puts them before it and 2 after
  // it. With an empty path or "/" the target is the document element. When the path selects
  // several nodes, each gets its own copy, as the two <n/> show. An unknown position such as 7
  // changes nothing and still reports success.
  const Case cases[] = {
      {"", 0, "<a><b/><c/><n/>t</a>"},
      {"//b", 0, "<a><b><n/>t</b><c/></a>"},
      {"//b", 1, "<a><n/>t<b/><c/></a>"},
      {"//b", 2, "<a><b/><n/>t<c/></a>"},
      {"//c", 2, "<a><b/><c/><n/>t</a>"},
      {"//*[parent::a]", 1, "<a><n/>t<b/><n/>t<c/></a>"},
      {"/", 0, "<a><b/><c/><n/>t</a>"},
      {"//b", 7, "<a><b/><c/></a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.position));
    // Insert changes the document, so every case starts from a fresh one.
    auto document = ParseText("<a><b/><c/></a>");
    std::string message;
    EXPECT_EQ(document->Insert("<n/>t", 5, c.path, static_cast<unsigned>(std::strlen(c.path)),
                               c.position, true, message),
              kDomOk)
        << message;
    EXPECT_EQ(Sketch(document), c.result);
  }
}

TEST(DomInsert, RefusalsAndEmptyDocuments) {
  auto document = ParseText("<a/>");
  std::string message;
  // A second element before the document element: the DOM refuses.
  EXPECT_THROW(document->Insert("<b/>", 4, "", 0, 1, false, message), xercesc::DOMException);
  EXPECT_EQ(document->Insert("<b>", 3, "", 0, 0, false, message), kDomParseError);
  EXPECT_EQ(document->Insert("", 0, "", 0, 0, false, message), kDomCreateError);
  EXPECT_EQ(document->Insert("<b/>", 4, "//x", 3, 0, true, message), kDomNotFound);
  // None of the four refusals above, thrown or returned, has left a trace in the tree.
  EXPECT_EQ(Sketch(document), "<a/>");

  int code = 0;
  auto empty = DOMDocument::Create(code);
  EXPECT_EQ(empty->Insert("<b>", 3, "", 0, 0, false, message), kDomParseError);
  // A text that does not parse leaves the document usable.
  ASSERT_NE(empty->GetDocument(), nullptr);
  // Without a root to insert into, the parsed text becomes the content of the document.
  EXPECT_EQ(empty->Insert("<r xmlns:p='urn:p'><p:x/></r>", 29, "", 0, 0, false, message), kDomOk);
  EXPECT_EQ(Sketch(empty), "<r xmlns:p=\"urn:p\"><p:x/></r>");
  NodeSelection selection;
  // The test registers no prefix, so p has to be resolved through the declaration that came in
  // with the new root.
  EXPECT_EQ(empty->SelectXPath("//p:x", 5, message, selection), kDomOk);
  EXPECT_EQ(selection.nodes.size(), 1u);
}

TEST(DomDelete, RemovesTargetsOrRefusesWhole) {
  auto document = ParseText(kItems);
  std::string message;
  EXPECT_EQ(document->Delete("//item/@type", 12, true, message), kDomOk);
  EXPECT_EQ(Sketch(document.get()->GetDocument()->getDocumentElement()),
            "<list><item id=\"1\">A</item><item id=\"2\">B</item><last/></list>");
  // Counting starts at 1, so this takes the item with id 1 and leaves the other.
  EXPECT_EQ(document->Delete("child(1,item)", 13, false, message), kDomOk);
  EXPECT_EQ(Sketch(document->GetDocument()->getDocumentElement()),
            "<list><item id=\"2\">B</item><last/></list>");

  // The document node has nothing to be removed from: refused, nothing done.
  EXPECT_EQ(document->Delete("//last | /", 10, true, message), kDomUpdateError);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(Sketch(document->GetDocument()->getDocumentElement()),
            "<list><item id=\"2\">B</item><last/></list>");

  message.clear();
  EXPECT_EQ(document->Delete("//none", 6, true, message), kDomNotFound);
  EXPECT_EQ(message, "The specified element can not be found");

  EXPECT_EQ(document->Delete("", 0, false, message), kDomOk);
  EXPECT_EQ(document->GetDocument()->getDocumentElement(), nullptr);
  // Deleting again from a document that has no element left is a success, not a missing target.
  EXPECT_EQ(document->Delete("", 0, false, message), kDomOk);
}

TEST(DomReplace, PutsTheFragmentInPlace) {
  auto document = ParseText(kItems);
  std::string message;
  // Both items are replaced although the text is given once, so each target gets a copy of the
  // fragment.
  EXPECT_EQ(document->Replace("<x/>", 4, "//item", 6, true, message), kDomOk);
  EXPECT_EQ(Sketch(document->GetDocument()->getDocumentElement()), "<list><x/><x/><last/></list>");
  EXPECT_EQ(document->Replace("<y/>z", 5, "child(1,last)", 13, false, message), kDomOk);
  EXPECT_EQ(Sketch(document->GetDocument()->getDocumentElement()), "<list><x/><x/><y/>z</list>");
  // An empty text turns Replace into a removal, whereas Insert refuses one as an error.
  EXPECT_EQ(document->Replace("", 0, "//x", 3, true, message), kDomOk);
  EXPECT_EQ(Sketch(document->GetDocument()->getDocumentElement()), "<list><y/>z</list>");

  // The sketch of the whole document also covers the nodes before the root. The refusals that
  // follow differ in cause: a text that does not parse, a path without a match, and the document
  // node, which has no parent to be replaced in.
  const std::string before = Sketch(document);
  EXPECT_EQ(document->Replace("<q>", 3, "//y", 3, true, message), kDomParseError);
  EXPECT_EQ(document->Replace("<q/>", 4, "//none", 6, true, message), kDomNotFound);
  EXPECT_EQ(document->Replace("<q/>", 4, "/", 1, true, message), kDomUpdateError);
  EXPECT_EQ(Sketch(document), before);

  // The document element can be replaced by one element, not by a text.
  EXPECT_EQ(document->Replace("<new/>", 6, "", 0, false, message), kDomOk);
  EXPECT_EQ(Sketch(document->GetDocument()->getDocumentElement()), "<new/>");
  // The DOM's exception arrives here as a code and a message, while Insert lets the same kind of
  // refusal through as an exception.
  EXPECT_EQ(document->Replace("text", 4, "", 0, false, message), kDomUpdateError);
  EXPECT_EQ(message.rfind("HIERARCHY_REQUEST_ERROR", 0), 0u) << message;
}

TEST(DomReplace, AttributesTakeTextOrGo) {
  auto document = ParseText("<a><b k='1' m='2'/><c k='3'/></a>");
  std::string message;
  // The replacement is parsed as markup before it becomes a value: the 5 characters of &amp; turn
  // into one &, and the byte E9 is read as an 8-bit letter. Both k attributes take the result.
  EXPECT_EQ(document->Replace("new &amp; \xE9", 11, "//@k", 4, true, message), kDomOk) << message;
  EXPECT_EQ(Sketch(document), "<a><b k=\"new & \xC3\xA9\" m=\"2\"/><c k=\"new & \xC3\xA9\"/></a>");
  EXPECT_EQ(document->Replace("<e/>", 4, "//@m", 4, true, message), kDomUpdateError);
  EXPECT_EQ(message, "An attribute can only be replaced by text");
  // An empty text removes the attribute itself; it does not leave one with an empty value.
  EXPECT_EQ(document->Replace("", 0, "//@m", 4, true, message), kDomOk);
  EXPECT_EQ(Sketch(document), "<a><b k=\"new & \xC3\xA9\"/><c k=\"new & \xC3\xA9\"/></a>");
}

TEST(DomGetText, WritesTheSelectedNodes) {
  auto document = ParseText(kItems);
  ZoText out("x");
  std::string message;
  EXPECT_EQ(document->GetText("//item", 6, out, message, true), kDomOk);
  const std::string text = out.GetTextEx();
  const size_t first = text.find("<item id=\"1\" type=\"book\">A</item>");
  const size_t second = text.find("<item id=\"2\" type=\"cd\">B</item>");
  // The output is appended, so the character already in the buffer stays first.
  EXPECT_EQ(text[0], 'x');
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_GT(second, first);

  ZoData whole;
  EXPECT_EQ(document->GetText("", 0, whole, message, false), kDomOk);
  EXPECT_NE(Bytes(whole).find("<list>"), std::string::npos);
  // A child number beyond the last one counts as not found, unlike an unknown id in Search, which
  // gives an empty document.
  EXPECT_EQ(document->GetText("child(9)", 8, whole, message, false), kDomNotFound);
}

}  // namespace
}  // namespace quorvel::xml::dom3
