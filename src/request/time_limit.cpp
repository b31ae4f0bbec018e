#include "request/time_limit.h"

#include <cstdint>

#include "request/request.h"
#include "system/tick_clock.h"

namespace quorvel {

TimeLimit::TimeLimit(Request& request) : request_(request) {
  const uint64_t start = request.GetStartTime();
  const unsigned seconds = request.GetQueryTimeout();
  seconds_ = seconds;
  if (start != 0 && seconds != 0) {
    limited_ = true;
    start_ = static_cast<uint32_t>(start);
    limit_ = seconds >= UINT32_MAX / 1000u ? UINT32_MAX - 1 : seconds * 1000u;
  }
}

uint32_t TimeLimit::Left() const {
  if (!limited_) return UINT32_MAX;
  const uint32_t elapsed = GetTickCountEx() - start_;
  return elapsed >= limit_ ? 0 : limit_ - elapsed;
}

bool TimeLimit::Stop() {
  if (request_.GetTimeoutState() == kTimeoutRunning) {
    if (Left() != 0) return false;
    request_.MarkTimedOut();
  }
  if (!request_.CheckTimedOut()) return false;
  // The same detail as the request's own stop, with the limit this request
  // ran under (a page may have set its own).
  ZoText detail;
  detail.Format("Requests which take longer than %u seconds are stopped.", seconds_);
  request_.AddError(kErrRequestTimeout, detail.GetTextEx());
  return true;
}

}  // namespace quorvel
