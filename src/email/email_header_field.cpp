/*
 * Copies header fields and writes them as lines, for the base class and the plain text field. The
 * text field's Assign checks the class, lets the base copy the name and then copies the value;
 * AssignValue runs the same chain with a flag set that makes the base leave the name alone.
 * WriteLine puts down the name, has the virtual WriteValue append the value, and then checks the
 * bytes that were added.
 */
#include "email/email_header_field.h"

#include <typeinfo>

#include "email/wire_text.h"

namespace quorvel::email {

EmailHeaderField::EmailHeaderField(const char* fieldName) : name(fieldName) {}

EmailHeaderField::EmailHeaderField(const EmailHeaderField& other) : name(other.name) {}

EmailHeaderField::~EmailHeaderField() = default;

EmailHeaderField& EmailHeaderField::Assign(const EmailHeaderField& other) {
  if (!assigning && &other != this) name = other.name;
  return *this;
}

bool EmailHeaderField::AssignValue(const EmailHeaderField& other) {
  if (!SameClass(other)) return false;
  assigning = true;
  Assign(other);
  assigning = false;
  return true;
}

// Compares the dynamic types exactly, so a derived class does not match its base; the static_cast
// in the Assign overrides rests on this.
bool EmailHeaderField::SameClass(const EmailHeaderField& other) const {
  return typeid(*this) == typeid(other);
}

bool EmailHeaderField::WriteLine(ZoData& out, bool append) const {
  if (name.GetSize() == 0 || !IsSafeFieldName(name)) return false;
  if (!append) ClearData(out);
  if (!AppendData(out, name) || !AppendData(out, ": ", 2)) return false;
  // Marks where the value begins, so that only the value is checked and not what out already held:
  // "Subject" in an empty buffer gives 9.
  const std::size_t start = out.GetUsableDataSize();
  if (!WriteValue(out, true)) return false;
  const std::size_t end = out.GetUsableDataSize();
  return IsSafeHeaderValue(out.GetData() + start, end - start);
}

EmailTextField::EmailTextField(const char* fieldName) : EmailHeaderField(fieldName) {}

EmailTextField::EmailTextField(const EmailTextField& other)
    : EmailHeaderField(other), value(other.value) {}

EmailTextField::~EmailTextField() = default;

EmailHeaderField& EmailTextField::Assign(const EmailHeaderField& other) {
  if (!SameClass(other) || &other == this) return *this;
  EmailHeaderField::Assign(other);
  value = static_cast<const EmailTextField&>(other).value;
  return *this;
}

bool EmailTextField::WriteValue(ZoData& out, bool append) const {
  if (!append) ClearData(out);
  return AppendData(out, value);
}

EmailHeaderField* EmailTextField::Clone() const { return new EmailTextField(*this); }

}  // namespace quorvel::email
