/*
 * Checks threads, periodic loops, the tick clock and per-thread slots, mostly against real
 * threads. The threaded tests hold a routine with an atomic gate, or watch a loop counter, until
 * the state they want is reached, then signal and wait for a bounded time. Two periodic tests
 * instead call Process directly and record its sleeps, so the computed pauses can be checked
 * without waiting for them. Data handed over by pointer stays owned by the test and must outlive
 * the thread that uses it.
 */
#include "system/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "system/tls_slot.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The pointer carries the number itself and is not dereferenced: 7 cast to a pointer comes back as
// 7.
unsigned ReturnArgument(void* data) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)); }

// Keeps its thread alive until the gate opens, so a test can check the running state without
// racing the thread's end. The gate is borrowed.
unsigned WaitForGate(void* data) {
  auto* gate = static_cast<std::atomic<bool>*>(data);
  while (!gate->load()) std::this_thread::sleep_for(1ms);
  return 0;
}

TEST(ThreadTest, RunsRoutineAndRefusesSecondStart) {
  Thread t;
  EXPECT_EQ(t.GetThreadId(), 0u);
  EXPECT_EQ(t.WaitForThread(0), Thread::WaitFailed);  // nothing to wait for
  ASSERT_EQ(t.StartNewThread(ReturnArgument, reinterpret_cast<void*>(7)), 0);
  EXPECT_NE(t.GetThreadId(), 0u);
  EXPECT_EQ(t.WaitForThread(5000), Thread::Ended);
  // A second wait still answers Ended, so the first one does not use up the result.
  EXPECT_EQ(t.WaitForThread(0), Thread::Ended);
  EXPECT_FALSE(t.IsRunning());
  // Finished but not destroyed: still owns its thread.
  EXPECT_EQ(t.StartNewThread(ReturnArgument, nullptr), Thread::kAlreadyStarted);
  // Giving up the finished thread sets the id back to 0, and only then does this object accept
  // another start.
  t.DestroyThread();
  EXPECT_EQ(t.GetThreadId(), 0u);
  ASSERT_EQ(t.StartNewThread(ReturnArgument, nullptr), 0);
  EXPECT_EQ(t.WaitForThread(5000), Thread::Ended);
}

TEST(ThreadTest, ZeroWaitOnRunningThreadTimesOut) {
  std::atomic<bool> gate{false};
  Thread t;
  ASSERT_EQ(t.StartNewThread(WaitForGate, &gate), 0);
  EXPECT_TRUE(t.IsRunning());
  EXPECT_EQ(t.WaitForThread(0), Thread::WaitTimedOut);
  EXPECT_EQ(t.StartNewThread(WaitForGate, &gate), Thread::kAlreadyStarted);
  // The gate lives in this stack frame, so it is opened and the thread waited for before the test
  // returns.
  gate = true;
  EXPECT_EQ(t.WaitForThread(5000), Thread::Ended);
}

TEST(ThreadTest, ThreadIdIsTheKernelId) {
  unsigned inside = 0;
  Thread t;
  ASSERT_EQ(t.StartNewThread(
                [](void* p) -> unsigned { return GetCurrentThread(*static_cast<unsigned*>(p)); },
                &inside),
            0);
  // The thread writes a plain variable, so it may be read only after this wait has reported the
  // end.
  ASSERT_EQ(t.WaitForThread(5000), Thread::Ended);
  EXPECT_EQ(inside, t.GetThreadId());
  unsigned mine = 0;
  EXPECT_EQ(GetCurrentThread(mine), 0);
  EXPECT_NE(mine, inside);
  EXPECT_EQ(GetCurrentProcessID(), static_cast<unsigned>(getpid()));
}

class CountingThread : public Thread {
 public:
  // Looks for a stop before each pass. The counter goes up before the sleep, so a non-zero value
  // tells the test that the thread has entered the loop.
  bool Process() override {
    while (!IsStopRequested()) {
      ++loops;
      Sleep(1000);
    }
    return result;
  }
  std::atomic<int> loops{0};
  bool result = true;
};

TEST(ThreadTest, ProcessStopsCooperatively) {
  CountingThread t;
  ASSERT_EQ(t.StartNewThread(), 0);
  while (t.loops.load() == 0) std::this_thread::sleep_for(1ms);
  // By now the thread is in its 1000 ms sleep or just about to enter it, so the time from here
  // shows whether the request interrupts that sleep.
  const auto asked = std::chrono::steady_clock::now();
  t.SetStopRequested();
  EXPECT_EQ(t.WaitForThread(5000), Thread::Ended);
  // The stop cut the 1000 ms sleep short.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 800ms);
}

TEST(ThreadTest, StopEventEndsSleep) {
  // The thread object keeps using this event, even for the last check, so the event is declared
  // first and therefore destroyed last.
  Event stop(true, false);
  ASSERT_TRUE(stop.CreateEvent());
  CountingThread t;
  t.SetStopEvent(&stop);
  ASSERT_EQ(t.StartNewThread(), 0);
  while (t.loops.load() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(t.IsStopRequested());
  stop.SetEvent();
  EXPECT_TRUE(t.IsStopRequested());
  EXPECT_EQ(t.WaitForThread(5000), Thread::Ended);
  stop.DestroyEvent();
  // A stop event whose wait fails counts as a stop request as well.
  EXPECT_TRUE(t.IsStopRequested());
}

TEST(ThreadTest, SleepReturnsAtOnceForZeroOrStop) {
  Thread t;
  auto start = std::chrono::steady_clock::now();
  t.Sleep(0);
  t.SetStopRequested();
  t.Sleep(1000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  // With the request withdrawn, Sleep has to wait its full time again.
  t.SetStopRequested(false);
  start = std::chrono::steady_clock::now();
  t.Sleep(150);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);  // whole ticks
}

// A thread that will not stop is left running, never killed; the object
// can be reused and destroyed meanwhile.
TEST(ThreadTest, DestroyLeavesAStuckThreadRunning) {
  static std::atomic<bool> gate;  // outlives the test: the left thread reads it
  // A static keeps its value between runs in one process, so a repeated run would otherwise find
  // the gate open.
  gate = false;
  auto t = std::make_unique<Thread>();
  ASSERT_EQ(t->StartNewThread(WaitForGate, &gate), 0);
  EXPECT_EQ(t->WaitForThread(50), Thread::WaitTimedOut);
  t->DestroyThread();
  EXPECT_EQ(t->GetThreadId(), 0u);
  EXPECT_FALSE(t->IsRunning());
  ASSERT_EQ(t->StartNewThread(ReturnArgument, nullptr), 0);
  EXPECT_EQ(t->WaitForThread(5000), Thread::Ended);
  t.reset();
  gate = true;  // the left thread ends on its own, touching nothing freed
}

// Records the sleeps of the periodic loop instead of sleeping.
class RecordingPeriodicThread : public PeriodicThread {
 public:
  using PeriodicThread::PeriodicThread;
  void Sleep(unsigned ms) override { sleeps.push_back(ms); }
  std::vector<unsigned> sleeps;
};

struct Calls {
  int count = 0;
  int stopAfter = 2;
  std::chrono::milliseconds busy{0};
  unsigned firstSpan = 0;  // ticks the first call took
};

bool BusyCallback(void* data) {
  auto* calls = static_cast<Calls*>(data);
  const unsigned start = GetTickCountEx();
  std::this_thread::sleep_for(calls->busy);
  // Only the first call is timed, because the single recorded sleep follows it.
  if (calls->count == 0) calls->firstSpan = GetTickCountEx() - start;
  // True ends the loop. With stopAfter at 2, the first call compares 1 with 2 and goes on, and the
  // second compares 2 with 2 and stops.
  return ++calls->count >= calls->stopAfter;
}

TEST(PeriodicThreadTest, SleepsTheRestOfThePeriod) {
  // About 120 ms of work in a 500 ms period should leave a sleep of roughly 380 ms.
  Calls calls{0, 2, 120ms};
  RecordingPeriodicThread t(500, BusyCallback, &calls);
  EXPECT_TRUE(t.Process());
  EXPECT_EQ(calls.count, 2);
  // Two calls give one sleep: the loop ends on the second call without pausing after it.
  ASSERT_EQ(t.sleeps.size(), 1u);
  ASSERT_GE(calls.firstSpan, 120u);
  // This bound also keeps the unsigned subtraction from 500 below from wrapping.
  ASSERT_LT(calls.firstSpan, 400u) << "machine too busy to tell";
  // The rest of the period: 500 less the call (and the loop's own moments).
  EXPECT_LE(t.sleeps[0], 500u - calls.firstSpan);
  EXPECT_GE(t.sleeps[0] + 100u, 500u - calls.firstSpan);
}

TEST(PeriodicThreadTest, OverlongCallbackRunsAgainAtOnce) {
  // 60 ms of work overruns the 50 ms period, so nothing is left to sleep. An unchecked unsigned 50
  // - 60 would give an enormous pause instead.
  Calls calls{0, 2, 60ms};
  RecordingPeriodicThread t(50, BusyCallback, &calls);
  EXPECT_TRUE(t.Process());
  EXPECT_EQ(calls.count, 2);
  EXPECT_TRUE(t.sleeps.empty());
}

TEST(PeriodicThreadTest, WithoutCallbackEndsAtOnce) {
  PeriodicThread t;
  EXPECT_FALSE(t.Process());
  ASSERT_EQ(t.StartNewThread(), 0);
  EXPECT_EQ(t.WaitForThread(5000), Thread::Ended);
}

TEST(PeriodicThreadTest, StopsWhenAsked) {
  std::atomic<int> calls{0};
  // The callback answers false on each call, so the stop request is what ends this loop.
  PeriodicThread t(10, [](void* p) { ++*static_cast<std::atomic<int>*>(p); return false; }, &calls);
  ASSERT_EQ(t.StartNewThread(), 0);
  while (calls.load() < 3) std::this_thread::sleep_for(1ms);
  t.SetStopRequested();
  EXPECT_EQ(t.WaitForThread(5000), Thread::Ended);
}

TEST(TickClockTest, DifferencesSurviveTheWrap) {
  const std::uint64_t base = 1000;
  // The two moments lie 16 below and 16 above 2^32 from the base. Unsigned subtraction discards
  // the lost carry, so the difference is still 16 + 16 = 32.
  const unsigned before = detail::TickCountFrom(base + 0xFFFFFFF0ull, base);
  const unsigned after = detail::TickCountFrom(base + 0x100000010ull, base);
  EXPECT_LT(after, before);        // the count wrapped
  EXPECT_EQ(after - before, 32u);  // the interval did not
}

TEST(TickClockTest, CountsMillisecondsFromStart) {
  const unsigned a = GetTickCountEx();
  std::this_thread::sleep_for(120ms);
  const unsigned elapsed = GetTickCountEx() - a;
  EXPECT_GE(elapsed, 120u);
  EXPECT_LT(elapsed, 2000u);
}

TEST(TlsSlotTest, ValuesArePerThread) {
  TlsValue<unsigned long> slot;
  ASSERT_TRUE(slot.IsValidTLSData());
  EXPECT_EQ(slot.GetTlsValue(), 0ul);
  ASSERT_TRUE(slot.SetTlsValue(42));
  // Starts at a value that is stored nowhere, so a 0 afterwards must have been read from the slot
  // by the other thread.
  unsigned long seenByOther = 99;
  std::thread([&] {
    seenByOther = slot.GetTlsValue();
    slot.SetTlsValue(7);
  }).join();
  EXPECT_EQ(seenByOther, 0ul);
  EXPECT_EQ(slot.GetTlsValue(), 42ul);
}

TEST(TlsSlotTest, InvalidSlotAnswersNullAndFalse) {
  // Use up the process's keys until one cannot be allocated.
  std::vector<std::unique_ptr<TlsSlot>> slots;
  for (int i = 0; i < 4096; ++i) {
    // The slots stay in the vector so that their keys remain taken. The loop limit only bounds the
    // search, and the assertion after it fails if no allocation was refused.
    slots.push_back(std::make_unique<TlsSlot>());
    if (!slots.back()->IsValidTLSData()) break;
  }
  TlsSlot& last = *slots.back();
  ASSERT_FALSE(last.IsValidTLSData());
  EXPECT_FALSE(last.SetTlsValue(&last));
  EXPECT_EQ(last.GetTlsValue(), nullptr);
}

}  // namespace
}  // namespace quorvel
