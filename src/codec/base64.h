#pragma once

#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel {
namespace codec {

// Base64 of the first n bytes of the input's data (n = 0: its whole stored
// data, terminator included), with CR LF after every 76 output characters.
// Returns the number of characters written; 0 writes nothing.
int Base64Encode(const ZoText& input, int n, ZoData& output);

// Decodes RFC 2045 Base64; characters outside the alphabet (line breaks,
// blanks, bytes from 0x80 up) are skipped and the first "=" ends the data.
// Returns the number of bytes written.
int Base64Decode(const ZoText& input, ZoData& output);

}  // namespace codec
}  // namespace quorvel
