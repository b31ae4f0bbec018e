/*
 * Keeps the mail sessions of one request in a list that owns them, and forwards the mail service's
 * errors, log lines and time queries to that request. A session enters through AddEmailSession, is
 * found by its identifier, and leaves either unlinked to a caller or through Release, which logs
 * out the remainder.
 */
#include "request/email_sessions.h"

#include <cstdarg>

#include "email/email_session.h"
#include "request/request.h"

namespace quorvel {

EmailSessions::EmailSessions(Request& request) : request_(request) {}

EmailSessions::~EmailSessions() = default;

email::EmailSession* EmailSessions::FindEmailSession(const ZoText& id, bool unlink) {
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if ((*it)->id == id) {
      if (!unlink) return it->get();
      // Ownership is released before the erase; otherwise erasing the element would delete the
      // session being returned.
      email::EmailSession* session = it->release();
      sessions_.erase(it);
      return session;
    }
  }
  return nullptr;
}

bool EmailSessions::AddEmailSession(email::EmailSession* session) {
  if (session == nullptr || session->id.GetSize() == 0) return false;
  // Identifiers stay unique in the list, so the first match in FindEmailSession is the only one.
  for (const auto& held : sessions_) {
    if (held->id == session->id) return false;
  }
  sessions_.emplace_back(session);
  return true;
}

void EmailSessions::AddError(int code, const char* detail) { request_.AddError(code, detail); }

void EmailSessions::AddErrorFormat(int code, ...) {
  va_list args;
  va_start(args, code);
  request_.VAddErrorFormat(code, args);
  va_end(args);
}

void EmailSessions::AddErrorFormatDetail(int code, const char* detail, ...) {
  va_list args;
  va_start(args, detail);
  request_.VAddErrorFormatDetail(code, detail, args);
  va_end(args);
}

uint32_t EmailSessions::GetTimeLeft() { return request_.GetTimeLeft(); }

void EmailSessions::WriteDebugLogF(const char* format, ...) {
  ZoText line;
  va_list args;
  va_start(args, format);
  line.VArgFormat(format, args);
  va_end(args);
  request_.WriteDebugLog(line, 1, false);
}

void EmailSessions::Release() {
  std::vector<std::unique_ptr<email::EmailSession>> sessions;
  // The list is emptied before any logout, so the loop runs over a local vector that calls back
  // into this object cannot change. The sessions are deleted when that vector goes out of scope.
  sessions.swap(sessions_);
  for (std::unique_ptr<email::EmailSession>& session : sessions) {
    ZoText line;
    line.Format(
        "[Email Session] Email session (%s) was not closed properly. Some of the modifications "
        "made using this connection may be lost.",
        session->id.GetTextEx());
    request_.WriteDebugLog(line, 1, false);
    // Detached first, so the logout runs without a transcript.
    session->transcript = nullptr;
    session->Logout(false);
  }
}

}  // namespace quorvel
