/*
 * Converts between raw bytes, hex text and the program's text classes, so that tests can state and
 * compare binary values readably.
 */
#pragma once

#include <cstddef>
#include <string>

#include "crypto/cipher_text.h"

namespace quorvel {
namespace crypto {
namespace test {

inline std::string FromHex(const std::string& hex) {
  std::string bytes;
  // Stopping at i + 1 drops an unpaired last digit: "abc" yields the single byte 0xab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

inline std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Reading as unsigned char keeps bytes from 0x80 up from becoming negative indexes into kDigits.
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

inline CipherText Text(const std::string& bytes) {
  CipherText text;
  text.SetEqualTo(bytes.data(), bytes.size(), 0);
  return text;
}

inline std::string Content(const ZoText& text) { return std::string(text.GetTextEx(), text.GetSize()); }

}  // namespace test
}  // namespace crypto
}  // namespace quorvel
