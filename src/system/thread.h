#pragma once
// Threads with cooperative stop: the owner sets the stop flag (or signals the
// stop event), the thread's loop sees it through IsStopRequested or an
// interrupted Sleep and returns, and the owner waits with WaitForThread.
// Nothing here kills or suspends a thread: there is no safe way to do that.
#include <atomic>
#include <memory>

#include "posix/os_types.h"
#include "system/event.h"
#include "system/tick_clock.h"
#include "system/wake_word.h"

namespace quorvel {

// A thread routine: gets the user data, returns the exit code.
using ThreadRoutine = unsigned (*)(void* userData);

// Starts an OS thread running entry(argument). 0 with id and handle set; on
// failure the id becomes 0 and the result is -2000 for an invalid argument,
// otherwise -1.
int CreateNewThread(ThreadRoutine entry, void* argument, unsigned& threadId, OSTHREADDATA& thread);
// Waits up to ms milliseconds (INFINITE: no limit) for a thread started by
// CreateNewThread to end and releases it: 0 ended, 2 time-out, 1 failure.
int JoinThread(OSTHREADDATA& thread, unsigned ms);
// Lets a thread run on unwatched; nothing can wait for it afterwards.
void DisposeThread(OSTHREADDATA& thread);
// The calling thread's id (the kernel's thread id); returns 0.
int GetCurrentThread(unsigned& id);
unsigned GetCurrentProcessID();

class Thread {
 public:
  // Results of WaitForThread.
  enum : int { Ended = 0, WaitFailed = 1, WaitTimedOut = 2 };
  // StartNewThread on an object that already owns an OS thread.
  static constexpr int kAlreadyStarted = -7;

  Thread();
  // Slot 0: the thread's work when no routine is given; true is success.
  virtual bool Process();
  // Slot 1. A thread that is still running is logged and left (not killed).
  virtual ~Thread();
  // Slot 2: gives up the OS thread: releases it when it has ended, else logs
  // and leaves it running; the object is then idle again.
  virtual void DestroyThread();
  // Slot 3: naps of at most 100 ms until ms have passed or a stop is asked.
  virtual void Sleep(unsigned ms);

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs routine(userData), or Process() when routine is null.
  int StartNewThread(ThreadRoutine routine = nullptr, void* userData = nullptr);
  bool IsStopRequested() const;
  // A stop also wakes the thread from a wait on its wake word.
  void SetStopRequested(bool stop = true);
  // An event owned elsewhere whose signalled state also asks for a stop.
  void SetStopEvent(Event* stopEvent) { stopEvent_.store(stopEvent); }
  Event* GetStopEvent() const { return stopEvent_.load(); }
  // Waits up to ms for the routine to return, then up to ms more for the OS
  // thread to end: 0 ended, 2 time-out, 1 failure or no thread.
  int WaitForThread(unsigned ms);
  // Threads cannot be suspended here; always false.
  bool SuspendThread() { return false; }
  // Non-zero while the object owns an OS thread (also after it ended).
  unsigned GetThreadId() const { return threadId_; }
  // True between the start and the end of the routine.
  bool IsRunning() const;
  // What the thread sleeps on when it waits for work (see WakeWord).
  WakeWord& GetWakeWord() { return wake_; }
  // The object whose routine runs on the calling thread; null on threads
  // not started through StartNewThread.
  static Thread* Current();

  // The entry of every OS thread started through StartNewThread.
  static unsigned ThreadEntryProc(void* argument);

 private:
  // What the running OS thread still touches after its routine returned; it
  // holds its own reference, so an object that gave up on the thread can go.
  struct Control {
    Control();
    ~Control();
    Event done;  // manual, signalled while no routine runs
  };
  struct StartArgs;

  void ForgetThread();

  std::atomic<bool> stopRequested_{false};
  WakeWord wake_;
  std::atomic<Event*> stopEvent_{nullptr};
  std::shared_ptr<Control> control_;
  OSTHREADDATA os_{};
  bool ended_ = false;  // the OS thread was released after it ended
  unsigned threadId_ = 0;
};

// A Thread that calls a callback once per period until the callback returns
// true or a stop is asked.
class PeriodicThread : public Thread {
 public:
  using Callback = bool (*)(void* userData);

  PeriodicThread() = default;
  PeriodicThread(unsigned period, Callback callback, void* userData)
      : callback_(callback), userData_(userData), period_(period) {}
  ~PeriodicThread() override;

  void SetCallback(Callback callback, void* userData) {
    callback_ = callback;
    userData_ = userData;
  }
  void SetPeriod(unsigned ms) { period_ = ms; }
  unsigned GetPeriod() const { return period_; }

  // The periodic loop; false at once without a callback.
  bool Process() override;

 private:
  Callback callback_ = nullptr;
  void* userData_ = nullptr;
  unsigned period_ = 0;
};

}  // namespace quorvel
