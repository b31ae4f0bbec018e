#pragma once
// The browser's request body as a connector collects it into the request of
// the client API: a buffer that grows as the body arrives (a declared length
// sizes it at once; a body in chunks doubles it), never beyond the largest
// body the connector forwards.
#include <cstdint>

#include "net/client_api.h"

namespace quorvel::connector {

// The default bound: the most the server takes in one field of a request.
inline constexpr uint64_t kDefaultBodyLimit = 64u * 1024 * 1024;
// The body travels in one ZOSP Data field, whose length is 32 bits.
inline constexpr uint64_t kLargestBodyLimit = 0xFFFFFFFFu - 1;

// A limit written as decimal digits, 1 to kLargestBodyLimit; false for
// anything else, and the limit is left as it was.
bool ParseBodyLimit(const char* text, uint64_t& limit);

class RequestBody {
 public:
  // The first buffer of a body whose length is not declared.
  static constexpr uint64_t kFirstChunkedBuffer = 16384;

  RequestBody(net::zo_hrequest_t* request, uint64_t limit) : m_request(request), m_limit(limit) {}

  // Sizes the buffer for a body of this many bytes (a declared length, or a
  // first guess); false when that is beyond the limit or cannot be had.
  bool Expect(uint64_t bytes);
  // Room for n more bytes after those received; null when they would take
  // the body beyond the limit (TooLarge() is then true) or the buffer
  // cannot grow.
  char* Room(uint64_t n);
  // n bytes were written into the room.
  void Commit(uint64_t n) { m_size += n; }
  // Records the size on the request.
  bool Finish();

  uint64_t Size() const { return m_size; }
  uint64_t Limit() const { return m_limit; }
  bool TooLarge() const { return m_tooLarge; }

 private:
  bool Grow(uint64_t capacity);

  net::zo_hrequest_t* m_request;
  uint64_t m_limit;
  uint64_t m_capacity = 0;
  uint64_t m_size = 0;
  char* m_buffer = nullptr;
  bool m_tooLarge = false;
};

}  // namespace quorvel::connector
