#pragma once
// A multipart body: preamble, parts and epilogue. The boundary is not kept
// here: it is always the "boundary" parameter of the owning entity's
// Content-Type field.
#include <cstddef>
#include <memory>
#include <vector>

#include "email/email_entity.h"

namespace quorvel::email {

class EmailBodyMultipart : public EmailEntityBody {
 public:
  EmailBodyMultipart();
  // Deep copy of every part.
  EmailBodyMultipart(const EmailBodyMultipart& other);

  ~EmailBodyMultipart() override;
  EmailEntityBody& Assign(const EmailEntityBody& other) override;
  // Preamble, "\r\n--boundary\r\n" before each part, "\r\n--boundary--\r\n",
  // epilogue. Fails without a Content-Type boundary in header.
  bool Write(ZoData& out, const EmailHeader& header, bool append) const override;
  EmailEntityBody* Clone() const override;
  bool EnumerateChildren(const char* partId, PartCallback callback, ZoData* context) override;
  EmailEntity* FindPart(const char* path) override;

  // Takes ownership; null is ignored.
  void AddPart(EmailEntity* part);
  std::size_t GetPartCount() const { return parts.size(); }
  EmailEntity* GetPart(std::size_t index) const {
    return index < parts.size() ? parts[index].get() : nullptr;
  }

  ZoText preamble;
  std::vector<std::unique_ptr<EmailEntity>> parts;
  ZoText epilogue;
};

}  // namespace quorvel::email
