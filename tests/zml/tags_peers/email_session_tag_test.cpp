// @EMAILSESSION against Dovecot (POP3, IMAP4) and the aiosmtpd sink (SMTP).

#include <poll.h>

#include <map>
#include <string>

#include "email/mail_peers.h"
#include "peer_tags_fixture.h"

namespace quorvel::tagstest {
namespace {

using email::test::DovecotPeer;
using email::test::SmtpSinkPeer;

constexpr char kPassword[] = "s3cret-Pass";

// Builds a message with CRLF line ends and a blank line before the body. The body repeats the
// subject, so a test that retrieves a message can tell from either part that it got the right one.
std::string Message(const std::string& subject, const std::string& from) {
  return "From: " + from + "\r\nTo: alice@example.com\r\nSubject: " + subject +
         "\r\n\r\nThis is " + subject + ".\r\n";
}

// Gives each test its own Dovecot server with three messages for alice. What a test deletes stays
// deleted for its later request.Run calls, which is how the tests check a commit from a new
// session, but does not reach other tests.
class EmailSessionTagTest : public PeerTagsTest {
protected:
  void SetUp() override {
    PeerTagsTest::SetUp();
    dovecot.Deliver("alice", Message("First", "Ann <ann@example.com>"));
    dovecot.Deliver("alice", Message("Second", "Bob <bob@example.com>"));
    dovecot.Deliver("alice", Message("Third", "Cy <cy@example.com>"));
    ASSERT_NO_THROW(dovecot.Start());
  }

  // Returns the text of an OPEN tag; nothing connects until the text is substituted. The extra
  // attributes go straight after the password, so they must begin with a blank, as in "
  // MAILBOX=INBOX".
  std::string Open(const char* protocol, const char* id = "box", const std::string& extra = "") {
    const std::string port = ZoText(protocol).CiEquals("IMAP") ? dovecot.imapPortText()
                                                               : dovecot.popPortText();
    return std::string("<@EMAILSESSION OPEN SESSIONID=") + id + " PROTOCOL=" + protocol +
           " SERVER=127.0.0.1 PORT=" + port + " USERNAME=alice PASSWORD=" + kPassword + extra +
           ">";
  }

  // Message id -> subject, from a LIST with the Subject field.
  std::map<std::string, std::string> Subjects(TagsRequest& r) {
    std::map<std::string, std::string> subjects;
    const Cells list = ArrayOf(r, "<@EMAILSESSION LIST SESSIONID=box FIELDS=Subject>");
    // Row 0 holds the headings. In the other rows cell 0 is the row name, then come ID, Size and
    // the one requested field, so the subject is cell 3.
    for (size_t row = 1; row < list.size(); ++row) subjects[list[row][1]] = list[row][3];
    return subjects;
  }

  // Gives the id of the first entry with this subject, or an empty string when there is none.
  // Tests use the empty result to show that a message is gone.
  static std::string IdOf(const std::map<std::string, std::string>& subjects,
                          const std::string& subject) {
    for (const auto& [id, s] : subjects)
      if (s == subject) return id;
    return "";
  }

  // The account has the password that Open writes into its tags, so sessions opened through Open
  // can log in.
  DovecotPeer dovecot{{{"alice", kPassword}}};
};

// Runs three requests against one mailbox: the first deletes without a commit, the second finds
// all three messages and deletes with one, and the third finds two. The id in second is carried
// from the first request to the next, which works because the mailbox has not changed between
// them.
TEST_F(EmailSessionTagTest, PopListsReadsDeletesAndCommits) {
  std::string second;
  request.Run([&](TagsRequest& r) {
    // The family name in lower case opens POP3.
    EXPECT_EQ(r.Substitute(Open("pop")), "");
    // The session was opened as "box" and is found as "BOX": session ids ignore case.
    EXPECT_EQ(r.Substitute("<@EMAILSESSION STATUS SESSIONID=BOX>"),
              "<table><tr><td>3</td></tr></table>");

    const Cells plain = ArrayOf(r, "<@EMAILSESSION LIST SESSIONID=box>");
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[0], (std::vector<std::string>{"", "ID", "Size"}));
    // POP3 numbers the messages from 1, so the id equals the row number. Each test message is well
    // over 40 bytes long, so a missing or zero size would fail here.
    for (size_t row = 1; row < plain.size(); ++row) {
      EXPECT_EQ(plain[row][1], std::to_string(row));
      EXPECT_GT(std::atoi(plain[row][2].c_str()), 40);
    }

    // Both "," and ";" separate field names, and empty names are dropped: ',Subject;;From,' gives
    // just the two columns Subject and From, in the order written.
    const Cells fields = ArrayOf(r, "<@EMAILSESSION COMMAND=list SESSIONID=box FIELDS=',Subject;;From,'>");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], (std::vector<std::string>{"", "ID", "Size", "Subject", "From"}));
    // Keyed by subject, so the comparison does not depend on the order in which the server lists
    // the messages. The display names come back in quotes although they were delivered without
    // them.
    std::map<std::string, std::string> from;
    for (size_t row = 1; row < fields.size(); ++row) from[fields[row][3]] = fields[row][4];
    EXPECT_EQ(from, (std::map<std::string, std::string>{{"First", "\"Ann\" <ann@example.com>"},
                                                         {"Second", "\"Bob\" <bob@example.com>"},
                                                         {"Third", "\"Cy\" <cy@example.com>"}}));

    second = IdOf(Subjects(r), "Second");
    ASSERT_FALSE(second.empty());
    // RETRIEVE stores the message in the variable got and leaves no text, so the result is just
    // what the two EMAIL tags read from it: the subject, the "|" and the body.
    EXPECT_EQ(r.Substitute("<@EMAILSESSION RETRIEVE SESSIONID=box MESSAGEID=" + second +
                           " NAME=got><@EMAIL GETFIELD NAME=got FIELDNAME=subject>|"
                           "<@EMAIL GETENTITYBODY NAME=got PARTID=1>"),
              "Second|This is Second.\r\n");
    // Without COMMIT the deletion is dropped.
    EXPECT_EQ(r.Substitute("<@EMAILSESSION DELETE SESSIONID=box MESSAGEID=" + second +
                           "><@EMAILSESSION CLOSE SESSIONID=box>"),
              "");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
  request.Run([&](TagsRequest& r) {
    EXPECT_EQ(r.Substitute(Open("POP3") + "<@EMAILSESSION STATUS SESSIONID=box>"),
              "<table><tr><td>3</td></tr></table>");
    EXPECT_EQ(r.Substitute("<@EMAILSESSION DELETE SESSIONID=box MESSAGEID=" + second +
                           "><@EMAILSESSION CLOSE SESSIONID=box MODE=commit>"),
              "");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
  // Raised before the third request, whose unclosed session must leave a line in the log.
  application.loggingLevel = 2;
  request.Run([&](TagsRequest& r) {
    EXPECT_EQ(r.Substitute(Open("Pop3") + "<@EMAILSESSION STATUS SESSIONID=box>"),
              "<table><tr><td>2</td></tr></table>");
    // Looked up by subject, since the ids are row numbers: once Second is gone, its old number 2
    // can belong to another message.
    const auto subjects = Subjects(r);
    EXPECT_EQ(IdOf(subjects, "Second"), "");
    EXPECT_NE(IdOf(subjects, "Third"), "");

    // A second session of the same id (any case) is refused; the first
    // stays usable. The refused OPEN leaves nothing of itself.
    EXPECT_EQ(r.Substitute(Open("POP3", "BOX")), "");
    // The error of the refused OPEN is the only one so far, so the commands before it succeeded.
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-2102});
    EXPECT_EQ(r.Substitute("<@EMAILSESSION STATUS SESSIONID=box>"),
              "<table><tr><td>2</td></tr></table>");
    // Left open: the request logs it out without committing.
  });
  // Read after Run has returned, because the session is still open when the last tag of the page
  // has been handled.
  EXPECT_NE(application.LogText().find("[Email Session] Email session (box) was not closed properly."),
            std::string::npos)
      << application.LogText();
}

// Does over IMAP what the POP3 test does, with a commit in the first request and its effect
// checked in the second. Ids are looked up by subject here too and are not assumed to equal row
// numbers.
TEST_F(EmailSessionTagTest, ImapListsReadsDeletesAndCommits) {
  request.Run([&](TagsRequest& r) {
    EXPECT_EQ(r.Substitute(Open("imap4", "box", " MAILBOX=INBOX")), "");
    EXPECT_EQ(r.Substitute("<@EMAILSESSION STATUS SESSIONID=box>"),
              "<table><tr><td>3</td></tr></table>");
    const Cells list = ArrayOf(r, "<@EMAILSESSION LIST SESSIONID=box FIELDS=Subject>");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_GT(std::atoi(list[1][2].c_str()), 40) << "the size comes with the headers";
    const std::string first = IdOf(Subjects(r), "First");
    ASSERT_FALSE(first.empty());
    // The variable is stored in the user scope, so EMAIL names the same scope to read it back.
    EXPECT_EQ(r.Substitute("<@EMAILSESSION RETRIEVE SESSIONID=box MESSAGEID=" + first +
                           " NAME=got SCOPE=user><@EMAIL GETFIELD NAME=got SCOPE=user FIELDNAME=From>"),
              "\"Ann\" <ann@example.com>");
    EXPECT_EQ(r.Substitute("<@EMAILSESSION DELETE SESSIONID=box MESSAGEID=" + first +
                           "><@EMAILSESSION CLOSE SESSIONID=box MODE=COMMIT>"),
              "");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
  request.Run([&](TagsRequest& r) {
    EXPECT_EQ(r.Substitute(Open("IMAP", "box", " MAILBOX=INBOX")), "");
    const auto subjects = Subjects(r);
    EXPECT_EQ(subjects.size(), 2u);
    EXPECT_EQ(IdOf(subjects, "First"), "");
    // Closing with COMMIT needs the server's acceptance; a refused CLOSE
    // still ends the session.
    EXPECT_EQ(r.Substitute("<@EMAILSESSION CLOSE SESSIONID=box>"), "");
    // This session names no MAILBOX, and its committing CLOSE fails with -2107. The STATUS after
    // it gives -2108, the code for an id that was never opened, which shows that the session has
    // ended. Both tags stay in the page as written.
    EXPECT_EQ(r.Substitute(Open("IMAP4", "plain")), "");
    const std::string close = "<@EMAILSESSION CLOSE SESSIONID=plain MODE=commit>";
    EXPECT_EQ(r.Substitute(close), close);
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-2107});
    const std::string status = "<@EMAILSESSION STATUS SESSIONID=plain>";
    EXPECT_EQ(r.Substitute(status), status);
    EXPECT_EQ(r.ErrorCodes(), (std::vector<int>{-2107, -2108}));
  });
}

// Runs a table of failing commands in one request. The order of the cases matters: the session box
// is opened midway without an error, and the RETRIEVE, DELETE, SEND and FETCH cases that name it
// rely on it.
TEST_F(EmailSessionTagTest, Failures) {
  test::RefusingPort refusing;
  application.loggingLevel = 2;
  request.Run([&](TagsRequest& r) {
    // The two variables serve the SEND cases: note holds a message, while empty is an email
    // variable set with null arguments. They separate a name that does not exist (-2), a variable
    // without a message (-2112) and a send that fails (-2113).
    r.Substitute("<@EMAIL IMPORT NAME=note MESSAGE='Subject: x\r\n\r\nbody\r\n'>");
    ZoText name("empty"), scope("request");
    ASSERT_EQ(r.GetVariableService()->SetEmailVariable(&r, name, scope, nullptr, nullptr, nullptr,
                                                       nullptr, 0),
              0);
    // The LIST case that follows uses this same id, gone, and gets -2109: a refused OPEN leaves no
    // session behind.
    const std::string refused = "<@EMAILSESSION OPEN SESSIONID=gone PROTOCOL=POP3 SERVER=127.0.0.1 PORT=" +
                                std::to_string(refusing.port()) + ">";
    const std::string wrongPassword =
        "<@EMAILSESSION OPEN SESSIONID=wrong PROTOCOL=IMAP4 SERVER=127.0.0.1 PORT=" +
        dovecot.imapPortText() + " USERNAME=alice PASSWORD=not-the-Pass-word>";
    // Dovecot delays log-ins after a failed one: the wrong password comes last.
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"<@EMAILSESSION OPEN PROTOCOL=POP3>", {-2100}},
        {"<@EMAILSESSION OPEN SESSIONID=x PROTOCOL=SMTP2>", {-2101}},
        {"<@EMAILSESSION OPEN SESSIONID=x>", {-2101}},
        {refused, {-2103}},
        {"<@EMAILSESSION LIST SESSIONID=gone>", {-2109}},
        {Open("IMAP4", "nobox", " MAILBOX=Nowhere"), {-2105}},
        {"<@EMAILSESSION CLOSE SESSIONID=nosuch>", {-2106}},
        {"<@EMAILSESSION STATUS SESSIONID=nosuch>", {-2108}},
        {Open("POP3", "box"), {}},
        {"<@EMAILSESSION RETRIEVE SESSIONID=box MESSAGEID=99 NAME=m>", {-2110}},
        {"<@EMAILSESSION DELETE SESSIONID=box MESSAGEID=99>", {-2111}},
        {"<@EMAILSESSION SEND NAME=note>", {-2100}},
        {"<@EMAILSESSION SEND SESSIONID=box NAME=nosuch>", {-2}},
        {"<@EMAILSESSION SEND SESSIONID=box NAME=empty>", {-2112}},
        {"<@EMAILSESSION SEND SESSIONID=box NAME=note>", {-2113}},
        {"<@EMAILSESSION FETCH SESSIONID=box>", {-2114}},
        {"<@EMAILSESSION>", {-2114}},
        {wrongPassword, {-2104}},
    };
    for (const auto& [page, errors] : cases) {
      const std::string result = r.Substitute(page);
      EXPECT_EQ(r.ErrorCodes(), errors) << page;
      // A failed OPEN leaves nothing of itself (its password among its
      // attributes); other failed commands stay as written.
      if (!errors.empty() && page.rfind("<@EMAILSESSION OPEN SESSIONID=", 0) == 0) {
        EXPECT_EQ(result, "") << page;
      } else if (!errors.empty()) {
        EXPECT_EQ(result.rfind("<@EMAILSESSION", 0), 0u) << page;
      }
      // Cleared after each case, so the expected codes are those of one page and do not add up
      // over the table.
      r.ClearErrors();
    }
  });
  const std::string log = application.LogText();
  // The user name is logged as sent, but the password is replaced by asterisks. The server's NO
  // follows at once, so this is the log-in with the wrong password.
  EXPECT_NE(log.find("[Command]: A001 LOGIN \"alice\" ********\r\n[Response]: A001 NO"),
            std::string::npos)
      << log;
  // Neither the refused password nor the accepted one may show up anywhere in the log, in commands
  // or in errors.
  EXPECT_EQ(log.find("not-the-Pass-word"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
  // The unknown message number goes out as a RETR command, so -2110 is not the result of a check
  // of the id before that.
  EXPECT_NE(log.find("[Email Session] [Command]: RETR 99"), std::string::npos) << log;
}

// Uses the base fixture, as no mail server is needed: the point is that nothing connects. Under
// the flag the tags are left alone, so even the bogus command, which would fail with -2114 if it
// ran, adds no error.
TEST_F(PeerTagsTest, EmailSessionsStayClosedUnderTheValuesOnlyFlag) {
  test::LoopbackSocket untouched;
  const std::string open = "<@EMAILSESSION OPEN SESSIONID=box PROTOCOL=POP3 SERVER=127.0.0.1 PORT=" +
                           std::to_string(untouched.port()) + ">";
  request.Run([&](TagsRequest& r) {
    for (const std::string& page : {open, std::string("<@EMAILSESSION STATUS SESSIONID=box>"),
                                    std::string("<@EMAILSESSION bogus>")}) {
      ZoText text(page.c_str());
      // The first true is the values-only flag. The function is called directly because the
      // Substitute helper takes no flags.
      SubstituteMetaTags(&r, text, kWholeText, true, false, false, false);
      EXPECT_EQ(std::string(text.GetTextEx()), page);
    }
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
    EXPECT_EQ(r.Mail().FindEmailSession(ZoText("box"), false), nullptr);
  });
  // A connection attempt would wait in the socket's queue and make it readable. With a timeout of
  // 0, poll looks once and returns 0 when nothing is pending.
  pollfd pending{untouched.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0) << "no connection was made";
}

// Sends through the SMTP sink and compares what arrives. It needs no mailbox, so it builds its own
// application and request instead of using the Dovecot fixture.
TEST(EmailSessionSend, SendsTheMessageOfAVariableThroughTheSink) {
  StartTags();
  PeerTagsApplication application;
  TagsRequest request{application};
  SmtpSinkPeer sink;
  ASSERT_NO_THROW(sink.Start());
  request.Run([&](TagsRequest& r) {
    // The message is kept in a variable so that its line ends and its leading dot reach the IMPORT
    // tag unchanged. It contains no double quote, which would end the MESSAGE attribute early.
    r.SetVariable("raw",
                  "From: Ann <ann@example.com>\r\nTo: Bob <bob@example.net>\r\n"
                  "Bcc: audit@example.org\r\nSubject: Hello\r\n\r\n.dot first\r\nBye.\r\n");
    // The tags run in page order: import, open, send, close. The empty result shows that none of
    // them left its text behind, which is what a failed SEND or CLOSE would do.
    EXPECT_EQ(r.Substitute("<@EMAIL IMPORT NAME=out MESSAGE=\"<@VAR raw>\" SCOPE=user>"
                           "<@EMAILSESSION OPEN SESSIONID=smtp PROTOCOL=esmtp SERVER=127.0.0.1 PORT=" +
                           sink.portText() +
                           "><@EMAILSESSION SEND SESSIONID=smtp NAME=out SCOPE=user>"
                           "<@EMAILSESSION CLOSE SESSIONID=smtp MODE=commit>"),
              "");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
  std::string data, envelope;
  ASSERT_TRUE(sink.Received(1, data, envelope));
  // The sender comes first and then the recipients, the Bcc address among them: it must get the
  // message although no header names it.
  EXPECT_EQ(envelope, "ann@example.com\nbob@example.net\naudit@example.org\n");
  // The Bcc header is gone, and the display names are quoted. The line ".dot first" arrives with
  // its single dot: SMTP doubles a leading dot on the way, and the receiver takes the extra one
  // off.
  EXPECT_EQ(data,
            "From: \"Ann\" <ann@example.com>\r\nTo: \"Bob\" <bob@example.net>\r\n"
            "Subject: Hello\r\n\r\n.dot first\r\nBye.\r\n");
}

}  // namespace
}  // namespace quorvel::tagstest
