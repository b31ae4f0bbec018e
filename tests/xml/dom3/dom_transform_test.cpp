/*
 * Applies XSLT stylesheets to a small document and checks the output, the messages and what a
 * stylesheet may reach outside itself. The fixture parses a new document for each test, and Run
 * clears output and message first, so that nothing left by an earlier stylesheet can pass for a
 * new result. Every refusal here has the same code, kDomNotFound, so the tests also look at the
 * message, the output, the listener or the file system.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "xml/dom3/dom3_test_support.h"
#include "xml/dom3/dom_document.h"

namespace quorvel::xml::dom3 {
namespace {

using test::Bytes;
using test::Listener;
using test::ParseText;

// Leaving out the XML declaration reduces the expected output to the elements and a final line
// break.
const std::string kHead =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:output method='xml' omit-xml-declaration='yes'/>";
const std::string kTail = "</xsl:stylesheet>";

std::string Stylesheet(const std::string& body) { return kHead + body + kTail; }

class DomTransform : public ::testing::Test {
protected:
  void SetUp() override { m_document = ParseText("<list><item>A</item><item>\xE9</item></list>"); }

  // The document is not parsed again, so several stylesheets within one test run over the same
  // tree.
  int Run(const std::string& stylesheet) {
    m_out.Clear();
    m_message.clear();
    return m_document->Transform(ZoText(stylesheet.c_str()), m_out, m_message);
  }

  std::unique_ptr<DOMDocument> m_document;
  ZoData m_out;
  std::string m_message;
};

TEST_F(DomTransform, AppliesTheStylesheet) {
  ASSERT_EQ(Run(Stylesheet("<xsl:template match='/'><out><xsl:for-each select='//item'>"
                           "<v><xsl:value-of select='.'/></v></xsl:for-each></out></xsl:template>")),
            kDomOk)
      << m_message;
  // The 8-bit letter survives the way through the document's own encoding;
  // without an output encoding the result is UTF-8.
  EXPECT_EQ(Bytes(m_out), "<out><v>A</v><v>\xC3\xA9</v></out>\n");
  EXPECT_TRUE(m_message.empty());

  // The result is added behind the text already in the buffer, which Transform does not clear.
  ZoText appended("before:");
  ASSERT_EQ(m_document->Transform(ZoText(Stylesheet("<xsl:template match='/'>t</xsl:template>").c_str()),
                                  appended, m_message),
            kDomOk);
  EXPECT_STREQ(appended.GetTextEx(), "before:t\n");
}

TEST_F(DomTransform, FailuresGiveAMessage) {
  // The failures arise at different stages: a text that is not well formed, a well-formed one that
  // is no stylesheet, an expression that does not compile, and a stylesheet that ends its own run.
  const std::string cases[] = {
      "<xsl:stylesheet",
      "<plain/>",
      Stylesheet("<xsl:template match='/'><xsl:value-of select='//['/></xsl:template>"),
      Stylesheet("<xsl:template match='/'><xsl:message terminate='yes'>stop</xsl:message>"
                 "</xsl:template>"),
  };
  for (const std::string& stylesheet : cases) {
    SCOPED_TRACE(stylesheet);
    EXPECT_EQ(Run(stylesheet), kDomNotFound);
    EXPECT_FALSE(m_message.empty());
  }
  int code = 0;
  // This stylesheet is valid and ignores its input, yet a document without any node is refused.
  auto empty = DOMDocument::Create(code);
  ZoData out;
  std::string message;
  EXPECT_EQ(empty->Transform(ZoText(Stylesheet("<xsl:template match='/'>t</xsl:template>").c_str()),
                             out, message),
            kDomNotFound);
}

// libxml2 reads the stylesheet under its own limits: nesting deeper than
// 256 levels and entities that amplify without bound are refused.
TEST_F(DomTransform, StylesheetsAreReadWithinTheParsersLimits) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<o>";
  for (int i = 0; i < 300; ++i) deep += "</o>";
  // Ten levels of ten references make e10 stand for 16 * 10^10 characters, out of a text of a few
  // hundred.
  std::string bomb = "<!DOCTYPE xsl:stylesheet [<!ENTITY e0 'xxxxxxxxxxxxxxxx'>";
  for (int i = 1; i <= 10; ++i) {
    bomb += "<!ENTITY e" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) bomb += "&e" + std::to_string(i - 1) + ";";
    bomb += "'>";
  }
  // The declarations go in front of the whole stylesheet, because a DOCTYPE must come before the
  // root element.
  bomb += "]>" + Stylesheet("<xsl:template match='/'><o>&e10;</o></xsl:template>");
  for (const std::string& stylesheet : {Stylesheet("<xsl:template match='/'>" + deep + "</xsl:template>"), bomb}) {
    EXPECT_EQ(Run(stylesheet), kDomNotFound);
    EXPECT_FALSE(m_message.empty());
    // A refused stylesheet must not leave part of a result behind.
    EXPECT_EQ(m_out.GetDataSize(), 0u);
  }
}

TEST_F(DomTransform, StylesheetsReachNothingOutside) {
  quorvel::test::TempDir dir;
  const std::string secret = dir.file("secret.txt");
  std::ofstream(secret) << "TOP-SECRET";
  Listener listener;

  // External entities of the stylesheet stay unexpanded; internal ones work.
  const std::string entities =
      "<!DOCTYPE xsl:stylesheet [<!ENTITY e SYSTEM 'file://" + secret + "'>"
      "<!ENTITY h SYSTEM '" + listener.Url("/e") + "'><!ENTITY i 'INT'>]>" +
      Stylesheet("<xsl:template match='/'><o>&e;|&h;|&i;</o></xsl:template>");
  // The transform goes on without the external entities: both separators are there with nothing
  // before or between them. DOMDocument::Parse differs, as it refuses a text that uses such an
  // entity.
  EXPECT_EQ(Run(entities), kDomOk) << m_message;
  EXPECT_EQ(Bytes(m_out), "<o>||INT</o>\n");

  // No network reads at run time or while compiling.
  EXPECT_EQ(Run(Stylesheet("<xsl:template match='/'><o><xsl:copy-of select=\"document('" +
                           listener.Url("/d") + "')\"/></o></xsl:template>")),
            kDomNotFound);
  EXPECT_EQ(Run(Stylesheet("<xsl:include href='" + listener.Url("/i.xsl") +
                           "'/><xsl:template match='/'><o/></xsl:template>")),
            kDomNotFound);
  // The check also covers the entity h from the stylesheet above, which points at the same
  // listener.
  EXPECT_FALSE(listener.WasContacted());

  // No files written.
  const std::string written = dir.file("written.txt");
  const std::string writer =
      "<xsl:stylesheet version='1.1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:template match='/'><xsl:document href='" + written + "'>x</xsl:document><o/>"
      "</xsl:template></xsl:stylesheet>";
  // The attempt to write fails the whole transform, although the template also produces ordinary
  // output.
  EXPECT_EQ(Run(writer), kDomNotFound);
  EXPECT_FALSE(std::filesystem::exists(written));
}

}  // namespace
}  // namespace quorvel::xml::dom3
