/*
 * These tests check how a DOMDocument turns XPointer and XPath expressions into node selections,
 * and how the tokenizer splits an XPointer. The fixture parses one small list, and tables pair a
 * path with its expected return code and the keys of the nodes found. Keys flattens a selection
 * into one string, so order, count and null entries are all compared at once. Later tests cover a
 * changed document, a document without a root element, and copies of the tokenizer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xml/dom3/dom3_test_support.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/xpointer_tokenizer.h"

namespace quorvel::xml::dom3 {
namespace {

using test::ParseText;
using test::Utf8;

// Every element carries k, so a selection reads as the list of its keys.
const char* const kList =
    "<list k='0' xmlns:p='urn:p'>"
    "<item k='1' type='book' ID='a7' lang='en.us'><title k='1.1'>T</title><sub k='1.2'/></item>"
    "<item k='2' type='cd' n='2'/>"
    "<other k='3' id='x1'><item k='3.1' type='book' n='x'/></other>"
    "<item k='4' type='book' n='5'/>"
    "<p:q k='5'/>"
    "</list>";

// Elements appear by their k attribute and other nodes by name and value, so "n=2" is an attribute
// node. A null entry is written out, which keeps it apart from an empty selection.
std::string Keys(const NodeSelection& selection) {
  std::string keys;
  for (const xercesc::DOMNode* node : selection.nodes) {
    // The comma depends on earlier text, so a first element without k would leave no trace in the
    // result.
    if (!keys.empty()) keys += ",";
    if (node == nullptr) {
      keys += "null";
    } else if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) {
      keys += Utf8(static_cast<const xercesc::DOMElement*>(node)->getAttribute(u"k"));
    } else if (node->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE) {
      keys += "#document";
    } else {
      keys += Utf8(node->getNodeName()) + "=" + Utf8(node->getNodeValue());
    }
  }
  return keys;
}

struct PathCase {
  const char* path;
  int code;
  const char* keys;
  // Only the XPointer test compares this flag; the XPath runner ignores it.
  bool all = false;
};

class Selection : public ::testing::Test {
protected:
  // Each test parses its own document, so nodes added by one test cannot reach another.
  void SetUp() override { m_document = ParseText(kList); }
  template <size_t N>
  void RunXPathCases(const PathCase (&cases)[N]);
  std::unique_ptr<DOMDocument> m_document;
};

TEST_F(Selection, XPointerTable) {
  // Positions count from 1 among the nodes that match: type book matches 1, 3.1 and 4, so number 2
  // is 3.1 and number 4 finds nothing, which is no error. An unknown id alone gives one null node,
  // but none once a child step follows. Some terms are judged more strictly at the start of a
  // path: child(0) is invalid there, while after child(1) it just selects nothing.
  const PathCase cases[] = {
      {"root()", kDomOk, "0"},
      {"child(1)", kDomOk, "1"},
      {"root().child(1)", kDomOk, "1"},
      {"child(2,item)", kDomOk, "2"},
      {"child(3,item)", kDomOk, "4"},
      {"descendant(all,item)", kDomOk, "1,2,3.1,4", true},
      {"descendant(2,#element)", kDomOk, "1.1"},
      {"descendant(4,#element,type,book)", kDomOk, ""},
      {"descendant(2,#element,type,book)", kDomOk, "3.1"},
      {"child(1,item,type,book)", kDomOk, "1"},
      {"child(2,item,type,book)", kDomOk, "4"},
      {"child(1,item,type,*)", kDomOk, "1"},
      {"child(1,item,lang,en.us)", kDomOk, "1"},
      {"child(1,item,lang,en)", kDomOk, ""},
      {"child(all,p:q)", kDomOk, "5", true},
      {"id(a7)", kDomOk, "1"},
      {"id(x1)", kDomOk, "3"},
      {"id(zz)", kDomOk, "null"},
      {"id(a7).child(1)", kDomOk, "1.1"},
      {"id(a7).child(all)", kDomOk, "1.1,1.2", true},
      {"id(zz).child(1)", kDomOk, ""},
      {"child(all).child(1)", kDomOk, "1.1,3.1", true},
      {"child(all,item).id(a7)", kDomOk, "1", true},
      {"child(3).child(1,item,n,x)", kDomOk, "3.1"},
      {"child(-1)", kDomOk, ""},
      {"child(1).origin()", kDomOk, ""},
      {"child(1).child(0)", kDomOk, ""},
      {"origin()", kXPointerNotSupported, ""},
      {"root().root()", kXPointerInvalid, ""},
      {"child(0)", kXPointerInvalid, ""},
      {"child(x)", kXPointerInvalid, ""},
      {"child(#element)", kXPointerInvalid, ""},
      {"child(1,item,type)", kXPointerInvalid, ""},
      {"child(1,item,type,#element)", kXPointerInvalid, ""},
      {"all(1)", kXPointerInvalid, ""},
      {"id()", kXPointerInvalid, ""},
      {"", kXPointerInvalid, ""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    NodeSelection selection;
    EXPECT_EQ(m_document->SelectXPointer(c.path, std::strlen(c.path), selection), c.code);
    EXPECT_EQ(Keys(selection), c.keys);
    // The flag is expected wherever a step uses all, even an earlier one, as in
    // child(all).child(1).
    EXPECT_EQ(selection.all, c.all);
  }
  NodeSelection selection;
  EXPECT_EQ(m_document->SelectXPointer(nullptr, 0, selection), kXPointerInvalid);
}

TEST_F(Selection, XPathTable) {
  // A position in brackets applies within each parent, so last() picks 3.1 under other and 4 under
  // list. The test number(@n) = @n fails for n='x', since NaN equals nothing, and for item 1,
  // which has no n. A result that is a number or a boolean is an error, because only nodes can be
  // selected. The prefix xs works without a declaration, but q does not.
  const PathCase cases[] = {
      {"//item[@type='book']", kDomOk, "1,3.1,4"},
      {"/list/item[2]", kDomOk, "2"},
      {"//item[last()]", kDomOk, "3.1,4"},
      {"//item/@n", kDomOk, "n=2,n=x,n=5"},
      {"//item[number(@n) = @n]", kDomOk, "2,4"},
      {"//item[contains(@lang, 'en')]/*", kDomOk, "1.1,1.2"},
      {"//item[starts-with(@type,'c') or @n='x']", kDomOk, "2,3.1"},
      {"count(//item) > 0", kXPathError, ""},
      {"//title/text()", kDomOk, "#text=T"},
      {"/", kDomOk, "#document"},
      {"//p:q", kDomOk, "5"},
      {"//xs:element", kDomOk, ""},
      {"//none", kDomOk, ""},
      {"//item[", kXPathError, ""},
      {"//q:z", kXPathError, ""},
      {"//item[@n castable as xs:integer]", kXPathError, ""},
      {"count(//item)", kXPathError, ""},
      {"unknown()", kXPathError, ""},
      {"", kXPathError, ""},
  };
  RunXPathCases(cases);
  // Numbers of more than 80 digits are refused before the XPath library,
  // which overruns a buffer on them; digits in names and texts are no number.
  const std::string big = "1" + std::string(100, '0');
  // This is exactly 80 digits, the largest count still accepted, while big has 101. The last path
  // puts four zeros in front of it and still passes, so leading zeros do not count.
  const std::string fits = "1" + std::string(79, '0');
  const std::string large[] = {"//item[position() < " + big + "]", "//item[position() < " + fits + "]",
                               "//item[@n = '" + big + "']", "//item" + big, "//item[position() < 0000" + fits + "]"};
  // The cases keep bare pointers into the strings of large, which therefore has to outlive them.
  const PathCase sized[] = {
      {large[0].c_str(), kXPathError, ""},
      {large[1].c_str(), kDomOk, "1,2,3.1,4"},
      {large[2].c_str(), kDomOk, ""},
      {large[3].c_str(), kDomOk, ""},
      {large[4].c_str(), kDomOk, "1,2,3.1,4"},
  };
  RunXPathCases(sized);
}

template <size_t N>
void Selection::RunXPathCases(const PathCase (&cases)[N]) {
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    // A new selection and message for each case keep one path's result from satisfying the checks
    // of the next.
    NodeSelection selection;
    std::string message;
    EXPECT_EQ(m_document->SelectXPath(c.path, std::strlen(c.path), message, selection), c.code);
    if (c.code == kDomOk) {
      // Xalan returns the nodes in document order.
      EXPECT_EQ(Keys(selection), c.keys);
    } else {
      EXPECT_TRUE(selection.nodes.empty());
      EXPECT_FALSE(message.empty());
    }
  }
}

TEST_F(Selection, XPathSeesChangesAndKeepsItsPrefixes) {
  NodeSelection selection;
  std::string message;
  ASSERT_EQ(m_document->SelectXPath("//p:q", 5, message, selection), kDomOk);
  xercesc::DOMElement* root = m_document->GetDocument()->getDocumentElement();
  // The new element is found by the next query, so a query reads the document as it is now and not
  // a copy made earlier.
  root->appendChild(m_document->GetDocument()->createElementNS(u"urn:p", u"p:q"));
  EXPECT_EQ(m_document->SelectXPath("//p:q", 5, message, selection), kDomOk);
  // The same selection object is passed again. Two nodes, not three, show that a query replaces
  // the earlier content.
  EXPECT_EQ(selection.nodes.size(), 2u);
  // Only the path's first length bytes count.
  EXPECT_EQ(m_document->SelectXPath("//p:qXYZ", 5, message, selection), kDomOk);
  EXPECT_EQ(selection.nodes.size(), 2u);
}

TEST(XPathEmpty, DocumentWithoutElementKnowsOnlyXs) {
  int code = 0;
  auto document = DOMDocument::Create(code);
  NodeSelection selection;
  std::string message;
  EXPECT_EQ(document->SelectXPath("//xs:a", 6, message, selection), kDomOk);
  EXPECT_TRUE(selection.nodes.empty());
  // Prefixes come from the root element, and here there is none to declare p.
  EXPECT_EQ(document->SelectXPath("//p:a", 5, message, selection), kXPathError);
  EXPECT_EQ(document->SelectXPath("/", 1, message, selection), kDomOk);
  // The list document yields its document node for the same path; an empty document yields
  // nothing.
  EXPECT_TRUE(selection.nodes.empty());
}

TEST(XPointerTokens, DotsInsideParenthesesBelongToTheToken) {
  XPointerTokenizer tokens("root().child(2,para).id(a.b)");
  using K = XPointerTokenizer;
  // The dot between steps, the parentheses and the comma only separate tokens, while a.b stays
  // whole. Asking again after the end gives kEnd with empty text each time.
  const std::pair<K::Kind, const char*> expected[] = {
      {K::kRoot, "root"}, {K::kChild, "child"}, {K::kWord, "2"},   {K::kWord, "para"},
      {K::kId, "id"},     {K::kWord, "a.b"},    {K::kEnd, ""},     {K::kEnd, ""}};
  for (const auto& e : expected) {
    EXPECT_EQ(tokens.NextToken(), e.first);
    EXPECT_EQ(tokens.GetToken(), e.second);
    EXPECT_EQ(tokens.GetLastKind(), e.first);
  }
  XPointerTokenizer copy("child(all,#element)");
  EXPECT_EQ(copy.NextToken(), K::kChild);
  // The copy keeps its own position. If the two shared one, branch would return kElementType
  // first, because copy has already read past all.
  XPointerTokenizer branch = copy;
  EXPECT_EQ(copy.NextToken(), K::kAll);
  EXPECT_EQ(branch.NextToken(), K::kAll);
  EXPECT_EQ(branch.NextToken(), K::kElementType);
}

}  // namespace
}  // namespace quorvel::xml::dom3
