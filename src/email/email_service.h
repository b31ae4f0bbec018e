#pragma once
// The server service that owns mail protocol support: at start it prepares
// the header parsers and the POP3 and IMAP4 reply patterns (disabling a
// protocol whose preparation failed); at run time it creates sessions by
// protocol name, opens them, hands named sessions to and from the
// request's list of open sessions, and ends them.
#include "email/email_errors.h"
#include "email/email_request_context.h"
#include "email/email_session.h"
#include "system/service.h"

namespace quorvel::email {

class EmailService : public Service {
 public:
  EmailService();
  ~EmailService() override;                  // 0
  bool Initialize() override;                // 1: start
  bool Deinitialize() override;              // 2: stop

  // A new, unconnected session for "SMTP"/"ESMTP", "POP3" or "IMAP4"
  // (letter case ignored), owned by the caller; null for any other name or
  // a disabled protocol.
  EmailSession* CreateSession(const ZoText& protocol);
  // Creates, connects and logs in a session; null on failure (the caller
  // reports it; failure, when given, receives its cause). An empty port
  // selects the protocol's default. Every wait ends within what is left of
  // the request's time.
  EmailSession* OpenSession(const ZoText& protocol, const ZoText& host, const ZoText& port,
                            const ZoText& user, const ZoText& password,
                            EmailRequestContext* request, ZoText* transcript, ZoText* failure = nullptr);
  // The request's open session of that id, or a newly opened one named so;
  // null (with error -2101 and its cause on the request, unless the
  // request's time ran out) when none can be opened.
  EmailSession* GetSession(const ZoText& sessionId, const ZoText& protocol, const ZoText& host,
                           const ZoText& port, const ZoText& user, const ZoText& password,
                           EmailRequestContext* request, ZoText* transcript);
  // A named session stays open in the request's list unless forceClose;
  // otherwise it is logged out (committing) and deleted.
  void EndSession(EmailSession* session, bool forceClose, EmailRequestContext* request);
  // Deletes without any protocol exchange; null is ignored.
  void DeleteSession(EmailSession* session);

  // The name SMTP sessions send with HELO: the host name the application
  // determined at start-up; until it is set, the operating system's host
  // name ("localhost" when that cannot be had).
  void SetHostName(const ZoText& name);
  ZoText GetHostName() const;

  bool smtpEnabled = true;
  bool imapEnabled = true;
  bool popEnabled = true;

 private:
  ZoText hostName_;
};

}  // namespace quorvel::email
