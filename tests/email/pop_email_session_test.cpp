/*
 * Checks how POPEmailSession logs in, lists, fetches and deletes when the server's answers are
 * scripted, including answers that are malformed or cut short. Pop turns a table of answers into a
 * script, which a ScriptedPeer runs on its own thread for a single connection, so each session
 * that connects has its own peer. The tests look at the session's results, the transcript and the
 * bytes the peer received. Received() waits for the script to end, so it is called after Logout;
 * otherwise the wait would last until the peer's read timeout of 5 s.
 */
#include "email/pop_email_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "email/email_body_text.h"
#include "parsers_environment.h"
#include "scripted_peer.h"

namespace quorvel::email {
namespace {

using test::PeerConnection;
using test::ScriptedPeer;

std::string Str(const ZoText& t) { return std::string(t.GetTextEx(), t.GetSize()); }

// Greets with greeting, then answers each command from the table (by the
// command's first word); a command missing from the table gets "-ERR".
std::function<void(PeerConnection&)> Pop(std::string greeting,
                                          std::map<std::string, std::string> answers) {
  // Both arguments are captured by copy, because the script runs on the peer's thread after Pop
  // has returned.
  return [greeting, answers](PeerConnection& c) {
    c.Send(greeting);
    for (;;) {
      const std::string line = c.ReadLine();
      // An empty line means that the client closed the connection or sent nothing for 5 s.
      if (line.empty()) return;
      const std::string word = line.substr(0, line.find_first_of(" \r"));
      // The whole command without its CR LF is tried before the first word. "TOP 1 0" and "TOP 2
      // 0" can thus have different answers, while "USER ann" falls back to "USER".
      const auto it = answers.find(line.substr(0, line.size() - 2));
      const auto byWord = answers.find(word);
      c.Send(it != answers.end() ? it->second : byWord != answers.end() ? byWord->second : "-ERR\r\n");
      if (word == "QUIT") return;
    }
  };
}

// Login needs all three answers. The message count comes from STAT, here 2.
const std::map<std::string, std::string> kLogin = {
    {"USER", "+OK\r\n"}, {"PASS", "+OK logged in\r\n"}, {"STAT", "+OK 2 320\r\n"}};

std::map<std::string, std::string> With(std::map<std::string, std::string> more) {
  auto all = kLogin;
  // Entries in more replace those of kLogin, which is how a test gives STAT a different answer.
  for (auto& [k, v] : more) all[k] = v;
  return all;
}

TEST(POPEmailSession, LoginAndTranscript) {
  ScriptedPeer peer(Pop("+ok ready\r\n", With({{"QUIT", "+OK bye\r\n"}})));
  POPEmailSession session;
  ZoText transcript;
  // Set before Connect so that the transcript covers the session from the greeting on.
  session.transcript = &transcript;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port())) << "+ok in lower case is accepted";
  ASSERT_TRUE(session.Login("ann", "s3cret"));
  EXPECT_EQ(session.GetMessageCount(), 2);
  EXPECT_EQ(Str(transcript).find("s3cret"), std::string::npos) << "the password never shows";
  EXPECT_NE(Str(transcript).find("[Command]: PASS ********\r\n"), std::string::npos);
  EXPECT_TRUE(session.Logout(true));
  EXPECT_NE(peer.Received().find("PASS s3cret\r\n"), std::string::npos);
  EXPECT_EQ(session.transcript, nullptr) << "a disconnected session drops the transcript";
}

TEST(POPEmailSession, LoginRefusals) {
  ScriptedPeer statWithoutBlank(Pop("+OK\r\n", With({{"STAT", "+OK 2\r\n"}})));
  POPEmailSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", statWithoutBlank.port()));
  EXPECT_FALSE(session.Login("ann", "pw")) << "the STAT pattern needs a blank after the count";

  ScriptedPeer peer(Pop("+OK\r\n", kLogin));
  POPEmailSession injected;
  ASSERT_TRUE(injected.Connect("127.0.0.1", peer.port()));
  EXPECT_FALSE(injected.Login("", "pw"));
  // The line break would turn the rest into a command of its own. The check comes before anything
  // is sent: with a bad password not even USER goes out, as the empty record below shows.
  EXPECT_FALSE(injected.Login("ann\r\nDELE 1", "pw"));
  EXPECT_FALSE(injected.Login("ann", "pw\r\nDELE 1"));
  EXPECT_FALSE(injected.DeleteMessage("1\r\nDELE 2"));
  EXPECT_FALSE(injected.DeleteMessage(""));
  EXPECT_EQ(injected.FetchMessage("1\nRETR 2"), nullptr);
  // Closes the connection without QUIT, which ends the script's wait for a line and lets
  // Received() return.
  injected.Logout(false);
  EXPECT_EQ(peer.Received(), "") << "nothing was sent";

  ScriptedPeer errorGreeting(Pop("-ERR busy\r\n", {}));
  POPEmailSession busy;
  EXPECT_FALSE(busy.Connect("127.0.0.1", errorGreeting.port()));
}

TEST(POPEmailSession, ListsAndFetchesHeaders) {
  // STAT announces 2 messages but LIST names 3, and the list follows LIST. The line that is no
  // list entry is skipped without ending the listing.
  ScriptedPeer peer(Pop("+OK\r\n", With({
      {"LIST", "+OK 3 messages\r\n1 120\r\nnot a list line\r\n2 200\r\n3 10\r\n.\r\n"},
      {"TOP 1 0", "+OK\r\nSubject: one\r\n\r\n.\r\n"},
      {"TOP 2 0", "-ERR gone\r\n"},
  })));
  POPEmailSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(session.Login("ann", "pw"));
  EmailMessageInfoList list;
  ASSERT_TRUE(session.ListWithHeaders(list, false)) << "a failed TOP stops fetching, not the list";
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(Str(list[0]->id), "1");
  EXPECT_EQ(Str(list[0]->size), "120");
  EXPECT_EQ(Str(list[1]->id), "2");
  EXPECT_EQ(Str(list[0]->header), "Subject: one\r\n\r\n");
  EXPECT_EQ(Str(list[1]->header), "");
  EXPECT_EQ(Str(list[2]->header), "");

  EmailMessageInfo* info = list[0].get();
  ASSERT_TRUE(session.FetchHeader(info));
  EXPECT_EQ(Str(list[0]->header), "Subject: one\r\n\r\nSubject: one\r\n\r\n") << "fetching appends";
  EmailMessageInfo* none = nullptr;
  EXPECT_FALSE(session.FetchHeader(none));
  session.Logout(false);
  // TOP 3 has no entry and would get "-ERR", so an empty third header could also come from a
  // refused request. Only the peer's record shows that it was not asked for.
  EXPECT_EQ(peer.Received().find("TOP 3"), std::string::npos);
}

TEST(POPEmailSession, RetrievesUnstuffedMessages) {
  ScriptedPeer peer(Pop("+OK\r\n", With({
      {"RETR 1", "+OK\r\nSubject: dots\r\n\r\n..x\r\n.x\r\n..\r\n.\r\n"},
  })));
  POPEmailSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(session.Login("ann", "pw"));
  std::unique_ptr<EmailMessage> message(session.FetchMessage("1"));
  ASSERT_NE(message, nullptr);
  ZoText body;
  ASSERT_TRUE(message->GetBody(body));
  // "..x" loses one dot, ".x" stays as it is, ".." becomes ".", and the single dot ends the
  // message without becoming part of it.
  EXPECT_EQ(Str(body), ".x\r\n.x\r\n.\r\n");
  EXPECT_EQ(session.FetchMessage(""), nullptr);
}

TEST(POPEmailSession, AnswerCutShortIsAFailure) {
  // No log-in is scripted: FetchMessage needs only an open connection, and the one ReadLine takes
  // its command. When the script returns, the peer closes the connection.
  ScriptedPeer peer([](PeerConnection& c) {
    c.Send("+OK\r\n");
    c.ReadLine();
    c.Send("+OK\r\nSubject: cut\r\n\r\npartial body\r\n");
    // the connection ends before the lone dot
  });
  POPEmailSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  EXPECT_EQ(session.FetchMessage("1"), nullptr);

  ScriptedPeer listPeer([](PeerConnection& c) {
    c.Send("+OK\r\n");
    c.ReadLine();
    c.Send("+OK\r\n1 100\r\n");
  });
  POPEmailSession listing;
  ASSERT_TRUE(listing.Connect("127.0.0.1", listPeer.port()));
  EmailMessageInfoList list;
  EXPECT_FALSE(listing.List(list));
}

TEST(POPEmailSession, DeleteAndNoSending) {
  // Only "DELE 2" has an answer, so DELE 3 gets "-ERR" and DeleteMessage reports the refusal.
  ScriptedPeer peer(Pop("+OK\r\n", With({{"DELE 2", "+OK marked\r\n"}})));
  POPEmailSession session;
  EXPECT_FALSE(session.DeleteMessage("2")) << "not connected";
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  EXPECT_TRUE(session.SelectMailbox("anything"));
  EXPECT_TRUE(session.DeleteMessage("2"));
  EXPECT_FALSE(session.DeleteMessage("3"));
  EXPECT_FALSE(session.Send(nullptr));
  EXPECT_FALSE(session.CreateMailbox("x"));
  EXPECT_FALSE(session.MoveMessages("x", "1"));
  EXPECT_TRUE(session.Logout(false));
  EXPECT_TRUE(peer.Received().find("QUIT") == std::string::npos);
}

}  // namespace
}  // namespace quorvel::email
