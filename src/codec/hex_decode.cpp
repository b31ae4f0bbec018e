#include "codec/hex_decode.h"

#include <cstring>

namespace quorvel {
namespace codec {

namespace {

// Lower-case digits are accepted as well, since the ciphers and hashes write
// lower case. Other characters keep their historic value, code minus 55.
int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 55;
}

}  // namespace

int HexDecode(const ZoText& input, char* buffer, int capacity, int* pairs) {
  if (pairs != nullptr) *pairs = 0;
  if (buffer == nullptr || input.GetData() == nullptr) return 0;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(input.GetTextEx());
  const size_t count = strnlen(input.GetTextEx(), input.GetSize()) / 2;
  int written = 0;
  for (size_t i = 0; i < count && written < capacity; ++i) {
    const int value = DigitValue(in[2 * i]) * 16 + DigitValue(in[2 * i + 1]);
    buffer[written++] = static_cast<char>(value);
  }
  if (pairs != nullptr) *pairs = static_cast<int>(count);
  return written;
}

}  // namespace codec
}  // namespace quorvel
