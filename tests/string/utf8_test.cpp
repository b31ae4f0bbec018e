#include "string/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quorvel {
namespace {

// Each case: the bytes, the length and code point read well-formed, and the
// length read by shape (0: malformed).
TEST(Utf8, DecodesByEachRule) {
  struct Case {
    const char* bytes;
    size_t wellFormed;
    char32_t point;
    size_t shaped;
  };
  for (const Case& c : {
           Case{"A", 1, U'A', 1},
           Case{"\xC3\xA9x", 2, 0xE9, 2},
           Case{"\xE2\x82\xAC", 3, 0x20AC, 3},
           Case{"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
           Case{"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
           Case{"\xC0\x80", 0, 0, 2},          // overlong NUL
           Case{"\xE0\x80\xAF", 0, 0, 3},      // overlong "/"
           Case{"\xF0\x80\x80\xAF", 0, 0, 4},  // overlong "/"
           Case{"\xED\xA0\x80", 0, 0, 3},      // a surrogate
           Case{"\xF4\x90\x80\x80", 0, 0, 4},  // past U+10FFFF
           Case{"\xC3", 0, 0, 0},              // cut short
           Case{"\xE2\x82", 0, 0, 0},
           Case{"\xC3(", 0, 0, 0},             // no continuation byte
           Case{"\x80", 0, 0, 0},              // a stray continuation byte
           Case{"\xF8\x88\x80\x80\x80", 0, 0, 0},
           Case{"\xFF", 0, 0, 0},
       }) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes);
    const size_t length = std::strlen(c.bytes);
    char32_t point = 0;
    EXPECT_EQ(DecodeUtf8(bytes, length, point), c.wellFormed) << c.bytes;
    if (c.wellFormed != 0) {
      EXPECT_EQ(point, c.point) << c.bytes;
    }
    EXPECT_EQ(DecodeUtf8(bytes, length, point, Utf8Rule::kShaped), c.shaped) << c.bytes;
    EXPECT_EQ(IsUtf8(c.bytes, std::strlen(c.bytes)), c.wellFormed != 0) << c.bytes;
  }
  char32_t point = 0;
  const unsigned char euro[] = {0xE2, 0x82, 0xAC};
  EXPECT_EQ(DecodeUtf8(euro, 0, point), 0u) << "nothing to read";
  // A character is never read past the end it is given.
  EXPECT_EQ(DecodeUtf8(euro, 2, point), 0u);
  EXPECT_EQ(DecodeUtf8(euro, 2, point, Utf8Rule::kShaped), 0u);
  EXPECT_TRUE(IsUtf8("caf\xC3\xA9 \xE2\x82\xAC", 9));
  EXPECT_FALSE(IsUtf8("caf\xE9", 4));
  EXPECT_TRUE(IsUtf8("\xED\xA0\xBD\xED\xB8\x80", 6, Utf8Rule::kShaped));
}

// What is read comes back out the same.
TEST(Utf8, RoundTripsEveryLength) {
  for (const char32_t point : {char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF},
                               char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string bytes;
    AppendUtf8(bytes, point);
    char32_t read = 0;
    EXPECT_EQ(DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), read), bytes.size());
    EXPECT_EQ(read, point);
  }
}

}  // namespace
}  // namespace quorvel
