#pragma once
// POP3 client: USER/PASS login, LIST, TOP, RETR and DELE by message number.
// Plain TCP, no APOP.
#include "email/email_session.h"

namespace quorvel::email {

class POPEmailSession : public EmailSession {
 public:
  // Called with each status or data line; false fails the command.
  using LineStep = bool (*)(POPEmailSession& session, const ZoText& line, void* context);

  POPEmailSession();
  ~POPEmailSession() override;

  // Compile and free the LIST and STAT reply patterns (the e-mail service's
  // start and stop).
  static bool InitializeProtocol();
  static bool TerminateProtocol();

  bool Connect(const char* host, const char* port) override;
  // USER, PASS and STAT; the password never shows in the transcript.
  bool Login(const char* user, const char* password) override;
  bool Logout(bool commit) override;
  bool Send(EmailEntity* message) override;
  bool ListWithHeaders(EmailMessageInfoList& list, bool idsOnly) override;
  bool List(EmailMessageInfoList& list) override;
  // Appends the header text (TOP n 0) to the info's header.
  bool FetchHeader(EmailMessageInfo*& info) override;
  EmailMessage* FetchMessage(const char* messageId) override;
  // Marks the message; the server removes it only at QUIT.
  bool DeleteMessage(const char* messageId) override;
  int GetMessageCount() override;

  // A "+OK" line, handed to step when there is one.
  bool ReadStatus(LineStep step, void* context);
  // Data lines up to the lone dot, unstuffed, each handed to step. An
  // answer cut short by the end of the connection fails.
  bool ReadMultiline(LineStep step, void* context);

  int messageCount = 0;

 private:
  // Logs (masked when asked) and sends one command line.
  bool SendLine(const ZoText& line, const ZoText* logged = nullptr);
  // A command with an argument that must not carry a line break.
  bool SendWithArgument(const char* verb, const char* argument, const char* tail);
};

}  // namespace quorvel::email
