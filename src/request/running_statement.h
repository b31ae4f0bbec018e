#pragma once
// The database statement a request is running, which the request's time
// limit and a stop of the server cancel from another thread. A data source
// registers the statement while its driver runs it; the cancel itself runs
// on a thread of its own (the driver's cancel may wait for the network), so
// neither the server's main loop nor the stop waits for it.
#include <functional>
#include <mutex>

#include "request/script_watchdog.h"

namespace quorvel {

// What a data source offers to stop its running statement. Called on
// another thread than the one running the statement, while that one is
// inside the driver.
class CancellableStatement {
 public:
  virtual void CancelStatement() = 0;

 protected:
  ~CancellableStatement() = default;
};

class RunningStatement {
 public:
  // onDeadline runs (on the watchdog's thread) when a statement outlives
  // its deadline, before the statement is cancelled.
  explicit RunningStatement(std::function<void()> onDeadline) : onDeadline_(std::move(onDeadline)) {}
  ~RunningStatement() { watchdog_.Stop(); }
  RunningStatement(const RunningStatement&) = delete;
  RunningStatement& operator=(const RunningStatement&) = delete;

  // The statement starts; it is cancelled once the tick count passes
  // deadline (when limited), or at once when a cancel was asked for since
  // the last Clear.
  void Begin(CancellableStatement& statement, bool limited, unsigned deadline);
  // The statement ended: no cancel reaches it after this returns (a cancel
  // under way is waited for).
  void End();
  // Cancels the running statement, and every later one until Clear, without
  // waiting for the driver. Any thread.
  void CancelNow();
  // A new request: no cancel is pending.
  void Clear();

 private:
  void Arm(unsigned deadline, unsigned long long number, bool expires);
  // On the watchdog's thread: cancels the statement of that number, when it
  // still runs, and again every second until it ends.
  void Fire(unsigned long long number);

  std::function<void()> onDeadline_;
  std::mutex mutex_;
  CancellableStatement* statement_ = nullptr;
  // Counts the statements, so that a late cancel never reaches the next one.
  unsigned long long number_ = 0;
  unsigned long long cancelledNumber_ = 0;
  bool cancelled_ = false;
  ScriptWatchdog watchdog_;
};

}  // namespace quorvel
