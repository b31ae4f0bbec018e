/*
 * Checks the IMAP client session by the exact bytes it sends, with a script playing the server on
 * 127.0.0.1. The usual course is to connect, run commands, log out and then compare what the peer
 * received, tags included. Since each command sent takes the next tag, a run of tags without gaps
 * also shows that a call refused for its arguments sent nothing. The scripts share Answering, or
 * are written out where the server has to leave the usual pattern of one tagged reply per command.
 */
#include "email/imap_email_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parsers_environment.h"
#include "scripted_peer.h"

namespace quorvel::email {
namespace {

using test::PeerConnection;
using test::ScriptedPeer;

std::string Str(const ZoText& t) { return std::string(t.GetTextEx(), t.GetSize()); }

std::string TagOf(const std::string& line) { return line.substr(0, line.find(' ')); }

// Greets, then answers each command with the untagged lines of answer (if
// any) and "<tag> OK done"; LOGOUT ends the script.
void Answering(PeerConnection& c, const std::string& greeting,
               const std::function<std::string(const std::string&)>& answer) {
  c.Send(greeting);
  for (;;) {
    const std::string line = c.ReadLine();
    if (line.empty()) return;
    const std::string tag = TagOf(line);
    // The command keeps its CR LF, which is why LOGOUT is compared with one below. The line must
    // hold a space, since substr throws when it starts beyond the end.
    const std::string command = line.substr(tag.size() + 1);
    const std::string untagged = answer(command);
    // The bare answer NO is a signal for a tagged refusal and is not sent as text. Other answers
    // go out as they are, so untagged lines have to bring their own CR LF.
    if (untagged == "NO") {
      c.Send(tag + " NO refused\r\n");
      continue;
    }
    c.Send(untagged + tag + " OK done\r\n");
    if (command == "LOGOUT\r\n") return;
  }
}

TEST(IMAPEmailSession, TagsWrapAfterA999) {
  ScriptedPeer peer([](PeerConnection& c) {
    Answering(c, "* OK ready\r\n", [](const std::string&) { return std::string(); });
  });
  IMAPEmailSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  // The counter holds the last number used, so the tags run 999, 000, 001 and LOGOUT gets 002. The
  // wrap goes to 000, though a fresh session starts at A001.
  session.tagCounter = 998;
  for (int i = 0; i < 3; ++i) {
    ZoText command("NOOP\r\n");
    ASSERT_TRUE(session.Execute(command, nullptr, nullptr));
  }
  session.Logout(false);
  EXPECT_EQ(peer.Received(), "A999 NOOP\r\nA000 NOOP\r\nA001 NOOP\r\nA002 LOGOUT\r\n");
}

TEST(IMAPEmailSession, Greetings) {
  ScriptedPeer preauth([](PeerConnection& c) {
    Answering(c, "* PREAUTH welcome\r\n", [](const std::string&) { return std::string(); });
  });
  IMAPEmailSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", preauth.port()));
  EXPECT_TRUE(session.Login("ann", "pw")) << "nothing is sent after PREAUTH";
  session.Logout(false);
  // LOGOUT with tag A001 shows that Login did not even use up a tag.
  EXPECT_EQ(preauth.Received(), "A001 LOGOUT\r\n");

  ScriptedPeer bye([](PeerConnection& c) {
    c.Send("* BYE too busy\r\n");
    c.ReadLine();
  });
  IMAPEmailSession refused;
  EXPECT_FALSE(refused.Connect("127.0.0.1", bye.port()));
  EXPECT_TRUE(refused.IsOpen()) << "the socket stays open until Logout";
  EXPECT_TRUE(refused.Logout(false));

  ScriptedPeer bare([](PeerConnection& c) { c.Send("* OK\r\n"); });
  IMAPEmailSession noText;
  EXPECT_FALSE(noText.Connect("127.0.0.1", bare.port())) << "the greeting needs text after OK";
}

TEST(IMAPEmailSession, CompletionWithoutTextIsNotTheEnd) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.Send("* OK ready\r\n");
    c.ReadLine();
    c.Send("A001 OK\r\n");
    // Keeps the script alive so that the client's wait ends by its own timeout of 300 and not by a
    // close from the server.
    c.ClosedByClient(3000);
  });
  IMAPEmailSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  session.socket.SetReadWriteTimeout(300);
  ZoText command("NOOP\r\n");
  EXPECT_FALSE(session.Execute(command, nullptr, nullptr)) << "read on until the read fails";
}

TEST(IMAPEmailSession, ArgumentsAreQuotedAndRefusedWhenUnsafe) {
  ScriptedPeer peer([](PeerConnection& c) {
    Answering(c, "* OK ready\r\n", [](const std::string&) { return std::string(); });
  });
  IMAPEmailSession session;
  ZoText transcript;
  session.transcript = &transcript;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  // Inside a quoted string each quote and backslash needs a backslash before it, so the one quote
  // and one backslash here give two extra characters on the wire.
  ASSERT_TRUE(session.Login("ann", "pa\"ss\\word"));
  // An empty name stands for Inbox when selecting, while CreateMailbox below refuses one.
  EXPECT_TRUE(session.SelectMailbox(""));
  EXPECT_TRUE(session.SelectMailbox("Sent Items"));
  EXPECT_TRUE(session.RenameMailbox("Old", "New Name"));
  EXPECT_FALSE(session.CreateMailbox("x\r\nA999 DELETE INBOX"));
  EXPECT_FALSE(session.CreateMailbox(""));
  EXPECT_FALSE(session.DeleteMessage("1 +FLAGS (\\Seen)"));
  EXPECT_FALSE(session.DeleteMessage(""));
  EXPECT_EQ(session.FetchMessage("1)\r\nA1 LOGOUT"), nullptr);
  // Goes out as A005, right after the RENAME with A004, so the five refused calls between them
  // took no tag.
  EXPECT_TRUE(session.DeleteMessage("1:3,5"));
  ZoText raw("NOOP\r\nA005 LOGOUT\r\n");
  EXPECT_FALSE(session.Execute(raw, nullptr, nullptr)) << "a raw command is a single line";
  const std::string log = Str(transcript);
  session.Logout(false);
  EXPECT_EQ(peer.Received(),
            "A001 LOGIN \"ann\" \"pa\\\"ss\\\\word\"\r\n"
            "A002 SELECT \"Inbox\"\r\n"
            "A003 SELECT \"Sent Items\"\r\n"
            "A004 RENAME \"Old\" \"New Name\"\r\n"
            "A005 STORE 1:3,5 +FLAGS.SILENT (\\Deleted)\r\n"
            "A006 LOGOUT\r\n");
  EXPECT_EQ(log.find("word"), std::string::npos) << "the password never shows";
  EXPECT_NE(log.find("[Command]: A001 LOGIN \"ann\" ********\r\n"), std::string::npos) << log;
}

TEST(IMAPEmailSession, EightBitArgumentsGoAsLiteralsAndMailboxesInModifiedUtf7) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.Send("* OK ready\r\n");
    std::string line = c.ReadLine();  // A001 LOGIN "ann" {7}
    c.Send("+ go on\r\n");
    line = c.ReadUntil("\r\n");  // the literal and the line end
    c.Send("A001 OK logged in\r\n");
    line = c.ReadLine();  // A002 CREATE "Entw&APw-rfe"
    c.Send("A002 OK created\r\n");
  });
  IMAPEmailSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(session.Login("ann", "p\xC3\xA4ss!"));
  // A mailbox name goes in modified UTF-7, never as 8-bit bytes.
  EXPECT_TRUE(session.CreateMailbox("Entw\xC3\xBC" "rfe"));
  // The script has ended after CREATE and would not answer a LOGOUT, so the socket is closed
  // directly.
  session.socket.DestroySocket();
  // The literal length counts bytes: five characters, of which the umlaut takes two, make 6. In
  // the mailbox name U+00FC becomes the 16-bit value 00FC, whose bits in groups of six, padded at
  // the end, are 0, 15 and 48, or APw.
  EXPECT_EQ(peer.Received(),
            "A001 LOGIN \"ann\" {6}\r\np\xC3\xA4ss!\r\n"
            "A002 CREATE \"Entw&APw-rfe\"\r\n");
}

TEST(IMAPEmailSession, UntaggedAnnouncementsAndRefusals) {
  ScriptedPeer peer([](PeerConnection& c) {
    Answering(c, "* OK ready\r\n", [](const std::string& command) -> std::string {
      if (command.rfind("SELECT", 0) == 0)
        return "* FLAGS (\\Answered \\Deleted)\r\n* 12 EXISTS\r\n* 3 RECENT\r\n"
               "* OK [UIDVALIDITY 1] UIDs valid\r\n";
      if (command.rfind("LIST", 0) == 0)
        return "* LIST (\\Noselect \\HasNoChildren) \".\" \"Notes\"\r\n* NO [ALERT] quota low\r\n";
      if (command.rfind("SEARCH", 0) == 0) return "* SEARCH\r\n";
      return "";
    });
  });
  IMAPEmailSession session;
  ZoText transcript;
  session.transcript = &transcript;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(session.SelectMailbox("INBOX"));
  EXPECT_EQ(session.GetMessageCount(), 12);
  EXPECT_EQ(session.recentCount, 3);
  EmailMessageInfoList list;
  EXPECT_TRUE(session.List(list)) << "a SEARCH without numbers";
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(session.MoveMessages("Notes", "")) << "only LIST is sent";
  const std::string log = Str(transcript);
  // The log takes up the untagged NO but not the LIST line, although Noselect begins with the same
  // letters.
  EXPECT_EQ(log.find("Noselect"), std::string::npos) << "a LIST line is no refusal";
  EXPECT_NE(log.find("[Response]: * NO [ALERT] quota low\r\n"), std::string::npos);
  session.Logout(false);
  EXPECT_EQ(peer.Received(),
            "A001 SELECT \"INBOX\"\r\nA002 SEARCH UNDELETED\r\nA003 LIST \"\" \"Notes\"\r\n"
            "A004 LOGOUT\r\n");
}

TEST(IMAPEmailSession, HeaderLiterals) {
  ScriptedPeer peer([](PeerConnection& c) {
    Answering(c, "* OK ready\r\n", [](const std::string& command) -> std::string {
      if (command.rfind("SEARCH", 0) == 0) return "* SEARCH 1 2\r\n";
      // 21 bytes: 14 for the subject line, 2 for the blank line and 5 for A00 with its line end.
      // That last line looks like the start of a tag and still has to land in the header.
      if (command.rfind("FETCH 1 ", 0) == 0)
        return "* 1 FETCH (RFC822.SIZE 42 RFC822.HEADER {21}\r\nSubject: one\r\n\r\nA00\r\n)\r\n";
      if (command.rfind("FETCH 2 ", 0) == 0)
        return "* 2 FETCH (RFC822.SIZE 7 RFC822.HEADER {0}\r\n)\r\n";
      return "";
    });
  });
  IMAPEmailSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  EmailMessageInfoList list;
  ASSERT_TRUE(session.ListWithHeaders(list, false));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Str(list[0]->size), "42");
  EXPECT_EQ(Str(list[0]->header), "Subject: one\r\n\r\nA00\r\n");
  list[1]->header = "kept";
  EmailMessageInfo* second = list[1].get();
  ASSERT_TRUE(session.FetchHeader(second));
  EXPECT_EQ(Str(list[1]->header), "kept") << "a 0-byte literal leaves the header";
  EXPECT_EQ(Str(list[1]->size), "7");
  session.Logout(false);
}

TEST(IMAPEmailSession, MessageLiteralsCannotEndTheCommand) {
  // The literal holds a line that reads like the completion of the command;
  // it is message text, and the parse stops at the literal's end.
  const std::string message =
      "Subject: trick\r\n\r\nbody\r\nA002 OK fake completion\r\n";
  // The script uses message by reference, so message is declared first and outlives the peer.
  ScriptedPeer peer([&](PeerConnection& c) {
    Answering(c, "* OK ready\r\n", [&](const std::string& command) -> std::string {
      if (command.rfind("FETCH 1 ", 0) == 0)
        return "* 1 FETCH (FLAGS (\\Seen) RFC822 {" + std::to_string(message.size()) + "}\r\n" +
               message + " UID 7)\r\n* 1 FETCH (X-EXTRA {11}\r\nA002 OK no\r\n)\r\n";
      return "";
    });
  });
  IMAPEmailSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  // Uses up A001, so the FETCH gets A002, the tag that the fake completion in the literal carries.
  ZoText noop("NOOP\r\n");
  ASSERT_TRUE(session.Execute(noop, nullptr, nullptr));
  std::unique_ptr<EmailMessage> fetched(session.FetchMessage("1"));
  ASSERT_NE(fetched, nullptr);
  ZoText body;
  ASSERT_TRUE(fetched->GetBody(body));
  EXPECT_EQ(Str(body), "body\r\nA002 OK fake completion\r\n");
  ZoText after("NOOP\r\n");
  EXPECT_TRUE(session.Execute(after, nullptr, nullptr)) << "the dialogue is still in step";
  session.Logout(false);
}

TEST(IMAPEmailSession, TruncatedLiteralFails) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.Send("* OK ready\r\n");
    c.ReadLine();
    // Announces 500 bytes but sends 33 before the script ends, so the fetch has to give null and
    // not a partial message.
    c.Send("* 1 FETCH (RFC822 {500}\r\nSubject: cut\r\n\r\nonly part of it\r\n");
  });
  IMAPEmailSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  EXPECT_EQ(session.FetchMessage("1"), nullptr);
}

TEST(IMAPEmailSession, RefusedCommandsAndMissingSession) {
  ScriptedPeer peer([](PeerConnection& c) {
    Answering(c, "* OK ready\r\n", [](const std::string& command) -> std::string {
      // COPY and LOGIN are refused; the LIST that MoveMessages sends first gets OK without an
      // untagged line, and the COPY is still tried.
      if (command.rfind("COPY", 0) == 0 || command.rfind("LOGIN", 0) == 0) return "NO";
      return "";
    });
  });
  IMAPEmailSession session;
  EXPECT_FALSE(session.SelectMailbox("INBOX")) << "a closed session fails at sending";
  EXPECT_FALSE(session.Login("ann", "pw"));
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  EXPECT_FALSE(session.Login("ann", "pw"));
  // An empty user name fails before anything is sent: LIST takes A003 right after the log-in with
  // A002.
  EXPECT_FALSE(session.Login("", "pw"));
  EXPECT_FALSE(session.MoveMessages("Archive", "1"));
  EXPECT_FALSE(session.Send(nullptr));
  // With true a CLOSE goes first, which in IMAP removes the messages flagged as deleted; the
  // Logout(false) calls above send LOGOUT alone.
  EXPECT_TRUE(session.Logout(true));
  EXPECT_EQ(peer.Received(),
            "A002 LOGIN \"ann\" \"pw\"\r\nA003 LIST \"\" \"Archive\"\r\n"
            "A004 COPY 1 \"Archive\"\r\nA005 CLOSE\r\nA006 LOGOUT\r\n")
      << "the failed SELECT used up tag A001";
}

}  // namespace
}  // namespace quorvel::email
