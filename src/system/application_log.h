#pragma once
// What the services below the server write to the application log: the
// server's log service implements it and hands it to them at start-up.
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel {

class ApplicationLog {
 public:
  virtual ~ApplicationLog() = default;

  // 0 while logging is off.
  virtual int GetLoggingLevel() = 0;
  // Appends one entry; with prefix the message becomes a full log line, whose
  // user column shows alternative when given.
  virtual void Write(const ZoData& message, bool prefix, const ZoText* alternative, bool force) = 0;
  // A short, non-reversible stand-in for a user reference in log lines.
  virtual ZoText DigestUserReference(const ZoText& reference) const = 0;
};

}  // namespace quorvel
