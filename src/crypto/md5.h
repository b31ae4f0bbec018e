#pragma once

#include <cstdint>

namespace quorvel {

// MD5 (RFC 1321) context; MD5Final leaves the digest in `digest`.
struct MD5_CTX {
  uint32_t count[2];  // number of bits, low word first
  uint32_t state[4];
  unsigned char buffer[64];
  unsigned char digest[16];
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int length);
void MD5Final(MD5_CTX* context);

}  // namespace quorvel
