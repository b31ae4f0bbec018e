// The request's time limit (marked by the server's check, acted upon by the
// worker) and the per-request JavaScript that the limit stops.
#include <cstdint>

#include "request/request.h"
#include "request/script_engine.h"
#include "request/time_limit.h"
#include "system/exceptions.h"

namespace quorvel {

uint64_t Request::GetStartTime() {
  MutexLock lock(requestLock_);
  return startTime_;
}

void Request::SetStartTime(uint64_t start) {
  MutexLock lock(requestLock_);
  startTime_ = start;
}

void Request::MarkTimedOut() {
  MutexLock lock(requestLock_);
  if (timeoutState_ != kTimeoutRunning) return;
  timeoutState_ = kTimeoutMarked;
  // A script cannot look at the state, nor a driver waiting for its
  // database: both are stopped from here.
  if (scriptRunning_ && scriptEngine_) scriptEngine_->Terminate();
  runningStatement_.CancelNow();
}

void Request::CancelQuery() {
  if (GetStartTime() != 0) MarkTimedOut();
}

void Request::StopQuery() { runningStatement_.CancelNow(); }

void Request::BeginStatement(CancellableStatement& statement) {
  unsigned deadline = 0;
  const bool limited = GetScriptDeadline(deadline);
  runningStatement_.Begin(statement, limited, deadline);
}

void Request::EndStatement() { runningStatement_.End(); }

uint8_t Request::GetTimeoutState() {
  MutexLock lock(requestLock_);
  return timeoutState_;
}

bool Request::CheckTimedOut() {
  MutexLock lock(requestLock_);
  if (timeoutState_ != kTimeoutMarked) return false;
  timeoutState_ = kTimeoutActedUpon;
  return true;
}

void Request::ThrowIfTimedOut() {
  if (!CheckTimedOut()) return;
  ThrowTimeout();
}

void Request::ThrowTimeout() {
  // The limit this request ran under: a page may have set its own.
  ZoText detail;
  detail.Format("Requests which take longer than %u seconds are stopped.", queryTimeoutSeen_.load());
  AddError(kErrRequestTimeout, detail.GetTextEx());
  const unsigned elapsed = GetTickCountEx() - static_cast<unsigned>(GetStartTime());
  throw new ExTimeoutError(static_cast<int>(elapsed));
}

uint32_t Request::GetTimeLeft() { return TimeLimit(*this).Left(); }

unsigned Request::GetQueryTimeout() {
  if (GetCurrentRequest() != this) return queryTimeoutSeen_.load();
  return RefreshQueryTimeout();
}

unsigned Request::RefreshQueryTimeout() {
  ZoText value;
  ReadSetting("queryTimeout", value);
  const unsigned seconds = static_cast<unsigned>(value.GetTextAsULong());
  queryTimeoutSeen_.store(seconds);
  return seconds;
}

bool Request::GetScriptDeadline(unsigned& deadline) {
  const uint64_t start = GetStartTime();
  const unsigned seconds = RefreshQueryTimeout();
  // Tick deadlines are told apart from past ones within 2^31 ms (about 24
  // days); a longer limit arms nothing here and is left to the server's
  // check, which marks the request and so stops the script.
  const uint64_t limit = static_cast<uint64_t>(seconds) * 1000u;
  if (start == 0 || seconds == 0 || limit > static_cast<uint64_t>(INT32_MAX)) return false;
  // The limit counts from the request's start, as the server's check does;
  // a limit of 0 means none.
  deadline = static_cast<unsigned>(start) + static_cast<unsigned>(limit);
  return true;
}

}  // namespace quorvel
