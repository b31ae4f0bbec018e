// Published test vectors through the catalogue rows (hexadecimal keys).
#include <gtest/gtest.h>

#include <string>

#include "crypto/cipher_text.h"
#include "test_bytes.h"

namespace quorvel {
namespace crypto {
namespace {

using test::Content;
using test::FromHex;
using test::Text;

// One published vector, with key, plain and enciphered bytes written as hexadecimal digits. Rows
// of several blocks match the published results for blocks enciphered independently, so they would
// fail if any chaining were introduced.
struct BlockVector {
  const char* cipher;
  // Passed on as digits, in either letter case, and converted by the cipher itself. Some Blowfish
  // rows write an 8-byte key as two adjacent literals, which join to 32 digits. Blowfish repeats a
  // short key while building its subkeys, so the doubled key gives the result published for the
  // 8-byte one.
  const char* key;
  // Converted to raw bytes before use. It has to be a whole number of blocks, 16 digits for an
  // 8-byte block or 32 for a 16-byte one, or padding would change the result.
  const char* plain;
  // Compared with the output character by character, so it has to be in lower case.
  const char* enciphered;
  // Serves just to identify the row in a failure message.
  const char* source;
};

// Each plain text is whole blocks, so nothing is padded; deciphering gives
// back the plain bytes up to the first zero byte.
const BlockVector kBlockVectors[] = {
    {"Rijndael", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a", "FIPS 197 C.1"},
    {"Rijndael", "2b7e151628aed2a6abf7158809cf4f3c",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf", "SP 800-38A F.1.1"},
    {"TripleDES3", "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
     "54686520717566636B2062726F776E20666F78206A756D70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900",
     "SP 800-67 B.1"},
    {"TripleDES", "01010101010101010101010101010101", "8000000000000000", "95f8a5e5dd31d900",
     "SP 800-20 variable plaintext"},
    {"TripleDES", "0123456789abcdeffedcba9876543210", "0123456789abcde7", "7f1d0a77826b8aff", "two-key EDE"},
    {"Blowfish", "0000000000000000" "0000000000000000", "0000000000000000", "4ef997456198dd78",
     "reference, 8-byte key repeated"},
    {"Blowfish", "FFFFFFFFFFFFFFFF" "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866fd5b85ecb8a",
     "reference, 8-byte key repeated"},
    {"Blowfish", "3000000000000000" "3000000000000000", "1000000000000001", "7d856f9a613063f2",
     "reference, 8-byte key repeated"},
    {"Blowfish", "F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887ee3be15c",
     "reference, 16-byte set_key"},
    {"Mars", "80000000000000000000000000000000", "00000000000000000000000000000000",
     "b3e2ad5608ac1b6733a7cb4fdf8f9952", "AES submission"},
    {"Mars", "00000000000000000000000000000000", "00000000000000000000000000000000",
     "dcc07b8dfb0738d6e30a22dfcf27e886", "AES submission"},
    {"Mars", "00000000000000000000000000000000", "DCC07B8DFB0738D6E30A22DFCF27E886",
     "33caffbddc7f1dda0f9c15fa2f30e2ff", "AES submission"},
    {"Mars", "CB14A1776ABBC1CDAFE7243DEF2CEA02", "F94512A9B42D034EC4792204D708A69B",
     "225da2cb64b73f79069f21a5e3cb8522", "AES submission"},
    {"Mars", "86EDF4DA31824CABEF6A4637C40B0BAB", "4DF955AD5B398D66408D620A2B27E1A9",
     "a4b737340ae6d2cafd930ba97d86129f", "AES submission"},
};

// Deciphering starts from the published digits and not from the text just produced, so an error in
// one direction cannot be hidden by a matching error in the other.
TEST(CipherVectors, BlockCiphersMatchPublishedVectorsAndRoundTrip) {
  for (const auto& v : kBlockVectors) {
    SCOPED_TRACE(std::string(v.cipher) + " " + v.source + " key " + v.key);
    const int row = FindCipherAlgorithm(v.cipher, kCipherKindCipher);
    // A missing row ends the whole test here, before its -1 is used as an index.
    ASSERT_GE(row, 0);
    const std::string plain = FromHex(v.plain);
    // The plain bytes may contain zeros, even as the first byte, so they are handed over as a
    // string that carries its own length.
    CipherText text = Text(plain);
    ASSERT_EQ(text.Encipher(row, v.key, kKeyFormHex), kCipherSuccess);
    EXPECT_EQ(Content(text), v.enciphered);

    // Upper-case digits read the same.
    CipherText upper(v.enciphered);
    upper.UpperCase();
    ASSERT_EQ(upper.Decipher(row, v.key, kKeyFormHex), kCipherSuccess);
    // Without a zero byte, find returns npos and substr keeps the whole text. The plain text
    // 8000000000000000 is cut to the single byte 0x80, and one that starts with 00 is expected to
    // come back empty.
    EXPECT_EQ(Content(upper), plain.substr(0, plain.find('\0')));
  }
}

TEST(CipherVectors, HashesMatchPublishedDigests) {
  // 56 bytes, chosen by length: the padding byte and the 8-byte bit count bring it to 65, so SHA
  // and SHA256 must process a second 64-byte block.
  const std::string kLong = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const struct {
    const char* hash;
    // An empty message is a valid input and has a digest of its own, so the text grows from
    // nothing to the full digest.
    std::string message;
    const char* digest;
  } kCases[] = {
      {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"MD5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"SHA", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA", kLong, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA256", kLong, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"SHA384", "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"SHA512", "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f"},
      // The SHA3 rows are Keccak as submitted: FIPS 202 SHA3-256("abc") would be 3a985da7...
      {"SHA3_256", "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"SHA3_256", "abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {"SHA3_384", "abc",
       "f7df1165f033337be098e7d288ad6a2f74409d7a60b49c36642218de161b1f99f8c681e4afaf31a34db29fb763e3c28e"},
      {"SHA3_512", "",
       "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb"
       "160cdab33d3670680e"},
      {"SHA3_512", "abc",
       "18587dc2ea106b9a1563e32b3312421ca164c7f1f07bc922a9c83d77cea3a1e5d0c69910739025372dc14ac9642629379540c17e2a65b1"
       "9d77aa511a9d00bb96"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.hash) + " of \"" + c.message + "\"");
    CipherText text = Text(c.message);
    // The lookup result is not checked separately. An unknown name would give -1, and the status
    // would then differ from kCipherSuccess.
    ASSERT_EQ(text.Encipher(FindCipherAlgorithm(c.hash, kCipherKindHash), nullptr, kKeyFormPlain), kCipherSuccess);
    EXPECT_EQ(Content(text), c.digest);
  }
}

TEST(CipherVectors, HmacMatchesRfc2202) {
  // The key is longer than the 64-byte block of MD5 and SHA-1, so HMAC must first replace it by
  // its hash. The other keys are shorter and take the path without that step.
  const std::string kBigKey(160, 'a');  // 80 bytes of 0xAA as hexadecimal digits
  const struct {
    const char* hash;
    std::string key;
    // Chosen per case: Jefe is given as characters, while keys of unprintable bytes have to be
    // written as digits.
    int keyForm;
    const char* message;
    const char* mac;
  } kCases[] = {
      {"HMAC_MD5", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", kKeyFormHex, "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"HMAC_MD5", "Jefe", kKeyFormPlain, "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {"HMAC_MD5", kBigKey, kKeyFormHex, "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {"HMAC_SHA", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", kKeyFormHex, "Hi There",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"HMAC_SHA", "Jefe", kKeyFormPlain, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"HMAC_SHA", kBigKey, kKeyFormHex, "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.hash) + " of \"" + c.message + "\"");
    CipherText text(c.message);
    // The key is passed as a zero-terminated string without a length, which is why binary keys go
    // through the hexadecimal form.
    ASSERT_EQ(text.Encipher(FindCipherAlgorithm(c.hash, kCipherKindHash), c.key.c_str(), c.keyForm), kCipherSuccess);
    EXPECT_EQ(Content(text), c.mac);
  }
  CipherText text("x");
  // The two bad keys fail for different reasons: 0g has an even length but a character that is no
  // digit, while abc has valid digits but an odd count, leaving half a byte.
  EXPECT_EQ(text.Encipher(FindCipherAlgorithm("HMAC_SHA", kCipherKindHash), "0g", kKeyFormHex), kCipherKeyRefused);
  EXPECT_EQ(text.Encipher(FindCipherAlgorithm("HMAC_SHA", kCipherKindHash), "abc", kKeyFormHex), kCipherKeyRefused);
  // Both refusals have to happen before the text is replaced by a digest.
  EXPECT_EQ(Content(text), "x");
}

}  // namespace
}  // namespace crypto
}  // namespace quorvel
