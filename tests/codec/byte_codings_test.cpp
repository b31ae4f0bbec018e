#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "codec/base64.h"
#include "codec/hex_decode.h"
#include "codec/quoted_printable.h"

namespace quorvel {
namespace codec {
namespace {

std::string Bytes(const ZoData& data) { return std::string(data.GetData(), data.GetDataSize()); }

ZoText Text(const std::string& bytes) {
  ZoText text;
  text.SetEqualTo(bytes.data(), bytes.size(), 0);
  return text;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// ---- Base64 ---------------------------------------------------------------

std::string EncodeBase64(const std::string& in, int n) {
  ZoData out;
  const int written = Base64Encode(Text(in), n, out);
  EXPECT_EQ(static_cast<size_t>(written), out.GetDataSize());
  return Bytes(out);
}

std::string DecodeBase64(const std::string& in) {
  ZoData out;
  const int written = Base64Decode(Text(in), out);
  EXPECT_EQ(static_cast<size_t>(written), out.GetDataSize());
  return Bytes(out);
}

TEST(Base64, EncodesWithLinesOfSeventySix) {
  EXPECT_EQ(EncodeBase64("abc", 3), "YWJj");
  EXPECT_EQ(EncodeBase64("a", 1), "YQ==");
  EXPECT_EQ(EncodeBase64("ab", 2), "YWI=");
  EXPECT_EQ(EncodeBase64("abcdef", 4), "YWJjZA==");
  // n = 0 takes the whole stored data, terminator included.
  EXPECT_EQ(EncodeBase64("abc", 0), "YWJjAA==");

  const std::string line57(57, 'a');
  const std::string encoded57 = EncodeBase64(line57, 57);
  ASSERT_EQ(encoded57.size(), 78u);
  EXPECT_EQ(encoded57.substr(76), "\r\n");
  const std::string encoded58 = EncodeBase64(line57 + "a", 58);
  EXPECT_EQ(encoded58, encoded57 + "YQ==");

  // The e-mail action's chunks of 1,368 bytes each end a line.
  const std::string chunk = EncodeBase64(RandomBytes(1368, 1), 1368);
  EXPECT_EQ(chunk.size(), 1824u + 48u);
  EXPECT_EQ(chunk.substr(chunk.size() - 2), "\r\n");
}

TEST(Base64, NothingToEncode) {
  ZoData out;
  EXPECT_EQ(Base64Encode(ZoText(), 0, out), 0);
  EXPECT_EQ(Base64Encode(ZoText("abc"), -1, out), 0);
  EXPECT_EQ(out.GetDataSize(), 0u);
  // A count beyond the stored data reads no further than the data.
  EXPECT_EQ(EncodeBase64("ab", 100), "YWIA");
}

TEST(Base64, DecodesSkippingForeignCharacters) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"YWJj\r\nYQ==\r\n", "abca"},
      {"QQ==", "A"},
      {"Q Q\t=\xC3=", "A"},
      {"YWI=\r\n-- trailer YWJj", "ab"},
      {"YWJ", "ab"},  // unpadded final group
      {"Y", ""},
      {"\x80\xFF!*", ""},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(DecodeBase64(c.in), c.out) << c.in;
}

TEST(Base64, RoundTripsEveryLengthIntoATextToo) {
  for (size_t n = 1; n < 200; ++n) {
    const std::string bytes = RandomBytes(n, static_cast<unsigned>(n));
    ZoText encoded;  // a text output stays terminated
    const int written = Base64Encode(Text(bytes), static_cast<int>(n), encoded);
    ASSERT_EQ(static_cast<size_t>(written), encoded.GetSize());
    EXPECT_EQ(encoded.GetTextEx()[written], '\0');
    EXPECT_EQ(DecodeBase64(std::string(encoded.GetTextEx(), encoded.GetSize())), bytes) << n;
  }
}

// ---- quoted-printable -------------------------------------------------------

std::string EncodeQp(const std::string& in) {
  ZoData input, out;
  input.SetEqualTo(in.data(), in.size());
  const int written = QuotedPrintableEncode(input, static_cast<unsigned>(in.size()), out);
  EXPECT_EQ(static_cast<size_t>(written), out.GetDataSize());
  return Bytes(out);
}

std::string DecodeQp(const std::string& in) {
  ZoData out;
  const int written = QuotedPrintableDecode(Text(in), out);
  EXPECT_EQ(static_cast<size_t>(written), out.GetDataSize());
  return Bytes(out);
}

TEST(QuotedPrintable, EncodeCases) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"a=b", "a=3Db"},
      {"x \r\ny", "x=20\r\ny"},
      {"a\r\n", "a=0D=0A"},
      {"a\r\nb\r\n", "a\r\nb=0D=0A"},
      {"a b", "a=20b"},  // one of the last two bytes
      {"a b.", "a b."},
      {"a b ", "a b=20"},
      {"a  ", "a=20=20"},
      {"\t\r\nz", "=09\r\nz"},
      {"\r\r\n\n", "=0D\r\n=0A"},
      {std::string("\0\x7f\xff~!", 5), "=00=7F=FF~!"},
  };
  for (const auto& c : kCases) EXPECT_EQ(EncodeQp(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, SoftBreaksKeepLinesWithinSeventySix) {
  const std::string e9 = EncodeQp(std::string(100, '\xE9'));
  std::string expectedLine;
  for (int i = 0; i < 25; ++i) expectedLine += "=E9";
  EXPECT_EQ(e9, expectedLine + "=\r\n" + expectedLine + "=\r\n" + expectedLine + "=\r\n" + expectedLine);

  for (unsigned seed = 0; seed < 20; ++seed) {
    std::string input = RandomBytes(3000, seed);
    for (size_t i = 0; i < input.size(); i += 7) input[i] = 'a';  // some literal runs
    const std::string encoded = EncodeQp(input);
    std::istringstream lines(encoded);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EXPECT_LE(line.size(), 76u);
    }
    EXPECT_EQ(DecodeQp(encoded), input) << seed;
  }
}

TEST(QuotedPrintable, RefusesShortOrMissingInput) {
  ZoData input, out;
  EXPECT_EQ(QuotedPrintableEncode(input, 1, out), 0);
  input.SetEqualTo("abc", 3);
  EXPECT_EQ(QuotedPrintableEncode(input, 0, out), 0);
  EXPECT_EQ(QuotedPrintableEncode(input, 4, out), 0);
  EXPECT_EQ(out.GetDataSize(), 0u);
}

TEST(QuotedPrintable, DecodeCases) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"a=3Db=\r\nc=  \r\nd=G5", "a=bcd=G5"},
      {"=e9=E9", "\xE9\xE9"},
      {"end=", "end="},
      {"end= \t", "end= \t"},
      {"a= b", "a= b"},
      {"a=\nb", "a=\nb"},
      {std::string("ab\0cd", 5), "ab"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(DecodeQp(c.in), c.out) << c.in;
}

// ---- hexadecimal --------------------------------------------------------------

TEST(HexDecode, PairsCapacityAndCount) {
  char buffer[8] = {};
  int pairs = -1;
  EXPECT_EQ(HexDecode(ZoText("AB01ff7"), buffer, 8, &pairs), 3);
  EXPECT_EQ(pairs, 3);
  EXPECT_EQ(std::string(buffer, 3), "\xAB\x01\xFF");

  EXPECT_EQ(HexDecode(ZoText("0102030405"), buffer, 2, &pairs), 2);
  EXPECT_EQ(pairs, 5);
  EXPECT_EQ(std::string(buffer, 2), "\x01\x02");

  EXPECT_EQ(HexDecode(ZoText("C3a9"), buffer, 8), 2);
  EXPECT_EQ(std::string(buffer, 2), "\xC3\xA9");

  EXPECT_EQ(HexDecode(ZoText(), buffer, 8, &pairs), 0);
  EXPECT_EQ(pairs, 0);
  EXPECT_EQ(HexDecode(ZoText("abcd"), nullptr, 8, &pairs), 0);
  EXPECT_EQ(pairs, 0);
  EXPECT_EQ(HexDecode(ZoText("abcd"), buffer, 0, &pairs), 0);
  EXPECT_EQ(pairs, 2);
}

}  // namespace
}  // namespace codec
}  // namespace quorvel
