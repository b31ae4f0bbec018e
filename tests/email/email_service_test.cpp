#include "email/email_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "email/imap_email_session.h"
#include "email/pop_email_session.h"
#include "email/smtp_email_session.h"
#include "parsers_environment.h"
#include "scripted_peer.h"
#include "support/loopback.h"

namespace quorvel::email {
namespace {

using test::PeerConnection;
using test::ScriptedPeer;

// The request side as the e-mail service sees it: a list of open sessions,
// the recorded errors and the debug lines.
class FakeRequest : public EmailRequestContext {
 public:
  EmailSession* FindEmailSession(const ZoText& id, bool unlink) override {
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if ((*it)->id != id) continue;
      EmailSession* found = it->get();
      if (unlink) {
        (void)it->release();
        // Released first, because erasing an owning entry would delete the session about to be
        // returned; from here the caller owns it.
        sessions.erase(it);
      }
      return found;
    }
    return nullptr;
  }
  // Takes ownership on true. A null session, an empty id or an id already listed gives false, and
  // the session then still belongs to the caller.
  bool AddEmailSession(EmailSession* session) override {
    if (session == nullptr || session->id.GetSize() == 0 ||
        FindEmailSession(session->id, false) != nullptr)
      return false;
    sessions.emplace_back(session);
    return true;
  }
  void AddError(int code, const char* detail) override {
    errors.push_back(std::to_string(code) + ":" + (detail != nullptr ? detail : ""));
  }
  void AddErrorFormat(int code, ...) override {
    va_list args;
    va_start(args, code);
    // Reads a single variadic argument as text, so the first value after the code has to be a
    // non-null C string.
    const char* argument = va_arg(args, const char*);
    va_end(args);
    errors.push_back(std::to_string(code) + ":" + argument);
  }
  void AddErrorFormatDetail(int code, const char* detail, ...) override {
    va_list args;
    va_start(args, detail);
    const char* argument = va_arg(args, const char*);
    va_end(args);
    // The argument goes before the detail although the call passes them the other way round: code
    // -2101, detail D and argument s1 give "-2101:s1:D".
    errors.push_back(std::to_string(code) + ":" + argument + ":" + (detail != nullptr ? detail : ""));
  }
  uint32_t GetTimeLeft() override { return timeLeft; }
  void WriteDebugLogF(const char* format, ...) override {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    debug.push_back(line);
  }

  std::vector<std::unique_ptr<EmailSession>> sessions;
  std::vector<std::string> errors;
  // Milliseconds. The value stays as set and does not count down; the default puts no practical
  // limit on a test.
  uint32_t timeLeft = UINT32_MAX;
  std::vector<std::string> debug;
};

class EmailServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.Initialize()); }
  // The service's stop frees the process-wide tables; the other tests of
  // this program still need them.
  void TearDown() override {
    service.Deinitialize();
    ASSERT_TRUE(InitializeParsers());
    ASSERT_TRUE(POPEmailSession::InitializeProtocol());
    ASSERT_TRUE(IMAPEmailSession::InitializeProtocol());
  }
  EmailService service;
  FakeRequest request;
};

// A POP3 server that takes any login and says goodbye to QUIT.
void PopServer(PeerConnection& c) {
  c.Send("+OK ready\r\n");
  for (;;) {
    const std::string line = c.ReadLine();
    if (line.empty()) return;
    // Matches by prefix, so PASS badger would be refused too. The loop goes on after a refusal so
    // that the client's QUIT is still read.
    if (line.rfind("PASS bad", 0) == 0) {
      c.Send("-ERR wrong\r\n");
    } else if (line == "STAT\r\n") {
      // STAT needs its two numbers, message count and total size, which a bare +OK would not give.
      c.Send("+OK 0 0\r\n");
    } else {
      c.Send("+OK\r\n");
      if (line == "QUIT\r\n") return;
    }
  }
}

TEST_F(EmailServiceTest, CreatesSessionsByProtocolName) {
  std::unique_ptr<EmailSession> session(service.CreateSession("esmtp"));
  auto* smtp = dynamic_cast<SMTPEmailSession*>(session.get());
  ASSERT_NE(smtp, nullptr);
  // A new SMTP session starts with the service's host name, so the name set below shows in the
  // session created after it.
  EXPECT_EQ(std::string(smtp->heloName.GetTextEx()), service.GetHostName().GetTextEx());
  EXPECT_GT(smtp->heloName.GetSize(), 0u);
  session.reset(service.CreateSession("Pop3"));
  EXPECT_NE(dynamic_cast<POPEmailSession*>(session.get()), nullptr);
  session.reset(service.CreateSession("imap4"));
  EXPECT_NE(dynamic_cast<IMAPEmailSession*>(session.get()), nullptr);
  // Case is ignored, but the name has to be complete: Pop3 passes and POP does not.
  EXPECT_EQ(service.CreateSession("POP"), nullptr);

  service.SetHostName("mail-client.example.org");
  session.reset(service.CreateSession("SMTP"));
  EXPECT_STREQ(static_cast<SMTPEmailSession*>(session.get())->heloName.GetTextEx(),
               "mail-client.example.org");
  service.popEnabled = false;
  EXPECT_EQ(service.CreateSession("POP3"), nullptr);

  EXPECT_EQ(service.GetSession("s1", "POP", "127.0.0.1", "", "u", "p", &request, nullptr), nullptr);
  ASSERT_EQ(request.errors.size(), 1u);
  EXPECT_EQ(request.errors[0], "-2101:s1:The protocol \"POP\" is not available.");
}

TEST_F(EmailServiceTest, OpensKeepsAndEndsNamedSessions) {
  ScriptedPeer peer(PopServer);
  ZoText transcript;
  EmailSession* session =
      service.GetSession("inbox", "POP3", "127.0.0.1", peer.port(), "ann", "pw", &request, &transcript);
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(session->id.GetTextEx(), "inbox");
  EXPECT_NE(std::string(transcript.GetTextEx()).find("[Command]: STAT"), std::string::npos);

  // Kept by the request between tags, found again whatever the protocol.
  service.EndSession(session, false, &request);
  ASSERT_EQ(request.sessions.size(), 1u);
  // The invalid host and empty port would fail if a connection were tried. The listed session
  // comes back instead, leaves the list, and takes the null transcript of this call.
  EmailSession* again =
      service.GetSession("INBOX", "IMAP4", "elsewhere.invalid", "", "x", "y", &request, nullptr);
  EXPECT_EQ(again, session);
  EXPECT_EQ(again->transcript, nullptr);
  EXPECT_TRUE(request.sessions.empty());

  // Another session of the same id is listed already: -2102, then closed.
  auto* other = new POPEmailSession;
  other->id = "inbox";
  request.sessions.emplace_back(other);
  service.EndSession(again, false, &request);
  ASSERT_EQ(request.errors.size(), 1u);
  EXPECT_EQ(request.errors[0], "-2102:inbox");
  EXPECT_NE(peer.Received().find("QUIT\r\n"), std::string::npos) << "logged out with commit";
}

TEST_F(EmailServiceTest, UnnamedOrForcedSessionsAreClosed) {
  ScriptedPeer peer(PopServer);
  // OpenSession takes no id, and a session without one cannot be kept, so EndSession closes it
  // even though closing is not forced.
  EmailSession* session =
      service.OpenSession("POP3", "127.0.0.1", peer.port(), "ann", "pw", &request, nullptr);
  ASSERT_NE(session, nullptr);
  service.EndSession(session, false, &request);
  EXPECT_TRUE(request.sessions.empty());
  EXPECT_EQ(peer.Received(), "USER ann\r\nPASS pw\r\nSTAT\r\nQUIT\r\n");

  ScriptedPeer forced(PopServer);
  session = service.GetSession("s", "POP3", "127.0.0.1", forced.port(), "ann", "pw", &request, nullptr);
  ASSERT_NE(session, nullptr);
  // The id s would let the request keep this session; the true flag closes it all the same.
  service.EndSession(session, true, &request);
  EXPECT_TRUE(request.sessions.empty());
  EXPECT_NE(forced.Received().find("QUIT\r\n"), std::string::npos);
  service.EndSession(nullptr, false, &request);
  service.DeleteSession(nullptr);
}

TEST_F(EmailServiceTest, LoginAndConnectionFailures) {
  ScriptedPeer peer(PopServer);
  ZoText failure;
  EXPECT_EQ(service.OpenSession("POP3", "127.0.0.1", peer.port(), "ann", "bad", &request, nullptr, &failure),
            nullptr);
  EXPECT_EQ(peer.Received(), "USER ann\r\nPASS bad\r\nQUIT\r\n") << "an orderly goodbye";
  EXPECT_EQ(std::string(failure.GetTextEx()).rfind("The POP3 server 127.0.0.1 refused the log-in of \"ann\": "
                                                   "the mail server answered \"-ERR",
                                                   0),
            0u)
      << failure.GetTextEx();

  // A port nobody listens on: no goodbye, a debug line for the request.
  const quorvel::test::RefusingPort refusing;
  const std::string closedPort = std::to_string(refusing.port());
  ZoText transcript;
  EXPECT_EQ(service.GetSession("s", "POP3", "127.0.0.1", closedPort.c_str(), "a", "b", &request,
                               &transcript),
            nullptr);
  // One line for both attempts above: the refused log-in wrote none, as its cause went into the
  // failure text.
  ASSERT_EQ(request.debug.size(), 1u);
  EXPECT_EQ(request.debug[0], "[Email Action] Cannot open connection to server 127.0.0.1 on port " +
                                  closedPort + ".");
  // One error, with its cause.
  ASSERT_EQ(request.errors.size(), 1u);
  EXPECT_EQ(request.errors[0], "-2101:s:The POP3 session with 127.0.0.1 port " + closedPort +
                                   " did not start: no connection to 127.0.0.1 port " + closedPort +
                                   " (Connection refused).");

  // Nothing is waited for beyond the request's time, and a session cut by
  // it is the time limit's to report.
  ScriptedPeer silent([](PeerConnection&) { std::this_thread::sleep_for(std::chrono::seconds(2)); });
  request.errors.clear();
  request.timeLeft = 300;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(service.GetSession("t", "POP3", "127.0.0.1", silent.port(), "a", "b", &request, nullptr), nullptr);
  // The bound lies between the 300 ms allowed and the 2 s the peer stays silent, so waiting for
  // the peer would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // The fake's time does not run down, so the call above still saw 300 ms left and recorded its
  // error. With 0 the request is out of time and nothing is added.
  request.timeLeft = 0;
  EXPECT_EQ(service.GetSession("t", "POP3", "127.0.0.1", silent.port(), "a", "b", &request, nullptr), nullptr);
  EXPECT_TRUE(request.errors.size() == 1u) << "only the first, when time was still left";
}

}  // namespace
}  // namespace quorvel::email
