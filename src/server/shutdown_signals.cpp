#include "server/shutdown_signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace quorvel::server {

ShutdownSignals::~ShutdownSignals() { Stop(); }

bool ShutdownSignals::Start(bool withHangup, Handler handler) {
  if (thread_.joinable()) return false;
  handler_ = std::move(handler);
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  if (withHangup) sigaddset(&signals_, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &signals_, nullptr) != 0) return false;
  stop_ = false;
  try {
    thread_ = std::thread(&ShutdownSignals::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ShutdownSignals::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void ShutdownSignals::Run() {
  sigset_t waiting = signals_;
  // Polls the stop flag four times a second.
  const timespec pause{0, 250 * 1000 * 1000};
  while (!stop_) {
    const int signal = sigtimedwait(&waiting, nullptr, &pause);
    if (signal < 0) continue;  // time-out or interruption
    // The next one of this kind is no longer taken here: unblocked in this
    // thread only, it meets its default action and ends the process.
    sigdelset(&waiting, signal);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    if (handler_) handler_(signal);
    if (sigisemptyset(&waiting)) {
      // Nothing left to wait for; stay until told to stop so that the
      // unblocked signals still find this thread.
      while (!stop_) nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace quorvel::server
