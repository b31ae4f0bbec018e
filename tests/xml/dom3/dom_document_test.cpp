/*
 * Checks how documents come into being and how they leave again: parsing with its encoding rules
 * and limits, fragments, writing as text, narrow transcoding, the naming of errors and copies made
 * from nodes. Most parse tests run a table of cases through DOMDocument::Parse and read the
 * returned pointer, the code and the message together. A refused text gives a null pointer with an
 * error code and a message, an accepted one gives a document. Where several limits could refuse a
 * text, the message shows which one did.
 */
#include "xml/dom3/dom_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "support/hostile_xml.h"
#include "xml/dom3/dom3_test_support.h"
#include "xml/dom3/transcode.h"

namespace quorvel::xml::dom3 {
namespace {

using test::Bytes;
using test::Listener;
using test::ParseText;
using test::Sketch;

// Joins the text of all descendants of the document element, so a test sees the decoded characters
// without markup. The document must have an element.
std::u16string RootText(const DOMDocument& document) {
  return document.GetDocument()->getDocumentElement()->getTextContent();
}

TEST(DomParse, EncodingFollowsTheDocument) {
  struct Case {
    const char* what;
    std::string text;
    int code;
    std::u16string content;
  };
  // The byte E9 is a letter in ISO-8859-1 but an unfinished sequence in UTF-8. The same content is
  // therefore accepted without a declaration, and refused once a declaration leaves out the
  // encoding and so means UTF-8. The UTF-16 texts need an explicit length because of their zero
  // bytes: 2 bytes of mark and 8 units of 2 bytes make 18.
  const Case cases[] = {
      {"8-bit text without declaration", "<a>\xE9</a>", kDomOk, u"\u00e9"},
      {"declared without encoding is UTF-8", "<?xml version=\"1.0\"?><a>\xE9</a>", kDomParseError, u""},
      {"declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", kDomOk, u"\u00e9"},
      {"UTF-8 without declaration", "<a>\xC3\xA9\xE2\x82\xAC</a>", kDomOk, u"\u00e9\u20ac"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", kDomOk, u"\u00e9"},
      {"UTF-16LE with a byte-order mark", std::string("\xFF\xFE<\0a\0>\0\xAC\x20<\0/\0a\0>\0", 18), kDomOk,
       u"\u20ac"},
      {"UTF-16BE with a byte-order mark", std::string("\xFE\xFF\0<\0a\0>\x20\xAC\0<\0/\0a\0>", 18), kDomOk,
       u"\u20ac"},
      {"four bytes are never forced", "<a/>", kDomOk, u""},
      // The parser takes a name beyond the 16-bit range, the 1.0 document
      // model refuses it (and nothing of the refused copy is left behind).
      {"1.0 name beyond 16 bits", "<o\xF2\x96\x99\x9B><b \xF2\x96\x99\x9B='1'/></o\xF2\x96\x99\x9B>",
       kDomParseError, u""},
      {"1.0 attribute name beyond 16 bits", "<a><b x\xF2\x96\x99\x9B='1'/>t</a>", kDomParseError, u""},
      {"1.1 name beyond 16 bits", "<?xml version=\"1.1\"?><o\xF2\x96\x99\x9B>t</o\xF2\x96\x99\x9B>", kDomOk,
       u"t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int code = -1;
    std::string message;
    // The length comes from the string object; strlen would stop at the first zero byte of the
    // UTF-16 cases.
    auto document = DOMDocument::Parse(c.text.data(), static_cast<int>(c.text.size()), code, message);
    EXPECT_EQ(code, c.code) << message;
    if (c.code == kDomOk) {
      ASSERT_NE(document, nullptr);
      EXPECT_EQ(RootText(*document), c.content);
    } else {
      EXPECT_EQ(document, nullptr);
    }
  }
}

TEST(DomParse, ParserErrorsGiveTheirMessage) {
  // The texts fail for different reasons: a wrong end tag, no content at all, a missing end tag,
  // and a prefix q that is never declared although the text is otherwise well formed. The last one
  // fails only because the parser handles namespaces.
  for (const char* text : {"<a><b></a>", "", "<a>", "<a xmlns:p='u'><q:b/></a>"}) {
    SCOPED_TRACE(text);
    int code = 0;
    std::string message;
    auto document = DOMDocument::Parse(text, static_cast<int>(std::strlen(text)), code, message);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(code, kDomParseError);
    // The parser's errors carry a code outside the DOM's table: no name.
    EXPECT_EQ(message.rfind(": ", 0), 0u) << message;
    // The separator alone is 2 characters long, so a greater size proves that the parser's own
    // text follows it.
    EXPECT_GT(message.size(), 2u);
  }
  int code = 0;
  std::string message;
  // A negative length is reported as a parse error even though the text itself is well formed.
  EXPECT_EQ(DOMDocument::Parse("<a/>", -1, code, message), nullptr);
  EXPECT_EQ(code, kDomParseError);
}

TEST(DomParse, ExternalEntitiesAreNeverFetched) {
  quorvel::test::TempDir dir;
  const std::string secret = dir.file("secret.txt");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before any parse could read it.
  std::ofstream(secret) << "TOP-SECRET";
  Listener listener;
  const std::string fileEntity = "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret + "\">]><a>x&e;y</a>";
  const std::string httpEntity =
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + listener.Url("/e") + "\">]><a>x&e;y</a>";
  const std::string parameterEntity = "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + secret +
                                      "\"> %p;]><a>x</a>";
  // The cases cover a general entity from a file, one from the network, and a parameter entity
  // that is expanded inside the DTD. The message has to name the external entity, so that a parse
  // failing for another reason does not pass, and it must not carry the file's content.
  for (const std::string& text : {fileEntity, httpEntity, parameterEntity}) {
    SCOPED_TRACE(text);
    int code = 0;
    std::string message;
    auto document = DOMDocument::Parse(text.data(), static_cast<int>(text.size()), code, message);
    EXPECT_EQ(code, kDomParseError);
    EXPECT_EQ(document, nullptr);
    EXPECT_NE(message.find("external entity"), std::string::npos) << message;
    EXPECT_EQ(message.find("TOP-SECRET"), std::string::npos);
  }
  // An external DTD is not read at all; the document itself is fine.
  const std::string externalDtd = "<!DOCTYPE a SYSTEM \"" + listener.Url("/a.dtd") + "\"><a>z</a>";
  auto document = ParseText(externalDtd);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(RootText(*document), u"z");
  // This one check covers the network entity above as well as the DTD, since both addresses lead
  // to the same listener.
  EXPECT_FALSE(listener.WasContacted());

  // Internal entities still work.
  document = ParseText("<!DOCTYPE a [<!ENTITY i \"inner\">]><a>&i;</a>");
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(RootText(*document), u"inner");
}

// Each level refers ten times to the one below, so e5 stands for 10 * 10^5 = 1,000,000 characters.
// That is still under the limit of 1,048,576 characters, but it takes 1 + 10 + 100 + 1,000 +
// 10,000 + 100,000 = 111,111 expansions. The refusal must therefore come from the count of
// expansions, as the message confirms.
TEST(DomParse, EntityExpansionIsBounded) {
  std::string text = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxx\">";
  for (int i = 1; i <= 5; ++i) {
    text += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) text += "&e" + std::to_string(i - 1) + ";";
    text += "\">";
  }
  text += "]><a>&e5;</a>";
  int code = 0;
  std::string message;
  EXPECT_EQ(DOMDocument::Parse(text.data(), static_cast<int>(text.size()), code, message), nullptr);
  EXPECT_EQ(code, kDomParseError);
  EXPECT_NE(message.find("entity expansions"), std::string::npos) << message;
}

// Few expansions of large entities: what they produce is bounded too, in
// text and in attribute values.
TEST(DomParse, WhatEntitiesProduceIsBounded) {
  // As the cases say, e2 stands for 500,000 characters and e3 for ten times as many. One e2 stays
  // under the limit of 1,048,576, but three make 1,500,000 and are refused, so the limit holds for
  // the sum over the document and not for each reference. Spreading the references over several
  // elements or attributes does not start the sum again.
  const std::string declarations = quorvel::test::ExpandingEntities("a", 5000, 3);
  struct Case {
    const char* what;
    std::string body;
    bool accepted;
  } cases[] = {
      {"500,000 characters of text", "<a>&e2;</a>", true},
      {"5,000,000 characters of text", "<a>&e3;</a>", false},
      {"three times 500,000 in text", "<a>&e2;<b>&e2;</b>&e2;</a>", false},
      {"5,000,000 characters in an attribute", "<a v=\"&e3;\"/>", false},
      {"500,000 characters in three attributes", "<a><b v=\"&e2;\"/><b v=\"&e2;\"/><b v=\"&e2;\"/></a>", false},
  };
  for (const Case& c : cases) {
    const std::string text = declarations + c.body;
    int code = 0;
    std::string message;
    const std::unique_ptr<DOMDocument> document =
        DOMDocument::Parse(text.data(), static_cast<int>(text.size()), code, message);
    EXPECT_EQ(document != nullptr, c.accepted) << c.what << ": " << message;
    if (!c.accepted) {
      EXPECT_EQ(code, kDomParseError) << c.what;
      EXPECT_EQ(message, "The XML document's entities expand to more than 1048576 characters beyond its text")
          << c.what;
    }
  }
}

TEST(DomParse, NestingIsBounded) {
  const auto nested = [](int depth, const char* inner) { return quorvel::test::NestedElements(depth, inner); };
  // The innermost element counts even when it is empty: 255 levels and <e/> make 256 and pass, 256
  // levels and <e/> make 257 and fail. The siblings show that depth is limited and not the number
  // of elements, so the count has to go down again at each end tag.
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  } cases[] = {
      {"256 levels", nested(256, "x"), true},
      {"255 levels and an empty element", nested(255, "<e/>"), true},
      {"100,000 empty siblings", quorvel::test::EmptySiblings(100000), true},
      {"257 levels", nested(257, "x"), false},
      {"256 levels and an empty element", nested(256, "<e/>"), false},
      {"100,000 levels", nested(100000, ""), false},
  };
  for (const Case& c : cases) {
    int code = 0;
    std::string message;
    const std::unique_ptr<DOMDocument> document =
        DOMDocument::Parse(c.text.data(), static_cast<int>(c.text.size()), code, message);
    EXPECT_EQ(document != nullptr, c.accepted) << c.what << ": " << message;
    // The exact message shows that the depth limit refused the text and not some other parse
    // error.
    if (!c.accepted) EXPECT_EQ(message, "The XML elements are nested deeper than 256 levels") << c.what;
  }
}

TEST(DomFragment, HoldsEveryTopLevelNode) {
  auto document = ParseText("<a/>");
  int code = -1;
  std::string message;
  // The 6 is the length of the text, which has no single root element: a text, an element and a
  // text stand side by side.
  XercesFragmentPtr fragment = document->ParseFragment("x<b/>y", 6, code, message);
  ASSERT_NE(fragment, nullptr) << message;
  EXPECT_EQ(code, kDomOk);
  ASSERT_EQ(fragment->getChildNodes()->getLength(), 3u);
  EXPECT_EQ(fragment->getFirstChild()->getNodeType(), xercesc::DOMNode::TEXT_NODE);
  EXPECT_EQ(fragment->getFirstChild()->getNextSibling()->getNodeType(), xercesc::DOMNode::ELEMENT_NODE);
  // The nodes already belong to the target document. DOM refuses to insert nodes owned by another
  // document, so without this they would have to be imported first.
  EXPECT_EQ(fragment->getOwnerDocument(), document->GetDocument());

  // Fragments are 8-bit texts.
  fragment = document->ParseFragment("\xE9", 1, code, message);
  ASSERT_NE(fragment, nullptr);
  EXPECT_EQ(std::u16string(fragment->getFirstChild()->getNodeValue()), u"\u00e9");

  // An empty text and a malformed one are told apart: the first gives no nodes to create, the
  // second does not parse.
  EXPECT_EQ(document->ParseFragment("", 0, code, message), nullptr);
  EXPECT_EQ(code, kDomCreateError);
  EXPECT_EQ(document->ParseFragment("<b>", 3, code, message), nullptr);
  EXPECT_EQ(code, kDomParseError);
}

TEST(DomText, ElementIsWrittenWithoutDeclarationAndAppended) {
  auto document = ParseText("<?xml version=\"1.0\"?><a/>");
  // The buffer starts with content because ToText appends; the text already there has to stay in
  // front.
  ZoText out("head:");
  std::string message;
  EXPECT_EQ(document->ToText(out, message), kDomOk);
  // The pretty-printer starts an element on a line of its own.
  const std::string text = out.GetTextEx();
  EXPECT_EQ(text.rfind("head:", 0), 0u) << text;
  // Offset 5 is the length of "head:". The first character after it that is no line break must be
  // the start of the element, so nothing but line breaks may stand between them.
  EXPECT_EQ(text.find_first_not_of("\n", 5), text.find("<a/>")) << text;
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
  EXPECT_NE(document->ToString().find("<a/>"), std::string::npos);

  // Written in ISO-8859-1 unless the document says otherwise.
  document = ParseText("<a>\xC3\xA9</a>");
  ZoData bytes;
  // Reading and writing use different encodings here: the two bytes C3 A9 are read as one UTF-8
  // letter and leave as the single byte E9.
  EXPECT_EQ(document->ToText(bytes, message), kDomOk);
  EXPECT_NE(Bytes(bytes).find("<a>\xE9</a>"), std::string::npos) << Bytes(bytes);
}

TEST(DomNarrow, TextsLeaveInTheDocumentsEncoding) {
  auto document = ParseText("<a/>");
  xercesc::DOMElement* root = document->GetDocument()->getDocumentElement();
  EXPECT_EQ(TranscodeToNarrow(root, u"\u00e9"), "\xE9");
  EXPECT_EQ(TranscodeToNarrow(root, u""), "");
  EXPECT_EQ(TranscodeToNarrow(root, nullptr), "");
  // The letter U+0101 does not exist in ISO-8859-1. The failure is neither thrown nor returned as
  // a code: the description takes the place of the text, so a caller gets a non-empty string
  // either way. The test leaves the numbers inside it open.
  const std::string failed = TranscodeToNarrow(root, u"n\u0101me");
  EXPECT_EQ(failed.rfind("(XML transcoding error: code=", 0), 0u) << failed;
  EXPECT_NE(failed.find(", source line="), std::string::npos);

  document = ParseText("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
  root = document->GetDocument()->getDocumentElement();
  EXPECT_EQ(TranscodeToNarrow(root, u"n\u0101me"), "n\xC4\x81me");

  // Narrow texts have no room for 16-bit units: a UTF-16 document gives UTF-8.
  const std::string utf16("\xFF\xFE<\0?\0x\0m\0l\0 \0v\0e\0r\0s\0i\0o\0n\0=\0'\0001\0.\0000\0'\0 \0"
                          "e\0n\0c\0o\0d\0i\0n\0g\0=\0'\0U\0T\0F\0-\0001\0006\0'\0?\0>\0<\0a\0/\0>\0",
                          88);
  document = ParseText(utf16);
  ASSERT_NE(document, nullptr);
  root = document->GetDocument()->getDocumentElement();
  EXPECT_EQ(TranscodeToNarrow(root, u"\u00e9"), "\xC3\xA9");
}

TEST(DomExceptions, AreNamedByTheirCode) {
  auto document = ParseText("<a/>");
  try {
    // DOM lets a document hold an element, comments, processing instructions and a doctype as
    // children, but no text.
    document->GetDocument()->appendChild(document->GetDocument()->createTextNode(u"t"));
    FAIL() << "a document took a text node";
  } catch (const xercesc::DOMException& e) {
    const std::string text = DescribeDOMException(e);
    EXPECT_EQ(text.rfind("HIERARCHY_REQUEST_ERROR: ", 0), 0u) << text;
  }
  // The separator depends on the message and not on the name: a null or empty message leaves it
  // out, while a code without a name keeps it, as 81 shows. This is why parser errors begin with a
  // bare ": ".
  EXPECT_EQ(DescribeDOMError(8, u"gone"), "NOT_FOUND_ERROR: gone");
  EXPECT_EQ(DescribeDOMError(16, nullptr), "VALIDATION_ERROR");
  EXPECT_EQ(DescribeDOMError(81, u"bad"), ": bad");
  EXPECT_EQ(DescribeDOMError(0, u""), "");
}

TEST(DomCreate, CopiesOfNodesBecomeDocuments) {
  int code = -1;
  auto empty = DOMDocument::Create(code);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(code, kDomOk);
  EXPECT_EQ(empty->GetDocument()->getFirstChild(), nullptr);
  std::string message;
  ZoData out;
  // Writing a document without nodes succeeds and gives no bytes, so an empty result is not a sign
  // of failure.
  EXPECT_EQ(empty->ToText(out, message), kDomOk);
  EXPECT_EQ(out.GetDataSize(), 0u);

  auto source = ParseText("<a><b k='1'><c/></b></a>");
  const xercesc::DOMNode* b = source->GetDocument()->getDocumentElement()->getFirstChild();
  // The copy is deep and takes b with its attribute and its child c. The source keeps its own
  // nodes.
  auto copy = DOMDocument::FromNode(b, code);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Sketch(*copy), "<b k=\"1\"><c/></b>");
  // A null node is not an error; it gives an empty document, just as Create does.
  copy = DOMDocument::FromNode(nullptr, code);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetDocument()->getFirstChild(), nullptr);
  // A document cannot be imported into another.
  EXPECT_EQ(DOMDocument::FromNode(source->GetDocument(), code), nullptr);
  EXPECT_EQ(code, kDomCreateError);
}

}  // namespace
}  // namespace quorvel::xml::dom3
