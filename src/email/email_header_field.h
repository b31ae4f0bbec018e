#pragma once
// The fields of a MIME header. Names and values are written exactly as
// stored: no encoded words, no folding, no escaping. A value that would end
// its line early (a CR or LF that is not folding, a NUL) is refused when
// the field is written, so outside input cannot add header lines.
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::email {

class EmailHeaderField {
 public:
  explicit EmailHeaderField(const char* fieldName);
  EmailHeaderField(const EmailHeaderField& other);
  EmailHeaderField& operator=(const EmailHeaderField&) = delete;

  virtual ~EmailHeaderField();                                          // 0
  // Copies the other's content; the base copies the name unless a value
  // assignment is running.
  virtual EmailHeaderField& Assign(const EmailHeaderField& other);     // 1
  // Same class only: the value is copied and the own name kept.
  virtual bool AssignValue(const EmailHeaderField& other);             // 2
  virtual bool WriteValue(ZoData& out, bool append) const = 0;         // 3
  virtual EmailHeaderField* Clone() const = 0;                         // 4

  // "Name: value" without a line end. Fails on an empty or malformed name
  // and on a value that would break the line.
  bool WriteLine(ZoData& out, bool append) const;

  ZoText name;
  bool assigning = false;

 protected:
  bool SameClass(const EmailHeaderField& other) const;
};

class EmailTextField : public EmailHeaderField {
 public:
  explicit EmailTextField(const char* fieldName);
  EmailTextField(const EmailTextField& other);

  ~EmailTextField() override;
  EmailHeaderField& Assign(const EmailHeaderField& other) override;
  bool WriteValue(ZoData& out, bool append) const override;
  EmailHeaderField* Clone() const override;

  ZoText value;
};

}  // namespace quorvel::email
