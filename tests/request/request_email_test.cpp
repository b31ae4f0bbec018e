// A request as the e-mail service's request: it holds the sessions the
// service opens for it between tags and ends those left open at its reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "email/email_service.h"
#include "email/scripted_peer.h"
#include "support/loopback.h"
#include "test_application.h"

namespace quorvel {
namespace {

using email::test::PeerConnection;
using email::test::ScriptedPeer;

// A POP3 server that takes any login and says goodbye to QUIT.
void PopServer(PeerConnection& c) {
  c.Send("+OK ready\r\n");
  for (;;) {
    const std::string line = c.ReadLine();
    if (line.empty()) return;
    c.Send(line == "STAT\r\n" ? "+OK 0 0\r\n" : "+OK\r\n");
    if (line == "QUIT\r\n") return;
  }
}

class RequestEmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.Initialize());
    application.loggingLevel = 2;  // debug lines reach the application log
  }
  void TearDown() override {
    request.Reset();
    service.Deinitialize();
  }

  email::EmailService service;
  test::TestApplication application;
  test::OfflineRequest request{application};
};

TEST_F(RequestEmailTest, RequestKeepsItsSessionUntilTheReset) {
  ScriptedPeer peer(PopServer);
  ZoText transcript;
  email::EmailSession* session =
      service.GetSession("inbox", "POP3", "127.0.0.1", peer.port(), "ann", "pw", &request.Mail(), &transcript);
  ASSERT_NE(session, nullptr);
  EXPECT_NE(std::string(transcript.GetTextEx()).find("[Command]: STAT"), std::string::npos);

  // Handed to the request between tags, found again under any letter case
  // without a new connection.
  service.EndSession(session, false, &request.Mail());
  EXPECT_EQ(request.Mail().FindEmailSession(ZoText("INBOX"), false), session);
  EXPECT_EQ(service.GetSession("Inbox", "POP3", "elsewhere.invalid", "", "x", "y", &request.Mail(), nullptr), session);
  EXPECT_EQ(request.Mail().FindEmailSession(ZoText("inbox"), false), nullptr) << "taken out while in use";
  service.EndSession(session, false, &request.Mail());

  // A second session of that id is refused and closed; the first stays.
  ScriptedPeer second(PopServer);
  email::EmailSession* other =
      service.GetSession("other", "POP3", "127.0.0.1", second.port(), "bob", "pw", &request.Mail(), nullptr);
  ASSERT_NE(other, nullptr);
  other->id = "INBOX";
  service.EndSession(other, false, &request.Mail());
  EXPECT_EQ(request.ErrorCodes(), std::vector<int>{-2102});
  EXPECT_NE(second.Received().find("QUIT\r\n"), std::string::npos);
  EXPECT_EQ(request.Mail().FindEmailSession(ZoText("inbox"), false), session);

  // Left open at the end of the request: ended without commit, and said so.
  request.Reset();
  EXPECT_EQ(request.Mail().FindEmailSession(ZoText("inbox"), false), nullptr);
  EXPECT_EQ(peer.Received(), "USER ann\r\nPASS pw\r\nSTAT\r\n") << "no QUIT: nothing is committed";
  EXPECT_NE(application.LogText().find("[Email Session] Email session (inbox) was not closed properly. Some of "
                                       "the modifications made using this connection may be lost."),
            std::string::npos)
      << application.LogText();
}

TEST_F(RequestEmailTest, SessionThatCannotOpenIsTheRequestsError) {
  const quorvel::test::RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());
  EXPECT_EQ(service.GetSession("s1", "POP3", "127.0.0.1", port.c_str(), "a", "b", &request.Mail(), nullptr), nullptr);
  ASSERT_EQ(request.ErrorCodes(), std::vector<int>{-2101});
  EXPECT_STREQ(request.GetError(0)->helpMessage.GetTextEx(),
               "The specified protocol may be unavailable. Check the event log for additional messages.");
  EXPECT_NE(application.LogText().find("[Email Action] Cannot open connection to server 127.0.0.1 on port " + port +
                                       "."),
            std::string::npos)
      << application.LogText();
}

}  // namespace
}  // namespace quorvel
