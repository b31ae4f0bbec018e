// The mail action against real servers: messages to an aiosmtpd sink (with
// and without authentication), mailboxes in Dovecot over POP3 and IMAP4.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "mail_peers.h"
#include "service_harness.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "xml/dom3/dom_document.h"
#include "zaf/actions/service/service_errors.h"

namespace quorvel::zaf::servicetest {
namespace {

using email::test::DovecotPeer;
using email::test::SmtpSinkPeer;

// The header block of a message (up to the empty line) as its lines.
std::vector<std::string> HeaderLines(const std::string& message) {
  // The empty line is recognised when the next CRLF sits exactly at start, so "A: 1\r\nB:
  // 2\r\n\r\ntext" gives two lines and the body is not looked at. A last line without a CRLF is
  // dropped, and a folded header would come back as separate lines.
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = message.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    lines.push_back(message.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The first line that starts with the name and a colon wins, compared case-sensitively. The value
// is cut two characters after the name, so it relies on one blank behind the colon. "(none)"
// stands for a missing header, which keeps it apart from one that is present but empty.
std::string Field(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) return line.substr(name.size() + 2);
  }
  return "(none)";
}

// Line ends are CRLF throughout and the text is fully determined by the arguments, because a later
// test compares the size a server reports with the size of this very string. The number keeps the
// Message-ID of delivered mails distinct.
std::string Message(int n, const std::string& subject, const std::string& body) {
  return "From: sender@example.org\r\nTo: ann@example.org\r\nSubject: " + subject +
         "\r\nMessage-ID: <m" + std::to_string(n) + "@example.org>\r\n\r\n" + body + "\r\n";
}

class EmailActionPeers : public ServiceTest {
 protected:
  // The direct Server and Port always name the sink, but a Connection element replaces both when
  // the action is read. A caller that passes a connection must therefore put the server and port
  // inside it as well. The returned page is "sent" when the action's result text was output.
  std::string SendTo(const SmtpSinkPeer& sink, const std::string& fields, const std::string& connection = "") {
    return Run({{"MailAction",
                 "<Operation>SendMail</Operation><Server>127.0.0.1</Server><Port>" + sink.portText() +
                     "</Port><From>sender@example.org</From>" + fields + connection,
                 "sent"}});
  }
  // Any protocol other than the exact text "POP3" gets the IMAP port. CloseSession True ends the
  // session with the action, so a following action logs in afresh and sees the mailbox as the
  // previous one left it.
  static std::string Connection(const DovecotPeer& dovecot, const char* protocol, const std::string& extra = "") {
    const std::string port = std::string(protocol) == "POP3" ? dovecot.popPortText() : dovecot.imapPortText();
    return "<Connection><Server>127.0.0.1</Server><Port>" + port + "</Port><Protocol>" + protocol +
           "</Protocol><CloseSession>True</CloseSession><Authentication><UserName>ann</UserName>"
           "<Password>pw</Password></Authentication>" +
           extra + "</Connection>";
  }
};

TEST_F(EmailActionPeers, SendsComposedMessages) {
  SmtpSinkPeer sink;
  sink.Start();
  test::TempDir dir;
  // The directory has to exist before canonical() can resolve it, so this follows the creation of
  // dir. The resolved path, free of symbolic links, becomes the application's root, and attachment
  // items are given relative to it.
  const std::string app = std::filesystem::canonical(dir.path()).string();
  std::filesystem::create_directories(app + "/docs");
  test::WriteFile(app + "/docs/report.txt", "report text\n");
  std::string binary;
  // The cast keeps the low eight bits, so i = 37 gives 259 and thus byte 3. Since 7 is odd, 256
  // consecutive steps run through every byte value, NUL, CR and LF included, which makes the file
  // plainly not text.
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7);
  test::WriteFile(app + "/docs/data", binary);
  application_.SetSystem("absolutePathPrefix", app.c_str());
  // The literal is split because a hexadecimal escape takes as many hex digits as follow, and the
  // final "e" would otherwise be read as part of \x9F.
  application_.SetSystem("subjectText", "Gr\xC3\xBC\xC3\x9F" "e");

  // The input is mixed on purpose: an address with a display name, a bare \n in the body, a custom
  // header line without a colon and one without a blank after it. The first attachment item
  // evaluates to an array whose trailing separator leaves an empty token; with three parts
  // expected in total, that token must not become an attachment.
  const std::string page = SendTo(
      sink,
      "<To>one@example.org, Two &lt;two@example.org&gt;</To><CC>cc@example.org</CC><BCC>hidden@example.org</BCC>"
      "<Subject><![CDATA[<@VAR subjectText>]]></Subject><Body>line1\nline2</Body>"
      "<CharacterSet>us-ascii</CharacterSet><CustomHeader>X-A: 1\nbad\nX-B:2</CustomHeader>"
      "<ParameterList><ParameterItem><![CDATA[<@TOKENIZE VALUE=\"docs/report.txt;\" CHARS=\";\" NULLTOKENS=\"true\">]]>"
      "</ParameterItem>"
      "<ParameterItem>docs/data</ParameterItem></ParameterList>");
  EXPECT_EQ(page, "sent");
  EXPECT_TRUE(ErrorCodes().empty()) << page;
  std::string data, envelope;
  ASSERT_TRUE(sink.Received(1, data, envelope));
  EXPECT_EQ(envelope, "sender@example.org\none@example.org\ntwo@example.org\ncc@example.org\nhidden@example.org\n");

  const std::vector<std::string> lines = HeaderLines(data);
  std::vector<std::string> names;
  for (const std::string& line : lines) names.push_back(line.substr(0, line.find(':')));
  // Comparing the whole list checks three things at once: the order of the headers, that no BCC
  // line was written, and that the custom line "bad", having no colon, was left out without
  // failing the message.
  EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "CC", "Subject", "Date", "X-Mailer", "Mime-Version",
                                             "Content-Type", "X-A", "X-B"}));
  // The subject is encoded as UTF-8 although the message's character set is us-ascii. Its seven
  // bytes become twelve base64 characters, the last two being padding.
  EXPECT_EQ(Field(lines, "Subject"), "=?utf-8?B?R3LDvMOfZQ==?=");
  // The time differs from run to run, so just the shape is checked. The day needs two digits,
  // which means the first of a month must be written as 01, and the zone must be numeric.
  EXPECT_TRUE(std::regex_match(Field(lines, "Date"),
                               std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|"
                                          "Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}")))
      << Field(lines, "Date");
  // rfind with position 0 can match at the very start alone, so this is a prefix test that leaves
  // the version number open.
  EXPECT_EQ(Field(lines, "X-Mailer").rfind("Quorvel Server Version ", 0), 0u);
  EXPECT_EQ(Field(lines, "Mime-Version"), "1.0");
  EXPECT_EQ(Field(lines, "X-A"), "1");
  // The field was given as "X-B:2". Field() skips a character after the colon, so getting "2" back
  // shows that the header was written anew with a blank.
  EXPECT_EQ(Field(lines, "X-B"), "2");
  const std::string type = Field(lines, "Content-Type");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(type, match, std::regex("multipart/mixed; ?boundary=\"(.+)\""))) << type;
  // The match results hold iterators into type, which is why type is a named string that outlives
  // them. The captured text is what the body is split by.
  const std::string boundary = match[1];
  EXPECT_NE(boundary, "****XyZZy****");

  // Three parts in item order: the text, then the two files.
  std::vector<std::string> parts;
  // A part begins behind the two dashes, the boundary and a CRLF, hence the 4. It ends before the
  // CRLF of the next delimiter. If two dashes follow that delimiter it is the closing one and the
  // loop ends; otherwise next + 2 steps over the CRLF to the dashes of the next part. A part
  // without a closing delimiter is not stored, so a truncated message fails the count.
  size_t at = data.find("--" + boundary + "\r\n");
  while (at != std::string::npos) {
    const size_t start = at + boundary.size() + 4;
    const size_t next = data.find("\r\n--" + boundary, start);
    if (next == std::string::npos) break;
    parts.push_back(data.substr(start, next - start));
    at = data.compare(next + 4 + boundary.size(), 2, "--") == 0 ? std::string::npos : next + 2;
  }
  ASSERT_EQ(parts.size(), 3u) << data;
  EXPECT_NE(parts[0].find("Content-Type: text/plain;charset=\"us-ascii\""), std::string::npos) << parts[0];
  // The body was given with a bare \n between its lines and must arrive with CRLF, since mail
  // lines end that way on the wire.
  EXPECT_NE(parts[0].find("Content-transfer-encoding: 7bit\r\n\r\nline1\r\nline2"), std::string::npos) << parts[0];
  EXPECT_NE(parts[1].find("Content-Type: text/plain;charset=\"us-ascii\""), std::string::npos) << parts[1];
  EXPECT_NE(parts[1].find("Content-Disposition: attachment;filename=\"report.txt\""), std::string::npos) << parts[1];
  // The twelve bytes of the report, its final line feed included, encode to exactly sixteen base64
  // characters without padding. The \n inside an attached file is thus kept as it is, unlike the
  // one in the body.
  EXPECT_NE(parts[1].find("\r\n\r\ncmVwb3J0IHRleHQK"), std::string::npos) << parts[1];
  // The second file has no extension and holds arbitrary bytes, and it is sent as a generic binary
  // type without a charset. Its filename is the last path component, not "docs/data".
  EXPECT_NE(parts[2].find("Content-Type: application/octet-stream"), std::string::npos) << parts[2];
  EXPECT_NE(parts[2].find("filename=\"data\""), std::string::npos) << parts[2];
  EXPECT_NE(parts[2].find("Content-Transfer-Encoding: base64"), std::string::npos) << parts[2];

  // Without attachments the text body is the message's own; an empty From
  // takes mailDefaultFrom; a Latin-1 body goes quoted-printable.
  application_.SetSystem("mailDefaultFrom", "default@example.org");
  // SendTo() always writes a From, so this action is spelled out. It has no To or CC either, which
  // shows that a BCC alone is enough of a destination.
  Run({{"MailAction",
        "<Operation>SendMail</Operation><Server>127.0.0.1</Server><Port>" + sink.portText() +
            "</Port><BCC>only@example.org</BCC><CharacterSet>utf-8</CharacterSet>"
            "<Body><![CDATA[caf\xE9]]></Body>",
        ""}});
  ASSERT_TRUE(sink.Received(2, data, envelope)) << testing::PrintToString(request_->errors);
  EXPECT_EQ(envelope, "default@example.org\nonly@example.org\n");
  const std::vector<std::string> plain = HeaderLines(data);
  EXPECT_EQ(Field(plain, "BCC"), "(none)") << "Bcc is never written";
  EXPECT_EQ(Field(plain, "Content-Type"), "text/plain;charset=\"utf-8\"");
  EXPECT_EQ(Field(plain, "Content-transfer-encoding"), "quoted-printable");
  // The single byte E9 comes out as C3 A9, so the body was converted from Latin-1 to the declared
  // utf-8 before it was quoted. Quoting the original byte would have given =E9 under a utf-8
  // label.
  EXPECT_NE(data.find("\r\n\r\ncaf=C3=A9"), std::string::npos) << data;
}

TEST_F(EmailActionPeers, CredentialsAuthenticateOrFail) {
  // A sink given "user:password" demands that login, while one built without an argument offers
  // none.
  SmtpSinkPeer guarded("mailer:s3cret");
  guarded.Start();
  const std::string to = "<To>a@example.org</To>";
  // The port is left out because the text is used with two sinks on different ports. Callers
  // insert it before the closing tag; a search that missed the tag would make insert() throw
  // instead of sending to a wrong port.
  auto credentials = [](const char* password) {
    return std::string("<Connection><Server>127.0.0.1</Server><Protocol>SMTP</Protocol><CloseSession>True"
                       "</CloseSession><Authentication><UserName>mailer</UserName><Password>") +
           password + "</Password></Authentication></Connection>";
  };
  const std::string port = "<Port>" + guarded.portText() + "</Port>";
  auto connection = [&](const char* password) {
    std::string c = credentials(password);
    c.insert(c.find("</Connection>"), port);
    return c;
  };
  EXPECT_EQ(SendTo(guarded, to, connection("s3cret")), "sent");
  std::string data, envelope;
  EXPECT_TRUE(guarded.Received(1, data, envelope));

  // The server's refusal has to surface as a send error whose detail is the session transcript.
  // The mask is eight characters for a five-letter password, so it does not give the length away.
  SendTo(guarded, to, connection("wrong"));
  ASSERT_TRUE(HasError(actions::kErrSendMail));
  const std::string transcript = Detail(actions::kErrSendMail);
  EXPECT_NE(transcript.find("[Start]:Session Id:  Protocol: SMTP"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Password ********"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("[Response]: 535"), std::string::npos) << transcript;
  // An AUTH line would carry the credentials in encoded form, which the search for the plain
  // password below would not find. That is why both checks are needed.
  EXPECT_EQ(transcript.find("[Command]: AUTH"), std::string::npos)
      << "authentication lines are left out: " << transcript;
  EXPECT_EQ(transcript.find("wrong"), std::string::npos) << transcript;

  // Without a Connection the direct Server and Port are used and no login is attempted.
  SendTo(guarded, to);
  EXPECT_TRUE(HasError(actions::kErrSendMail)) << "the guarded sink refuses mail without AUTH";

  SmtpSinkPeer open;
  open.Start();
  // The password's value plays no part here: the open sink does not offer authentication at all.
  // The action has to fail rather than send unauthenticated, and the sink must have received
  // nothing.
  std::string c = credentials("any");
  c.insert(c.find("</Connection>"), "<Port>" + open.portText() + "</Port>");
  SendTo(open, to, c);
  EXPECT_TRUE(HasError(actions::kErrSendMail)) << "credentials a server does not ask for are not dropped";
  EXPECT_FALSE(open.Received(1, data, envelope));
}

TEST_F(EmailActionPeers, ReadsListsAndDeletesOverBothProtocols) {
  DovecotPeer dovecot{{{"ann", "pw"}}};
  // Delivery order fixes the message ids, so message i has id i in both protocols. The checks
  // below rely on that.
  for (int i = 1; i <= 3; ++i) dovecot.Deliver("ann", Message(i, "subject " + std::to_string(i), "body " + std::to_string(i)));
  dovecot.Start();

  // Both rounds run against one mailbox and contain no deleting action, so the second protocol
  // finds the same three messages, as do the steps after the loop.
  for (const char* protocol : {"IMAP4", "POP3"}) {
    SCOPED_TRACE(protocol);
    // Declared inside the loop, so the arrays of the first protocol cannot pass for results of the
    // second.
    std::vector<std::vector<std::string>> read, listed;
    // The list mixes comma and semicolon and names the ids out of order. The rows are nevertheless
    // expected in ascending order of id.
    Run({{"MailAction",
          "<Operation>ReadMail</Operation><MessageList>3,1;2</MessageList><Fields><Field>Subject</Field></Fields>"
          "<ResultVaraible><Name>box</Name></ResultVaraible>" +
              Connection(dovecot, protocol),
          ""},
         {"MailAction",
          "<Operation>ListMail</Operation><MessageBlock><MessageStart>2</MessageStart><MessageRow>5</MessageRow>"
          "</MessageBlock><Fields><Field>Subject</Field><Field>Size</Field><Field>Raw Header</Field></Fields>"
          "<ResultVaraible><Name>list</Name><Type>array</Type></ResultVaraible>" +
              Connection(dovecot, protocol),
          ""}},
        [&](ServiceRequest& r) {
          read = ArrayCells(r, "box");
          listed = ArrayCells(r, "list");
        });
    ASSERT_TRUE(ErrorCodes().empty()) << testing::PrintToString(request_->errors);
    // Row 0 holds the column names, so three messages make four rows and row i belongs to message
    // i. The count is asserted first because the rows are indexed below.
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0], (std::vector<std::string>{"MessageId", "Subject", "MessageBody"}));
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(read[i][0], std::to_string(i));
      EXPECT_EQ(read[i][1], "subject " + std::to_string(i));
      EXPECT_EQ(read[i][2], "body " + std::to_string(i) + "\r\n");
    }
    // A block of five from 2 reaches past the end of the mailbox. The missing ids 4 to 6 are
    // passed over without an error, leaving the heading and two rows.
    ASSERT_EQ(listed.size(), 3u) << "ids 2 and 3 exist of 2 to 6";
    EXPECT_EQ(listed[0], (std::vector<std::string>{"MessageId", "Subject", "Size", "Raw Header"}));
    EXPECT_EQ(listed[1][0], "2");
    EXPECT_EQ(listed[1][1], "subject 2");
    // Size counts the bytes of the whole message, headers and CRLFs included, and has to be the
    // same over both protocols.
    EXPECT_EQ(listed[1][2], std::to_string(Message(2, "subject 2", "body 2").size()));
    EXPECT_NE(listed[2][3].find("Subject: subject 3\r\n"), std::string::npos) << listed[2][3];
  }

  // A document result, then a delete and what is left.
  std::string document;
  std::vector<std::vector<std::string>> left;
  // The order matters. POP3 carries out a deletion when the session ends properly, so the deleting
  // action must close its session before the last one lists the mailbox. The list "1 2 3" also
  // tries blanks as separators and names an id that is gone by then.
  Run({{"MailAction",
        "<Operation>ReadMail</Operation><MessageList>1</MessageList><Fields><Field>Subject</Field></Fields>"
        "<ResultVaraible><Name>doc</Name><Type>DOM</Type></ResultVaraible>" +
            Connection(dovecot, "IMAP4"),
        ""},
       {"MailAction", "<Operation>DeleteMail</Operation><MessageList>2</MessageList>" + Connection(dovecot, "POP3"),
        ""},
       {"MailAction",
        "<Operation>ListMail</Operation><MessageList>1 2 3</MessageList><ResultVaraible><Name>left</Name>"
        "</ResultVaraible>" +
            Connection(dovecot, "IMAP4"),
        ""}},
      [&](ServiceRequest& r) {
        left = ArrayCells(r, "left");
        xml::dom3::DOMDocument* doc = nullptr;
        ZoData text;
        std::string message;
        // Both the return code and the pointer are checked before use. On failure the document
        // stays empty, and the searches below report what is missing instead of crashing.
        if (r.GetVariableService()->GetDocument(&r, ZoText("doc"), ZoText("request"), &doc) == 0 && doc != nullptr)
          doc->ToText(text, message);
        // The length is passed along, so the text is not cut at a NUL, and a null buffer is
        // replaced by an empty literal because assign() must not be given a null pointer.
        document.assign(text.GetData() != nullptr ? text.GetData() : "", text.GetDataSize());
      });
  const std::string& page = document;
  // The body fragment stops before the end of its CDATA section because a CRLF still follows "body
  // 1" in the message.
  for (const char* part : {"<EmailMessages>", "<Message ID=\"1\">", "<Name>Subject</Name>",
                           "<Value><![CDATA[subject 1]]></Value>", "<MessageBody><![CDATA[body 1"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part << " in " << page;
  }
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[1][0], "1");
  EXPECT_EQ(left[2][0], "2") << "POP3 renumbers: the third message is now the second";
}

TEST_F(EmailActionPeers, MailboxesAndKeptSessions) {
  DovecotPeer dovecot{{{"ann", "pw"}}};
  for (int i = 1; i <= 2; ++i) dovecot.Deliver("ann", Message(i, "s" + std::to_string(i), "b"));
  dovecot.Start();
  // Each administration step is an action of its own with its own closing session, so a step
  // depends on what the server has stored and not on session state.
  const auto admin = [&](const std::string& child) {
    return FileAction{"MailAction", "<Operation>MailAdmin</Operation>" + child + Connection(dovecot, "IMAP4"), ""};
  };
  std::vector<std::vector<std::string>> archived, inbox;
  // The steps build on each other: the mailbox must exist before a message is filed into it, and
  // the listing uses the name it gets from the renaming. Filing moves message 1, so the former
  // message 2 becomes id 1 of the inbox. Both listings ask for 1 and 2 and find one message.
  Run({admin("<CreateDirectory><Path>Archive</Path></CreateDirectory>"),
       admin("<FileMessage><NewPath>Archive</NewPath><MessageList>1</MessageList><IMAP4Path>INBOX</IMAP4Path>"
             "</FileMessage>"),
       admin("<RenameDirectory><Path>Archive</Path><NewName>Old</NewName></RenameDirectory>"),
       {"MailAction",
        "<Operation>ListMail</Operation><MessageList>1,2</MessageList><IMAP4Path>Old</IMAP4Path><Fields>"
        "<Field>Subject</Field></Fields><ResultVaraible><Name>old</Name></ResultVaraible>" +
            Connection(dovecot, "IMAP4"),
        ""},
       {"MailAction",
        "<Operation>ListMail</Operation><MessageList>1,2</MessageList><Fields><Field>Subject</Field></Fields>"
        "<ResultVaraible><Name>inbox</Name></ResultVaraible>" +
            Connection(dovecot, "IMAP4"),
        ""}},
      [&](ServiceRequest& r) {
        archived = ArrayCells(r, "old");
        inbox = ArrayCells(r, "inbox");
      });
  ASSERT_TRUE(ErrorCodes().empty()) << testing::PrintToString(request_->errors);
  ASSERT_EQ(archived.size(), 2u);
  EXPECT_EQ(archived[1][1], "s1");
  ASSERT_EQ(inbox.size(), 2u) << "the filed message left the inbox";
  EXPECT_EQ(inbox[1][1], "s2");

  Run({admin("<DeleteDirectory><Path>Old</Path></DeleteDirectory>"),
       admin("<DeleteDirectory><Path>Old</Path></DeleteDirectory>")});
  // The exact list holds the codes of a single failure, so the first deletion must have added
  // none.
  EXPECT_EQ(ErrorCodes(), (std::vector<int>{-2123, actions::kErrMailAdmin}))
      << "deleting a mailbox twice fails the second time: " << request_->sent;

  // A session with an id and no CloseSession stays open for the next action.
  const std::string kept = "<Connection><SessionId>s1</SessionId><Server>127.0.0.1</Server><Port>" +
                           dovecot.imapPortText() +
                           "</Port><Protocol>IMAP4</Protocol><Authentication><UserName>ann</UserName>"
                           "<Password>pw</Password></Authentication></Connection>";
  std::vector<std::vector<std::string>> first, second;
  // Both actions carry the same Connection text, session id included, which is how the second one
  // finds the open session. The ResultSet arrays receive the dialogue with the server.
  Run({{"MailAction",
        "<Operation>ListMail</Operation><MessageList>1</MessageList><ResultSet Name=\"t1\"/>" + kept, ""},
       {"MailAction",
        "<Operation>ListMail</Operation><MessageList>1</MessageList><ResultSet Name=\"t2\"/>" + kept, ""}},
      [&](ServiceRequest& r) {
        first = ArrayCells(r, "t1");
        second = ArrayCells(r, "t2");
      });
  ASSERT_TRUE(ErrorCodes().empty()) << testing::PrintToString(request_->errors);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // Dovecot greets a new connection with a line ending in "ready.", so the greeting tells a fresh
  // connection from a reused one. The check for SEARCH makes sure that the second dialogue really
  // holds commands, as an empty text would lack the greeting too.
  EXPECT_NE(first[1][0].find("ready."), std::string::npos) << first[1][0];
  EXPECT_EQ(second[1][0].find("ready."), std::string::npos) << "no second connection: " << second[1][0];
  EXPECT_NE(second[1][0].find("SEARCH"), std::string::npos) << second[1][0];
}

}  // namespace
}  // namespace quorvel::zaf::servicetest
