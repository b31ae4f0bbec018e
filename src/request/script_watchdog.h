#pragma once
// A thread that calls back once a tick-count deadline has passed: the
// engines stop a script at the request's time limit with it.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel {

class ScriptWatchdog {
 public:
  ScriptWatchdog() = default;
  ~ScriptWatchdog() { Stop(); }
  ScriptWatchdog(const ScriptWatchdog&) = delete;
  ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

  // Calls onDeadline (on the watchdog's thread) once the tick count passes
  // deadline, unless Disarm comes first. One deadline at a time; the thread
  // starts on first use.
  void Arm(unsigned deadline, std::function<void()> onDeadline);
  void Disarm();
  // Stops and joins the thread; no callback runs after it returns.
  void Stop();

 private:
  void Watch();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool armed_ = false;
  bool stop_ = false;
  unsigned deadline_ = 0;
  std::function<void()> onDeadline_;
};

}  // namespace quorvel
