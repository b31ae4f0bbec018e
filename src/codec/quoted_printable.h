#pragma once

#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel {
namespace codec {

// RFC 2045 quoted-printable of the first n bytes of the input; CR LF pairs
// stay line breaks and no line exceeds 76 characters. Returns the number of
// characters written, 0 when n is 0 or the input holds fewer than n bytes.
int QuotedPrintableEncode(const ZoData& input, unsigned n, ZoData& output);

// Decodes "=XX" escapes and removes soft line breaks; any other "=" stays.
// The input ends at its first zero byte. Returns the number of bytes written.
int QuotedPrintableDecode(const ZoText& input, ZoData& output);

}  // namespace codec
}  // namespace quorvel
