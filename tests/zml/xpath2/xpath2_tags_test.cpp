// XPath 2 through the DOM tags: what Xalan-C (XPath 1.0) refuses is
// evaluated by Saxon-HE on the program's Java VM, and the nodes it selects
// are found again in the Xerces document (elements, texts, attributes, at
// every depth, among comments, processing instructions and white space), in
// the order of the result; expressions that fail, give no nodes or reach
// beyond their document get -950 with the reason.
#include <string>
#include <vector>

#include "system/java_vm.h"
#include "zml/tags/tags_fixture.h"

namespace quorvel::tagstest {
namespace {

class XPath2Tags : public TagsTest {
 protected:
  static void SetUpTestSuite() {
    if (IsJavaVMLoaded()) return;
    collect::ObjectPtrArray<ZoText> extra;
    extra.Append(new ZoText(QUORVEL_TEST_ZXPATH2_JAR));
    ZoText messages;
    ASSERT_TRUE(StartJavaVM(QUORVEL_TEST_JVM_LIBRARY, &extra, messages)) << messages.GetTextEx();
    extra.DeleteAll();
  }
};

// The document of every case: a namespace on the document element, a
// comment, a processing instruction and white space before the nodes the
// expressions look for, and text split by a CDATA section.
const char* const kShop =
    "<@ASSIGN NAME=doc VALUE=<@DOM VALUE='<?keep this?><!-- top --><shop xmlns:p=\"urn:p\">\n"
    "  <!-- items -->\n  <item id=\"1\" code=\"ab\">pen</item>\n"
    "  <?mark it?><item id=\"2\" code=\"Cd\">ink<![CDATA[ & more]]></item>\n"
    "  <note>n<b>bold</b>tail</note>\n  <item id=\"3\" p:tag=\"X\">cap</item>\n</shop>'>>";

// A document's text without line breaks and the indentation after them
// (the writer's, and the document's own white space).
std::string Compact(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    if (text[i] != '\n') {
      out += text[i];
      continue;
    }
    while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return out;
}

TEST_F(XPath2Tags, ExpressionsOnlyXPath2ReadsSelectNodes) {
  const struct {
    const char* xpath;
    const char* values;  // @ELEMENTVALUE of the selection
  } cases[] = {
      {"//item[matches(@code, '^[a-z]+$')]", "pen"},
      {"//item[upper-case(@code) = 'CD']", "ink & more"},
      {"//item[@p:tag = upper-case('x')]", "cap"},
      {"//item[xs:integer(@id) gt 2]", "cap"},
      {"if (count(//item) gt 2) then //note else //item[1]", "ntail"},
      {"for $i in (3, 1) return //item[@id = string($i)]",
       "<table><tr><td>cap</td></tr><tr><td>pen</td></tr></table>"},
      {"(//note, //item[1])", "<table><tr><td>ntail</td></tr><tr><td>pen</td></tr></table>"},
      {"//item[position() = last()]", "cap"},  // XPath 1.0 too: Xalan's
      {"//note/b[ends-with(., 'ld')]", "bold"},
      {"//item[some $c in string-to-codepoints(@code) satisfies $c = 100]", "ink & more"},
      {"//item[empty(@code)]", "cap"},
  };
  request.Run([&](TagsRequest& r) {
    r.Substitute(kShop);
    for (const auto& c : cases) {
      EXPECT_EQ(r.Substitute(std::string("<@ELEMENTVALUE doc XPATH=\"") + c.xpath + "\">"), c.values) << c.xpath;
    }
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(XPath2Tags, SelectedNodesAreTheDocumentsOwn) {
  request.Run([](TagsRequest& r) {
    r.Substitute(kShop);
    // Elements copied out, in the order of the result.
    EXPECT_EQ(Compact(r.Substitute("<@DOMSEARCH doc XPATH=\"reverse(//item[matches(@id, '[12]')])\">")),
              "<root><item code=\"Cd\" id=\"2\">ink<![CDATA[ & more]]></item>"
              "<item code=\"ab\" id=\"1\">pen</item></root>");
    // A text node after an element and a CDATA section, changed in place.
    EXPECT_EQ(r.Substitute("<@DOMREPLACE doc XPATH=\"//note/text()[ends-with(., 'ail')]\"><t/></@DOMREPLACE>"), "");
    EXPECT_EQ(r.Substitute("<@DOMREPLACE doc XPATH=\"//item/text()[ends-with(., 'en')]\">quill</@DOMREPLACE>"), "");
    // Attributes, a namespaced one among them.
    EXPECT_EQ(r.Substitute("<@DOMDELETE doc XPATH=\"//@*[matches(., '^(X|Cd)$')]\">"), "");
    // After a processing instruction and white space.
    EXPECT_EQ(r.Substitute("<@DOMINSERT doc XPATH=\"//item[@id = max(//item/@id)]\" POSITION=after>"
                           "<last/></@DOMINSERT>"),
              "");
    EXPECT_EQ(Compact(r.Substitute("<@XSLT doc>")),
              "<shop xmlns:p=\"urn:p\"><!-- items --><item code=\"ab\" id=\"1\">quill</item><?mark it?>  "
              "<item id=\"2\">ink<![CDATA[ & more]]></item><note>n<b>bold</b><t/></note>"
              "<item id=\"3\">cap</item><last/></shop>");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(XPath2Tags, FailuresGiveTheirReason) {
  const struct {
    const char* xpath;
    const char* says;
  } cases[] = {
      {"//item[", ""},
      {"//item[matches(@code, '(')]", ""},
      {"upper-case('x')", "does not select nodes"},
      {"doc('file:///etc/passwd')//*", "may not read the document file:///etc/passwd"},
      {"//item[unparsed-text('file:///etc/hostname') != '']", "may not read the file"},
      {"//item[count(collection('file:///etc')) gt 0]", "may not read the collection"},
  };
  for (const auto& c : cases) {
    request.Run([&](TagsRequest& r) {
      r.Substitute(kShop);
      const std::string page = std::string("[<@ELEMENTVALUE doc XPATH=\"") + c.xpath + "\">]";
      EXPECT_EQ(r.Substitute(page), page);
      ASSERT_EQ(r.ErrorCodes(), std::vector<int>{-950}) << c.xpath;
      const std::string said = r.GetError(0)->message2.GetTextEx();
      EXPECT_FALSE(said.empty()) << c.xpath;
      EXPECT_NE(said.find(c.says), std::string::npos) << c.xpath << ": " << said;
    });
  }
  // The server's environment is not the page's.
  request.Run([](TagsRequest& r) {
    r.Substitute(kShop);
    EXPECT_EQ(r.Substitute("[<@ELEMENTVALUE doc XPATH=\"//item[exists(available-environment-variables()) or "
                           "exists(environment-variable('PATH'))]\">]"),
              "[]");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

}  // namespace
}  // namespace quorvel::tagstest
