#pragma once

#include "string/zo_text.h"

namespace quorvel {

// Equal bytes, compared in time that depends only on the texts' lengths, so
// a password check does not tell how much of a guess was right.
bool SameSecret(const ZoText& a, const ZoText& b);

}  // namespace quorvel
