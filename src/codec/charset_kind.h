#pragma once

#include "string/zo_text.h"

namespace quorvel {

// Kinds of the charset names that the character-set aware text operations
// take.
enum CharsetKind {
  kCharsetBytes = 0,
  kCharsetUtf8 = 1,
  kCharsetUtf16 = 2,  // byte order from a byte-order mark, else big-endian
  kCharsetUtf16Be = 3,
  kCharsetUtf16Le = 4,
};

// "UTF", any number of hyphens, then exactly "8", "16", "16BE" or "16LE"
// (any case); anything else is bytes. The name is upper-cased in place.
int GetCharsetKind(ZoText& name);

}  // namespace quorvel
