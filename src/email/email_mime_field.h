#pragma once
// The parameterised MIME fields Content-Type and Content-Disposition.
#include <vector>

#include "collect/attribute.h"
#include "email/email_header_field.h"

namespace quorvel::email {

class EmailMimeField : public EmailHeaderField {
 public:
  ~EmailMimeField() override;
  EmailHeaderField& Assign(const EmailHeaderField& other) override;
  // ";name=\"value\"" for each parameter in order.
  bool WriteValue(ZoData& out, bool append) const override;

  // Both must be non-empty; parameters may repeat.
  bool AddParameter(const char* parameterName, const char* parameterValue);
  // The first parameter of that name (letter case ignored), or null.
  const char* GetParameter(const char* parameterName) const;
  void ClearParameters();

  std::vector<collect::Attribute> parameters;

 protected:
  explicit EmailMimeField(const char* fieldName);
  EmailMimeField(const EmailMimeField& other);
};

class EmailContentTypeField : public EmailMimeField {
 public:
  explicit EmailContentTypeField(const char* fieldName);
  EmailContentTypeField(const EmailContentTypeField& other);

  ~EmailContentTypeField() override;
  EmailHeaderField& Assign(const EmailHeaderField& other) override;
  // Always appends "type/subtype" and the parameters.
  bool WriteValue(ZoData& out, bool append) const override;
  EmailHeaderField* Clone() const override;

  ZoText type;
  ZoText subtype;
};

class EmailContentDispositionField : public EmailMimeField {
 public:
  explicit EmailContentDispositionField(const char* fieldName);
  EmailContentDispositionField(const EmailContentDispositionField& other);

  ~EmailContentDispositionField() override;
  EmailHeaderField& Assign(const EmailHeaderField& other) override;
  // Always appends the disposition and the parameters.
  bool WriteValue(ZoData& out, bool append) const override;
  EmailHeaderField* Clone() const override;

  ZoText disposition;
};

}  // namespace quorvel::email
