/*
 * Shifts the code's bytes out from the top, making the result independent of byte order.
 */
#include "string/four_char_code.h"

namespace quorvel {

ZoText TypeCodeText(TypeCode code) {
  const char chars[5] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                         static_cast<char>(code >> 8), static_cast<char>(code), 0};
  return ZoText(chars, 4);
}

}  // namespace quorvel
