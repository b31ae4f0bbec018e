#pragma once
// One MIME entity (a header and a body) and the top-level message. An
// entity can itself be the body of another entity: that is how an embedded
// message is held.
#include <list>
#include <memory>

#include "email/email_entity_body.h"
#include "email/email_header.h"

namespace quorvel::email {

class EmailEntity : public EmailEntityBody {
 public:
  EmailEntity();
  // Deep copy: header fields and body are cloned.
  EmailEntity(const EmailEntity& other);

  ~EmailEntity() override;
  EmailEntityBody& Assign(const EmailEntityBody& other) override;
  // As body of another entity: its own wire form (the header passed is not used).
  bool Write(ZoData& out, const EmailHeader& header, bool append) const override;
  EmailEntityBody* Clone() const override;
  // As body: this entity is part 1 under the given id.
  bool EnumerateChildren(const char* partId, PartCallback callback, ZoData* context) override;
  // The entity named by a part path ("1", "1.2", "1.2.1", ...), or null.
  EmailEntity* FindPart(const char* path) override;

  using EmailEntityBody::GetBody;
  using EmailEntityBody::GetDecodedBody;
  using EmailEntityBody::Write;

  // The header block, then the body's wire form. On failure out holds a
  // partial text that the caller discards.
  bool Write(ZoData& out, bool append) const;
  // The stored body; fails without a body.
  bool GetBody(ZoData& out) const;
  // The body decoded by this entity's Content-Transfer-Encoding; fails
  // without a body.
  bool GetDecodedBody(ZoData& out) const;
  // Deletes the present body and stores body (null allowed); returns it.
  EmailEntityBody* SetBody(EmailEntityBody* newBody);
  void AddHeaderField(EmailHeaderField* field);
  // Visits this entity (part "1") and every nested one, depth first.
  bool EnumerateParts(PartCallback callback, ZoData* context);
  // "<address>" of the first From address (or, without From, Sender).
  bool GetSender(ZoText& out) const;
  // "<address>" of every address of the first To, Cc, Bcc, Resent-To,
  // Resent-Cc and Resent-Bcc fields, in that order.
  bool CollectRecipients(std::list<ZoText>& out) const;

  // One step of a walk: entity is part position under parentId (the top
  // when parentId is null); its children are visited between its two calls.
  static bool VisitPart(EmailEntity* entity, const char* parentId, int position,
                        PartCallback callback, ZoData* context);

  EmailHeader header;
  std::unique_ptr<EmailEntityBody> body;

 protected:
  bool AssignEntity(const EmailEntity& other);
};

class EmailMessage : public EmailEntity {
 public:
  EmailMessage();
  EmailMessage(const EmailMessage& other);

  ~EmailMessage() override;
  EmailEntityBody& Assign(const EmailEntityBody& other) override;
  EmailEntityBody* Clone() const override;
};

}  // namespace quorvel::email
