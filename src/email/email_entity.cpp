/*
 * Builds a tree of MIME entities, each a header plus an optional owned body, and copies, writes,
 * walks and searches it. Calls recurse through the body's virtual methods: an entity handles its
 * own header and number, then passes the rest to its body. VisitPart and FindPart share one
 * numbering, so an id reported by a walk of the tree can be looked up again. Sender and recipients
 * are read from the header alone.
 */
#include "email/email_entity.h"

#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "email/email_address_field.h"
#include "email/wire_text.h"

namespace quorvel::email {

namespace {

// Null when the field is absent or is held as a class other than EmailAddressField, since the cast
// then gives null.
const EmailAddress* FirstAddress(const EmailHeader& header, const char* fieldName) {
  const auto* field = dynamic_cast<const EmailAddressField*>(header.GetField(fieldName));
  return field != nullptr ? field->GetAddress(0) : nullptr;
}

}  // namespace

// Extends the parent's id by the position: "1" and 2 give "1.2", while a null parentId gives plain
// "2". A callback that returns false on entering skips both the children and the leaving call.
bool EmailEntity::VisitPart(EmailEntity* entity, const char* parentId, int position,
                            PartCallback callback, ZoData* context) {
  if (callback == nullptr || entity == nullptr) return false;
  ZoText id;
  if (parentId != nullptr)
    id.Format("%s.%d", parentId, position);
  else
    id.Format("%d", position);
  if (!callback(id, entity, 0, context)) return false;
  // A child that stops the walk does not stop the leaving call of its parent.
  if (entity->body != nullptr)
    (void)entity->body->EnumerateChildren(id.GetTextEx(), callback, context);
  return callback(id, entity, 1, context);
}

EmailEntity::EmailEntity() = default;

EmailEntity::EmailEntity(const EmailEntity& other)
    : EmailEntityBody(other), header(other.header) {
  if (other.body != nullptr) body.reset(other.body->Clone());
}

EmailEntity::~EmailEntity() = default;

bool EmailEntity::AssignEntity(const EmailEntity& other) {
  // The classes must match exactly, so an EmailMessage is not assigned from a plain EmailEntity or
  // the other way round.
  if (typeid(*this) != typeid(other) || &other == this) return false;
  // Cloned before the own body goes: the other may live inside it.
  std::unique_ptr<EmailEntityBody> copy(other.body != nullptr ? other.body->Clone() : nullptr);
  // Copied while other still exists: replacing the body on the next line may destroy it together
  // with its header.
  EmailHeader headerCopy(other.header);
  body = std::move(copy);
  header = headerCopy;
  return true;
}

EmailEntityBody& EmailEntity::Assign(const EmailEntityBody& other) {
  if (const auto* entity = dynamic_cast<const EmailEntity*>(&other)) AssignEntity(*entity);
  return *this;
}

bool EmailEntity::Write(ZoData& out, const EmailHeader& /*header*/, bool append) const {
  return Write(out, append);
}

EmailEntityBody* EmailEntity::Clone() const { return new EmailEntity(*this); }

// An embedded entity is the sole child of its holder, hence position 1: inside part "1.2" it
// becomes "1.2.1".
bool EmailEntity::EnumerateChildren(const char* partId, PartCallback callback, ZoData* context) {
  return VisitPart(this, partId, 1, callback, context);
}

// Each entity uses up one leading number, which must be 1, and its body resolves the rest. For
// "1.2.1" this entity accepts the 1 and passes "2.1" on; for "1" there is no dot and it returns
// itself.
EmailEntity* EmailEntity::FindPart(const char* path) {
  if (path == nullptr || *path == 0) return nullptr;
  if (std::strtoul(path, nullptr, 10) != 1) return nullptr;
  const char* dot = std::strchr(path, '.');
  if (dot == nullptr) return this;
  return body != nullptr ? body->FindPart(dot + 1) : nullptr;
}

bool EmailEntity::Write(ZoData& out, bool append) const {
  if (!header.Write(out, append)) return false;
  // Appends whatever the caller asked for, because the header block already stands in out.
  return body == nullptr || body->Write(out, header, true);
}

bool EmailEntity::GetBody(ZoData& out) const {
  return body != nullptr && body->GetBody(out, false);
}

bool EmailEntity::GetDecodedBody(ZoData& out) const {
  return body != nullptr && body->GetDecodedBody(out, header);
}

EmailEntityBody* EmailEntity::SetBody(EmailEntityBody* newBody) {
  body.reset(newBody);
  return newBody;
}

void EmailEntity::AddHeaderField(EmailHeaderField* field) { header.AddField(field); }

bool EmailEntity::EnumerateParts(PartCallback callback, ZoData* context) {
  return VisitPart(this, nullptr, 1, callback, context);
}

bool EmailEntity::GetSender(ZoText& out) const {
  // Sender counts only when there is no From field at all; a From field without a usable address
  // makes the call fail with out untouched.
  const char* fieldName = header.GetField("FROM") != nullptr ? "FROM" : "SENDER";
  const EmailAddress* address = FirstAddress(header, fieldName);
  if (address == nullptr) return false;
  out.Clear();
  out += "<";
  out += address->address;
  out += ">";
  return true;
}

// Appends to out without clearing it and keeps repeated addresses. Entries already in the list
// therefore count towards the result.
bool EmailEntity::CollectRecipients(std::list<ZoText>& out) const {
  static const char* const kFields[] = {"TO", "CC", "BCC", "RESENT-TO", "RESENT-CC",
                                        "RESENT-BCC"};
  for (const char* fieldName : kFields) {
    const auto* field = dynamic_cast<const EmailAddressField*>(header.GetField(fieldName));
    if (field == nullptr) continue;
    for (const auto& a : field->addresses) {
      ZoText recipient("<");
      recipient += a->address;
      recipient += ">";
      out.push_back(recipient);
    }
  }
  return !out.empty();
}

EmailMessage::EmailMessage() = default;

EmailMessage::EmailMessage(const EmailMessage& other) = default;

EmailMessage::~EmailMessage() = default;

EmailEntityBody& EmailMessage::Assign(const EmailEntityBody& other) {
  return EmailEntity::Assign(other);
}

// Overridden so that a copy stays an EmailMessage, which the class test in AssignEntity depends
// on.
EmailEntityBody* EmailMessage::Clone() const { return new EmailMessage(*this); }

}  // namespace quorvel::email
