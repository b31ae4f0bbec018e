#pragma once
// IMAP4 client: LOGIN (skipped after a PREAUTH greeting), one selected
// mailbox, SEARCH UNDELETED, FETCH of headers and whole messages as
// literals, STORE \Deleted, and mailbox management. Mailbox names, user and
// password go out as quoted strings, or as literals when they hold 8-bit
// bytes; message ids must be IMAP sequence sets.
#include <cstdint>

#include "email/email_session.h"

namespace quorvel::email {

class IMAPEmailSession : public EmailSession {
 public:
  // Called for each untagged line of a response that no general rule took;
  // false fails the command.
  using ResponseStep = bool (*)(IMAPEmailSession& session, const ZoText& line, void* context);
  class Command;

  IMAPEmailSession();
  ~IMAPEmailSession() override;

  // Compile and free the reply patterns (the e-mail service's start and stop).
  static bool InitializeProtocol();
  static bool TerminateProtocol();

  bool Connect(const char* host, const char* port) override;
  bool Login(const char* user, const char* password) override;
  // An empty name selects Inbox.
  bool SelectMailbox(const char* mailbox) override;
  // With commit CLOSE (removing deleted messages) before LOGOUT.
  bool Logout(bool commit) override;
  bool Send(EmailEntity* message) override;
  bool ListWithHeaders(EmailMessageInfoList& list, bool idsOnly) override;
  bool List(EmailMessageInfoList& list) override;
  bool FetchHeader(EmailMessageInfo*& info) override;
  EmailMessage* FetchMessage(const char* messageId) override;
  bool DeleteMessage(const char* messageId) override;
  int GetMessageCount() override;
  bool CreateMailbox(const char* name) override;
  bool DeleteMailbox(const char* name) override;
  bool RenameMailbox(const char* from, const char* to) override;
  // COPY to mailbox, then the copied messages are flagged deleted.
  bool MoveMessages(const char* mailbox, const char* ids) override;

  // Sends "tag command" with the next tag (A001 ... A999, A000, ...).
  bool SendTagged(ZoText& command, ZoText& tag);
  // Reads up to the completion of tag: true for its OK.
  bool ReadTaggedResponse(ZoText& tag, ResponseStep step, void* context);
  bool Execute(ZoText& command, ResponseStep step, void* context);

  // Reads and drops the literals a response line announces at its end.
  bool SkipLiterals(const ZoText& line);

  ZoText commandLine;
  unsigned tagCounter = 0;
  bool preauthenticated = false;
  int existsCount = 0;
  int recentCount = 0;

 private:
  bool SendCommand(const Command& command, ZoText& tag);
  bool Run(const Command& command, ResponseStep step, void* context);
  // Waits for the "+" that lets a literal follow.
  bool AwaitContinuation(const ZoText& tag);
  bool HandleUntagged(const ZoText& line);
  bool ReadGreeting();
  bool SimpleMailboxCommand(const char* verb, const char* name);

  static bool SearchStep(IMAPEmailSession& session, const ZoText& line, void* context);
  static bool HeaderStep(IMAPEmailSession& session, const ZoText& line, void* context);
  static bool MessageStep(IMAPEmailSession& session, const ZoText& line, void* context);
};

}  // namespace quorvel::email
