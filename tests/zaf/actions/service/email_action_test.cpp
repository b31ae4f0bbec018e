// The mail action's reader, equality and the refusals that need no mail
// server: switches, missing servers and destinations, header injection,
// attachments outside the application's directory.
#include "support/action_kinds.h"
#include "zaf/actions/service/email_action.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "service_harness.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "zaf/actions/service/service_errors.h"
#include "zaf/protect/protection.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::servicetest {
namespace {

using actions::EmailAction;

// The cast gives null for a null pointer as well as for an action of another kind, so one
// ASSERT_NE after the call covers both a missing action and a wrong one.
const EmailAction::Specification* Mail(const Action::Specification* spec) {
  return dynamic_cast<const EmailAction::Specification*>(spec);
}

TEST(EmailActionReader, FieldsByOperation) {
  ActionFile file{test::ActionKinds()};
  // The four actions are loaded from one file and later fetched by position, counted from 1. Their
  // order here is therefore tied to the numbers passed to ActionOf() below.
  ASSERT_EQ(LoadFile(file, MakeFile({
                               {"MailAction",
                                "<Operation>SendMail</Operation><To>a@x</To><From>f@x</From><Subject>s</Subject>"
                                "<Server>direct</Server><Port>2525</Port><ParameterList><ParameterItem>one"
                                "</ParameterItem><ParameterItem>two</ParameterItem></ParameterList>",
                                ""},
                               {"MailAction",
                                "<Operation>sendmail</Operation><Server>direct</Server><Port>25</Port>"
                                "<Connection><SessionId>s1</SessionId><Protocol>SMTP</Protocol></Connection>",
                                ""},
                               {"MailAction",
                                "<Operation>ReadMail</Operation><MessageBlock><MessageStart>9</MessageStart>"
                                "<MessageRow>3</MessageRow></MessageBlock><IMAP4Path>Inbox</IMAP4Path>"
                                "<Fields><Field>Subject</Field><Field>Raw Header</Field></Fields>"
                                "<ResultVaraible><Name>box</Name><Scope>user</Scope><Type>DOM</Type></ResultVaraible>"
                                "<Connection><CloseSession>true</CloseSession><Protocol>IMAP4</Protocol>"
                                "<Authentication><UserName>ann</UserName><Password>pw</Password></Authentication>"
                                "</Connection>",
                                ""},
                               {"MailAction",
                                "<Operation>MailAdmin</Operation><FileMessage><Path>ignored</Path>"
                                "<NewPath>Archive</NewPath><MessageList>1,2</MessageList></FileMessage>",
                                ""},
                           })),
            0);
  const auto* send = Mail(ActionOf(file, 1));
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->operation, EmailAction::kSendMail);
  EXPECT_STREQ(send->protocol.GetTextEx(), "SMTP") << "no Connection: SMTP";
  // There are two defaults: without a Connection the session is closed, while a Connection that
  // lacks CloseSession leaves it open, as the next action shows.
  EXPECT_TRUE(send->closeSession);
  EXPECT_STREQ(send->server.GetTextEx(), "direct");
  ASSERT_EQ(send->attachments.size(), 2u);
  EXPECT_STREQ(send->attachments[1].GetTextEx(), "two");
  EXPECT_EQ(send->contentType.GetSize(), 0u) << "a missing child leaves the field empty";

  const auto* kept = Mail(ActionOf(file, 2));
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(kept->closeSession) << "a Connection without CloseSession True keeps the session";
  // The replacement is complete, not field by field. This Connection names neither server nor
  // port, and the direct values "direct" and 25 are still discarded instead of filling the gaps.
  EXPECT_EQ(kept->server.GetSize(), 0u) << "the Connection replaces the direct Server";
  EXPECT_EQ(kept->port.GetSize(), 0u);

  const auto* read = Mail(ActionOf(file, 3));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->operation, EmailAction::kReadMail);
  // The action has a MessageBlock and no MessageList, which selects by range. The bounds are kept
  // as text, so "9" is compared as a string.
  EXPECT_FALSE(read->selectByList);
  EXPECT_STREQ(read->messageStart.GetTextEx(), "9");
  ASSERT_EQ(read->fields.size(), 2u);
  EXPECT_STREQ(read->resultType.GetTextEx(), "DOM");
  // The file says "true" in lower case here, so the value is not tied to the spelling "True".
  EXPECT_TRUE(read->closeSession);
  EXPECT_STREQ(read->userName.GetTextEx(), "ann");

  const auto* filing = Mail(ActionOf(file, 4));
  ASSERT_NE(filing, nullptr);
  EXPECT_EQ(filing->administration, EmailAction::kFileMessage);
  // FileMessage gives a Path but no IMAP4Path. The result is an empty mailbox and not "ignored",
  // so Path does not serve as a fallback.
  EXPECT_EQ(filing->mailboxPath.GetSize(), 0u) << "the IMAP4Path of FileMessage replaces Path";
  EXPECT_STREQ(filing->newMailboxName.GetTextEx(), "Archive");
  // The list stands inside FileMessage, not directly under the action, and is kept unparsed with
  // its comma.
  EXPECT_STREQ(filing->messageList.GetTextEx(), "1,2");
}

TEST(EmailActionReader, MalformedFilesDoNotLoad) {
  // MailAdmin needs a child that says what to administer, such as CreateDirectory. Without one the
  // whole file is refused, so the mistake shows at load time and not when the action runs.
  ActionFile administration{test::ActionKinds()};
  EXPECT_NE(LoadFile(administration, MakeFile({{"MailAction", "<Operation>MailAdmin</Operation>", ""}})), 0);
  ActionFile enciphered{test::ActionKinds()};
  // A value marked as enciphered that cannot be deciphered makes the load fail. Passing it on
  // would send the raw text to a mail server as the user name.
  EXPECT_NE(LoadFile(enciphered,
                     MakeFile({{"MailAction",
                                "<Connection><Authentication Encrypted=\"True\"><UserName>x%41</UserName>"
                                "</Authentication></Connection>",
                                ""}})),
            0)
      << "an enciphered credential is never used as it stands";
}

TEST(EmailActionReader, EncipheredCredentialsAreDeciphered) {
  const auto keys = zaf::protect::ProtectionKeys::Defaults();
  ActionFile file{test::ActionKinds()};
  // The values are enciphered with the default keys, which the file reader uses when it is given
  // no key source. The password carries a blank and a final line feed to show what deciphering
  // keeps.
  ASSERT_EQ(LoadFile(file, MakeFile({{"MailAction",
                                      "<Connection><Authentication Encrypted=\"true\"><UserName>" +
                                          zaf::protect::EncipherActionValue("mailer", keys, false) +
                                          "</UserName><Password>" +
                                          zaf::protect::EncipherActionValue("pass word\n", keys, false) +
                                          "</Password></Authentication></Connection>",
                                      ""}})),
            0);
  const EmailAction::Specification* mail = Mail(ActionOf(file, 1));
  ASSERT_NE(mail, nullptr);
  EXPECT_STREQ(mail->userName.GetTextEx(), "mailer");
  // The trailing line feed is gone while the blank inside the password has survived, so just the
  // end of the value is trimmed.
  EXPECT_STREQ(mail->password.GetTextEx(), "pass word");
}

// An installation's own value keys, as its stanza gives them.
class OwnValueKeys : public zaf::protect::KeySource {
 public:
  explicit OwnValueKeys(std::string passPhrase) : passPhrase_(std::move(passPhrase)) {}
  // A false return means the setting is not given, and value is then left untouched. This source
  // answers for the value pass phrase alone, so other key settings are reported as absent. The
  // name must not be null, since it is turned into a string.
  bool ReadKeySetting(const char* name, ZoText& value) override {
    if (std::string(name) != "protectValuePassPhrase") return false;
    value = passPhrase_.c_str();
    return true;
  }

 private:
  std::string passPhrase_;
};

TEST(EmailActionReader, EncipheredCredentialsUseTheKeysTheFileIsReadWith) {
  // Only the value pass phrase departs from the defaults, matching the one setting that
  // OwnValueKeys supplies. Changing another key here would make the enciphered text unreadable for
  // the file below.
  auto keys = zaf::protect::ProtectionKeys::Defaults();
  keys.valuePassPhrase = "this installation's own value pass phrase";
  OwnValueKeys own(keys.valuePassPhrase);
  const std::string text = MakeFile({{"MailAction",
                                      "<Connection><Authentication Encrypted=\"true\"><UserName>" +
                                          zaf::protect::EncipherActionValue("mailer", keys, false) +
                                          "</UserName></Authentication></Connection>",
                                      ""}});
  // The key source is passed by address, so own is declared before the file and outlives it.
  ActionFile mine(ActionFile::kApplicationFile, test::ActionKinds(), &own);
  ASSERT_EQ(LoadFile(mine, text), 0);
  ASSERT_NE(Mail(ActionOf(mine, 1)), nullptr);
  EXPECT_STREQ(Mail(ActionOf(mine, 1))->userName.GetTextEx(), "mailer");
  // Read with the built-in keys the value is not the user's name.
  ActionFile builtIn{test::ActionKinds()};
  // The return value is left unchecked on purpose: the wrong keys may make the load fail or may
  // yield some other text. Both outcomes are accepted as long as the name does not come out as
  // "mailer".
  LoadFile(builtIn, text);
  const EmailAction::Specification* other = Mail(ActionOf(builtIn, 1));
  if (other != nullptr) EXPECT_STRNE(other->userName.GetTextEx(), "mailer");
  // Outside a file read the built-in keys apply again.
  ZoText plain;
  // No keys are passed to this call, so it works with whichever are in force. It would fail if
  // reading the first file had left the installation's own keys in place.
  EXPECT_TRUE(zaf::protect::DecodeActionValue(
      zaf::protect::EncipherActionValue("v", zaf::protect::ProtectionKeys::Defaults(), false).c_str(), plain));
  EXPECT_STREQ(plain.GetTextEx(), "v");
}

TEST(EmailActionReader, EqualityAndCopies) {
  ActionFile file{test::ActionKinds()};
  const std::string send = "<To>a@x</To><Subject>s</Subject><ParameterList><ParameterItem>f</ParameterItem>"
                           "</ParameterList>";
  // The first action is the reference. The second adds a comment, the third changes the subject's
  // case and has no attachment, and the fourth adds just a session id.
  ASSERT_EQ(LoadFile(file, MakeFile({{"MailAction", send, ""},
                                     {"MailAction", send + "<Comments>other</Comments>", ""},
                                     {"MailAction", "<To>a@x</To><Subject>S</Subject>", ""},
                                     {"MailAction", send + "<Connection><SessionId>x</SessionId></Connection>", ""}})),
            0);
  const Action::Specification* first = ActionOf(file, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->Equals(*ActionOf(file, 2))) << "the base compares the comments";
  EXPECT_FALSE(first->Equals(*ActionOf(file, 3))) << "the subject compares exactly";
  EXPECT_TRUE(first->Equals(*ActionOf(file, 4))) << "connection fields take no part";
  // Equality passes over some fields, as the fourth action shows, so the attachment list of the
  // copy is also looked at directly. The copy is typed as the base, hence the cast through Mail().
  std::unique_ptr<Action::Specification> copy = first->Clone();
  EXPECT_TRUE(copy->Equals(*first));
  ASSERT_EQ(Mail(copy.get())->attachments.size(), 1u);
}

class EmailActionRefusals : public ServiceTest {
 protected:
  // A SendMail action towards a port where nothing listens.
  std::string Send(const std::string& fields) {
    // Whatever is refused before connecting reports its own code. A send error therefore means
    // that the message passed the earlier checks and the action got as far as trying the server.
    return Run({{"MailAction",
                 "<Operation>SendMail</Operation><Server>127.0.0.1</Server><Port>1</Port><From>f@example.org</From>" +
                     fields,
                 "sent"}});
  }
};

TEST_F(EmailActionRefusals, SwitchesServersAndDestinations) {
  // Comparing the full list shows that the switch is tested first: had the action gone on to port
  // 1, a send error would have joined the code.
  application_.SetSystem("mailSwitch", "off");
  Send("<To>a@example.org</To>");
  EXPECT_EQ(ErrorCodes(), std::vector<int>{kErrFeatureDisabled});
  EXPECT_EQ(Detail(kErrFeatureDisabled), "email action not available");
  // The setting belongs to the fixture's application object and carries over to later runs in this
  // test, so it must be switched back before the other refusals can be reached.
  application_.SetSystem("mailSwitch", "on");

  // Send() always names a server, so this action is written out without one.
  Run({{"MailAction", "<Operation>SendMail</Operation><To>a@example.org</To>", ""}});
  EXPECT_EQ(ErrorCodes(), std::vector<int>{actions::kErrNoMailServer});
  EXPECT_EQ(Detail(actions::kErrNoMailServer), "No MailServer is defined");

  Send("<Subject>nobody</Subject>");
  // The specific cause comes first and the general failure to create the mail second. No send
  // error follows, so no connection was tried.
  EXPECT_EQ(ErrorCodes(), (std::vector<int>{actions::kErrNoDestination, actions::kErrCreateMail}));

  Send("<To>a@example.org</To>");
  EXPECT_TRUE(HasError(actions::kErrSendMail)) << "nothing listens on port 1";
}

TEST_F(EmailActionRefusals, HeaderInjection) {
  // The line break arrives through a variable and is not in the action file, so the check has to
  // look at the evaluated text. A check made while reading the file would see just the tag.
  application_.SetSystem("injected", "a@example.org\r\nBcc: victim@example.org");
  Send("<To><![CDATA[<@VAR injected>]]></To>");
  EXPECT_EQ(ErrorCodes(), (std::vector<int>{actions::kErrInvalidMessage, actions::kErrCreateMail}));
  EXPECT_EQ(Detail(actions::kErrInvalidMessage), "The To header holds a line break or a NUL byte.");

  // A lone \n is refused like the full CRLF above, and the detail names the header concerned.
  application_.SetSystem("subjectLine", "hello\nX-Evil: 1");
  Send("<To>a@example.org</To><Subject><![CDATA[<@VAR subjectLine>]]></Subject>");
  EXPECT_EQ(Detail(actions::kErrInvalidMessage), "The Subject header holds a line break or a NUL byte.");

  // A blank inside a header name makes the message invalid. This is stricter than for a custom
  // line without a colon, which is dropped while the message is still sent.
  Send("<To>a@example.org</To><CustomHeader>Bad Name: 1</CustomHeader>");
  EXPECT_TRUE(HasError(actions::kErrInvalidMessage));
  EXPECT_TRUE(HasError(actions::kErrCreateMail));
}

TEST_F(EmailActionRefusals, AttachmentsStayInsideTheApplication) {
  test::TempDir dir;
  const std::string root = std::filesystem::canonical(dir.path()).string();
  // The application's root is the app directory and not the temporary one, so outside.txt is a
  // real, readable file next to it. The first two cases are thus refused for where the file lies,
  // not because it is missing.
  std::filesystem::create_directories(root + "/app/docs");
  test::WriteFile(root + "/app/docs/ok.txt", "fine");
  test::WriteFile(root + "/outside.txt", "secret");
  application_.SetSystem("absolutePathPrefix", (root + "/app").c_str());
  struct Case {
    std::string item;
    const char* detail;
  };
  // The first two items are refused by their path alone: one climbs out with "..", the other is
  // absolute although the file exists. The next two lie inside but cannot be read as files, and
  // end with the system's error numbers: 2 for a missing file, 21 for a directory on Linux. The
  // last comes from a variable and is reported by its position, counted from 1.
  const Case cases[] = {
      {"../outside.txt", "leaves the application's directory"},
      {root + "/outside.txt", "is absolute"},
      {"docs/missing.txt", "docs/missing.txt; Error Code: 2"},
      {"docs", "docs; Error Code: 21"},
      {"<@VAR oddItem>", "Invalid attachment at item 1."},
  };
  // Set before the loop because the last case reads it when its action runs; the other cases do
  // not use it.
  application_.SetSystem("oddItem", "xx@__REF");
  for (const Case& c : cases) {
    Send("<To>a@example.org</To><ParameterList><ParameterItem><![CDATA[" + c.item +
         "]]></ParameterItem></ParameterList>");
    // The codes run from the cause outwards: the path, the message it makes invalid, the mail that
    // was not created. The absence of a send error shows that a refused attachment stops the whole
    // mail instead of being left out of it.
    EXPECT_EQ(ErrorCodes(), (std::vector<int>{actions::kErrAttachmentPath, actions::kErrInvalidMessage,
                                              actions::kErrCreateMail}))
        << c.item;
    EXPECT_NE(Detail(actions::kErrAttachmentPath).find(c.detail), std::string::npos)
        << c.item << ": " << Detail(actions::kErrAttachmentPath);
    // The cause stands in the path error alone; this outer detail is the same for all five cases.
    EXPECT_EQ(Detail(actions::kErrInvalidMessage), "Error in processing mail attachment.");
  }
}

}  // namespace
}  // namespace quorvel::zaf::servicetest
