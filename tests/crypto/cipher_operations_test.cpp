/*
 * Runs the ciphers and text codings through CipherText and checks key refusal, padding, letter
 * shifts and conversions. A name is resolved to a row index, the text is enciphered in place, its
 * content compared, and the same object deciphered back. The block ciphers turn the text into
 * hexadecimal digits and pad with zero bytes, so their round trips hold just for plain text
 * without a zero byte. The bit rotation and the Base64 coding are tested with zero bytes as well.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crypto/cipher_text.h"
#include "test_bytes.h"

namespace quorvel {
namespace crypto {
namespace {

using test::Content;
using test::FromHex;
using test::Text;

// An unknown name gives -1 without failing here. The call that uses it then returns
// kCipherNotOffered, which the status check catches.
int Cipher(const char* name) { return FindCipherAlgorithm(name, kCipherKindCipher); }
int Coding(const char* name) { return FindCipherAlgorithm(name, kCipherKindEncoding); }

// A fixed seed gives the same bytes on every run. With noZero set, zero bytes become 1, because
// deciphering a block cipher ends the text at the first zero and would cut such data short.
std::string RandomBytes(size_t n, unsigned seed, bool noZero) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (auto& b : bytes) {
    b = static_cast<char>(random() & 0xFF);
    if (noZero && b == 0) b = 1;
  }
  return bytes;
}

TEST(BlockCipherKeys, LengthAndFormAreChecked) {
  // This cipher takes 16 key bytes: 16 plain characters or 32 hexadecimal digits. The fourth key
  // below has the right length but ends in g, which is no digit.
  const int des = Cipher("TripleDES");
  CipherText text("secret");
  EXPECT_EQ(text.Encipher(des, "0123456789abcde", kKeyFormPlain), kCipherKeyRefused);     // 15 characters
  EXPECT_EQ(text.Encipher(des, "0123456789abcdef0", kKeyFormPlain), kCipherKeyRefused);   // 17
  EXPECT_EQ(text.Encipher(des, "0123456789abcdef", kKeyFormHex), kCipherKeyRefused);      // 8 bytes as hex
  EXPECT_EQ(text.Encipher(des, "0123456789abcdef0123456789abcdeg", kKeyFormHex), kCipherKeyRefused);
  EXPECT_EQ(Content(text), "secret");
  EXPECT_EQ(text.Encipher(des, "0123456789abcdef0123456789ABCDEF", kKeyFormHex), kCipherSuccess);
  EXPECT_EQ(text.Decipher(des, "0123456789abcdef0123456789ABCDEF", kKeyFormHex), kCipherSuccess);
  EXPECT_EQ(Content(text), "secret");
  // Other form flags than 1 mean hexadecimal.
  EXPECT_EQ(text.Encipher(des, "0123456789abcdef0123456789ABCDEF", 7), kCipherSuccess);
  // The 6 bytes of the text pad to one 8-byte block, written as 16 digits. The 32-character key
  // fits just the hexadecimal reading, so success shows how flag 7 was taken.
  EXPECT_EQ(text.GetSize(), 16u);
}

TEST(BlockCipherKeys, RefusedKeyOnDecipherLeavesTheTextAlone) {
  const int aes = Cipher("Rijndael");
  CipherText text("hello");
  ASSERT_EQ(text.Encipher(aes, "0123456789abcdef", kKeyFormPlain), kCipherSuccess);
  const std::string enciphered = Content(text);
  // The key has to be checked before the digits are turned back into bytes, or a refusal would
  // leave the text half converted.
  EXPECT_EQ(text.Decipher(aes, "short", kKeyFormPlain), kCipherKeyRefused);
  EXPECT_EQ(Content(text), enciphered);
}

TEST(BlockCiphers, ZeroPaddingRoundTripsForEveryCipherAndLength) {
  const struct {
    const char* name;
    const char* key;
    size_t block;
  } kCiphers[] = {{"TripleDES", "0123456789abcdef", 8},
                  {"TripleDES3", "0123456789abcdefghijklmn", 8},
                  {"Rijndael", "0123456789abcdef", 16},
                  {"Blowfish", "0123456789abcdef", 8},
                  {"Mars", "0123456789abcdef", 16}};
  for (const auto& c : kCiphers) {
    // The lengths sit on and beside the 8-byte and 16-byte block limits, with zero for the empty
    // text.
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 33, 1000}) {
      SCOPED_TRACE(std::string(c.name) + " length " + std::to_string(n));
      const std::string plain = RandomBytes(n, static_cast<unsigned>(n), true);
      CipherText text = Text(plain);
      ASSERT_EQ(text.Encipher(Cipher(c.name), c.key, kKeyFormPlain), kCipherSuccess);
      // The length is rounded up to whole blocks and doubled for the digits. With n 9 and block 8,
      // (9 + 7) / 8 is 2, giving 16 bytes and 32 digits. A length that already fits gains no extra
      // block, and 0 stays 0.
      EXPECT_EQ(text.GetSize(), 2 * ((n + c.block - 1) / c.block * c.block));
      EXPECT_EQ(Content(text).find_first_not_of("0123456789abcdef"), std::string::npos);
      ASSERT_EQ(text.Decipher(Cipher(c.name), c.key, kKeyFormPlain), kCipherSuccess);
      EXPECT_EQ(Content(text), plain);
    }
  }
}

TEST(BlockCiphers, SeventeenBytesPadToTwentyFour) {
  const int des = Cipher("TripleDES");
  CipherText text("seventeen bytes!!");
  ASSERT_EQ(text.Encipher(des, "00112233445566778899aabbccddeeff", kKeyFormHex), kCipherSuccess);
  // 17 bytes take 7 zero bytes to reach 24, which are 48 digits.
  EXPECT_EQ(text.GetSize(), 48u);
  ASSERT_EQ(text.Decipher(des, "00112233445566778899aabbccddeeff", kKeyFormHex), kCipherSuccess);
  EXPECT_EQ(Content(text), "seventeen bytes!!");
}

TEST(BlockCiphers, ZeroByteEndsTheTextAndNonHexIsSkipped) {
  const int aes = Cipher("Rijndael");
  CipherText text = Text(std::string("ab\0cd", 5));
  ASSERT_EQ(text.Encipher(aes, "0123456789abcdef", kKeyFormPlain), kCipherSuccess);
  // Separators in the enciphered text are skipped on reading.
  std::string spaced = Content(text);
  spaced.insert(8, " ");
  // The space already inserted counts here, so 19 digits come before this line break. That splits
  // the tenth byte's pair, and the reader has to skip separators inside a pair too.
  spaced.insert(20, "\r\n");
  text = Text(spaced);
  ASSERT_EQ(text.Decipher(aes, "0123456789abcdef", kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "ab");
}

TEST(BitRoll, RotatesEveryByteThreeBits) {
  const int roll = Cipher("BitRoll");
  CipherText text = Text("\x81");
  ASSERT_EQ(text.Encipher(roll, nullptr, kKeyFormPlain), kCipherSuccess);
  // The rotation is to the left: 10000001 becomes 00001100. Rotating right would give 00110000.
  EXPECT_EQ(Content(text), "\x0C");
  ASSERT_EQ(text.Decipher(roll, nullptr, kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "\x81");

  // Zero bytes are allowed here, since the rotation keeps the length and adds no padding.
  const std::string big = RandomBytes(40000, 3, false);
  text = Text(big);
  ASSERT_EQ(text.Encipher(roll, "", kKeyFormPlain), kCipherSuccess);
  EXPECT_NE(Content(text), big);
  ASSERT_EQ(text.Decipher(roll, "", kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), big);
}

TEST(Caesar, KeysShiftsAndRefusals) {
  const int caesar = Cipher("Caesar");
  // Shifts count modulo 26 and move ASCII letters within their own case. Key 29 acts as 3, and -27
  // as -1, so a becomes z. The 30-digit key does not fit a 64-bit integer; its remainder is 3, so
  // a becomes d. Blanks around the number and a plus sign are accepted.
  const struct {
    const char* key;
    const char* in;
    const char* out;
  } kCases[] = {
      {"-1", "abz", "zay"},        {"26", "Hello", "Hello"},   {" +29 ", "xyz ABC", "abc DEF"},
      {"3", "Zz\xe9!", "Cc\xe9!"}, {"-27", "a", "z"},          {"123456789012345678901234567893", "a", "d"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    CipherText text(c.in);
    ASSERT_EQ(text.Encipher(caesar, c.key, kKeyFormPlain), kCipherSuccess);
    EXPECT_EQ(Content(text), c.out);
    ASSERT_EQ(text.Decipher(caesar, c.key, kKeyFormPlain), kCipherSuccess);
    EXPECT_EQ(Content(text), c.in);
  }
  // A sign needs a digit directly after it, and blanks may not stand inside the number. A key of
  // one blank is refused, although an empty key would take the default.
  for (const char* bad : {"3x", "x3", "-", "+ 3", "3 3", " ", "0x3", "3.0"}) {
    CipherText text("abc");
    EXPECT_EQ(text.Encipher(caesar, bad, kKeyFormPlain), kCipherKeyRefused) << '"' << bad << '"';
    EXPECT_EQ(Content(text), "abc");
  }
}

TEST(OneTimePad, KeyLettersAdvanceOnEveryByte) {
  const int pad = Cipher("OneTimePad");
  // Key letters shift by their place in the alphabet, a by 1 and z by 26, whatever their case.
  // With key ab the hyphen uses up the b, so the last a is shifted by 1 to b. If bytes that are no
  // letters used no key letter, it would become c.
  const struct {
    const char* key;
    const char* in;
    const char* out;
  } kCases[] = {{"a", "abc", "bcd"}, {"ab", "a-a", "b-b"}, {"Z", "Zz", "Zz"}, {"bC", "Hello, World", "Jhnoq, Zqung"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    CipherText text(c.in);
    ASSERT_EQ(text.Encipher(pad, c.key, kKeyFormPlain), kCipherSuccess);
    EXPECT_EQ(Content(text), c.out);
    ASSERT_EQ(text.Decipher(pad, c.key, kKeyFormPlain), kCipherSuccess);
    EXPECT_EQ(Content(text), c.in);
  }
  for (const char* bad : {"ab1", "a b", "\xe9"}) {
    CipherText text("abc");
    EXPECT_EQ(text.Encipher(pad, bad, kKeyFormPlain), kCipherKeyRefused) << bad;
  }
}

TEST(TextCodings, HexBase64AndUtf8) {
  CipherText text = Text("\xAB\x01");
  ASSERT_EQ(text.Encipher(Coding("HEX"), nullptr, kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "AB01");
  // The colon and the blank are skipped, and both letter cases are read.
  text = Text("ab:CD 0");
  ASSERT_EQ(text.Decipher(Coding("HEX"), "ignored", kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "\xAB\xCD");  // the odd last digit is dropped

  text = Text("abc");
  ASSERT_EQ(text.Encipher(Coding("Base64"), nullptr, kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "YWJj\n");
  const std::string bytes = RandomBytes(200, 9, false);
  text = Text(bytes);
  ASSERT_EQ(text.Encipher(Coding("Base64"), nullptr, kKeyFormPlain), kCipherSuccess);
  const std::string encoded = Content(text);
  EXPECT_EQ(encoded.size(), 268u + 4u);  // 67 groups, a LF after each 72 and at the end
  EXPECT_EQ(encoded[72], '\n');
  // The second line feed is at 72 + 1 + 72, as the first one takes a place itself.
  EXPECT_EQ(encoded[145], '\n');
  EXPECT_EQ(encoded.back(), '\n');
  ASSERT_EQ(text.Decipher(Coding("Base64"), nullptr, kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), bytes);

  text = Text("\xE9");
  ASSERT_EQ(text.Encipher(Coding("UTF-8"), nullptr, kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "\xC3\xA9");
  ASSERT_EQ(text.Decipher(Coding("UTF-8"), nullptr, kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "\xE9");
  // Characters Latin-1 lacks become the converter's substitution character.
  text = Text("a\xE2\x82\xAC");
  ASSERT_EQ(text.Decipher(Coding("UTF-8"), nullptr, kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "a\x1A");
  text = Text("");
  EXPECT_EQ(text.Encipher(Coding("UTF-8"), nullptr, kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(text.GetSize(), 0u);
}

}  // namespace
}  // namespace crypto
}  // namespace quorvel
