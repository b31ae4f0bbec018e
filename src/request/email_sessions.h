#pragma once
// The mail context of one request: the e-mail sessions that stay open across
// its tags and actions, and the request's errors, debug log and time limit
// as the mail service asks for them.
#include <cstdint>
#include <memory>
#include <vector>

#include "email/email_request_context.h"
#include "string/zo_text.h"

namespace quorvel {

class Request;

class EmailSessions : public email::EmailRequestContext {
 public:
  explicit EmailSessions(Request& request);
  // Deletes what is still held; Release logs the sessions out first.
  ~EmailSessions() override;
  EmailSessions(const EmailSessions&) = delete;
  EmailSessions& operator=(const EmailSessions&) = delete;

  // The held session of that identifier, or null; taken out of the list
  // (the caller owning it from then on) when unlink is set.
  email::EmailSession* FindEmailSession(const ZoText& id, bool unlink) override;
  // The request owns an added session; a refused one stays the caller's.
  bool AddEmailSession(email::EmailSession* session) override;
  void AddError(int code, const char* detail) override;
  void AddErrorFormat(int code, ...) override;
  void AddErrorFormatDetail(int code, const char* detail, ...) override;
  uint32_t GetTimeLeft() override;
  void WriteDebugLogF(const char* format, ...) override QUORVEL_PRINTF(2, 3);

  // Logs out every session still open (without committing), each noted in
  // the request's debug output as not closed properly.
  void Release();

 private:
  Request& request_;
  std::vector<std::unique_ptr<email::EmailSession>> sessions_;
};

}  // namespace quorvel
