/*
 * Keeps a single-part body as wire text and hands it out unchanged or decoded. Write and GetBody
 * both emit the stored text as it is, with append deciding whether out is emptied first.
 * GetDecodedBody chooses the decoding from the owning entity's header, so reading leaves the
 * stored text encoded.
 */
#include "email/email_body_text.h"

#include <typeinfo>

#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "email/email_header.h"
#include "email/wire_text.h"

namespace quorvel::email {

EmailBodyText::EmailBodyText() = default;

EmailBodyText::EmailBodyText(const EmailBodyText& other) : EmailEntityBody(other), text(other.text) {}

EmailBodyText::~EmailBodyText() = default;

EmailEntityBody& EmailBodyText::Assign(const EmailEntityBody& other) {
  // The exact class test makes the cast below valid; a body of another class, or this one itself,
  // leaves the text as it was.
  if (typeid(other) == typeid(*this) && &other != this)
    text = static_cast<const EmailBodyText&>(other).text;
  return *this;
}

bool EmailBodyText::Write(ZoData& out, const EmailHeader& /*header*/, bool append) const {
  if (!append) ClearData(out);
  return AppendData(out, text);
}

bool EmailBodyText::GetBody(ZoData& out, bool append) const {
  if (!append) ClearData(out);
  return AppendData(out, text);
}

bool EmailBodyText::GetDecodedBody(ZoData& out, const EmailHeader& header) const {
  // Cleared before the header is looked at, so that both failing returns leave out empty.
  ClearData(out);
  ZoText encoding("7bit");
  if (const EmailHeaderField* field = header.GetField("Content-Transfer-Encoding")) {
    if (!field->WriteValue(encoding, false)) return false;
    encoding.TrimWhiteSpaces(true);
    encoding.TrimWhiteSpaces(false);
  }
  if (encoding == "base64") {
    codec::Base64Decode(text, out);
    return true;
  }
  if (encoding == "quoted-printable") {
    codec::QuotedPrintableDecode(text, out);
    return true;
  }
  if (encoding == "7bit" || encoding == "8bit" || encoding == "binary") return AppendData(out, text);
  return false;
}

EmailEntityBody* EmailBodyText::Clone() const { return new EmailBodyText(*this); }

}  // namespace quorvel::email
