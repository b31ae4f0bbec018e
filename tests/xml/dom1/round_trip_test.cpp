// Real-looking application, class and tag package files: read, written,
// read and written again. After the first write the bytes stay the same.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tree_test_util.h"

namespace quorvel::xml::dom1 {
namespace {

using test::Dump;
using test::FileOf;
using test::Parse;

// Uses LF line ends and blanks for indentation, so the first write changes its layout. The lookups
// in the tests depend on details here, such as the capital in Greeting and the comment before 25.
// Literals are split where a letter after a \x escape would be read as a hex digit.
const char kApplicationFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- Orders application: edited by hand -->\n"
    "<Application Version=\"0x02000002\" Name=\"Orders &amp; Invoices\">\n"
    "  <Description>Shop for Gr\xC3\xBC\xC3\x9F" "e, \xE6\x9D\xB1\xE4\xBA\xAC and \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xE2\x80\x94 prices in \xE2\x82\xAC</Description>\n"
    "  <Settings>\n"
    "    <!-- sessions expire after half an hour -->\n"
    "    <Setting Name=\"Timeout\" Debug=\"True\">1800</Setting>\n"
    "    <Setting Name=\"Greeting\"><![CDATA[<b>Welcome</b> & enjoy]]></Setting>\n"
    "    <Setting Name=\"Footer\">&#169; 2024 &lt;Shop&gt; &#x2122;</Setting>\n"
    "    <Setting Name=\"Limit\"><!-- default was 10 -->25</Setting>\n"
    "  </Settings>\n"
    "  <Actions>\n"
    "    <Action ID=\"1\" Type=\"Query\" Title='Say \"hi\"'>\n"
    "      <SQL><![CDATA[SELECT * FROM orders WHERE total > 100 AND name <> '']]></SQL>\n"
    "      <Note>first line\n"
    "second line\twith a tab</Note>\n"
    "    </Action>\n"
    "    <Action ID=\"2\" Type=\"Redirect\" Target=\"page.zml?a=1&amp;b=2\"/>\n"
    "    <?render mode=\"fast\"?>\n"
    "  </Actions>\n"
    "</Application>\n";

// Written by an older system: Latin-1 bytes, CR LF line ends, tab indentation.
const char kClassFile[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n"
    "<Class Name=\"Kunde\" Version=\"0x02000001\">\r\n"
    "\t<Property Name=\"Stra\xDF" "e\" Type=\"String\">M\xFCllerstra\xDF" "e 1</Property>\r\n"
    "\t<Method Name=\"Print\"><![CDATA[if (a < b) { print(\"\xE9t\xE9\"); }]]></Method>\r\n"
    "\t<Empty />\r\n"
    "</Class>\r\n";

// There is no white space between the tags and no declaration. The first Body mixes two CDATA
// sections with a character reference, which the parser joins into one run.
const char kTagPackage[] =
    "<TagPackage xmlns:q=\"urn:example:tags\">"
    "<Tag Name=\"q:list\" EndTag=\"True\"><Attribute Name=\"items\" Required=\"False\"/>"
    "<Body><![CDATA[<ul>]]>&#10;<![CDATA[</ul>]]></Body></Tag>"
    "<Tag Name=\"q:date\"><Body>&amp;nbsp;</Body><!-- trailing --></Tag>"
    "</TagPackage>";

// Starts at the children of the document element, so path1 must not name the root itself. With
// path2 left null the search stops after one step.
std::string ElementText(Document* doc, const char* path1, const char* path2 = nullptr) {
  Node* node = FindChildElement(doc->getDocumentElement(), path1);
  if (path2) node = FindChildElement(node, path2);
  ZoData text;
  GetElementText(node, text);
  return test::Str(text);
}

// The first write may change the layout, but comparing the dumps shows that it changes no content.
// From then on the bytes must be fixed: second equals first, and so does a write after a third
// read. An ASSERT here leaves just this function, so the calling test goes on.
void ExpectStableRoundTrip(const char* source) {
  auto original = Parse(source);
  ASSERT_NE(original, nullptr);
  const std::string first = FileOf(original.get());
  auto reread = Parse(first);
  ASSERT_NE(reread, nullptr) << first;
  EXPECT_EQ(Dump(reread.get()), Dump(original.get()));
  const std::string second = FileOf(reread.get());
  EXPECT_EQ(second, first);
  auto third = Parse(second);
  EXPECT_EQ(FileOf(third.get()), first);
}

TEST(RoundTripTest, ApplicationFile) {
  ExpectStableRoundTrip(kApplicationFile);
  // Values are checked on a tree that has been written once, so a mistake in reading or in writing
  // shows up. The inner document lives until the statement ends, after FileOf has returned its own
  // string.
  auto doc = Parse(FileOf(Parse(kApplicationFile).get()));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(ElementText(doc.get(), "Description"),
            "Shop for Gr\xC3\xBC\xC3\x9F" "e, \xE6\x9D\xB1\xE4\xBA\xAC and \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xE2\x80\x94 prices in \xE2\x82\xAC");
  Element* settings = FindChildElement(doc->getDocumentElement(), "Settings");
  // The value is searched in lower case and still finds Greeting, so attribute values are compared
  // without case.
  EXPECT_EQ(test::ValueOf(FindElementByAttribute(settings, "Name", "greeting")->getFirstChild()),
            "<b>Welcome</b> & enjoy");
  ZoData footer;
  GetElementText(FindElementByAttribute(settings, "Name", "Footer"), footer);
  EXPECT_EQ(test::Str(footer), "\xC2\xA9 2024 <Shop> \xE2\x84\xA2");
  ZoData limit;
  GetElementText(FindElementByAttribute(settings, "Name", "Limit"), limit);
  EXPECT_EQ(test::Str(limit), "25");
  // The Action is two levels below the document element, so this search also covers deeper
  // descendants.
  Element* action = FindElementByAttribute(doc->getDocumentElement(), "ID", "1");
  ZoText title;
  action->getAttributeValue("Title", title);
  EXPECT_STREQ(title.GetTextEx(), "Say \"hi\"");
  // An Action holds just elements here. The text inside SQL and Note is not collected for it, so
  // the result is empty.
  EXPECT_EQ(ElementText(doc.get(), "Actions", "Action"), "");
  ZoText note;
  EXPECT_TRUE(GetChildElementText(action, "Note", note));
  // The tree holds a single LF between the lines; this way of reading turns it into CR LF.
  EXPECT_STREQ(note.GetTextEx(), "first line\r\nsecond line\twith a tab");
}

TEST(RoundTripTest, LatinClassFileOfTheOlderFormat) {
  ExpectStableRoundTrip(kClassFile);
  auto doc = Parse(FileOf(Parse(kClassFile).get()));
  Element* property = FindChildElement(doc->getDocumentElement(), "Property");
  ZoText name;
  property->getAttributeValue("Name", name);
  // The parser keeps no node for the declaration, so the written file declares UTF-8 and the
  // Latin-1 byte DF has become C3 9F.
  EXPECT_STREQ(name.GetTextEx(), "Stra\xC3\x9F" "e");
  EXPECT_EQ(ElementText(doc.get(), "Method"), "if (a < b) { print(\"\xC3\xA9t\xC3\xA9\"); }");
}

TEST(RoundTripTest, TagPackage) {
  ExpectStableRoundTrip(kTagPackage);
  auto doc = Parse(kTagPackage);
  ElementIterator tags(doc->getDocumentElement(), "Tag");
  Element* list = tags.First();
  ASSERT_NE(list, nullptr);
  ZoText body;
  GetChildElementText(list, "Body", body);
  // The line break comes from &#10; between the two sections and is handed out as CR LF.
  EXPECT_STREQ(body.GetTextEx(), "<ul>\r\n</ul>");
  // The same text object is used again, and its old content is replaced rather than extended. One
  // level of escaping is undone: &amp;nbsp; gives &nbsp;.
  GetChildElementText(tags.Next(), "Body", body);
  EXPECT_STREQ(body.GetTextEx(), "&nbsp;");
  EXPECT_EQ(tags.Next(), nullptr);
}

TEST(RoundTripTest, FirstWriteOfAFileMadeByHand) {
  // The written form of the application file: tabs, CR LF, the declaration.
  const std::string written = FileOf(Parse(kApplicationFile).get());
  // Searching backwards from position 0 can match just at the start, so this checks a prefix. The
  // empty line comes from the CR LF that a comment puts before itself, after the one that ends the
  // declaration.
  EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n\r\n<!-- Orders application", 0), 0u);
  EXPECT_NE(written.find("\r\n\t<Settings>\r\n\r\n\t\t<!-- sessions expire after half an hour -->\r\n"
                         "\t\t<Setting Name=\"Timeout\" Debug=\"True\">1800</Setting>\r\n"),
            std::string::npos);
  // Breaks or tabs around this comment would become part of the value 25, so the line stays as it
  // was.
  EXPECT_NE(written.find("<Setting Name=\"Limit\"><!-- default was 10 -->25</Setting>"), std::string::npos);
  EXPECT_NE(written.find("Target=\"page.zml?a=1&amp;b=2\" />"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::xml::dom1
