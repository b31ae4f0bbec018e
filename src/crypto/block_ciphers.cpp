/*
 * Enciphers and deciphers a CipherText in place, with one pair of functions for each cipher and
 * two templates that do the work. Enciphering prepares the key, fills the text with zero bytes to
 * whole blocks, runs the cipher and stores the result as hexadecimal digits. Deciphering goes the
 * opposite way and cuts the result at the first zero byte. Both sides must agree on cipher, key
 * length and key form, and a change to padding or encoding on one side has to be matched on the
 * other.
 */
#include <cstdint>
#include <cstring>

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/mars.h>
#include <cryptopp/modes.h>
#include <cryptopp/rijndael.h>

#include "crypto/cipher_operations.h"

namespace quorvel {
namespace crypto {

namespace {

// ECB without an initialisation vector and with zero padding: texts
// enciphered by other installations must still decipher.
template <typename Cipher, size_t KeyLength>
int EncipherBlocks(CipherText& text, const char* key, int keyForm) {
  CryptoPP::SecByteBlock keyBytes;
  if (!PrepareCipherKey(key, keyForm, KeyLength, keyBytes)) return kCipherKeyRefused;
  const size_t block = Cipher::BLOCKSIZE;
  const size_t n = text.GetSize();
  // The hexadecimal result is twice the padded length.
  if (n > SIZE_MAX / 4) return kCipherFailed;
  // Rounds up to whole blocks: with 8-byte blocks, n = 5 gives (5 + 7) / 8 * 8 = 8, and n = 8
  // stays 8. An empty text stays 0 and gets no block at all.
  const size_t padded = (n + block - 1) / block * block;
  CryptoPP::SecByteBlock data(padded);
  if (n > 0) std::memcpy(data.data(), text.GetData(), n);
  if (padded > n) std::memset(data.data() + n, 0, padded - n);
  typename CryptoPP::ECB_Mode<Cipher>::Encryption cipher(keyBytes, keyBytes.size());
  if (padded > 0) cipher.ProcessData(data.data(), data.data(), padded);
  SetCipherTextHex(text, data.data(), padded);
  return kCipherSuccess;
}

template <typename Cipher, size_t KeyLength>
int DecipherBlocks(CipherText& text, const char* key, int keyForm) {
  // The key is checked before the text is touched, so that a refused key
  // leaves the caller's enciphered text as it was.
  CryptoPP::SecByteBlock keyBytes;
  if (!PrepareCipherKey(key, keyForm, KeyLength, keyBytes)) return kCipherKeyRefused;

  const size_t block = Cipher::BLOCKSIZE;
  const size_t n = text.GetSize();
  // Two digits make one byte, so n / 2 holds the decoded data, and the extra block leaves room for
  // rounding up: 10 digits give 5 bytes, padded to 8, in a buffer of 13.
  CryptoPP::SecByteBlock data(n / 2 + block);
  // The decoder owns the sink and the source owns the decoder, so this plain pointer stays valid
  // while source lives and must not be deleted here.
  CryptoPP::ArraySink* sink = new CryptoPP::ArraySink(data.data(), data.size());
  CryptoPP::StringSource source(CipherTextBytes(text), n, false, new CryptoPP::HexDecoder(sink));
  source.PumpAll();
  const size_t decoded = static_cast<size_t>(sink->TotalPutLength());
  const size_t padded = (decoded + block - 1) / block * block;
  std::memset(data.data() + decoded, 0, padded - decoded);

  typename CryptoPP::ECB_Mode<Cipher>::Decryption cipher(keyBytes, keyBytes.size());
  if (padded > 0) cipher.ProcessData(data.data(), data.data(), padded);
  // Zero padding, and anything after a zero byte, ends the text.
  const void* zero = std::memchr(data.data(), 0, padded);
  const size_t length =
      zero != nullptr ? static_cast<size_t>(static_cast<const CryptoPP::byte*>(zero) - data.data()) : padded;
  SetCipherTextBytes(text, data.data(), length);
  return kCipherSuccess;
}

}  // namespace

// Blowfish accepts other key lengths as well; 16 is part of the stored format, because another
// length gives another key schedule and existing texts would no longer decipher.
int BlowfishEncipher(CipherText& text, const char* key, int keyForm) {
  return EncipherBlocks<CryptoPP::Blowfish, 16>(text, key, keyForm);
}
int BlowfishDecipher(CipherText& text, const char* key, int keyForm) {
  return DecipherBlocks<CryptoPP::Blowfish, 16>(text, key, keyForm);
}
int MarsEncipher(CipherText& text, const char* key, int keyForm) {
  return EncipherBlocks<CryptoPP::MARS, 16>(text, key, keyForm);
}
int MarsDecipher(CipherText& text, const char* key, int keyForm) {
  return DecipherBlocks<CryptoPP::MARS, 16>(text, key, keyForm);
}
int RijndaelEncipher(CipherText& text, const char* key, int keyForm) {
  return EncipherBlocks<CryptoPP::Rijndael, 16>(text, key, keyForm);
}
int RijndaelDecipher(CipherText& text, const char* key, int keyForm) {
  return DecipherBlocks<CryptoPP::Rijndael, 16>(text, key, keyForm);
}
// Two-key triple DES: 16 bytes hold two DES keys, the first of which is used again for the third
// pass. The TripleDes3 pair takes three separate keys in 24 bytes.
int TripleDesEncipher(CipherText& text, const char* key, int keyForm) {
  return EncipherBlocks<CryptoPP::DES_EDE2, 16>(text, key, keyForm);
}
int TripleDesDecipher(CipherText& text, const char* key, int keyForm) {
  return DecipherBlocks<CryptoPP::DES_EDE2, 16>(text, key, keyForm);
}
int TripleDes3Encipher(CipherText& text, const char* key, int keyForm) {
  return EncipherBlocks<CryptoPP::DES_EDE3, 24>(text, key, keyForm);
}
int TripleDes3Decipher(CipherText& text, const char* key, int keyForm) {
  return DecipherBlocks<CryptoPP::DES_EDE3, 24>(text, key, keyForm);
}

}  // namespace crypto
}  // namespace quorvel
