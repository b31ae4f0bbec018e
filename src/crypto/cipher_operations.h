#pragma once

#include <cstddef>

#include <cryptopp/secblock.h>

#include "crypto/cipher_text.h"

namespace quorvel {
namespace crypto {

// The text's bytes as Crypto++ takes them.
inline const CryptoPP::byte* CipherTextBytes(const CipherText& text) {
  return reinterpret_cast<const CryptoPP::byte*>(text.GetTextEx());
}

// Key bytes from a plain or hexadecimal key text; `length` bytes are
// required unless it is 0. False when the key does not pass.
bool PrepareCipherKey(const char* key, int keyForm, size_t length, CryptoPP::SecByteBlock& bytes);

// The text becomes `n` bytes (its old content is wiped first).
void SetCipherTextBytes(CipherText& text, const unsigned char* bytes, size_t n);
// The text becomes the lower-case hexadecimal form of `n` bytes.
void SetCipherTextHex(CipherText& text, const unsigned char* bytes, size_t n);

// Operations of the catalogue rows.
int EncodeBase64(CipherText& text, const char* key, int keyForm);
int DecodeBase64(CipherText& text, const char* key, int keyForm);
int EncodeHex(CipherText& text, const char* key, int keyForm);
int DecodeHex(CipherText& text, const char* key, int keyForm);
int EncodeUtf8(CipherText& text, const char* key, int keyForm);
int DecodeUtf8(CipherText& text, const char* key, int keyForm);

int RollBitsLeft(CipherText& text, const char* key, int keyForm);
int RollBitsRight(CipherText& text, const char* key, int keyForm);
int CaesarForward(CipherText& text, const char* key, int keyForm);
int CaesarBack(CipherText& text, const char* key, int keyForm);
int OneTimePadForward(CipherText& text, const char* key, int keyForm);
int OneTimePadBack(CipherText& text, const char* key, int keyForm);

int BlowfishEncipher(CipherText& text, const char* key, int keyForm);
int BlowfishDecipher(CipherText& text, const char* key, int keyForm);
int MarsEncipher(CipherText& text, const char* key, int keyForm);
int MarsDecipher(CipherText& text, const char* key, int keyForm);
int RijndaelEncipher(CipherText& text, const char* key, int keyForm);
int RijndaelDecipher(CipherText& text, const char* key, int keyForm);
int TripleDesEncipher(CipherText& text, const char* key, int keyForm);
int TripleDesDecipher(CipherText& text, const char* key, int keyForm);
int TripleDes3Encipher(CipherText& text, const char* key, int keyForm);
int TripleDes3Decipher(CipherText& text, const char* key, int keyForm);

int DigestMd5(CipherText& text, const char* key, int keyForm);
int DigestSha1(CipherText& text, const char* key, int keyForm);
int DigestSha256(CipherText& text, const char* key, int keyForm);
int DigestSha384(CipherText& text, const char* key, int keyForm);
int DigestSha512(CipherText& text, const char* key, int keyForm);
int DigestKeccak256(CipherText& text, const char* key, int keyForm);
int DigestKeccak384(CipherText& text, const char* key, int keyForm);
int DigestKeccak512(CipherText& text, const char* key, int keyForm);
int HmacMd5(CipherText& text, const char* key, int keyForm);
int HmacSha1(CipherText& text, const char* key, int keyForm);

}  // namespace crypto
}  // namespace quorvel
