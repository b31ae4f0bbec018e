#pragma once
// The e-mail tags: @EMAIL looks into and changes the messages held in e-mail
// variables (structure, part bodies, header fields, import and export);
// @EMAILSESSION opens sessions with mail servers that live across the tags
// of one request (list, count, fetch, delete, send, close).

#include "email/email_entity.h"
#include "string/zo_text.h"
#include "variable/variable_store_service.h"
#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(EmailTag);         // @EMAIL
QUORVEL_TAG_CLASS(EmailSessionTag);  // @EMAILSESSION

// What the tags show of one MIME entity, taken from its header fields;
// each value is held in at most 30 characters (a longer one is empty).
struct EntityInfo {
  static constexpr size_t kValueLimit = 30;
  ZoText mediaType;     // "text" without Content-Type
  ZoText mediaSubtype;  // "plain" without Content-Type
  ZoText disposition;   // "attachment" for a Content-Disposition without a type
  ZoText encoding;      // Content-Transfer-Encoding, empty without one
};
void GetEntityInfo(const email::EmailEntity& entity, EntityInfo& info);

// The message of the e-mail variable a command works on: found, then locked
// for the rest of the command (the lock and the variable go with the object).
class EmailVariableAccess {
 public:
  EmailVariableAccess(Request* request, VariableStoreService& service);
  ~EmailVariableAccess();
  EmailVariableAccess(const EmailVariableAccess&) = delete;
  EmailVariableAccess& operator=(const EmailVariableAccess&) = delete;

  // Finds the variable; false with the store's status recorded, the name as
  // detail (-2 for no such variable or one that holds no e-mail).
  bool Find(const ZoText& name, const ZoText& scope);
  // The found variable's message; null for a variable that holds none.
  email::EmailMessage* message() const { return message_; }
  // Takes the variable's lock; false with -629 (the name as detail).
  bool Lock(const ZoText& name);

 private:
  Request* request_;
  VariableStoreService& service_;
  VariableLock lock_;
  variable::Variable* found_ = nullptr;
  email::EmailMessage* message_ = nullptr;
};

void RegisterEmailTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
