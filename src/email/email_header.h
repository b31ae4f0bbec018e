#pragma once
// The header of a MIME entity: an ordered list of owned fields; names may
// repeat and compare without regard to letter case.
#include <cstddef>
#include <memory>
#include <vector>

#include "email/email_header_field.h"

namespace quorvel::email {

class EmailHeader {
 public:
  EmailHeader();
  // Deep copies: every field is cloned in order.
  EmailHeader(const EmailHeader& other);
  EmailHeader& operator=(const EmailHeader& other);
  virtual ~EmailHeader();

  // Takes ownership; null is ignored.
  bool AddField(EmailHeaderField* field);
  // The first field of that name takes field's value (AssignValue), or a
  // clone of field is appended. The caller keeps field.
  bool SetField(const ZoText& fieldName, EmailHeaderField* field);
  // RemoveField, then AddField (ownership passes).
  bool ReplaceField(const ZoText& fieldName, EmailHeaderField* field);
  // Deletes every field of that name; returns how many.
  int RemoveField(const ZoText& fieldName);
  void Clear();
  EmailHeaderField* GetField(const ZoText& fieldName) const;

  std::size_t GetFieldCount() const { return fields_.size(); }
  EmailHeaderField* GetFieldAt(std::size_t index) const {
    return index < fields_.size() ? fields_[index].get() : nullptr;
  }

  // Every field but Bcc and Resent-Bcc as "Name: value" CR LF, then the
  // empty line. On failure out holds what was written before the bad field.
  bool Write(ZoData& out, bool append) const;

 private:
  std::vector<std::unique_ptr<EmailHeaderField>> fields_;
};

}  // namespace quorvel::email
