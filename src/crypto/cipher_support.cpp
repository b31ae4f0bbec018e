/*
 * Converts between texts and raw bytes for the cipher operations. PrepareCipherKey copies a plain
 * key or decodes hexadecimal pairs into a block that wipes itself. The two setters replace a
 * text's content: the hexadecimal one builds its digits first and hands them to
 * SetCipherTextBytes, so the old content is wiped in one place.
 */
#include <cstring>

#include <cryptopp/misc.h>

#include "crypto/cipher_operations.h"
#include "string/ascii_class.h"

namespace quorvel {
namespace crypto {

bool PrepareCipherKey(const char* key, int keyForm, size_t length, CryptoPP::SecByteBlock& bytes) {
  if (key == nullptr) return false;
  const size_t n = std::strlen(key);
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key);
  if (keyForm == kKeyFormPlain) {
    if (length != 0 && n != length) return false;
    bytes.Assign(k, n);
    return true;
  }
  // Two digits make one byte: a required 16 bytes takes 32 digits. With `length` 0, "0aff" gives
  // the bytes 10 and 255.
  if (length != 0 && n != 2 * length) return false;
  if (n % 2 != 0) return false;
  bytes.CleanNew(n / 2);
  for (size_t i = 0; i < n / 2; ++i) {
    const int hi = AsciiHexValue(k[2 * i]);
    const int lo = AsciiHexValue(k[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      bytes.CleanNew(0);
      return false;
    }
    bytes[i] = static_cast<CryptoPP::byte>(hi * 16 + lo);
  }
  return true;
}

// `bytes` must not point into the text itself, which is wiped before the copy.
void SetCipherTextBytes(CipherText& text, const unsigned char* bytes, size_t n) {
  // The old content is usually the secret being enciphered: a growing block
  // would otherwise leave a copy of it in freed memory.
  if (text.GetData() != nullptr && text.GetAllocatedSize() > 0)
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(text.GetData()), text.GetAllocatedSize());
  if (n == 0) {
    text.Clear();
    return;
  }
  text.SetEqualTo(bytes, n, 0);
}

void SetCipherTextHex(CipherText& text, const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  CryptoPP::SecByteBlock hex(2 * n);
  for (size_t i = 0; i < n; ++i) {
    hex[2 * i] = static_cast<CryptoPP::byte>(kDigits[bytes[i] >> 4]);
    hex[2 * i + 1] = static_cast<CryptoPP::byte>(kDigits[bytes[i] & 0x0F]);
  }
  SetCipherTextBytes(text, hex.data(), hex.size());
}

}  // namespace crypto
}  // namespace quorvel
