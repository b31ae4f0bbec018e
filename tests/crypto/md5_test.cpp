/*
 * Compares MD5 digests with known hex values while the input arrives in pieces of different sizes.
 * Both tests follow one sequence: MD5Init, two or more MD5Update calls, then MD5Final, after which
 * the 16 raw bytes are read from the context's digest field and turned into lowercase hex. Cutting
 * a message differently must not change its digest, so a mismatch at only some splits points at
 * the buffering between updates.
 */
#include "crypto/md5.h"

#include <gtest/gtest.h>

#include <string>

#include "test_bytes.h"

namespace quorvel {
namespace {

std::string Md5Hex(const std::string& message, size_t split) {
  MD5_CTX context;
  MD5Init(&context);
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  // Splits beyond the end are clamped, so "abc" with split 55 becomes a 3-byte update followed by
  // an empty one. Unclamped, size() - split would wrap around.
  split = std::min(split, message.size());
  MD5Update(&context, p, static_cast<unsigned>(split));
  MD5Update(&context, p + split, static_cast<unsigned>(message.size() - split));
  MD5Final(&context);
  return crypto::test::ToHex(std::string(reinterpret_cast<char*>(context.digest), 16));
}

// The test suite of RFC 1321, each message also fed in two pieces split at
// every interesting position (block boundaries, padding boundaries).
TEST(Md5, MatchesRfc1321SuiteInAnyPieces) {
  const struct {
    const char* message;
    const char* digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) {
    for (size_t split : {0, 1, 55, 56, 63, 64, 65, 80}) {
      EXPECT_EQ(Md5Hex(c.message, split), c.digest) << '"' << c.message << "\" split at " << split;
    }
  }
}

TEST(Md5, LongMessageOfManyBlocks) {
  // One million "a" (a well-known digest), fed in uneven pieces.
  const std::string chunk(999, 'a');
  MD5_CTX context;
  MD5Init(&context);
  size_t fed = 0;
  while (fed < 1000000) {
    // The last piece is shortened: 1001 pieces of 999 bytes make 999,999, leaving a final piece of
    // 1 byte.
    const size_t n = std::min<size_t>(chunk.size(), 1000000 - fed);
    MD5Update(&context, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<unsigned>(n));
    fed += n;
  }
  MD5Final(&context);
  EXPECT_EQ(crypto::test::ToHex(std::string(reinterpret_cast<char*>(context.digest), 16)),
            "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
}  // namespace quorvel
