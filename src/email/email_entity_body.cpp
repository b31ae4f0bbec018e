/*
 * Supplies the defaults for a body with nothing to read and no nested entities: reads succeed with
 * no content, walks succeed without a callback, and lookups find no part.
 */
#include "email/email_entity_body.h"

#include "email/wire_text.h"

namespace quorvel::email {

EmailEntityBody::~EmailEntityBody() = default;

EmailEntityBody& EmailEntityBody::Assign(const EmailEntityBody& /*other*/) { return *this; }

bool EmailEntityBody::GetBody(ZoData& out, bool append) const {
  // With append set, out keeps what it held and nothing is added.
  if (!append) ClearData(out);
  return true;
}

bool EmailEntityBody::GetDecodedBody(ZoData& out, const EmailHeader& /*header*/) const {
  ClearData(out);
  return true;
}

bool EmailEntityBody::EnumerateChildren(const char* /*partId*/, PartCallback /*callback*/,
                                        ZoData* /*context*/) {
  return true;
}

EmailEntity* EmailEntityBody::FindPart(const char* /*path*/) { return nullptr; }

}  // namespace quorvel::email
