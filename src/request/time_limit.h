#pragma once
// The request's time limit as long-running work sees it: loop tags, pauses
// and the action loop stop at it in the same way.
#include <cstdint>

namespace quorvel {

class Request;

// "Request timeout."
inline constexpr int kErrRequestTimeout = -28;

// The mark of the server's check, or the queryTimeout setting's seconds
// counted from the request's start (read once, when the object is made).
class TimeLimit {
 public:
  explicit TimeLimit(Request& request);
  // Milliseconds left; UINT32_MAX when the request has no limit.
  uint32_t Left() const;
  // True once the limit is reached: the request is marked as timed out,
  // the mark is taken and "Request timeout." is recorded with the limit in
  // its detail.
  bool Stop();

 private:
  Request& request_;
  bool limited_ = false;
  uint32_t start_ = 0;
  uint32_t limit_ = 0;
  unsigned seconds_ = 0;
};

}  // namespace quorvel
