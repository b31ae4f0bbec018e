// The clients against real servers: Dovecot (IMAP4, POP3) and an aiosmtpd
// sink (SMTP), each started by the test on 127.0.0.1.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "codec/base64.h"
#include "email/email_body_multipart.h"
#include "email/email_body_text.h"
#include "email/email_parser.h"
#include "email/email_service.h"
#include "fixture_messages.h"
#include "mail_peers.h"
#include "parsers_environment.h"

namespace quorvel::email {
namespace {

using test::DovecotPeer;
using test::SmtpSinkPeer;

// A std::string may not be built from a null pointer, so data without a buffer reads as "". The
// explicit size keeps zero bytes inside the data, which the random attachment contains.
std::string Str(const ZoData& d) {
  return std::string(d.GetData() != nullptr ? d.GetData() : "", d.GetUsableDataSize());
}

// Appends by length, so zero bytes and 8-bit characters in a fixture or in the noise pass through.
ZoText Text(const std::string& s) {
  ZoText t;
  t.Append(s.data(), s.size());
  return t;
}

// The tests count on these six: the first session of a test finds 6 messages, and the later counts
// are worked out from that. Each fixture needs a subject of its own, because expected and fetched
// messages are paired by subject.
const char* const kFixtures[] = {"nested_alternative.eml", "encoded_words.eml",
                                 "forwarded_rfc822.eml",   "related_inline.eml",
                                 "signed_plain.eml",       "plain_8bit.eml"};

using test::LoadFixture;

// A missing Subject and one that can't be written both give "", so two such messages would share
// one key in the map.
std::string Subject(const EmailHeader& header) {
  const EmailHeaderField* field = header.GetField("Subject");
  ZoText value;
  if (field == nullptr || !field->WriteValue(value, false)) return "";
  return Str(value);
}

// Both sides of a comparison go through this same writer, so the tests compare written forms and
// not the raw fixture bytes. A failed write gives a visible marker in place of a partial text.
std::string Written(EmailEntity& entity) {
  ZoText out;
  return entity.Write(out, false) ? Str(out) : "<write failed>";
}

// Each fixture parsed locally, by subject: what a fetched copy must equal.
std::map<std::string, std::string> ExpectedBySubject() {
  std::map<std::string, std::string> expected;
  EmailParser parser;
  for (const char* name : kFixtures) {
    std::unique_ptr<EmailEntity> message(parser.ParseMessage(Text(LoadFixture(name)), nullptr));
    // A fixture that doesn't parse is left out, and a repeated subject overwrites the earlier
    // entry. Either way the map ends up smaller than the mailbox, and the size check in
    // ExpectAllFetched fails.
    if (message != nullptr) expected[Subject(message->header)] = Written(*message);
  }
  return expected;
}

// GoogleTest builds a new fixture object for each test, so every test has its own server with the
// six messages in alice's mailbox. What one test deletes or moves can't reach the next.
class MailboxPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.Initialize());
    // Delivered before the server starts, so the first session finds all six messages.
    for (const char* name : kFixtures) dovecot.Deliver("alice", LoadFixture(name));
    ASSERT_NO_THROW(dovecot.Start());
  }
  void TearDown() override {
    dovecot.Stop();
    service.Deinitialize();
    // The header factories and reply patterns belong to the process, not to this service object.
    // They are set up again after Deinitialize for whatever runs later in the same program,
    // including the teardown of ParsersEnvironment.
    ASSERT_TRUE(InitializeParsers());
    ASSERT_TRUE(POPEmailSession::InitializeProtocol());
    ASSERT_TRUE(IMAPEmailSession::InitializeProtocol());
  }

  // Returns null when the session can't be opened or the log-in is refused, which the
  // wrong-password tests rely on. The caller owns the session.
  std::unique_ptr<EmailSession> Open(const char* protocol, const char* user = "alice",
                                     const char* password = "secret", ZoText* transcript = nullptr) {
    // Wrapping the name in ZoText compares characters; two plain char pointers would compare
    // addresses. Any name but IMAP4 gets the POP port.
    const std::string port = ZoText(protocol) == "IMAP4" ? dovecot.imapPortText() : dovecot.popPortText();
    return std::unique_ptr<EmailSession>(service.OpenSession(
        protocol, "127.0.0.1", port.c_str(), user, password, nullptr, transcript));
  }

  // Every listed message fetched whole equals the local parse of its fixture.
  void ExpectAllFetched(EmailSession& session) {
    const auto expected = ExpectedBySubject();
    EmailMessageInfoList list;
    ASSERT_TRUE(session.ListWithHeaders(list, false));
    // The loop below looks only at listed messages, so a missing one has to be caught here.
    ASSERT_EQ(list.size(), expected.size());
    EmailParser parser;
    for (const auto& info : list) {
      // The listed header is parsed just to get the subject, the key into the expected texts. This
      // way the order in which the server lists the messages doesn't matter.
      EmailHeader header;
      ASSERT_TRUE(parser.ParseHeader(info->header, header)) << info->id.GetTextEx();
      const std::string subject = Subject(header);
      ASSERT_EQ(expected.count(subject), 1u) << subject;
      EXPECT_GT(std::atoi(info->size.GetTextEx()), 0) << subject;
      std::unique_ptr<EmailMessage> message(session.FetchMessage(info->id.GetTextEx()));
      ASSERT_NE(message, nullptr) << subject;
      EXPECT_EQ(Written(*message), expected.at(subject)) << subject;
    }
  }

  EmailService service;
  // A hex escape takes in every hex digit that follows it. These end where intended because the
  // next letters, s and r, are not hex digits.
  DovecotPeer dovecot{{{"alice", "secret"}, {"eve", "p\xC3\xA4ss w\xC3\xB6rd"}}};
};

TEST_F(MailboxPeers, ImapListsAndFetches) {
  auto session = Open("IMAP4");
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->SelectMailbox(""));
  EXPECT_EQ(session->GetMessageCount(), 6);
  ExpectAllFetched(*session);
  EXPECT_TRUE(session->Logout(true));
}

TEST_F(MailboxPeers, ImapCopiesDeletesAndManagesMailboxes) {
  auto session = Open("IMAP4");
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->SelectMailbox("INBOX"));
  ASSERT_TRUE(session->CreateMailbox("Archive 2024"));
  EXPECT_FALSE(session->CreateMailbox("Archive 2024")) << "it exists already";
  ASSERT_TRUE(session->MoveMessages("Archive 2024", "1:2"));
  // The number 3 still means the third original message: the two moved ones are only flagged so
  // far, and IMAP renumbers messages when they are removed.
  ASSERT_TRUE(session->DeleteMessage("3"));
  EmailMessageInfoList undeleted;
  ASSERT_TRUE(session->List(undeleted));
  // 6 delivered, less 2 moved and 1 deleted, leaves 3.
  EXPECT_EQ(undeleted.size(), 3u) << "flagged messages are no longer listed";
  ASSERT_TRUE(session->Logout(true)) << "CLOSE removes the flagged messages";

  session = Open("IMAP4");
  ASSERT_NE(session, nullptr);
  // A null name selects the INBOX, as the 3 remaining messages show.
  ASSERT_TRUE(session->SelectMailbox(nullptr));
  EXPECT_EQ(session->GetMessageCount(), 3);
  ASSERT_TRUE(session->SelectMailbox("Archive 2024"));
  EXPECT_EQ(session->GetMessageCount(), 2);
  std::unique_ptr<EmailMessage> copied(session->FetchMessage("2"));
  EXPECT_NE(copied, nullptr);
  // The INBOX is selected before the rename, and again before the mailbox is deleted, so neither
  // command hits the mailbox in use.
  ASSERT_TRUE(session->SelectMailbox("INBOX"));
  ASSERT_TRUE(session->RenameMailbox("Archive 2024", "Old Archive"));
  EXPECT_FALSE(session->SelectMailbox("Archive 2024"));
  ASSERT_TRUE(session->SelectMailbox("Old Archive"));
  EXPECT_EQ(session->GetMessageCount(), 2);
  ASSERT_TRUE(session->SelectMailbox("INBOX"));
  ASSERT_TRUE(session->DeleteMailbox("Old Archive"));
  // In IMAP a failed SELECT leaves no mailbox selected, so the INBOX has to be chosen again before
  // the next deletion.
  EXPECT_FALSE(session->SelectMailbox("Old Archive"));

  // Without commit the deletion flag stays, but nothing is removed.
  ASSERT_TRUE(session->SelectMailbox("INBOX"));
  ASSERT_TRUE(session->DeleteMessage("1"));
  EXPECT_TRUE(session->Logout(false));
  session = Open("IMAP4");
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->SelectMailbox("INBOX"));
  // The count includes the message that is still flagged, while List leaves it out: 3 in the
  // mailbox, 3 - 1 = 2 listed.
  EXPECT_EQ(session->GetMessageCount(), 3);
  EmailMessageInfoList list;
  ASSERT_TRUE(session->List(list));
  EXPECT_EQ(list.size(), 2u);
  session->Logout(true);
}

TEST_F(MailboxPeers, ImapLogins) {
  // An 8-bit password goes as a literal after the server's go-ahead.
  auto session = Open("IMAP4", "eve", "p\xC3\xA4ss w\xC3\xB6rd");
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->SelectMailbox("INBOX"));
  // Nothing was delivered to eve, so an empty mailbox also shows that the session isn't looking at
  // alice's.
  EXPECT_EQ(session->GetMessageCount(), 0);
  session->Logout(true);

  // Last: the server delays later logins from an address that failed.
  ZoText transcript;
  EXPECT_EQ(Open("IMAP4", "alice", "wrong", &transcript), nullptr);
  const std::string log = Str(transcript);
  // Finding the masked command proves that the log-in was recorded; on an empty transcript the
  // next check would pass without showing anything.
  EXPECT_NE(log.find("LOGIN \"alice\" ********"), std::string::npos) << log;
  EXPECT_EQ(log.find("wrong"), std::string::npos);
}

TEST_F(MailboxPeers, PopListsFetchesAndDeletes) {
  auto session = Open("POP3");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetMessageCount(), 6);
  ExpectAllFetched(*session);
  ASSERT_TRUE(session->DeleteMessage("1"));
  EXPECT_TRUE(session->Logout(false)) << "no QUIT: the server keeps the message";

  // The new session opens before the assignment destroys the old one, so the old one must have
  // logged out by then.
  session = Open("POP3");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetMessageCount(), 6);
  ASSERT_TRUE(session->DeleteMessage("1"));
  // POP3 keeps its numbering for the whole session, so 6 is still the last message after 1 is
  // marked, and 7 is out of range. QUIT then removes two, and the next session counts 6 - 2 = 4.
  ASSERT_TRUE(session->DeleteMessage("6"));
  EXPECT_FALSE(session->DeleteMessage("7"));
  EXPECT_TRUE(session->Logout(true));

  session = Open("POP3");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetMessageCount(), 4);
  EmailMessageInfoList list;
  ASSERT_TRUE(session->List(list));
  EXPECT_EQ(list.size(), 4u);
  session->Logout(true);

  ZoText transcript;
  EXPECT_EQ(Open("POP3", "alice", "wrong", &transcript), nullptr);
  EXPECT_EQ(Str(transcript).find("wrong"), std::string::npos);
}

// ---- SMTP ---------------------------------------------------------------------

EmailEntity* Part(EmailParser& parser, const std::vector<std::pair<const char*, const char*>>& fields,
                  EmailEntityBody* body) {
  // The part is returned as a bare pointer and takes the body it is given; callers hand it
  // straight to AddPart and keep no pointer of their own.
  auto* part = new EmailEntity;
  for (const auto& [name, value] : fields) part->AddHeaderField(parser.CreateHeaderField(name, value));
  part->SetBody(body);
  return part;
}

// The text is stored as it goes over the wire, so the caller passes it already in quoted-printable
// or base64.
EmailBodyText* TextBody(const std::string& text) {
  auto* body = new EmailBodyText;
  body->text = Text(text);
  return body;
}

TEST(SmtpPeer, SendsMessagesWithAttachmentsByteCorrect) {
  EmailService service;
  ASSERT_TRUE(service.Initialize());
  SmtpSinkPeer sink;
  ASSERT_NO_THROW(sink.Start());

  // 3 MB of noise, so that the data goes out in many partial sends.
  std::string noise(3 * 1024 * 1024, '\0');
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(16);
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  ZoText noiseText = Text(noise);
  ZoData encoded;
  // 3,145,728 bytes make 1,048,576 groups of three and thus 4,194,304 base64 characters, with no
  // padding.
  ASSERT_GT(codec::Base64Encode(noiseText, static_cast<int>(noise.size()), encoded), 0);

  EmailParser parser;
  auto message = std::make_unique<EmailMessage>();
  // The comma inside the quoted name must not split the From address, while the one in To
  // separates two recipients. Bcc is set so that the envelope and the data can be checked for it
  // separately.
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"From", "\"Lee, Ann\" <ann@example.org>"},
           {"To", "Bob <bob@example.net>, carla@example.net"},
           {"Cc", "team@example.net"},
           {"Bcc", "audit@example.org"},
           {"Subject", "=?UTF-8?Q?Figures_=E2=80=93_Q1?="},
           {"Date", "Tue, 12 Mar 2024 09:15:01 +0100"},
           {"MIME-Version", "1.0"},
           {"Content-Type", "multipart/mixed; boundary=\"=_quorvel_mix\""}})
    message->AddHeaderField(parser.CreateHeaderField(name, value));
  auto* body = new EmailBodyMultipart;
  body->preamble = "This is a multi-part message in MIME format.\r\n";
  // These lines begin with dots to exercise SMTP dot stuffing. Unstuffed, the line with a single
  // dot would end the data early and cut off the rest of the message.
  body->AddPart(Part(parser,
                     {{"Content-Type", "text/plain; charset=utf-8"},
                      {"Content-Transfer-Encoding", "quoted-printable"}},
                     TextBody(".starts with a dot\r\n.\r\n..two dots\r\nR=C3=A9sum=C3=A9\r\n")));
  body->AddPart(Part(parser,
                     {{"Content-Type", "application/octet-stream; name=\"noise.bin\""},
                      {"Content-Transfer-Encoding", "base64"},
                      {"Content-Disposition", "attachment; filename=\"noise.bin\""}},
                     TextBody(Str(encoded))));
  std::unique_ptr<EmailEntity> forwarded(
      parser.ParseMessage(Text(LoadFixture("forwarded_rfc822.eml")), nullptr));
  ASSERT_NE(forwarded, nullptr);
  // A parsed message serves directly as the body of the message/rfc822 part; release() gives it up
  // to that part.
  body->AddPart(Part(parser, {{"Content-Type", "message/rfc822"}}, forwarded.release()));
  message->SetBody(body);

  std::unique_ptr<EmailEntity> plain(parser.ParseMessage(Text(LoadFixture("plain_8bit.eml")), nullptr));
  ASSERT_NE(plain, nullptr);

  ZoText transcript;
  std::unique_ptr<EmailSession> session(
      service.OpenSession("SMTP", "127.0.0.1", sink.portText().c_str(), "", "", nullptr, &transcript));
  ASSERT_NE(session, nullptr) << Str(transcript);
  ASSERT_TRUE(session->Send(message.get())) << Str(transcript);
  ASSERT_TRUE(session->Send(plain.get())) << "the same connection sends the next message";
  ASSERT_TRUE(session->Logout(true));

  std::string data, envelope;
  ASSERT_TRUE(sink.Received(1, data, envelope));
  // The sink reports the sender first, then the recipients in the order To, Cc, Bcc, one on each
  // line.
  EXPECT_EQ(envelope,
            "ann@example.org\nbob@example.net\ncarla@example.net\nteam@example.net\n"
            "audit@example.org\n");
  const std::string sent = Written(*message);
  EXPECT_EQ(sent.find("audit@"), std::string::npos) << "Bcc is not in the data";
  // Sizes are compared first and the contents with EXPECT_TRUE, since EXPECT_EQ would print
  // megabytes of text on a failure.
  ASSERT_EQ(data.size(), sent.size());
  EXPECT_TRUE(data == sent) << "the message arrives byte for byte";

  std::unique_ptr<EmailEntity> arrived(parser.ParseMessage(Text(data), nullptr));
  ASSERT_NE(arrived, nullptr);
  ZoData decoded;
  // Paths count from 1: "1" is the multipart and "1.2" its second part, the noise. The longer path
  // below goes through the third part into the forwarded message.
  ASSERT_TRUE(arrived->FindPart("1.2")->GetDecodedBody(decoded));
  EXPECT_TRUE(Str(decoded) == noise) << "the attachment decodes to the original bytes";
  EXPECT_EQ(Subject(arrived->FindPart("1.3.1.2.1")->header), "Budget draft");

  ASSERT_TRUE(sink.Received(2, data, envelope));
  EXPECT_EQ(data, Written(*plain));
  EXPECT_EQ(envelope, "joerg@example.de\nbob@example.net\n");
  service.Deinitialize();
  ASSERT_TRUE(InitializeParsers());
}

}  // namespace
}  // namespace quorvel::email
