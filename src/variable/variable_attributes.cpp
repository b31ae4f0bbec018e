/*
 * Copies variable attributes through virtual calls, so code holding a base pointer gets an object
 * of the true kind, allocated without throwing and owned by the caller.
 */
#include "variable/variable_attributes.h"

#include <new>

namespace quorvel::variable {

VariableAttributes& VariableAttributes::Assign(const VariableAttributes&) { return *this; }

VariableAttributes* VariableAttributes::NewEmpty() const { return new (std::nothrow) VariableAttributes(); }

VariableAttributes* VariableAttributes::Clone() const { return new (std::nothrow) VariableAttributes(); }

VariableAttributes& CookieVariableAttributes::Assign(const VariableAttributes& other) {
  // Attributes of another kind leave the fields as they are; the kind check must come before the
  // cast, which does no checking.
  if (other.GetType() == kCookie && &other != this) {
    const auto& cookie = static_cast<const CookieVariableAttributes&>(other);
    expires = cookie.expires;
    path = cookie.path;
    domain = cookie.domain;
    secure = cookie.secure;
  }
  return *this;
}

VariableAttributes* CookieVariableAttributes::NewEmpty() const {
  return new (std::nothrow) CookieVariableAttributes();
}

VariableAttributes* CookieVariableAttributes::Clone() const {
  return new (std::nothrow) CookieVariableAttributes(*this);
}

}  // namespace quorvel::variable
