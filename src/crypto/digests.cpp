/*
 * Computes plain and keyed digests of a text and puts the lower-case hexadecimal digits in its
 * place. Plain MD5 uses the context functions of crypto/md5.h, the others go through two templates
 * over Crypto++ hash classes, and all end in SetCipherTextHex.
 */
#include <cryptopp/hmac.h>
#include <cryptopp/keccak.h>
#include <cryptopp/sha.h>

// Must stand before md5.h: it makes Crypto++ offer MD5 under the Weak namespace, the name HmacMd5
// uses.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "crypto/cipher_operations.h"
#include "crypto/md5.h"

namespace quorvel {
namespace crypto {

namespace {

// The digest gets a block of its own because the text is still the input until Final. Its size
// comes from the hash class: SHA-1 gives 20 bytes and so a text of 40 characters.
template <typename Hash>
int Digest(CipherText& text) {
  Hash hash;
  hash.Update(CipherTextBytes(text), text.GetSize());
  CryptoPP::SecByteBlock digest(hash.DigestSize());
  hash.Final(digest.data());
  SetCipherTextHex(text, digest.data(), digest.size());
  return kCipherSuccess;
}

template <typename Hash>
int Hmac(CipherText& text, const char* key, int keyForm) {
  CryptoPP::SecByteBlock keyBytes;
  // Length 0 admits a key of any size. A malformed hexadecimal key is refused before the text is
  // touched.
  if (!PrepareCipherKey(key, keyForm, 0, keyBytes)) return kCipherKeyRefused;
  CryptoPP::HMAC<Hash> mac(keyBytes.data(), keyBytes.size());
  mac.Update(CipherTextBytes(text), text.GetSize());
  CryptoPP::SecByteBlock digest(mac.DigestSize());
  mac.Final(digest.data());
  SetCipherTextHex(text, digest.data(), digest.size());
  return kCipherSuccess;
}

}  // namespace

// The keys of the hashes are ignored.
int DigestMd5(CipherText& text, const char*, int) {
  MD5_CTX context;
  MD5Init(&context);
  const unsigned char* p = CipherTextBytes(text);
  size_t left = text.GetSize();
  while (left > 0) {
    // MD5Update takes its length as unsigned int, which can be narrower than size_t, so the text
    // goes in by pieces of at most 1 GiB: 2.5 GiB takes three calls.
    const unsigned int chunk = left > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(left);
    MD5Update(&context, p, chunk);
    p += chunk;
    left -= chunk;
  }
  MD5Final(&context);
  SetCipherTextHex(text, context.digest, sizeof context.digest);
  return kCipherSuccess;
}

int DigestSha1(CipherText& text, const char*, int) { return Digest<CryptoPP::SHA1>(text); }
int DigestSha256(CipherText& text, const char*, int) { return Digest<CryptoPP::SHA256>(text); }
int DigestSha384(CipherText& text, const char*, int) { return Digest<CryptoPP::SHA384>(text); }
int DigestSha512(CipherText& text, const char*, int) { return Digest<CryptoPP::SHA512>(text); }
// Keccak as submitted (padding byte 0x01), not FIPS 202 SHA-3.
int DigestKeccak256(CipherText& text, const char*, int) { return Digest<CryptoPP::Keccak_256>(text); }
int DigestKeccak384(CipherText& text, const char*, int) { return Digest<CryptoPP::Keccak_384>(text); }
int DigestKeccak512(CipherText& text, const char*, int) { return Digest<CryptoPP::Keccak_512>(text); }

int HmacMd5(CipherText& text, const char* key, int keyForm) {
  return Hmac<CryptoPP::Weak::MD5>(text, key, keyForm);
}
int HmacSha1(CipherText& text, const char* key, int keyForm) {
  return Hmac<CryptoPP::SHA1>(text, key, keyForm);
}

}  // namespace crypto
}  // namespace quorvel
