/*
 * Changes the bytes of a text in place, without altering its length, by rotating bits, shifting
 * letters or adding the letters of a key. Caesar reduces its decimal key to a shift of 0 to 25,
 * while the pad runs both directions through Pad with a sign. The letter ciphers keep case and
 * pass over everything but ASCII letters. They check the key first, so a refused one leaves the
 * text as it was.
 */
#include "crypto/cipher_operations.h"

#include "string/ascii_class.h"

namespace quorvel {
namespace crypto {

namespace {

bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// A decimal integer with an optional sign and surrounding white space,
// reduced modulo 26 into 0..25 (any number of digits).
bool ParseShift(const char* key, int& shift) {
  if (key == nullptr) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(key);
  while (IsAsciiSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // At least one digit must follow directly: "", "+" and "- 3" are refused.
  if (!(*p >= '0' && *p <= '9')) return false;
  // Reducing after each digit keeps the value below 26, so a long key cannot overflow: "29" goes
  // through 2 to 29 % 26 = 3.
  int value = 0;
  while (*p >= '0' && *p <= '9') value = (value * 10 + (*p++ - '0')) % 26;
  while (IsAsciiSpace(*p)) ++p;
  if (*p != 0) return false;
  // "-3" becomes 23. The outer remainder turns "-26" into 0 instead of 26.
  shift = negative ? (26 - value) % 26 : value;
  return true;
}

void Shift(CipherText& text, int shift) {
  if (shift == 0) return;
  unsigned char* p = reinterpret_cast<unsigned char*>(text.GetData());
  const size_t n = text.GetSize();
  for (size_t i = 0; i < n; ++i) {
    if (IsLower(p[i])) {
      // With shift 3, 'y' is 24 + 3 = 27, which wraps to 1, or 'b'.
      p[i] = static_cast<unsigned char>('a' + (p[i] - 'a' + shift) % 26);
    } else if (IsUpper(p[i])) {
      p[i] = static_cast<unsigned char>('A' + (p[i] - 'A' + shift) % 26);
    }
  }
}

// The empty key has to fail here: Pad looks for the end of the key only after stepping past a
// letter and would run beyond it.
bool IsLetterKey(const char* key) {
  if (key == nullptr || *key == 0) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p) {
    if (!IsLower(*p) && !IsUpper(*p)) return false;
  }
  return true;
}

int Pad(CipherText& text, const char* key, int direction) {
  if (!IsLetterKey(key)) return kCipherKeyRefused;
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key);
  unsigned char* p = reinterpret_cast<unsigned char*>(text.GetData());
  const size_t n = text.GetSize();
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    // Every byte uses up a key letter, letter or not.
    const int keyValue = (IsUpper(k[at]) ? k[at] - 'A' : k[at] - 'a') + 1;
    // The key starts over at its terminator, so "ab" serves as a, b, a, b.
    if (k[++at] == 0) at = 0;
    const unsigned char base = IsUpper(p[i]) ? 'A' : IsLower(p[i]) ? 'a' : 0;
    if (base == 0) continue;
    const int c = p[i] - base;
    // Key letters count from 1, so 'c' takes 'a' to 'd'. Backwards, 'a' gives 0 - 3 = -3; the
    // remainder keeps that sign in C++, and adding 26 makes it 23, or 'x'.
    p[i] = static_cast<unsigned char>(base + ((c + direction * keyValue) % 26 + 26) % 26);
  }
  return kCipherSuccess;
}

}  // namespace

// BitRoll has no key: the dispatch refuses one.
int RollBitsLeft(CipherText& text, const char*, int) {
  unsigned char* p = reinterpret_cast<unsigned char*>(text.GetData());
  const size_t n = text.GetSize();
  // The cast drops the bits that the shift pushed above the byte, which the right-hand part brings
  // in again below: 0x81 becomes 0x0C.
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>((p[i] << 3) | (p[i] >> 5));
  return kCipherSuccess;
}

int RollBitsRight(CipherText& text, const char*, int) {
  unsigned char* p = reinterpret_cast<unsigned char*>(text.GetData());
  const size_t n = text.GetSize();
  // Undoes the left rotation: 0x0C becomes 0x81 again.
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>((p[i] >> 3) | (p[i] << 5));
  return kCipherSuccess;
}

// Caesar and OneTimePad keys are always plain text.
int CaesarForward(CipherText& text, const char* key, int) {
  int shift = 0;
  if (!ParseShift(key, shift)) return kCipherKeyRefused;
  Shift(text, shift);
  return kCipherSuccess;
}

int CaesarBack(CipherText& text, const char* key, int) {
  int shift = 0;
  if (!ParseShift(key, shift)) return kCipherKeyRefused;
  // The complement completes the turn: 3 forward and 23 here make 26. Shift 0 stays 0.
  Shift(text, (26 - shift) % 26);
  return kCipherSuccess;
}

int OneTimePadForward(CipherText& text, const char* key, int) { return Pad(text, key, 1); }
int OneTimePadBack(CipherText& text, const char* key, int) { return Pad(text, key, -1); }

}  // namespace crypto
}  // namespace quorvel
