#pragma once
// What the e-mail service needs of the request it works for: the request's
// list of open sessions, its error list and its debug log. The request
// object derives from this interface, so the mail code builds without the
// request subsystem.
#include <cstdint>

#include "string/zo_text.h"

namespace quorvel::email {

class EmailSession;

class EmailRequestContext {
 public:
  virtual ~EmailRequestContext() = default;

  // The listed session with that id (letter case ignored), or null; with
  // unlink the session leaves the list and the caller owns it.
  virtual EmailSession* FindEmailSession(const ZoText& id, bool unlink) = 0;
  // Lists an open session (the request then owns it); refused for a null
  // session, an empty id or an id already listed.
  virtual bool AddEmailSession(EmailSession* session) = 0;
  // Records a negative error code with the catalogue's texts; a non-null
  // detail replaces the second message.
  virtual void AddError(int code, const char* detail) = 0;
  // Records an error code whose catalogue message is filled from the
  // further arguments.
  virtual void AddErrorFormat(int code, ...) = 0;
  // The same with a detail beneath the filled message: the cause.
  virtual void AddErrorFormatDetail(int code, const char* detail, ...) = 0;
  // Milliseconds left of the request's time limit; UINT32_MAX without one.
  // Every wait for a mail server ends by then.
  virtual uint32_t GetTimeLeft() = 0;
  // A printf-style line in the request's debug output (level 1).
  virtual void WriteDebugLogF(const char* format, ...) = 0;
};

}  // namespace quorvel::email
