/*
 * Holds the catalogue of named operations and runs one of them by its row index. A caller finds
 * the index by name and kind; Encipher or Decipher then passes it to Run, which picks the row's
 * forward or reverse operation, settles the key by the row's rule and calls the function on the
 * text. The free functions only turn their flag into a key form first. Standard exceptions from an
 * operation end here as a result code.
 */
#include "crypto/cipher_text.h"

#include <exception>

#include "crypto/cipher_operations.h"
#include "string/ascii_compare.h"

namespace quorvel {
namespace crypto {

namespace {

// Sorted by name as _stricmp orders them: the look-up stops early on it.
const CipherAlgorithm kCatalogue[kCipherAlgorithmCount] = {
    {"Base64", kCipherKindEncoding, {kKeyOptional, nullptr, EncodeBase64}, {kKeyOptional, nullptr, DecodeBase64}},
    {"BitRoll", kCipherKindCipher, {kKeyNone, nullptr, RollBitsLeft}, {kKeyNone, nullptr, RollBitsRight}},
    {"Blowfish", kCipherKindCipher, {kKeyRequired, nullptr, BlowfishEncipher}, {kKeyRequired, nullptr, BlowfishDecipher}},
    {"Caesar", kCipherKindCipher, {kKeyOptional, "3", CaesarForward}, {kKeyOptional, "3", CaesarBack}},
    {"HEX", kCipherKindEncoding, {kKeyOptional, nullptr, EncodeHex}, {kKeyOptional, nullptr, DecodeHex}},
    {"HMAC_MD5", kCipherKindHash, {kKeyRequired, nullptr, HmacMd5}, {kKeyRequired, nullptr, HmacMd5}},
    {"HMAC_SHA", kCipherKindHash, {kKeyRequired, nullptr, HmacSha1}, {kKeyRequired, nullptr, HmacSha1}},
    {"Mars", kCipherKindCipher, {kKeyRequired, nullptr, MarsEncipher}, {kKeyRequired, nullptr, MarsDecipher}},
    {"MD5", kCipherKindHash, {kKeyOptional, nullptr, DigestMd5}, {kKeyOptional, nullptr, DigestMd5}},
    {"OneTimePad", kCipherKindCipher, {kKeyRequired, nullptr, OneTimePadForward}, {kKeyRequired, nullptr, OneTimePadBack}},
    {"Rijndael", kCipherKindCipher, {kKeyRequired, nullptr, RijndaelEncipher}, {kKeyRequired, nullptr, RijndaelDecipher}},
    {"Rot13", kCipherKindCipher, {kKeyNone, "13", CaesarForward}, {kKeyNone, "13", CaesarForward}},
    {"SHA", kCipherKindHash, {kKeyOptional, nullptr, DigestSha1}, {kKeyOptional, nullptr, DigestSha1}},
    {"SHA256", kCipherKindHash, {kKeyOptional, nullptr, DigestSha256}, {kKeyOptional, nullptr, DigestSha256}},
    {"SHA384", kCipherKindHash, {kKeyOptional, nullptr, DigestSha384}, {kKeyOptional, nullptr, DigestSha384}},
    {"SHA3_256", kCipherKindHash, {kKeyOptional, nullptr, DigestKeccak256}, {kKeyOptional, nullptr, DigestKeccak256}},
    {"SHA3_384", kCipherKindHash, {kKeyOptional, nullptr, DigestKeccak384}, {kKeyOptional, nullptr, DigestKeccak384}},
    {"SHA3_512", kCipherKindHash, {kKeyOptional, nullptr, DigestKeccak512}, {kKeyOptional, nullptr, DigestKeccak512}},
    {"SHA512", kCipherKindHash, {kKeyOptional, nullptr, DigestSha512}, {kKeyOptional, nullptr, DigestSha512}},
    {"TripleDES", kCipherKindCipher, {kKeyRequired, nullptr, TripleDesEncipher}, {kKeyRequired, nullptr, TripleDesDecipher}},
    {"TripleDES3", kCipherKindCipher, {kKeyRequired, nullptr, TripleDes3Encipher}, {kKeyRequired, nullptr, TripleDes3Decipher}},
    {"UTF-8", kCipherKindEncoding, {kKeyOptional, nullptr, EncodeUtf8}, {kKeyOptional, nullptr, DecodeUtf8}},
};

// The operation can count on the key rule having been applied: it gets a null key only where its
// row has no default.
int Run(CipherText& text, int index, const char* key, int keyForm, bool forward) {
  if (index < 0 || index >= kCipherAlgorithmCount) return kCipherNotOffered;
  const CipherAlgorithm& row = kCatalogue[index];
  // The hash rows name one function for both directions, so deciphering with them hashes again.
  // Rot13 does the same because two shifts of 13 make 26, a full turn of the alphabet.
  const CipherOperation& operation = forward ? row.encipher : row.decipher;
  if (operation.keyRule == kKeyNotOffered || operation.function == nullptr) return kCipherNotOffered;

  const bool noKey = key == nullptr || *key == 0;
  switch (operation.keyRule) {
    case kKeyOptional:
      // The caller's key form stays in force even for a default key. That does no harm to the "3"
      // of Caesar or the "13" of Rot13, whose functions ignore the form.
      if (noKey) key = operation.defaultKey;
      break;
    case kKeyNone:
      if (!noKey) return kCipherKeyRefused;
      key = operation.defaultKey;
      break;
    case kKeyRequired:
      if (noKey) return kCipherKeyRefused;
      break;
    default:
      return kCipherNotOffered;
  }
  // No copy of the text is kept, so an operation that throws after changing it leaves it changed.
  try {
    return operation.function(text, key, keyForm);
  } catch (const std::exception&) {
    // The library's own message says nothing more to a page than this code.
    return kCipherFailed;
  }
}

}  // namespace

static_assert(sizeof kCatalogue / sizeof kCatalogue[0] == kCipherAlgorithmCount);

// The row is static: the pointer stays valid for the whole run and is not to be freed.
const CipherAlgorithm* GetCipherAlgorithm(int index) {
  if (index < 0 || index >= kCipherAlgorithmCount) return nullptr;
  return &kCatalogue[index];
}

int FindCipherAlgorithm(const char* name, int kind) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kCipherAlgorithmCount; ++i) {
    // The stop below relies on the order of the rows, so a new one must go in its place. Case is
    // ignored and the underscore sorts after the digits: SHA384 comes before SHA3_256. A search
    // for "DES" ends at HEX, the first larger name.
    const int order = _stricmp(kCatalogue[i].name, name);
    if (order > 0) break;
    // A matching name of another kind does not count: "MD5" asked for as a cipher gives -1.
    if (order == 0 && kCatalogue[i].kind == kind) return i;
  }
  return -1;
}

int CipherText::Encipher(int index, const char* key, int keyForm) {
  return Run(*this, index, key, keyForm, true);
}

int CipherText::Decipher(int index, const char* key, int keyForm) {
  return Run(*this, index, key, keyForm, false);
}

int Encipher(CipherText& text, int index, const char* key, bool plainKey) {
  return text.Encipher(index, key, plainKey ? kKeyFormPlain : kKeyFormHex);
}

int Decipher(CipherText& text, int index, const char* key, bool plainKey) {
  return text.Decipher(index, key, plainKey ? kKeyFormPlain : kKeyFormHex);
}

}  // namespace crypto
}  // namespace quorvel
