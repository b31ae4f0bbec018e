#pragma once
// Four-character codes (action kinds, column and parameter types): the first
// character in the most significant byte, so 'if  ' is 0x69662020.
#include <cstdint>

#include "string/zo_text.h"

namespace quorvel {

using TypeCode = uint32_t;

constexpr TypeCode MakeTypeCode(const char (&code)[5]) {
  return (static_cast<TypeCode>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<TypeCode>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<TypeCode>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<TypeCode>(static_cast<unsigned char>(code[3]));
}

// The four characters of a code as a text (for messages and logs).
ZoText TypeCodeText(TypeCode code);

}  // namespace quorvel
