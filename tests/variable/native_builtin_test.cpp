// Document and mail variables over the real document and mail layers.

#include <gtest/gtest.h>

#include <string>

#include "email/email_entity.h"
#include "fake_request.h"
#include "variable/instance_variable.h"
#include "variable/variable_store_service.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/xml_libraries.h"

namespace quorvel {
namespace {

using variable::Variable;
using variable::testing::FakeRequest;

class BuiltInNativeTest : public ::testing::Test {
protected:
  // The XML libraries are set up once for all tests of this fixture, before the first document is
  // parsed.
  static void SetUpTestSuite() { ASSERT_TRUE(xml::dom3::InitializeXMLLibraries()); }
  void SetUp() override { ASSERT_TRUE(service.Initialize(1)); }
  void TearDown() override {
    // Documents and messages fetched through the request are held by it. They are given back
    // before the service shuts down, while the stores they came from are still there.
    request.ReleaseHeld();
    service.Deinitialize();
  }
  VariableStoreService service;
  FakeRequest request;
};

TEST_F(BuiltInNativeTest, DocumentPartCopiedByXPath) {
  Variable* stored = nullptr;
  ASSERT_TRUE(service.GetSharedStore().StoreDocumentText(
      &stored, "doc", ZoText("<r><a>1</a><b>2</b></r>"), "USR@alice"));
  // The variable handed out through the first argument is a reference of the caller's own. The
  // stored document stays in place after it is released.
  ReleaseVariable(stored);
  // The unclosed element makes parsing fail, which is reported as false. The null first argument
  // means that no variable is wanted back.
  EXPECT_FALSE(service.GetSharedStore().StoreDocumentText(nullptr, "bad", ZoText("<r>"), "USR@alice"));
  // Assigning a reference text copies the variable it names. The path limits the copy to the
  // second child of the root, so the new variable holds a smaller document.
  ASSERT_EQ(service.AssignFromText(&request, ZoText("part"), ZoText("user"),
                                   ZoText("<@__REF name=doc userref=USR@alice XPTH=/r/b>")),
            0);
  xml::dom3::DOMDocument* part = nullptr;
  ASSERT_EQ(service.GetDocument(&request, ZoText("part"), ZoText("user"), &part), 0);
  ZoData text;
  std::string message;
  ASSERT_EQ(part->ToText(text, message), 0);
  // The text is built from pointer and size, so it does not depend on a closing NUL.
  const std::string written(text.GetData(), text.GetDataSize());
  EXPECT_NE(written.find("<b>2</b>"), std::string::npos);
  EXPECT_EQ(written.find("<a>"), std::string::npos);
}

TEST_F(BuiltInNativeTest, MailMessageCopiedOnAssignment) {
  ZoText name("mail");
  ZoText scope("request");
  // The variable takes the new message over, so the test does not delete it.
  ASSERT_EQ(service.SetEmailVariable(&request, name, scope, new email::EmailMessage(), nullptr,
                                     nullptr, nullptr, 0),
            0);
  ASSERT_EQ(service.AssignFromText(&request, ZoText("copy"), ZoText("request"),
                                   ZoText("<@__REF name=mail userref=__req1>")),
            0);
  email::EmailMessage* original = nullptr;
  email::EmailMessage* copy = nullptr;
  ASSERT_EQ(service.GetEmailMessage(&request, ZoText("mail"), ZoText("request"), &original), 0);
  ASSERT_EQ(service.GetEmailMessage(&request, ZoText("copy"), ZoText("request"), &copy), 0);
  // The two pointers differ, so assigning by reference made a second message and later changes to
  // one do not touch the other.
  EXPECT_NE(original, copy);
}

}  // namespace
}  // namespace quorvel
