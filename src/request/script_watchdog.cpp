/*
 * Waits on its own thread for one tick-count deadline and then runs the callback given with it.
 * The mutex guards the deadline, the callback and both flags, and the condition variable wakes the
 * thread when Arm or Stop changes them.
 */
#include "request/script_watchdog.h"

#include <chrono>

#include "system/tick_clock.h"

namespace quorvel {

void ScriptWatchdog::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    armed_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ScriptWatchdog::Arm(unsigned deadline, std::function<void()> onDeadline) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = deadline;
    onDeadline_ = std::move(onDeadline);
    armed_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
  }
  wake_.notify_all();
}

void ScriptWatchdog::Disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
  onDeadline_ = nullptr;
}

void ScriptWatchdog::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (!armed_) {
      wake_.wait(lock);
      continue;
    }
    // Tick differences wrap; a deadline already behind is due now.
    const int remaining = static_cast<int>(deadline_ - GetTickCountEx());
    if (remaining > 0) {
      wake_.wait_for(lock, std::chrono::milliseconds(remaining));
      continue;
    }
    armed_ = false;
    // Taken out under the lock but run without it, so the callback can arm the next deadline, as
    // RunningStatement::Fire does to repeat a cancel.
    std::function<void()> onDeadline = std::move(onDeadline_);
    onDeadline_ = nullptr;
    lock.unlock();
    if (onDeadline) onDeadline();
    lock.lock();
  }
}

}  // namespace quorvel
