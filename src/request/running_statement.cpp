#include "request/running_statement.h"

#include "system/tick_clock.h"

namespace quorvel {

namespace {

// A driver cancels only a statement it is running: a cancel that came while
// the statement was still being prepared is lost there, so it is repeated
// this often until the statement ends.
constexpr unsigned kCancelRepeatMs = 1000;

}  // namespace

void RunningStatement::Arm(unsigned deadline, unsigned long long number, bool expires) {
  watchdog_.Arm(deadline, [this, number, expires] {
    if (expires && onDeadline_) onDeadline_();
    Fire(number);
  });
}

void RunningStatement::Begin(CancellableStatement& statement, bool limited, unsigned deadline) {
  bool now;
  unsigned long long number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    statement_ = &statement;
    number = ++number_;
    now = cancelled_;
  }
  if (now) {
    Arm(GetTickCountEx(), number, false);
  } else if (limited) {
    Arm(deadline, number, true);
  } else {
    watchdog_.Disarm();
  }
}

void RunningStatement::End() {
  watchdog_.Disarm();
  // A cancel that the watchdog started holds the lock until the driver
  // took it: the statement's handles stay valid until then.
  std::lock_guard<std::mutex> lock(mutex_);
  statement_ = nullptr;
}

void RunningStatement::CancelNow() {
  unsigned long long number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (statement_ == nullptr || cancelledNumber_ == number_) return;
    number = number_;
  }
  Arm(GetTickCountEx(), number, false);
}

void RunningStatement::Clear() {
  watchdog_.Disarm();
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = false;
}

void RunningStatement::Fire(unsigned long long number) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (statement_ == nullptr || number != number_) return;
  cancelledNumber_ = number;
  statement_->CancelStatement();
  // Armed under the lock: the next statement's Begin arms after this.
  Arm(GetTickCountEx() + kCancelRepeatMs, number, false);
}

}  // namespace quorvel
