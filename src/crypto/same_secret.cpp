/*
 * Compares two texts by gathering the differences of all byte pairs in one value, which is judged
 * only after the loop.
 */
#include "crypto/same_secret.h"

namespace quorvel {

bool SameSecret(const ZoText& a, const ZoText& b) {
  const size_t lengthA = a.GetUsableDataSize();
  const size_t lengthB = b.GetUsableDataSize();
  const auto* x = reinterpret_cast<const unsigned char*>(a.GetTextEx());
  const auto* y = reinterpret_cast<const unsigned char*>(b.GetTextEx());
  // Every byte of the longer text is visited whatever the contents.
  const size_t length = lengthA > lengthB ? lengthA : lengthB;
  // The shorter text is padded with zeros below, so without this start value extra zero bytes in
  // the longer one would pass as equal.
  unsigned difference = lengthA == lengthB ? 0u : 1u;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char p = i < lengthA ? x[i] : 0;
    const unsigned char q = i < lengthB ? y[i] : 0;
    difference |= static_cast<unsigned>(p ^ q);
  }
  return difference == 0;
}

}  // namespace quorvel
