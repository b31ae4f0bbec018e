#pragma once

#include "string/zo_text.h"

namespace quorvel {
namespace codec {

// Reads the text as pairs of hexadecimal digits (high digit first; an odd
// last character is ignored) and writes at most capacity bytes to buffer.
// pairs, when given, receives the number of pairs in the whole text, also
// those beyond the capacity. Returns the number of bytes written.
int HexDecode(const ZoText& input, char* buffer, int capacity, int* pairs = nullptr);

}  // namespace codec
}  // namespace quorvel
