#pragma once

#include "string/zo_text.h"

namespace quorvel {
namespace crypto {

// Result codes of the cipher operations; the cipher tag turns them into its
// messages.
enum CipherResult {
  kCipherSuccess = 0,
  kCipherNotOffered = 1,    // operation not offered, or no such row
  kCipherKeyRefused = 2,
  kCipherFailed = 3,        // the library or a conversion failed
  kCipherNotSupported = 4,  // not built on this platform (no row returns it here)
};

// Kinds of catalogue rows.
enum CipherKind { kCipherKindCipher = 0, kCipherKindHash = 1, kCipherKindEncoding = 2 };

// Key rules of one operation of a row.
enum CipherKeyRule {
  kKeyNotOffered = 0,  // the operation does not exist
  kKeyOptional = 1,    // absent or empty: the default
  kKeyNone = 2,        // a non-empty key is refused; the default is used
  kKeyRequired = 3,    // absent or empty is refused
};

// Key form flag: 1 the key is plain text, any other value hexadecimal digits.
constexpr int kKeyFormPlain = 1;
constexpr int kKeyFormHex = 0;

// The value being transformed; every operation replaces its content with
// the result.
class CipherText : public ZoText {
public:
  CipherText() = default;
  using ZoText::ZoText;
  using ZoText::operator=;

  // Run the row's forward (also hashing and encoding) or reverse operation.
  int Encipher(int index, const char* key, int keyForm);
  int Decipher(int index, const char* key, int keyForm);
};

using CipherFunction = int (*)(CipherText& text, const char* key, int keyForm);

struct CipherOperation {
  int keyRule;
  const char* defaultKey;  // may be null
  CipherFunction function;
};

struct CipherAlgorithm {
  const char* name;
  int kind;
  CipherOperation encipher;
  CipherOperation decipher;
};

constexpr int kCipherAlgorithmCount = 22;

// Row `index` of the name-sorted catalogue, or null outside 0..21.
const CipherAlgorithm* GetCipherAlgorithm(int index);

// Index of the row with that name (ignoring case) and kind, or -1.
int FindCipherAlgorithm(const char* name, int kind);

// Forms taking the key form as a flag: true for a plain-text key.
int Encipher(CipherText& text, int index, const char* key, bool plainKey);
int Decipher(CipherText& text, int index, const char* key, bool plainKey);

}  // namespace crypto
}  // namespace quorvel
