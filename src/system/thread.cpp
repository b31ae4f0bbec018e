/*
 * Runs a routine on an OS thread and tracks its end through an event in a control block that the
 * object and the thread share. StartNewThread resets the event and hands over the arguments,
 * ThreadEntryProc runs the routine and sets the event, and WaitForThread or DestroyThread then
 * joins the OS thread. A stop is a request that the routine must notice itself; Sleep checks for
 * it between naps.
 */
#include "system/thread.h"

#include "posix/os_clock.h"
#include "system/event_log.h"

namespace quorvel {

namespace {
thread_local Thread* t_current = nullptr;
}  // namespace

struct Thread::StartArgs {
  Thread* self;
  std::shared_ptr<Control> control;
  ThreadRoutine routine;
  void* userData;
};

Thread::Control::Control() : done(true, true) { done.CreateEvent(); }

Thread::Control::~Control() { done.DestroyEvent(); }

Thread::Thread() : control_(std::make_shared<Control>()) {}

Thread::~Thread() { Thread::DestroyThread(); }

bool Thread::Process() { return true; }

int Thread::StartNewThread(ThreadRoutine routine, void* userData) {
  if (threadId_ != 0) return kAlreadyStarted;
  // Reset before the thread exists: a routine that returned at once could otherwise have its end
  // signal wiped.
  control_->done.ResetEvent();
  auto* args = new StartArgs{this, control_, routine, userData};
  const int rc = CreateNewThread(ThreadEntryProc, args, threadId_, os_);
  if (rc != 0) {
    delete args;
    control_->done.SetEvent();
    return rc;
  }
  ended_ = false;
  return 0;
}

unsigned Thread::ThreadEntryProc(void* argument) {
  if (!argument) return static_cast<unsigned>(-1);
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(argument));
  t_current = args->self;
  unsigned exitCode;
  if (args->routine) {
    exitCode = args->routine(args->userData);
  } else {
    exitCode = args->self->Process() ? 0u : static_cast<unsigned>(-1);
  }
  // Goes through the thread's own reference to the control block, since the Thread object may have
  // given up on it and be gone.
  args->control->done.SetEvent();
  return exitCode;
}

Thread* Thread::Current() { return t_current; }

void Thread::SetStopRequested(bool stop) {
  stopRequested_.store(stop);
  if (stop) wake_.Post(WakeWord::kStop);
}

bool Thread::IsStopRequested() const {
  if (stopRequested_.load()) return true;
  Event* stopEvent = stopEvent_.load();
  // A failed wait counts as a stop request too.
  return stopEvent && stopEvent->WaitForEvent(0) != Event::TimedOut;
}

void Thread::Sleep(unsigned ms) {
  if (ms == 0) return;
  const unsigned start = GetTickCountEx();
  for (;;) {
    if (IsStopRequested()) return;
    // Unsigned subtraction stays right across the tick wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    const unsigned elapsed = GetTickCountEx() - start;
    if (elapsed >= ms) return;
    const unsigned left = ms - elapsed;
    MilliSleep(left < 100 ? left : 100);
  }
}

int Thread::WaitForThread(unsigned ms) {
  if (threadId_ == 0) return WaitFailed;
  const int done = control_->done.WaitForEvent(ms);
  if (done != Event::Signalled) return done;
  if (ended_) return Ended;
  // The event tells only that the routine returned; the OS thread must still be joined, once,
  // which ended_ records.
  const int joined = JoinThread(os_, ms);
  if (joined == Ended) ended_ = true;
  return joined;
}

bool Thread::IsRunning() const {
  return threadId_ != 0 && control_->done.WaitForEvent(0) == Event::TimedOut;
}

void Thread::DestroyThread() {
  if (threadId_ == 0) return;
  if (!ended_) {
    if (control_->done.WaitForEvent(0) == Event::Signalled) {
      // The routine has returned; the OS thread is only finishing.
      JoinThread(os_, INFINITE);
    } else {
      ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                        "Thread %u did not stop when asked; it is left running", threadId_);
      DisposeThread(os_);
      // The abandoned thread keeps the old control block; this object starts
      // over with a fresh one.
      control_ = std::make_shared<Control>();
    }
  }
  ForgetThread();
}

void Thread::ForgetThread() {
  os_ = OSTHREADDATA{};
  ended_ = false;
  threadId_ = 0;
}

PeriodicThread::~PeriodicThread() = default;

bool PeriodicThread::Process() {
  if (!callback_) return false;
  for (;;) {
    const unsigned start = GetTickCountEx();
    if (IsStopRequested()) break;
    if (callback_(userData_)) break;
    // The callback's own time counts towards the period: 30 ms of work in a 100 ms period leaves
    // 70 ms of sleep.
    const unsigned elapsed = GetTickCountEx() - start;
    if (elapsed < period_) Sleep(period_ - elapsed);
  }
  return true;
}

}  // namespace quorvel
