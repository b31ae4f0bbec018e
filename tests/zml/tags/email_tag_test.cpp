// @EMAIL on messages held in e-mail variables: structure, part bodies,
// header fields, import and export.

#include <string>

#include "email/email_field_factory.h"
#include "email/email_entity.h"
#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

// A two-part message that gives the tests something to tell apart: the whole message is part 1,
// the text is 1.1 and the base64 attachment is 1.2. X-Note occurs twice to separate commands that
// touch one field from those that touch all of that name, and Bcc is there because an export must
// leave it out.
const char kMultipart[] =
    "From: Ann <ann@example.com>\r\n"
    "To: bob@example.com\r\n"
    "Bcc: hidden@example.com\r\n"
    "Subject: Parts\r\n"
    "X-Note: one\r\n"
    "X-Note: two\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "--XX\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "Hello\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "SGVsbG8gd29ybGQ=\r\n"
    "--XX--\r\n";

const char kPlain[] = "Subject: plain\r\n\r\nJust text.\r\n";

// Makes sure the mail parsers are ready before a test body runs and gives the tests a common way
// to load msg. Import goes through the tag itself, so a broken IMPORT shows up in nearly all of
// these tests.
class EmailTagTest : public TagsTest {
protected:
  void SetUp() override {
    TagsTest::SetUp();
    // The function-local static runs the initialisation once per process. Later tests only look at
    // the stored result, so one failed start fails each test of this fixture.
    static const bool parsers = email::InitializeParsers();
    ASSERT_TRUE(parsers);
  }

  // Imports text as the e-mail variable msg (of scope when given).
  static void Import(TagsRequest& r, const std::string& text, const char* scope = nullptr) {
    // The text travels through the variable raw because it contains double quotes of its own, as
    // in boundary="XX", which would clash with the quotes around MESSAGE. The variable raw stays
    // set afterwards, and Failures uses it as a variable that is no e-mail.
    r.SetVariable("raw", text.c_str());
    std::string page = "<@EMAIL IMPORT NAME=msg MESSAGE=\"<@VAR raw>\"";
    // The tag is left open until Substitute adds the ">", so that SCOPE can still be appended. A
    // test that passes a scope has to repeat it in its later tags.
    if (scope != nullptr) page += std::string(" SCOPE=") + scope;
    EXPECT_EQ(r.Substitute(page + ">"), "");
    // This compares the whole error list of the request, so Import can only be called while no
    // earlier error is pending.
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  }
};

TEST_F(EmailTagTest, StructureAsXmlAndAsArray) {
  request.Run([](TagsRequest& r) {
    Import(r, kMultipart);
    // Parts nest in the XML: 1.1 and 1.2 stand inside the ENTITY of part 1. A header field the
    // part lacks gives an empty attribute, not a missing one.
    EXPECT_EQ(r.Substitute("<@EMAIL STRUCTURE NAME=msg TYPE=xml>"),
              "<EMAIL>"
              "<ENTITY PARTID=\"1\" MEDIATYPE=\"multipart\" MEDIASUBTYPE=\"mixed\" DISPOSITION=\"\" "
              "ENCODING=\"\" >"
              "<ENTITY PARTID=\"1.1\" MEDIATYPE=\"text\" MEDIASUBTYPE=\"plain\" DISPOSITION=\"\" "
              "ENCODING=\"\" ></ENTITY>"
              "<ENTITY PARTID=\"1.2\" MEDIATYPE=\"application\" MEDIASUBTYPE=\"octet-stream\" "
              "DISPOSITION=\"attachment\" ENCODING=\"base64\" ></ENTITY>"
              "</ENTITY></EMAIL>");
    // Columns: part, type, subtype, encoding, disposition.
    EXPECT_EQ(r.Substitute("<@EMAIL COMMAND=structure NAME=msg>"),
              "<table>"
              "<tr><td>1</td><td>multipart</td><td>mixed</td><td></td><td></td></tr>"
              "<tr><td>1.1</td><td>text</td><td>plain</td><td></td><td></td></tr>"
              "<tr><td>1.2</td><td>application</td><td>octet-stream</td><td>base64</td>"
              "<td>attachment</td></tr>"
              "</table>");
    ZoText reference("<@EMAIL STRUCTURE NAME=msg>");
    // Called directly because the test needs the tag's immediate result, a reference to a
    // temporary array, and not the table that Substitute returned above. Only the start of the
    // reference is compared, so the rest of the generated name is free to vary.
    SubstituteMetaTags(&r, reference, kWholeText, false, false, false, false);
    EXPECT_EQ(std::string(reference.GetTextEx()).rfind("<@__REF name=__t", 0), 0u)
        << reference.GetTextEx();

    // A single part without any MIME field is text/plain.
    Import(r, kPlain);
    EXPECT_EQ(r.Substitute("<@EMAIL STRUCTURE NAME=msg TYPE=XML>"),
              "<EMAIL><ENTITY PARTID=\"1\" MEDIATYPE=\"text\" MEDIASUBTYPE=\"plain\" "
              "DISPOSITION=\"\" ENCODING=\"\" ></ENTITY></EMAIL>");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
}

TEST_F(EmailTagTest, EntityValuesAreLimitedAndEscaped) {
  request.Run([](TagsRequest& r) {
    // Three odd fields in one message: a subtype of 40 characters, a disposition with parameters
    // but no value, and an encoding made of markup characters.
    Import(r,
           "Content-Type: application/a-subtype-of-more-than-thirty-characters\r\n"
           "Content-Disposition: ; filename=x\r\n"
           "Content-Transfer-Encoding: \"><x a=\"&\r\n"
           "\r\nbody\r\n");
    // The overlong subtype comes out empty rather than cut short, while its type stays. The
    // disposition without a value is reported as attachment. The encoding is kept but escaped, so
    // its quote cannot end the attribute.
    EXPECT_EQ(r.Substitute("<@EMAIL STRUCTURE NAME=msg TYPE=xml>"),
              "<EMAIL><ENTITY PARTID=\"1\" MEDIATYPE=\"application\" MEDIASUBTYPE=\"\" "
              "DISPOSITION=\"attachment\" ENCODING=\"&quot;&gt;&lt;x a=&quot;&amp;\" >"
              "</ENTITY></EMAIL>");
  });
}

TEST_F(EmailTagTest, PartBodies) {
  request.Run([](TagsRequest& r) {
    Import(r, kMultipart);
    EXPECT_EQ(r.Substitute("<@EMAIL GETENTITYBODY NAME=msg PARTID=1.2>"), "Hello world");
    // With DECODEDATA=False the base64 text comes back as it was sent. The line break before the
    // next boundary belongs to the boundary in MIME, so neither form ends with one.
    EXPECT_EQ(r.Substitute("<@EMAIL GETENTITYBODY NAME=msg PARTID=1.2 DECODEDATA=False>"),
              "SGVsbG8gd29ybGQ=");
    EXPECT_EQ(r.Substitute("<@EMAIL GETENTITYBODY NAME=msg PARTID=1.1>"), "Hello");
    // A multipart has no body of its own and yields empty text without an error, unlike a part
    // that does not exist, which gives -2121 in Failures.
    EXPECT_EQ(r.Substitute("[<@EMAIL GETENTITYBODY NAME=msg PARTID=1>]"), "[]");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
}

TEST_F(EmailTagTest, Failures) {
  const auto import = [](TagsRequest& r) { Import(r, kMultipart); };
  // Each row holds the page, the expected text and the expected error codes; a failing tag stays
  // in the page unchanged. Here -2121 means a part that is absent or not named, -2 a variable that
  // is unknown or holds no e-mail, -2122 a missing FIELDNAME, -2119 an unknown or missing command,
  // and -2116 a field that cannot be built from its name or value.
  CheckPages(
      {
          {"<@EMAIL GETENTITYBODY NAME=msg PARTID=2>", "<@EMAIL GETENTITYBODY NAME=msg PARTID=2>",
           {-2121}},
          {"<@EMAIL GETENTITYBODY NAME=msg PARTID=1.9>",
           "<@EMAIL GETENTITYBODY NAME=msg PARTID=1.9>",
           {-2121}},
          {"<@EMAIL GETENTITYBODY NAME=msg>", "<@EMAIL GETENTITYBODY NAME=msg>", {-2121}},
          {"<@EMAIL GETFIELD NAME=msg FIELDNAME=Subject PARTID=3>",
           "<@EMAIL GETFIELD NAME=msg FIELDNAME=Subject PARTID=3>",
           {-2121}},
          {"<@EMAIL STRUCTURE NAME=nosuch>", "<@EMAIL STRUCTURE NAME=nosuch>", {-2}},
          {"<@EMAIL EXPORT NAME=raw>", "<@EMAIL EXPORT NAME=raw>", {-2}},
          {"<@EMAIL GETFIELD NAME=msg>", "<@EMAIL GETFIELD NAME=msg>", {-2122}},
          {"<@EMAIL SEND NAME=msg>", "<@EMAIL SEND NAME=msg>", {-2119}},
          {"<@EMAIL NAME=msg>", "<@EMAIL NAME=msg>", {-2119}},
          {"<@EMAIL ADDFIELD NAME=msg FIELDNAME=Content-Type FIELDVALUE=''>",
           "<@EMAIL ADDFIELD NAME=msg FIELDNAME=Content-Type FIELDVALUE=''>",
           {-2116}},
          {"<@EMAIL ADDFIELD NAME=msg FIELDNAME=Content-Type FIELDVALUE=nonsense>",
           "<@EMAIL ADDFIELD NAME=msg FIELDNAME=Content-Type FIELDVALUE=nonsense>",
           {-2116}},
          {"<@EMAIL ADDFIELD NAME=msg FIELDNAME='Bad Name' FIELDVALUE=x>",
           "<@EMAIL ADDFIELD NAME=msg FIELDNAME='Bad Name' FIELDVALUE=x>",
           {-2116}},
      },
      import);
}

TEST_F(EmailTagTest, HeaderFields) {
  request.Run([](TagsRequest& r) {
    Import(r, kMultipart, "user");
    EXPECT_EQ(r.Substitute("<@EMAIL GETFIELD NAME=msg SCOPE=user FIELDNAME=subject>"), "Parts");
    // A field the message lacks reads as empty and raises no error; the brackets make the empty
    // result visible.
    EXPECT_EQ(r.Substitute("[<@EMAIL GETFIELD NAME=msg SCOPE=user FIELDNAME=X-Missing>]"), "[]");
    EXPECT_EQ(r.Substitute("<@EMAIL GETFIELD NAME=msg SCOPE=user FIELDNAME=Content-Type "
                           "PARTID=1.2>"),
              "application/octet-stream");
    // APPENDFIELD changes only the first of two, REPLACEFIELD leaves one.
    r.Substitute("<@EMAIL APPENDFIELD NAME=msg SCOPE=user FIELDNAME=x-note FIELDVALUE=first>");
    // ADDFIELD does not look for an existing field, so the message now has two Subject fields.
    r.Substitute("<@EMAIL ADDFIELD NAME=msg SCOPE=user FIELDNAME=Subject FIELDVALUE=again>");
    // With no X-New to change, APPENDFIELD adds the field.
    r.Substitute("<@EMAIL APPENDFIELD NAME=msg SCOPE=user FIELDNAME=X-New FIELDVALUE=new>");
    r.Substitute("<@EMAIL ADDFIELD NAME=msg SCOPE=user FIELDNAME=X-Part FIELDVALUE=p PARTID=1.1>");
    std::string text = r.Substitute("<@EMAIL EXPORT NAME=msg SCOPE=user>");
    // The page wrote x-note, yet the changed field keeps its spelling X-Note and its place before
    // the second one.
    EXPECT_NE(text.find("X-Note: first\r\nX-Note: two\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("X-New: new\r\n"), std::string::npos) << text;
    // The new field goes behind the existing ones of part 1.1, before the blank line that starts
    // the body. Export writes the charset in its own form, with quotes and no space after the
    // semicolon.
    EXPECT_NE(text.find("Content-Type: text/plain;charset=\"us-ascii\"\r\nX-Part: p\r\n\r\nHello"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Bcc"), std::string::npos) << text;
    // Of the two Subject fields GETFIELD reads the first, so the added "again" stays hidden.
    EXPECT_EQ(r.Substitute("<@EMAIL GETFIELD NAME=msg SCOPE=user FIELDNAME=subject>"), "Parts");

    r.Substitute("<@EMAIL REPLACEFIELD NAME=msg SCOPE=user FIELDNAME=subject FIELDVALUE=Only>");
    r.Substitute("<@EMAIL REMOVEFIELD NAME=msg SCOPE=user FIELDNAME=X-NOTE>");
    text = r.Substitute("<@EMAIL EXPORT NAME=msg SCOPE=user>");
    EXPECT_EQ(text.find("X-Note"), std::string::npos) << text;
    EXPECT_EQ(text.find("Subject: Parts"), std::string::npos) << text;
    // The new field carries the name as the page wrote it.
    EXPECT_NE(text.find("subject: Only\r\n"), std::string::npos) << text;
    // Searching for "ubject:" finds either capitalisation. Equal first and last positions mean a
    // single field, given that the check above has found one.
    EXPECT_EQ(text.find("ubject:"), text.rfind("ubject:")) << text;
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
}

TEST_F(EmailTagTest, FieldsGoIntoAVariableThatHoldsNoMessage) {
  request.Run([](TagsRequest& r) {
    ZoText name("empty"), scope("request");
    // The null pointers and the count of 0 create an e-mail variable that exists but has no
    // message yet.
    ASSERT_EQ(r.GetVariableService()->SetEmailVariable(&r, name, scope, nullptr, nullptr, nullptr,
                                                       nullptr, 0),
              0);
    // Reading the structure of such a variable fails with the same code as an unknown name, while
    // ADDFIELD below starts a message in it.
    EXPECT_EQ(r.Substitute("<@EMAIL STRUCTURE NAME=empty>"), "<@EMAIL STRUCTURE NAME=empty>");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-2});
    r.ClearErrors();
    r.Substitute("<@EMAIL ADDFIELD NAME=empty FIELDNAME=To FIELDVALUE=\"Bob <bob@example.com>\">");
    EXPECT_EQ(r.Substitute("<@EMAIL GETFIELD NAME=empty FIELDNAME=to>"), "\"Bob\" <bob@example.com>");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
}

TEST_F(EmailTagTest, ImportAndExport) {
  request.Run([](TagsRequest& r) {
    Import(r, kMultipart);
    const std::string text = r.Substitute("<@EMAIL EXPORT NAME=msg>");
    // What was exported imports as the same message.
    Import(r, text);
    // Export is compared with export, not with kMultipart, because the first one rewrites the
    // text: Ann becomes "Ann" and the bare address of Bob gains angle brackets. A second round
    // must change nothing more.
    EXPECT_EQ(r.Substitute("<@EMAIL EXPORT NAME=msg>"), text);
    EXPECT_EQ(text.rfind("From: \"Ann\" <ann@example.com>\r\nTo: <bob@example.com>\r\n", 0), 0u)
        << text;

    // Text that does not parse leaves the variable as it was.
    r.SetVariable("raw", "Content-Type: multipart/mixed\r\n\r\nno boundary\r\n");
    // A multipart type without a boundary parameter gives no way to split the body, so the import
    // fails with -2117 and the tag stays in the page.
    EXPECT_EQ(r.Substitute("<@EMAIL IMPORT NAME=msg MESSAGE=\"<@VAR raw>\">").rfind("<@EMAIL IMPORT", 0),
              0u);
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-2117});
    EXPECT_EQ(r.Substitute("<@EMAIL EXPORT NAME=msg>"), text);
  });
}

TEST_F(EmailTagTest, NothingHappensUnderTheValuesOnlyFlag) {
  request.Run([](TagsRequest& r) {
    Import(r, kMultipart);
    for (const char* page :
         {"<@EMAIL STRUCTURE NAME=msg>", "<@EMAIL REMOVEFIELD NAME=msg FIELDNAME=Subject>",
          "<@EMAIL IMPORT NAME=msg MESSAGE=x>", "<@EMAIL EXPORT NAME=msg>", "<@EMAIL bogus>"}) {
      ZoText text(page);
      // The fourth argument switches on the values-only flag. Even the unknown command stays
      // silent here, although a full pass would report -2119.
      SubstituteMetaTags(&r, text, kWholeText, true, false, false, false);
      EXPECT_STREQ(text.GetTextEx(), page);
    }
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
    // A normal pass afterwards shows that neither REMOVEFIELD nor IMPORT touched the message.
    EXPECT_EQ(r.Substitute("<@EMAIL GETFIELD NAME=msg FIELDNAME=Subject>"), "Parts");
  });
}

}  // namespace
}  // namespace quorvel::tagstest
