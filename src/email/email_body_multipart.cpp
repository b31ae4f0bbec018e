/*
 * Keeps the parts of a MIME multipart body with the text around them, and writes them between
 * boundary lines. The boundary is not stored here: Write reads it from the Content-Type field of
 * the header it is given. Parts are owned and copied deeply through Clone, and FindPart follows
 * dotted part numbers, counted from 1, down through nested bodies.
 */
#include "email/email_body_multipart.h"

#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "email/email_mime_field.h"
#include "email/wire_text.h"

namespace quorvel::email {

EmailBodyMultipart::EmailBodyMultipart() = default;

EmailBodyMultipart::EmailBodyMultipart(const EmailBodyMultipart& other)
    : EmailEntityBody(other), preamble(other.preamble), epilogue(other.epilogue) {
  for (const auto& p : other.parts)
    parts.emplace_back(static_cast<EmailEntity*>(p->Clone()));
}

EmailBodyMultipart::~EmailBodyMultipart() = default;

EmailEntityBody& EmailBodyMultipart::Assign(const EmailEntityBody& other) {
  if (typeid(other) != typeid(*this) || &other == this) return *this;
  const auto& o = static_cast<const EmailBodyMultipart&>(other);
  std::vector<std::unique_ptr<EmailEntity>> copies;
  // All clones exist before a member changes, so a Clone that throws leaves this body intact, and
  // a source nested in the own parts lives until it has been read.
  for (const auto& p : o.parts) copies.emplace_back(static_cast<EmailEntity*>(p->Clone()));
  preamble = o.preamble;
  epilogue = o.epilogue;
  parts = std::move(copies);
  return *this;
}

bool EmailBodyMultipart::Write(ZoData& out, const EmailHeader& header, bool append) const {
  const auto* type = dynamic_cast<const EmailMimeField*>(header.GetField("Content-Type"));
  // A missing field or boundary fails before out is touched.
  if (type == nullptr) return false;
  const char* boundary = type->GetParameter("boundary");
  if (boundary == nullptr || *boundary == 0) return false;
  if (!append) ClearData(out);
  if (!AppendData(out, preamble)) return false;
  for (const auto& part : parts) {
    // The leading line break belongs to the delimiter, not to the preceding part. With boundary
    // "b" each part follows "\r\n--b\r\n", and "\r\n--b--\r\n" closes the list even when it is
    // empty.
    if (!AppendData(out, "\r\n--", 4) || !AppendData(out, boundary) ||
        !AppendData(out, "\r\n", 2) || !part->Write(out, true))
      return false;
  }
  return AppendData(out, "\r\n--", 4) && AppendData(out, boundary) &&
         AppendData(out, "--\r\n", 4) && AppendData(out, epilogue);
}

EmailEntityBody* EmailBodyMultipart::Clone() const { return new EmailBodyMultipart(*this); }

bool EmailBodyMultipart::EnumerateChildren(const char* partId, PartCallback callback,
                                           ZoData* context) {
  int position = 0;
  for (const auto& part : parts)
    if (!EmailEntity::VisitPart(part.get(), partId, ++position, callback, context)) return false;
  return true;
}

EmailEntity* EmailBodyMultipart::FindPart(const char* path) {
  if (path == nullptr || *path == 0) return nullptr;
  // strtoul stops at the dot: "2.1" selects the second part, whose body then looks up "1". Text
  // without a leading number gives 0 and so null.
  const unsigned long n = std::strtoul(path, nullptr, 10);
  if (n == 0 || n > parts.size()) return nullptr;
  EmailEntity* part = parts[n - 1].get();
  const char* dot = std::strchr(path, '.');
  if (dot == nullptr) return part;
  return part->body != nullptr ? part->body->FindPart(dot + 1) : nullptr;
}

void EmailBodyMultipart::AddPart(EmailEntity* part) {
  if (part != nullptr) parts.emplace_back(part);
}

}  // namespace quorvel::email
