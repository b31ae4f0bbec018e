/*
 * Holds a header field's list of mailboxes and writes it out. The field owns its EmailAddress
 * objects, so the copy constructor, Assign and AssignValue create new ones instead of sharing
 * them, and Clone relies on that constructor. WriteValue joins the entries with commas and chooses
 * a quoted name, encoded words or no name for each.
 */
#include "email/email_address_field.h"

#include "email/header_words.h"
#include "email/wire_text.h"

namespace quorvel::email {

EmailAddressField::EmailAddressField(const char* fieldName) : EmailHeaderField(fieldName) {}

EmailAddressField::EmailAddressField(const EmailAddressField& other)
    : EmailHeaderField(other), encodeNames(other.encodeNames) {
  for (const auto& a : other.addresses) addresses.push_back(std::make_unique<EmailAddress>(*a));
}

EmailAddressField::~EmailAddressField() = default;

EmailHeaderField& EmailAddressField::Assign(const EmailHeaderField& other) {
  // Self-assignment must stop here, since clearing the own list would empty the source too. A
  // field of another class changes nothing.
  if (!SameClass(other) || &other == this) return *this;
  EmailHeaderField::Assign(other);
  encodeNames = static_cast<const EmailAddressField&>(other).encodeNames;
  addresses.clear();
  for (const auto& a : static_cast<const EmailAddressField&>(other).addresses)
    addresses.push_back(std::make_unique<EmailAddress>(*a));
  return *this;
}

bool EmailAddressField::AssignValue(const EmailHeaderField& other) {
  if (!SameClass(other)) return false;
  const auto& source = static_cast<const EmailAddressField&>(other).addresses;
  // Copied first: the other may be this field itself.
  std::vector<std::unique_ptr<EmailAddress>> copies;
  for (const auto& a : source) copies.push_back(std::make_unique<EmailAddress>(*a));
  // Appending straight from the source would invalidate the loop's iterators when both are the
  // same field; such a call doubles the list.
  for (auto& a : copies) addresses.push_back(std::move(a));
  return true;
}

bool EmailAddressField::WriteValue(ZoData& out, bool /*append*/) const {
  bool first = true;
  // One unusable address fails the whole field, and out keeps whatever was appended before it.
  for (const auto& a : addresses) {
    // The address goes into MAIL FROM and RCPT TO as it stands.
    if (a->address.GetSize() == 0 || HasLineBreakOrNul(a->address)) return false;
    if (!first && !AppendData(out, ",", 1)) return false;
    first = false;
    // Even with encodeNames a plain name takes the quoted branch below.
    if (encodeNames && a->displayName.GetSize() != 0 && !IsPlainHeaderText(a->displayName)) {
      ZoText words;
      EncodeHeaderWords(a->displayName, ZoText(), words);
      if (!AppendData(out, words) || !AppendData(out, " ", 1)) return false;
    } else if (a->displayName.GetSize() != 0) {
      if (!AppendData(out, "\"", 1) || !AppendData(out, a->displayName) ||
          !AppendData(out, "\" ", 2))
        return false;
    }
    if (!AppendData(out, "<", 1) || !AppendData(out, a->address) || !AppendData(out, ">", 1))
      return false;
  }
  return true;
}

EmailHeaderField* EmailAddressField::Clone() const { return new EmailAddressField(*this); }

bool EmailAddressField::AddAddress(EmailAddress* address) {
  if (address == nullptr) return false;
  addresses.emplace_back(address);
  return true;
}

// The pointer is borrowed and dies with its entry, for instance when Assign clears the list.
EmailAddress* EmailAddressField::GetAddress(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= addresses.size()) return nullptr;
  return addresses[static_cast<std::size_t>(index)].get();
}

}  // namespace quorvel::email
