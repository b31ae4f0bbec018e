#pragma once
// The stop requests of the server process: SIGINT and SIGTERM (and SIGHUP,
// the closed terminal, when the log goes to the console). The signals are
// blocked in every thread and taken by one thread of their own, so that the
// reaction may log and set flags like any other code. After the first of a
// kind, that signal gets its default action back: a second one ends the
// process at once.
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace quorvel::server {

class ShutdownSignals {
 public:
  using Handler = std::function<void(int signal)>;

  ShutdownSignals() = default;
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // Blocks the signals in the calling thread (and so in every thread it
  // starts afterwards) and starts the thread that takes them. Call it before
  // any other thread exists. False when the thread cannot start.
  bool Start(bool withHangup, Handler handler);
  // Ends the signal thread; the signals stay blocked.
  void Stop();

 private:
  void Run();

  sigset_t signals_{};
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quorvel::server
