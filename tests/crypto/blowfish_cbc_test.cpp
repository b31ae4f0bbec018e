/*
 * Checks in-place CBC enciphering against reference vectors, against Crypto++ and with input that
 * must be refused. Each cipher is built from a key pointer and a length, then handed a writable
 * buffer, its length and an 8-byte vector, and the result replaces the buffer. A bad key is not
 * reported at construction: it shows as a false return from the first call, with the reason in
 * GetLastError. Because the buffer is overwritten, the tests keep or rebuild the plain bytes for
 * comparison.
 */
#include "crypto/blowfish_cbc.h"

#include <gtest/gtest.h>

#include <cryptopp/blowfish.h>
#include <cryptopp/modes.h>

#include <string>

#include "test_bytes.h"

namespace quorvel {
namespace crypto {
namespace {

using test::FromHex;
using test::ToHex;

// The pointer refers to the string's own buffer, so pass a named string that outlives the call.
const unsigned char* Iv(const std::string& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

TEST(BlowfishCbc, LegacyProviderIsAvailable) {
  std::string why;
  EXPECT_TRUE(BlowfishCbc::IsAvailable(&why)) << why;
}

// The CBC vector of the reference Blowfish test set.
TEST(BlowfishCbc, MatchesReferenceCbcVectorAndKeepsTheCallersVector) {
  const std::string key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const std::string iv = FromHex("FEDCBA9876543210");
  // The length is explicit because the literal holds zero bytes: 28 characters and 4 zeros make 32
  // bytes, four whole blocks. Without it the string would stop at 28.
  std::string data("7654321 Now is the time for \0\0\0\0", 32);
  BlowfishCbc cipher(key.data(), key.size());
  ASSERT_TRUE(cipher.Encipher(&data[0], data.size(), Iv(iv))) << cipher.GetLastError();
  EXPECT_EQ(ToHex(data), "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc");
  // Decipher below reuses this vector. Had the chaining value been written back into it, the first
  // block would come out wrong.
  EXPECT_EQ(ToHex(iv), "fedcba9876543210");
  ASSERT_TRUE(cipher.Decipher(&data[0], data.size(), Iv(iv))) << cipher.GetLastError();
  EXPECT_EQ(data, std::string("7654321 Now is the time for \0\0\0\0", 32));
}

// Keys shorter than 16 bytes (the dumps and run-only files use 5): the
// reference set_key vectors, one block with a zero vector being plain ECB.
TEST(BlowfishCbc, ShortKeysMatchReferenceVectors) {
  const std::string fullKey = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const std::string zeroIv(8, '\0');
  const struct {
    size_t keyLength;
    const char* enciphered;
  } kCases[] = {{1, "f9ad597c49db005e"}, {5, "b39e44481bdb1e6e"}, {8, "e87a244e2cc85e82"},
                {16, "93142887ee3be15c"}, {24, "05044b62fa52d080"}};
  for (const auto& c : kCases) {
    std::string block = FromHex("FEDCBA9876543210");
    // Each case uses a prefix of the full key, so length 5 means the bytes F0 E1 D2 C3 B4.
    BlowfishCbc cipher(fullKey.data(), c.keyLength);
    ASSERT_TRUE(cipher.Encipher(&block[0], block.size(), Iv(zeroIv))) << cipher.GetLastError();
    EXPECT_EQ(ToHex(block), c.enciphered) << "key length " << c.keyLength;
  }
}

TEST(BlowfishCbc, AgreesWithCryptoPlusPlusOnAFiveByteKey) {
  const std::string key = "\x11\x22\x33\x44\x55";
  const std::string iv = "ivector!";
  // 2000 bytes are 250 whole blocks, so neither library has to pad.
  std::string data(2000, ' ');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  const std::string plain = data;

  BlowfishCbc cipher(key.data(), key.size());
  ASSERT_TRUE(cipher.Encipher(&data[0], data.size(), Iv(iv))) << cipher.GetLastError();

  std::string expected(plain.size(), '\0');
  CryptoPP::CBC_Mode<CryptoPP::Blowfish>::Encryption reference(
      reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(), Iv(iv));
  // The input is the saved copy, since data already holds the enciphered bytes.
  reference.ProcessData(reinterpret_cast<CryptoPP::byte*>(&expected[0]),
                        reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size());
  EXPECT_EQ(ToHex(data), ToHex(expected));

  ASSERT_TRUE(cipher.Decipher(&data[0], data.size(), Iv(iv)));
  EXPECT_EQ(data, plain);
}

TEST(BlowfishCbc, RefusesCutDataAndBadKeys) {
  const std::string iv(8, '\0');
  // 12 bytes are one and a half blocks, so the length alone must cause the refusal.
  std::string data(12, 'x');
  BlowfishCbc cipher("0123456789abcdef", 16);
  EXPECT_FALSE(cipher.Decipher(&data[0], data.size(), Iv(iv)));
  EXPECT_NE(cipher.GetLastError().find("not a whole number of 8-byte blocks"), std::string::npos);
  EXPECT_EQ(data, std::string(12, 'x'));
  // Zero is a whole number of blocks, so an empty buffer succeeds.
  EXPECT_TRUE(cipher.Encipher(&data[0], 0, Iv(iv)));
  EXPECT_FALSE(cipher.Encipher(&data[0], 8, nullptr));

  // One byte over the 56-byte limit. The calls below pass 8 bytes, a valid length, which leaves
  // the key as the reason for failure.
  const std::string longKey(57, 'k');
  BlowfishCbc tooLong(longKey.data(), longKey.size());
  EXPECT_FALSE(tooLong.Encipher(&data[0], 8, Iv(iv)));
  EXPECT_NE(tooLong.GetLastError().find("1 to 56 bytes"), std::string::npos);
  BlowfishCbc empty("", 0);
  EXPECT_FALSE(empty.Encipher(&data[0], 8, Iv(iv)));
  EXPECT_EQ(data, std::string(12, 'x'));
}

}  // namespace
}  // namespace crypto
}  // namespace quorvel
