/*
 * Checks the algorithm table and the rules applied before an algorithm runs: row order, lookup by
 * name and kind, the index range and whether a key is forbidden, optional or required. The tests
 * turn a name into a row index and pass that index to a CipherText or to the free wrapper
 * functions. Work is done in place, so comparing the content after a refusal shows that nothing
 * was changed.
 */
#include "crypto/cipher_text.h"

#include <gtest/gtest.h>

#include <string>

#include "string/ascii_compare.h"
#include "test_bytes.h"

namespace quorvel {
namespace crypto {
namespace {

using test::Content;
using test::Text;

// Uses EXPECT because the ASSERT macros need a function returning void. A missing name is reported
// here and -1 is still returned.
int Row(const char* name, int kind) {
  const int index = FindCipherAlgorithm(name, kind);
  EXPECT_GE(index, 0) << name;
  return index;
}

TEST(CipherCatalogue, RowsAreSortedForTheEarlyStop) {
  // The comparison ignores case, as the lookup does, and is strict, so two names differing only in
  // case would fail too.
  for (int i = 0; i + 1 < kCipherAlgorithmCount; ++i)
    EXPECT_LT(_stricmp(GetCipherAlgorithm(i)->name, GetCipherAlgorithm(i + 1)->name), 0) << i;
  EXPECT_EQ(GetCipherAlgorithm(kCipherAlgorithmCount), nullptr);
  EXPECT_EQ(GetCipherAlgorithm(-1), nullptr);
}

TEST(CipherCatalogue, FindsByNameIgnoringCaseAndByKind) {
  // The expected indices are table positions, so a row inserted earlier in the table shifts them.
  // Aardvark sorts before the first row and Zeta after the last, the two ends of a search that
  // stops early. MD is a mere prefix of MD5 and must not match, and SHA256 is not found when asked
  // for as a cipher.
  const struct {
    const char* name;
    int kind;
    int index;
  } kCases[] = {
      {"sha256", kCipherKindHash, 13},  {"SHA256", kCipherKindCipher, -1}, {"Zeta", kCipherKindCipher, -1},
      {"base64", kCipherKindEncoding, 0}, {"utf-8", kCipherKindEncoding, 21}, {"tripledes3", kCipherKindCipher, 20},
      {"SHA3_512", kCipherKindHash, 17}, {"hmac_sha", kCipherKindHash, 6},   {"Aardvark", kCipherKindCipher, -1},
      {"", kCipherKindCipher, -1},       {"MD", kCipherKindHash, -1},
  };
  for (const auto& c : kCases) EXPECT_EQ(FindCipherAlgorithm(c.name, c.kind), c.index) << c.name;
  EXPECT_EQ(FindCipherAlgorithm(nullptr, kCipherKindHash), -1);
}

TEST(CipherCatalogue, IndexOutsideTheTableIsNotOffered) {
  CipherText text("abc");
  // UTF-8 is found at row 21 above, so 22 is the first index past the end. Adding a row would make
  // it valid.
  EXPECT_EQ(text.Encipher(22, nullptr, kKeyFormPlain), kCipherNotOffered);
  EXPECT_EQ(text.Decipher(-1, nullptr, kKeyFormPlain), kCipherNotOffered);
  EXPECT_EQ(Content(text), "abc");
}

TEST(CipherCatalogue, KeyRules) {
  const int rot13 = Row("Rot13", kCipherKindCipher);
  const int caesar = Row("Caesar", kCipherKindCipher);
  const int blowfish = Row("Blowfish", kCipherKindCipher);
  const int bitroll = Row("BitRoll", kCipherKindCipher);
  const int hmac = Row("HMAC_MD5", kCipherKindHash);

  // One text runs through all the steps, so each expected content relies on the step before having
  // restored Hello.
  CipherText text("Hello");
  // No key allowed: any key is refused, none takes the default.
  EXPECT_EQ(text.Encipher(rot13, "13", kKeyFormPlain), kCipherKeyRefused);
  EXPECT_EQ(text.Encipher(bitroll, "x", kKeyFormPlain), kCipherKeyRefused);
  EXPECT_EQ(Content(text), "Hello");
  EXPECT_EQ(text.Encipher(rot13, nullptr, kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "Uryyb");
  EXPECT_EQ(text.Decipher(rot13, "", kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "Hello");

  // Optional: an empty or absent key is the default "3".
  EXPECT_EQ(text.Encipher(caesar, "", kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "Khoor");
  EXPECT_EQ(text.Decipher(caesar, nullptr, kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(text), "Hello");

  // Required: refused before any work is done.
  EXPECT_EQ(text.Encipher(blowfish, nullptr, kKeyFormPlain), kCipherKeyRefused);
  EXPECT_EQ(text.Decipher(blowfish, "", kKeyFormHex), kCipherKeyRefused);
  // The keyed hashes do need a key, unlike the plain ones, which ignore it.
  EXPECT_EQ(text.Encipher(hmac, "", kKeyFormPlain), kCipherKeyRefused);
  EXPECT_EQ(Content(text), "Hello");
}

TEST(CipherCatalogue, HashesIgnoreKeysAndAreTheirOwnReverse) {
  const int md5 = Row("MD5", kCipherKindHash);
  CipherText a("abc"), b("abc");
  // The key is not valid hexadecimal although that form is given, so success shows it is not even
  // parsed.
  EXPECT_EQ(a.Encipher(md5, "ignored", kKeyFormHex), kCipherSuccess);
  EXPECT_EQ(b.Decipher(md5, nullptr, kKeyFormPlain), kCipherSuccess);
  EXPECT_EQ(Content(a), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Content(b), Content(a));
}

TEST(CipherCatalogue, BoolKeyFormWrappers) {
  const int hmac = Row("HMAC_MD5", kCipherKindHash);
  CipherText plain("what do ya want for nothing?"), hex("what do ya want for nothing?");
  EXPECT_EQ(Encipher(plain, hmac, "Jefe", true), kCipherSuccess);
  // True means a plain key and false a hexadecimal one. The digits 4a 65 66 65 are the characters
  // of Jefe, so both calls must give the same digest.
  EXPECT_EQ(Encipher(hex, hmac, "4a656665", false), kCipherSuccess);
  EXPECT_EQ(Content(plain), "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(Content(hex), Content(plain));
  CipherText text("x");
  EXPECT_EQ(Decipher(text, 99, "k", true), kCipherNotOffered);
}

}  // namespace
}  // namespace crypto
}  // namespace quorvel
