#pragma once
// Byte classes of ASCII alone, whatever the process locale is: no byte above
// 127 belongs to any of them.
#include <cstring>

namespace quorvel {

// Blank, tab, line feed, vertical tab, form feed, carriage return.
inline bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// 0 to 15 for a hex digit of either case; -1 for any other byte.
inline int AsciiHexValue(unsigned char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A byte of an HTTP token (field names, cookie names): visible ASCII
// without the separators.
inline bool IsHttpTokenChar(unsigned char c) {
  return c > 0x20 && c < 0x7F && std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

}  // namespace quorvel
