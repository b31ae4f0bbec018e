#pragma once
// Unique keys of request, cookie and method scopes, user references and the
// variable service's trigger keys.
#include <cstdint>

#include "string/zo_text.h"

namespace quorvel {

// The next number of the key generator: the operating system's random
// source, so that no key can be worked out from another.
uint32_t NextRandom32();

// A unique key: prefix, suffix, then two random numbers and the time as
// "%08X%08X%X". The numbers come from the operating system's random source,
// so keys cannot be guessed from one another.
void GenerateUniqueKey(ZoText& out, const char* prefix, const char* suffix);

}  // namespace quorvel
