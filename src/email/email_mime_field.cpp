#include "email/email_mime_field.h"

#include "email/wire_text.h"
#include "string/ascii_compare.h"

namespace quorvel::email {

EmailMimeField::EmailMimeField(const char* fieldName) : EmailHeaderField(fieldName) {}

EmailMimeField::EmailMimeField(const EmailMimeField& other)
    : EmailHeaderField(other), parameters(other.parameters) {}

EmailMimeField::~EmailMimeField() = default;

EmailHeaderField& EmailMimeField::Assign(const EmailHeaderField& other) {
  if (!SameClass(other) || &other == this) return *this;
  EmailHeaderField::Assign(other);
  parameters = static_cast<const EmailMimeField&>(other).parameters;
  return *this;
}

bool EmailMimeField::WriteValue(ZoData& out, bool append) const {
  if (!append) ClearData(out);
  for (const auto& p : parameters) {
    if (!AppendData(out, ";", 1) || !AppendData(out, p.getName()) ||
        !AppendData(out, "=\"", 2) || !AppendData(out, p.getValueText()) ||
        !AppendData(out, "\"", 1))
      return false;
  }
  return true;
}

bool EmailMimeField::AddParameter(const char* parameterName, const char* parameterValue) {
  if (parameterName == nullptr || *parameterName == 0 || parameterValue == nullptr ||
      *parameterValue == 0)
    return false;
  parameters.emplace_back(parameterName, parameterValue);
  return true;
}

const char* EmailMimeField::GetParameter(const char* parameterName) const {
  if (parameterName == nullptr || *parameterName == 0) return nullptr;
  for (const auto& p : parameters)
    if (_stricmp(p.getName().GetTextEx(), parameterName) == 0) return p.getValueText().GetTextEx();
  return nullptr;
}

void EmailMimeField::ClearParameters() { parameters.clear(); }

EmailContentTypeField::EmailContentTypeField(const char* fieldName) : EmailMimeField(fieldName) {}

EmailContentTypeField::EmailContentTypeField(const EmailContentTypeField& other)
    : EmailMimeField(other), type(other.type), subtype(other.subtype) {}

EmailContentTypeField::~EmailContentTypeField() = default;

EmailHeaderField& EmailContentTypeField::Assign(const EmailHeaderField& other) {
  if (!SameClass(other) || &other == this) return *this;
  EmailMimeField::Assign(other);
  const auto& o = static_cast<const EmailContentTypeField&>(other);
  type = o.type;
  subtype = o.subtype;
  return *this;
}

bool EmailContentTypeField::WriteValue(ZoData& out, bool /*append*/) const {
  return AppendData(out, type) && AppendData(out, "/", 1) && AppendData(out, subtype) &&
         EmailMimeField::WriteValue(out, true);
}

EmailHeaderField* EmailContentTypeField::Clone() const { return new EmailContentTypeField(*this); }

EmailContentDispositionField::EmailContentDispositionField(const char* fieldName)
    : EmailMimeField(fieldName) {}

EmailContentDispositionField::EmailContentDispositionField(
    const EmailContentDispositionField& other)
    : EmailMimeField(other), disposition(other.disposition) {}

EmailContentDispositionField::~EmailContentDispositionField() = default;

EmailHeaderField& EmailContentDispositionField::Assign(const EmailHeaderField& other) {
  if (!SameClass(other) || &other == this) return *this;
  EmailMimeField::Assign(other);
  disposition = static_cast<const EmailContentDispositionField&>(other).disposition;
  return *this;
}

bool EmailContentDispositionField::WriteValue(ZoData& out, bool /*append*/) const {
  return AppendData(out, disposition) && EmailMimeField::WriteValue(out, true);
}

EmailHeaderField* EmailContentDispositionField::Clone() const {
  return new EmailContentDispositionField(*this);
}

}  // namespace quorvel::email
