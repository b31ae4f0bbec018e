#pragma once
// A single-part body: the content exactly as on the wire, line ends included.
#include "email/email_entity_body.h"

namespace quorvel::email {

class EmailBodyText : public EmailEntityBody {
 public:
  EmailBodyText();
  EmailBodyText(const EmailBodyText& other);

  ~EmailBodyText() override;
  EmailEntityBody& Assign(const EmailEntityBody& other) override;
  bool Write(ZoData& out, const EmailHeader& header, bool append) const override;
  bool GetBody(ZoData& out, bool append) const override;
  // By Content-Transfer-Encoding (7bit when absent): base64 and
  // quoted-printable are decoded, 7bit, 8bit and binary copied; any other
  // name fails with out empty.
  bool GetDecodedBody(ZoData& out, const EmailHeader& header) const override;
  EmailEntityBody* Clone() const override;

  ZoText text;
};

}  // namespace quorvel::email
