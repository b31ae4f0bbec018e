#pragma once
// The one rule by which secrets are kept out of logs and pages: which names
// name a secret, and the mask that stands in for its value wherever a line
// or a page would show it.
#include <string_view>

#include "string/zo_text.h"

namespace quorvel::codec {

// What a log line or a page shows in place of a secret; the same length
// whatever the secret, so its length is not given away either.
inline constexpr char kSecretMask[] = "********";

// Whether a name (a request argument, a variable, a parameter, a query key)
// looks like a secret's: a password or pass phrase, a secret, a token, an
// API or private key, a credential, a card number or its check code, a PIN.
// Letter case does not matter.
bool LooksLikeSecretName(std::string_view name);
inline bool LooksLikeSecretName(const char* name) { return LooksLikeSecretName(std::string_view(name)); }
inline bool LooksLikeSecretName(const ZoText& name) {
  return LooksLikeSecretName(std::string_view(name.GetTextEx(), name.GetSize()));
}

// Masks the value of every name=value pair of a URL-encoded list (pairs
// separated by '&' or ';') whose name, once decoded, looks like a secret's.
// Everything else stays as it came.
void MaskSecretPairs(ZoText& list);

// Masks the secrets of an address: the password of the user information
// before its host ("user:********@host") and the secret pairs of its query
// and of its ';' parameters (as database addresses carry them), also where
// '?' separates them (as object identities do).
void MaskSecretsInUrl(ZoText& url);

// Masks every secret assignment in free text such as a metatag or a
// message: the value after "name=" (quoted with ' or " or not quoted, up
// to a space, '&', ';', '?', ',' or '>') whenever the name looks like a
// secret's.
void MaskSecretAssignments(ZoText& text);

}  // namespace quorvel::codec
