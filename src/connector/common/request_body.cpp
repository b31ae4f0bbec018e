/*
 * Collects a request body in a buffer obtained from the client API's request. Expect may size it
 * first, then Room and Commit alternate for each piece, and Finish records the total.
 */
#include "connector/common/request_body.h"

#include <algorithm>

#include "string/ascii_class.h"

namespace quorvel::connector {

bool ParseBodyLimit(const char* text, uint64_t& limit) {
  if (text == nullptr || *text == 0) return false;
  uint64_t value = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (!IsAsciiDigit(static_cast<unsigned char>(*p))) return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, so the multiplication cannot overflow 64 bits.
    if (value > kLargestBodyLimit) return false;
  }
  if (value == 0) return false;
  limit = value;
  return true;
}

bool RequestBody::Grow(uint64_t capacity) {
  // The buffer keeps what was received when it grows.
  char* buffer = net::ZoRequestGetPostArgBuffer(m_request, static_cast<unsigned>(std::max<uint64_t>(capacity, 1)));
  if (buffer == nullptr) return false;
  m_buffer = buffer;
  m_capacity = capacity;
  return true;
}

bool RequestBody::Expect(uint64_t bytes) {
  if (bytes > m_limit) {
    m_tooLarge = true;
    return false;
  }
  return bytes <= m_capacity || Grow(bytes);
}

char* RequestBody::Room(uint64_t n) {
  // Subtracting avoids the wrap that m_size + n could have.
  if (n > m_limit - m_size) {
    m_tooLarge = true;
    return nullptr;
  }
  const uint64_t wanted = m_size + n;
  // With limit 40000 and a full 16384-byte buffer, one more byte grows it to 32768; the next
  // growth stops at 40000.
  if (m_buffer == nullptr || wanted > m_capacity) {
    // Doubling copies a large body few times.
    if (!Grow(std::min(m_limit, std::max(wanted, m_capacity * 2)))) return nullptr;
  }
  return m_buffer + m_size;
}

bool RequestBody::Finish() {
  return net::ZoRequestSetPostArgDataSize(m_request, static_cast<unsigned>(m_size));
}

}  // namespace quorvel::connector
