#pragma once
// The sending client: HELO, then MAIL FROM, RCPT TO and DATA per message.
// Plain TCP, no EHLO, no authentication.
#include "email/email_session.h"

namespace quorvel::email {

class SMTPEmailSession : public EmailSession {
 public:
  explicit SMTPEmailSession(const char* heloName);
  ~SMTPEmailSession() override;

  // Greeting (220 or any 2xx), then HELO; an empty port means 25.
  bool Connect(const char* host, const char* port) override;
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
};

}  // namespace quorvel::email
