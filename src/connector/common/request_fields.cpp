/*
 * Decides by name alone whether a request field passes: a null or empty name is refused, and
 * listed names, compared without regard to case, need forwardCredentials to be true.
 */
#include "connector/common/request_fields.h"

#include "string/ascii_compare.h"

namespace quorvel::connector {

namespace {

constexpr const char* kCredentialFields[] = {"Authorization", "Proxy-Authorization", "HTTP_AUTHORIZATION",
                                             "HTTP_PROXY_AUTHORIZATION"};

}  // namespace

bool ForwardsRequestField(const char* name, bool forwardCredentials) {
  if (name == nullptr || *name == 0) return false;
  if (forwardCredentials) return true;
  for (const char* credential : kCredentialFields) {
    if (_stricmp(name, credential) == 0) return false;
  }
  return true;
}

}  // namespace quorvel::connector
