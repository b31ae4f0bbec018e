/*
 * Holds the header fields of one entity in order, owns them, and writes them as the header block.
 * Lookups go by name and return the first match, while removal takes out all matches. AddField and
 * ReplaceField take over the pointer they are given; SetField copies and leaves it with the
 * caller.
 */
#include "email/email_header.h"

#include <algorithm>

#include "email/wire_text.h"

namespace quorvel::email {

EmailHeader::EmailHeader() = default;

EmailHeader::EmailHeader(const EmailHeader& other) { *this = other; }

EmailHeader& EmailHeader::operator=(const EmailHeader& other) {
  // Clearing the list would otherwise destroy the very fields about to be cloned.
  if (&other == this) return *this;
  fields_.clear();
  for (const auto& f : other.fields_) fields_.emplace_back(f->Clone());
  return *this;
}

EmailHeader::~EmailHeader() = default;

bool EmailHeader::AddField(EmailHeaderField* field) {
  if (field != nullptr) fields_.emplace_back(field);
  return true;
}

bool EmailHeader::SetField(const ZoText& fieldName, EmailHeaderField* field) {
  if (field == nullptr) return false;
  // Only the first field of that name gets the new value; it keeps its place in the order.
  if (EmailHeaderField* existing = GetField(fieldName)) return existing->AssignValue(*field);
  fields_.emplace_back(field->Clone());
  return true;
}

bool EmailHeader::ReplaceField(const ZoText& fieldName, EmailHeaderField* field) {
  // Taken over first, so that a field already in this header is not lost.
  std::unique_ptr<EmailHeaderField> owned(field);
  for (auto& f : fields_)
    if (f.get() == field) (void)f.release();
  // The emptied slot must go before RemoveField runs, because that reads the name of every entry.
  fields_.erase(std::remove(fields_.begin(), fields_.end(), nullptr), fields_.end());
  RemoveField(fieldName);
  // The field goes to the end of the list; a null field only removes the old ones.
  return AddField(owned.release());
}

int EmailHeader::RemoveField(const ZoText& fieldName) {
  const auto before = fields_.size();
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const std::unique_ptr<EmailHeaderField>& f) {
                                 return f->name == fieldName;
                               }),
                fields_.end());
  return static_cast<int>(before - fields_.size());
}

void EmailHeader::Clear() { fields_.clear(); }

EmailHeaderField* EmailHeader::GetField(const ZoText& fieldName) const {
  for (const auto& f : fields_)
    if (f->name == fieldName) return f.get();
  return nullptr;
}

bool EmailHeader::Write(ZoData& out, bool append) const {
  if (!append) ClearData(out);
  for (const auto& f : fields_) {
    // Blind recipients stay out of the written text but remain in the list, where
    // CollectRecipients still finds them.
    if (f->name == "BCC" || f->name == "RESENT-BCC") continue;
    if (!f->WriteLine(out, true) || !AppendData(out, "\r\n", 2)) return false;
  }
  // The empty line that separates the header from the body, written even when there are no fields.
  return AppendData(out, "\r\n", 2);
}

}  // namespace quorvel::email
