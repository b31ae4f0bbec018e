#pragma once
// The sending client: HELO, then MAIL FROM, RCPT TO and DATA per message.
// Plain TCP. Credentials are never ignored: with a user name or password
// the session greets again with EHLO and authenticates (AUTH PLAIN or
// LOGIN, whichever the server offers), or the log-in fails.
#include <vector>

#include "email/email_session.h"

namespace quorvel::email {

class SMTPEmailSession : public EmailSession {
 public:
  explicit SMTPEmailSession(const char* heloName);
  ~SMTPEmailSession() override;

  // Greeting (220 or any 2xx), then HELO; an empty port means 25.
  bool Connect(const char* host, const char* port) override;
  // Nothing to do without credentials; otherwise EHLO and AUTH. The
  // transcript shows the AUTH command without its credentials.
  bool Login(const char* user, const char* password) override;
  bool Logout(bool commit) override;
  // A failed transaction is reset with RSET; the connection stays usable.
  bool Send(EmailEntity* message) override;
  bool ListWithHeaders(EmailMessageInfoList& list, bool idsOnly) override;
  bool List(EmailMessageInfoList& list) override;
  bool FetchHeader(EmailMessageInfo*& info) override;
  EmailMessage* FetchMessage(const char* messageId) override;
  bool DeleteMessage(const char* messageId) override;

  ZoText heloName;

 private:
  bool Transfer(EmailEntity& message);
  // EHLO; the SASL mechanisms the server offers, upper case.
  bool Hello(std::vector<ZoText>& mechanisms, bool& startTls);
  // Sends a line that carries credentials (not logged) and reads the reply.
  bool SendSecret(const ZoText& line, int expected);
};

}  // namespace quorvel::email
