/*
 * Exercises the free functions that append nodes and read names, values and texts from them. The
 * append tests grow one tree and compare each new element through Sketch. The read tests query a
 * single SOAP envelope in which names repeat and prefixes occur on elements, attributes and
 * values. One output string and one vector serve many calls in a row, so each function has to
 * replace what the call before it left there.
 */
#include "xml/dom3/dom_node_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/dom3/dom3_test_support.h"

namespace quorvel::xml::dom3 {
namespace {

using test::ParseText;
using test::Sketch;

// The details matter to the lookups: Part occurs twice, one of its names carries a prefix inside
// the value, GetQuote has mixed content around an empty element, and x belongs to no namespace.
const char kEnvelope[] =
    "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/' xmlns:tns='urn:q'>"
    "<soap:Header/><soap:Body><tns:GetQuote tns:name='tns:GetQuote' symbol='Q'>1<x/>2</tns:GetQuote>"
    "<tns:Part name='a'/><tns:Part name='tns:b'/></soap:Body></soap:Envelope>";

TEST(DomNodeAppend, ValuesChooseTextOrCdata) {
  int code = 0;
  auto document = DOMDocument::Create(code);
  xercesc::DOMElement* root = AppendElement(document->GetDocument(), "r");
  ASSERT_NE(root, nullptr);
  // Markup is not the only reason for CDATA: a space, an @ or an apostrophe is enough, while the
  // 8-bit letter E9 stays plain text and shows as UTF-8 in the sketch. A null value still gives
  // the element, but without a child.
  const struct {
    const char* value;
    const char* sketch;
  } cases[] = {
      {"a b", "<v><![CDATA[a b]]></v>"}, {"ab", "<v>ab</v>"},         {"x@y", "<v><![CDATA[x@y]]></v>"},
      {"it's", "<v><![CDATA[it's]]></v>"}, {"<", "<v><![CDATA[<]]></v>"}, {"\xE9", "<v>\xC3\xA9</v>"},
      {nullptr, "<v/>"},
  };
  for (const auto& c : cases) {
    xercesc::DOMElement* element = AppendElementWithValue(root, "v", c.value);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(Sketch(element), c.sketch);
  }
  EXPECT_EQ(AppendElementWithValue(root, nullptr, "x"), nullptr);

  // These two functions skip the choice: "x y" stays text in spite of its space, and "x" becomes
  // CDATA although it needs none.
  xercesc::DOMElement* text = AppendElementWithText(root, "t", "x y");
  EXPECT_EQ(Sketch(text), "<t>x y</t>");
  xercesc::DOMElement* cdata = AppendElementWithCDATA(root, "c", "x");
  EXPECT_EQ(Sketch(cdata), "<c><![CDATA[x]]></c>");
  SetIdAttribute(cdata, "7");
  EXPECT_EQ(Sketch(cdata), "<c ID=\"7\"><![CDATA[x]]></c>");

  // The prefix passed separately wins over the one in the qualified name: "p:q" with "pre" reads
  // back as prefix "pre" and local name "q".
  xercesc::DOMElement* qualified = AppendElementNS(root, "p:q", "urn:p", "pre");
  std::string out;
  EXPECT_EQ(GetLocalName(qualified, out), "q");
  EXPECT_EQ(GetNamespaceURI(qualified, out), "urn:p");
  EXPECT_EQ(GetPrefix(qualified, out), "pre");
  // With an empty URI the element is made without namespace parts, so even its local name reads as
  // empty and not as "plain".
  xercesc::DOMElement* plain = AppendElementNS(root, "plain", "", nullptr);
  EXPECT_EQ(GetLocalName(plain, out), "");
  EXPECT_EQ(GetNamespaceURI(plain, out), "");

  // A node outside any document cannot grow.
  xercesc::DOMElement* loose = document->GetDocument()->createElement(u"loose");
  EXPECT_EQ(AppendElement(loose, "x"), nullptr);
  EXPECT_EQ(AppendTextNode(loose, "x"), nullptr);
  EXPECT_FALSE(loose->hasChildNodes());
  // DOM allows this release only because the node has no parent.
  loose->release();

  // A malformed name throws, unlike a null name or a detached parent, which give a null result.
  EXPECT_THROW(AppendElement(root, "1bad"), xercesc::DOMException);
}

TEST(DomNodeRead, NamesValuesAndTexts) {
  auto document = ParseText(kEnvelope);
  xercesc::DOMElement* envelope = document->GetDocument()->getDocumentElement();
  // The null entry shows that earlier content is dropped: after the call, index 0 has to be the
  // Body element.
  std::vector<xercesc::DOMElement*> list{nullptr};
  ASSERT_EQ(GetChildElementsByLocalName(envelope, "Body", list), 1u);
  xercesc::DOMElement* body = list[0];
  EXPECT_EQ(GetChildElements(envelope, list), 2u);
  // The lookup compares local names, so a name given with its prefix matches nothing.
  EXPECT_EQ(GetChildElementsByLocalName(envelope, "soap:Body", list), 0u);

  xercesc::DOMElement* quote = FindSingleChildElement(body, "GetQuote");
  ASSERT_NE(quote, nullptr);
  // Two matches give null just as no match does, so null does not mean that the element is absent.
  EXPECT_EQ(FindSingleChildElement(body, "Part"), nullptr);
  EXPECT_EQ(FindSingleChildElement(body, "None"), nullptr);

  std::string out;
  EXPECT_EQ(GetAttributeValue(quote, out, "symbol"), "Q");
  EXPECT_EQ(GetAttributeValue(quote, out, "missing"), "");
  EXPECT_EQ(GetPrefix(quote, out), "tns");
  EXPECT_EQ(GetNamespaceURI(quote, out), "urn:q");
  EXPECT_EQ(GetNodeValue(quote->getFirstChild(), out), "1");
  ZoText content("old");
  GetTextContent(quote, content);
  // The texts on both sides of <x/> are joined, and the old content is replaced, not extended.
  EXPECT_STREQ(content.GetTextEx(), "12");
  GetTextContent(quote->getLastChild(), content);
  EXPECT_STREQ(content.GetTextEx(), "");

  // The attribute holds "tns:b" and is found by "b", because the prefix is taken off the value
  // before comparing. The attribute's name is different: tns:name has to be asked for with its
  // prefix.
  EXPECT_EQ(FindChildElementWithAttribute(body, "Part", "name", "b"), body->getLastChild());
  EXPECT_EQ(FindChildElementWithAttribute(body, "Part", "name", "a"),
            body->getLastChild()->getPreviousSibling());
  EXPECT_EQ(FindChildElementWithAttribute(body, "Part", "name", "c"), nullptr);
  EXPECT_EQ(FindChildElementWithAttribute(body, "GetQuote", "tns:name", "GetQuote"), quote);

  EXPECT_EQ(GetElementsByTagName(envelope, "tns:Part", list), 2u);
  EXPECT_EQ(GetElementsByTagName(document->GetDocument(), "x", list), 1u);
  EXPECT_EQ(GetElementsByTagNameNS(envelope, "Part", "urn:q", list), 2u);
  EXPECT_EQ(GetElementsByTagNameNS(envelope, "Part", "urn:other", list), 0u);
  // The envelope declares no default namespace, so x is in none, and a null URI finds it.
  EXPECT_EQ(GetElementsByTagNameNS(envelope, "x", nullptr, list), 1u);
}

TEST(DomNodeRead, StripNamespacePrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"tns:GetQuote", "GetQuote"}, {"GetQuote", "GetQuote"}, {"a:b:c", "b:c"}, {":x", "x"}, {"", ""}};
  std::string out;
  for (const auto& c : cases) EXPECT_EQ(StripNamespacePrefix(out, c.first), c.second) << c.first;
  EXPECT_EQ(StripNamespacePrefix(out, nullptr), "");
}

}  // namespace
}  // namespace quorvel::xml::dom3
