/*
 * Checks SMTPEmailSession against scripted servers, mostly by comparing the exact bytes the client
 * sent. Connect reads the greeting and sends HELO, Login authenticates when credentials are given,
 * Send carries one message, and Logout(true) ends with QUIT. Accepting plays a willing server,
 * while the other scripts answer step by step and must match the client's order of commands. Each
 * ScriptedPeer serves one connection, and its Received() joins the peer's thread, so it is read
 * once the script has run out or the session has logged out.
 */
#include "email/smtp_email_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "email/email_address_field.h"
#include "email/email_parser.h"
#include "parsers_environment.h"
#include "scripted_peer.h"

namespace quorvel::email {
namespace {

using test::PeerConnection;
using test::ScriptedPeer;

std::string Str(const ZoText& t) { return std::string(t.GetTextEx(), t.GetSize()); }

// A server that greets, accepts HELO and answers every further command
// with 250 (354 for DATA), until QUIT or the end of the connection.
void Accepting(PeerConnection& c) {
  c.Send("220 sink ESMTP\r\n");
  for (;;) {
    const std::string line = c.ReadLine();
    if (line.empty()) return;
    // DATA needs its own branch because the lines after it are content, not commands, and get a
    // single answer together.
    if (line == "DATA\r\n") {
      c.Send("354 go ahead\r\n");
      // Dot stuffing makes this mark appear only at the end: a content line holding one dot
      // arrives with two.
      c.ReadUntil("\r\n.\r\n");
      c.Send("250 queued\r\n");
    } else if (line == "QUIT\r\n") {
      c.Send("221 bye\r\n");
      return;
    } else {
      c.Send("250 ok\r\n");
    }
  }
}

// Each header line must bring its own CR LF; the one added here makes the blank line before the
// body. The result is null if parsing fails, and it outlives the local parser.
std::unique_ptr<EmailMessage> Message(const char* headers, const char* body) {
  EmailParser parser;
  std::string text = std::string(headers) + "\r\n" + body;
  ZoText t;
  t.Append(text.data(), text.size());
  return std::unique_ptr<EmailMessage>(static_cast<EmailMessage*>(parser.ParseMessage(t, nullptr)));
}

TEST(SMTPEmailSession, Greetings) {
  ScriptedPeer multiLine([](PeerConnection& c) {
    // A hyphen after the code announces another line and a blank marks the last one, so HELO may
    // go out only after the third line.
    c.Send("220-first\r\n220-second\r\n220 ready\r\n");
    c.ReadLine();
    c.Send("250 hello\r\n");
  });
  SMTPEmailSession session("client.example.org");
  ZoText transcript;
  session.transcript = &transcript;
  EXPECT_TRUE(session.Connect("127.0.0.1", multiLine.port()));
  EXPECT_EQ(multiLine.Received(), "HELO client.example.org\r\n");
  EXPECT_EQ(Str(transcript),
            "[Response]: 220-first\r\n[Response]: 220-second\r\n[Response]: 220 ready\r\n"
            "[Command]: HELO client.example.org\r\n[Response]: 250 hello\r\n");
  // The peer has already closed its end, but the session counts as open until it is logged out.
  EXPECT_FALSE(session.Connect("127.0.0.1", multiLine.port())) << "already open";

  ScriptedPeer refusing([](PeerConnection& c) { c.Send("554 no service\r\n"); });
  SMTPEmailSession refused("client");
  EXPECT_FALSE(refused.Connect("127.0.0.1", refusing.port()));

  ScriptedPeer shortReply([](PeerConnection& c) { c.Send("250\r\n"); });
  SMTPEmailSession cut("client");
  EXPECT_FALSE(cut.Connect("127.0.0.1", shortReply.port())) << "a 5-byte reply line fails";

  SMTPEmailSession bad("client");
  // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, a valid port.
  EXPECT_FALSE(bad.Connect("127.0.0.1", "70000")) << "a port out of range does not wrap";
  SMTPEmailSession nameless("");
  EXPECT_FALSE(nameless.Connect("127.0.0.1", "25"));
}

TEST(SMTPEmailSession, ReplyCodes) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.Send("220 hi\r\n");
    c.ReadLine();
    // The replies are sent in one burst, so the session must take them one at a time: Connect uses
    // 250 for HELO, and the three ReadReply calls get 354, 251 and 354.
    c.Send("250 hello\r\n354 go\r\n251 fine\r\n354 go\r\n");
  });
  SMTPEmailSession session("client");
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  EXPECT_TRUE(session.ReadReply(354));
  EXPECT_TRUE(session.ReadReply(354)) << "any 2xx passes too";
  EXPECT_FALSE(session.ReadReply(0)) << "without an expected code only 2xx passes";
}

TEST(SMTPEmailSession, SendsEnvelopeAndStuffedData) {
  ScriptedPeer peer(Accepting);
  SMTPEmailSession session("client");
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  auto message = Message(
      "From: Ann <ann@example.org>\r\nTo: b@example.org, c@example.org\r\n"
      "Cc: d@example.org\r\nBcc: hidden@example.org\r\nSubject: dots\r\n",
      ".first\r\nmiddle\r\n.\r\n..two\r\nend\r\n");
  ASSERT_NE(message, nullptr);
  ASSERT_TRUE(session.Send(message.get()));
  ASSERT_TRUE(session.Logout(true));
  EXPECT_FALSE(session.IsOpen());
  // The envelope lists every recipient, including Bcc, but the data has no Bcc line. Addresses are
  // written in the library's own form, with the name quoted and no blank after the comma. Each
  // line that begins with a dot gains one: ".first" becomes "..first", "." becomes ".." and
  // "..two" becomes "...two". The closing dot follows the body's own last line end.
  EXPECT_EQ(peer.Received(),
            "HELO client\r\n"
            "MAIL FROM: <ann@example.org>\r\n"
            "RCPT TO: <b@example.org>\r\nRCPT TO: <c@example.org>\r\n"
            "RCPT TO: <d@example.org>\r\nRCPT TO: <hidden@example.org>\r\n"
            "DATA\r\n"
            "From: \"Ann\" <ann@example.org>\r\nTo: <b@example.org>,<c@example.org>\r\n"
            "Cc: <d@example.org>\r\nSubject: dots\r\n\r\n"
            "..first\r\nmiddle\r\n..\r\n...two\r\nend\r\n.\r\n"
            "QUIT\r\n");
}

TEST(SMTPEmailSession, RefusedMessagesAreResetBeforeAnyCommand) {
  ScriptedPeer peer(Accepting);
  SMTPEmailSession session("client");
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  auto noSender = Message("To: b@example.org\r\n", "x\r\n");
  EXPECT_FALSE(session.Send(noSender.get()));
  auto noRecipient = Message("From: a@example.org\r\n", "x\r\n");
  EXPECT_FALSE(session.Send(noRecipient.get()));
  // An address set directly that would add a command of its own.
  auto injected = Message("From: a@example.org\r\nTo: b@example.org\r\n", "x\r\n");
  auto* to = dynamic_cast<EmailAddressField*>(injected->header.GetField("To"));
  // Put between the angle brackets of RCPT TO, this would read as two complete commands. It is set
  // on the field directly, so the header parser doesn't see it.
  to->addresses[0]->address = "b@example.org>\r\nRCPT TO:<victim@example.org";
  EXPECT_FALSE(session.Send(injected.get()));
  EXPECT_FALSE(session.Send(nullptr));
  EXPECT_TRUE(session.Logout(false)) << "without commit: no QUIT";
  // Each of the four refused sends, the null message included, leaves one RSET and no MAIL FROM.
  EXPECT_EQ(peer.Received(), "HELO client\r\nRSET\r\nRSET\r\nRSET\r\nRSET\r\n");

  // A session that was not connected fails both calls, even a Logout with commit.
  SMTPEmailSession never("client");
  EXPECT_FALSE(never.Send(noSender.get()));
  EXPECT_FALSE(never.Logout(true));
}

TEST(SMTPEmailSession, RefusedRecipientResetsTheTransaction) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.Send("220 hi\r\n");
    c.ReadLine();
    c.Send("250 hello\r\n");
    c.ReadLine();
    c.Send("250 sender ok\r\n");
    c.ReadLine();
    c.Send("550 no such user\r\n");
    c.ReadLine();
    c.Send("250 reset\r\n");
  });
  SMTPEmailSession session("client");
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  auto message = Message("From: a@example.org\r\nTo: x@example.org, y@example.org\r\n", "x\r\n");
  EXPECT_FALSE(session.Send(message.get()));
  EXPECT_TRUE(session.IsOpen());
  EXPECT_EQ(peer.Received(),
            "HELO client\r\nMAIL FROM: <a@example.org>\r\nRCPT TO: <x@example.org>\r\nRSET\r\n");
}

TEST(SMTPEmailSession, CredentialsAuthenticateOrFail) {
  // Only LOGIN offered: the credentials go as base64 answers and never
  // into the transcript.
  ScriptedPeer login([](PeerConnection& c) {
    c.Send("220 hi\r\n");
    c.ReadLine();
    c.Send("250 hello\r\n");
    c.ReadLine();
    // Login sends EHLO to learn what the server offers, and here the offer is spelled with an
    // equals sign. The two 334 replies then ask for the user name and the password, each sent on a
    // line of its own.
    c.Send("250-hello\r\n250-SIZE 1000\r\n250 AUTH=LOGIN\r\n");
    c.ReadLine();
    c.Send("334 VXNlcm5hbWU6\r\n");
    c.ReadLine();
    c.Send("334 UGFzc3dvcmQ6\r\n");
    c.ReadLine();
    c.Send("235 ok\r\n");
  });
  SMTPEmailSession session("client");
  ZoText transcript;
  session.transcript = &transcript;
  ASSERT_TRUE(session.Connect("127.0.0.1", login.port()));
  EXPECT_TRUE(session.Login("ann", "s3cret"));
  EXPECT_EQ(login.Received(), "HELO client\r\nEHLO client\r\nAUTH LOGIN\r\nYW5u\r\nczNjcmV0\r\n");
  // The encoded forms are searched for because those are what goes over the wire; a search for the
  // plain text would miss them.
  EXPECT_EQ(Str(transcript).find("YW5u"), std::string::npos) << Str(transcript);
  EXPECT_EQ(Str(transcript).find("czNjcmV0"), std::string::npos) << Str(transcript);

  // Credentials for a server that offers no AUTH fail the log-in.
  ScriptedPeer plain([](PeerConnection& c) {
    c.Send("220 hi\r\n");
    c.ReadLine();
    c.Send("250 hello\r\n");
    c.ReadLine();
    c.Send("250-hello\r\n250 8BITMIME\r\n");
  });
  SMTPEmailSession refused("client");
  ASSERT_TRUE(refused.Connect("127.0.0.1", plain.port()));
  EXPECT_FALSE(refused.Login("ann", "pw"));
  // The session gives up after reading the EHLO reply, without trying AUTH.
  EXPECT_EQ(plain.Received(), "HELO client\r\nEHLO client\r\n");

  // Without credentials nothing is sent.
  ScriptedPeer quiet(Accepting);
  SMTPEmailSession anonymous("client");
  ASSERT_TRUE(anonymous.Connect("127.0.0.1", quiet.port()));
  EXPECT_TRUE(anonymous.Login("", ""));
  EXPECT_TRUE(anonymous.Logout(true));
  EXPECT_EQ(quiet.Received(), "HELO client\r\nQUIT\r\n");
}

TEST(SMTPEmailSession, BodyWithoutFinalLineEnd) {
  ScriptedPeer peer(Accepting);
  SMTPEmailSession session("client");
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  auto message = Message("From: a@example.org\r\nTo: b@example.org\r\n", "no line end");
  ASSERT_TRUE(session.Send(message.get()));
  session.Logout(true);
  const std::string& received = peer.Received();
  // The session adds the missing CR LF before the closing dot. Without it the dot would sit at the
  // end of the last text line, and the server would go on waiting for the end of the data.
  EXPECT_NE(received.find("\r\n\r\nno line end\r\n.\r\nQUIT"), std::string::npos) << received;
}

}  // namespace
}  // namespace quorvel::email
