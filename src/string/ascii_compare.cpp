/*
 * Both comparisons share one loop: the unbounded form passes the largest size_t as its limit, so
 * the terminating zero is what ends it.
 */
#include "string/ascii_compare.h"

namespace quorvel {

namespace {

inline int Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

int _stricmp(const char* a, const char* b) {
  return _strnicmp(a, b, static_cast<size_t>(-1));
}

int _strnicmp(const char* a, const char* b, size_t n) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    const int d = Fold(x[i]) - Fold(y[i]);
    // A zero in x is matched here, so both texts end.
    if (d != 0 || x[i] == 0) return d;
  }
  return 0;
}

}  // namespace quorvel
