/*
 * Creates, opens, reuses and ends mail sessions, and starts up the parsers and protocol handlers
 * they depend on. GetSession first takes a session the request already holds under the id, and
 * otherwise opens a new one by creating, connecting and logging in. EndSession is its counterpart:
 * it hands a named session back to the request for later use or logs it out and deletes it.
 * Ownership moves with each step, so a session belongs either to the request or to the caller.
 */
#include "email/email_service.h"

#include <unistd.h>

#include <climits>
#include <memory>

#include "email/email_field_factory.h"
#include "email/imap_email_session.h"
#include "email/pop_email_session.h"
#include "email/smtp_email_session.h"
#include "system/event_log.h"

namespace quorvel::email {

namespace {

ZoText SystemHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the array is offered, so the last one stays zero and the name is terminated
  // even if it was cut.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return ZoText("localhost");
  return ZoText(name);
}

}  // namespace

EmailService::EmailService() : hostName_(SystemHostName()) {}

EmailService::~EmailService() = default;

bool EmailService::Initialize() {
  if (!Service::Initialize()) return false;
  if (!InitializeParsers()) return false;
  // A failing mail protocol is only switched off, and CreateSession then returns null for it;
  // failing parsers, in contrast, stop the whole start.
  if (!IMAPEmailSession::InitializeProtocol()) {
    imapEnabled = false;
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START,
                      "IMAP4 handler failed to initialize and will be disabled.");
  }
  if (!POPEmailSession::InitializeProtocol()) {
    popEnabled = false;
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START,
                      "POP3 handler failed to initialize and will be disabled.");
  }
  return true;
}

bool EmailService::Deinitialize() {
  // Runs for both protocols, whether or not their initialization succeeded.
  IMAPEmailSession::TerminateProtocol();
  POPEmailSession::TerminateProtocol();
  TerminateParsers();
  return Service::Deinitialize();
}

void EmailService::SetHostName(const ZoText& name) { hostName_ = name; }

ZoText EmailService::GetHostName() const { return hostName_; }

EmailSession* EmailService::CreateSession(const ZoText& protocol) {
  // Both names give the same class, and only this one is handed the host name.
  if ((protocol == "SMTP" || protocol == "ESMTP") && smtpEnabled)
    return new SMTPEmailSession(hostName_.GetTextEx());
  if (protocol == "POP3" && popEnabled) return new POPEmailSession;
  if (protocol == "IMAP4" && imapEnabled) return new IMAPEmailSession;
  return nullptr;
}

EmailSession* EmailService::OpenSession(const ZoText& protocol, const ZoText& host,
                                        const ZoText& port, const ZoText& user,
                                        const ZoText& password, EmailRequestContext* request,
                                        ZoText* transcript, ZoText* failure) {
  if (failure != nullptr) failure->Clear();
  std::unique_ptr<EmailSession> session(CreateSession(protocol));
  if (session == nullptr) {
    if (failure != nullptr) failure->Format("The protocol \"%s\" is not available.", protocol.GetTextEx());
    return nullptr;
  }
  // Transcript and time limit are set before Connect, so they already apply to the connection and
  // the log-in.
  if (transcript != nullptr) session->transcript = transcript;
  if (request != nullptr) session->SetTimeLeft(request->GetTimeLeft());
  if (!session->Connect(host.GetTextEx(), port.GetTextEx())) {
    // The cause is read before Logout, while the session still describes the failed step.
    if (failure != nullptr)
      failure->Format("The %s session with %s port %s did not start: %s.", protocol.GetTextEx(), host.GetTextEx(),
                      port.GetSize() != 0 ? port.GetTextEx() : "(default)", session->DescribeFailure().GetTextEx());
    if (request != nullptr)
      request->WriteDebugLogF("[Email Action] Cannot open connection to server %s on port %s.",
                              host.GetTextEx(), port.GetTextEx());
    session->Logout(false);
    return nullptr;
  }
  if (!session->Login(user.GetTextEx(), password.GetTextEx())) {
    if (failure != nullptr)
      failure->Format("The %s server %s refused the log-in of \"%s\": %s.", protocol.GetTextEx(), host.GetTextEx(),
                      user.GetTextEx(), session->DescribeFailure().GetTextEx());
    session->Logout(true);
    return nullptr;
  }
  // Up to here each early return deletes the session; from now on the caller owns it.
  return session.release();
}

EmailSession* EmailService::GetSession(const ZoText& sessionId, const ZoText& protocol,
                                       const ZoText& host, const ZoText& port, const ZoText& user,
                                       const ZoText& password, EmailRequestContext* request,
                                       ZoText* transcript) {
  if (request != nullptr) {
    // The id alone decides: protocol, host and user are not compared with those of the held
    // session. Unlinking makes the caller its owner, until EndSession gives it back.
    if (EmailSession* held = request->FindEmailSession(sessionId, true)) {
      // Set even when null, so that the session does not keep pointing at the transcript of its
      // earlier use.
      held->transcript = transcript;
      held->SetTimeLeft(request->GetTimeLeft());
      return held;
    }
  }
  ZoText failure;
  EmailSession* session = OpenSession(protocol, host, port, user, password, request, transcript, &failure);
  if (session == nullptr) {
    // Once, with its cause; a wait cut by the request's time limit is the
    // time limit's to report.
    if (request != nullptr && request->GetTimeLeft() != 0)
      request->AddErrorFormatDetail(kErrOpenSession, failure.GetTextEx(), sessionId.GetTextEx());
    return nullptr;
  }
  // Set only after a successful log-in; EndSession keeps a session only if it has an id.
  session->id = sessionId;
  return session;
}

void EmailService::EndSession(EmailSession* session, bool forceClose, EmailRequestContext* request) {
  if (session == nullptr) return;
  std::unique_ptr<EmailSession> owned(session);
  if (session->id.GetSize() != 0 && !forceClose && request != nullptr) {
    // Ownership is released only once the request has accepted the session. If it refuses, say for
    // an id already listed, the error is recorded and the session is logged out and deleted below.
    if (request->AddEmailSession(session)) {
      (void)owned.release();  // the request holds it for later tags and actions
      return;
    }
    request->AddErrorFormat(kErrRegisterSession, session->id.GetTextEx());
  }
  session->Logout(true);
}

// Deletes without the Logout call that EndSession makes; null does nothing.
void EmailService::DeleteSession(EmailSession* session) { delete session; }

}  // namespace quorvel::email
