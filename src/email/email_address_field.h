#pragma once
// Address-list fields (From, To, Cc, ...): an ordered list of mailboxes.
#include <memory>
#include <vector>

#include "email/email_header_field.h"

namespace quorvel::email {

// One mailbox: an optional display name and the address itself.
class EmailAddress {
 public:
  EmailAddress() = default;
  EmailAddress(const char* name, const char* mailbox) : displayName(name), address(mailbox) {}

  ZoText displayName;
  ZoText address;
};

class EmailAddressField : public EmailHeaderField {
 public:
  explicit EmailAddressField(const char* fieldName);
  EmailAddressField(const EmailAddressField& other);

  ~EmailAddressField() override;
  EmailHeaderField& Assign(const EmailHeaderField& other) override;
  // Same class: the other's addresses are added to the own ones.
  bool AssignValue(const EmailHeaderField& other) override;
  // Always appends: "\"name\" <address>" or "<address>", comma separated;
  // with encodeNames a name beyond ASCII as RFC 2047 encoded words.
  bool WriteValue(ZoData& out, bool append) const override;
  EmailHeaderField* Clone() const override;

  // Takes ownership; null fails.
  bool AddAddress(EmailAddress* address);
  // Counted from 0; null outside the list.
  EmailAddress* GetAddress(int index) const;
  int GetAddressCount() const { return static_cast<int>(addresses.size()); }

  std::vector<std::unique_ptr<EmailAddress>> addresses;
  // Names beyond ASCII go out as encoded words, labelled with their bytes'
  // character set (a message composed here); a parsed message written back
  // keeps its bytes as they came.
  bool encodeNames = false;
};

}  // namespace quorvel::email
