/*
 * Takes Event and Semaphore through create, signal, wait and destroy, first on one thread with
 * waits that cannot block, then with threads that do. Both need a create call after construction
 * and refuse signals until then. Waits on a semaphore return 0 when it was taken, 1 when it was
 * not created and 2 on a timeout.
 */
#include "system/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "system/semaphore.h"

namespace quorvel {
namespace {

TEST(EventTest, NotCreatedReportsFailure) {
  Event e(true, false);
  EXPECT_FALSE(e.SetEvent());
  EXPECT_FALSE(e.ResetEvent());
  EXPECT_EQ(e.WaitForEvent(0), Event::Failed);
  // Destroying an event that was not created succeeds, and a second create without a destroy
  // between is refused.
  EXPECT_TRUE(e.DestroyEvent());
  ASSERT_TRUE(e.CreateEvent());
  EXPECT_FALSE(e.CreateEvent());
  EXPECT_TRUE(e.DestroyEvent());
}

TEST(EventTest, ZeroWaitDoesNotBlock) {
  // The first argument selects manual reset, the second the initial state: this event resets
  // itself and starts unsignalled.
  Event e(false, false);
  ASSERT_TRUE(e.CreateEvent());
  EXPECT_EQ(e.WaitForEvent(0), Event::TimedOut);
  ASSERT_TRUE(e.SetEvent());
  EXPECT_EQ(e.WaitForEvent(0), Event::Signalled);
  EXPECT_EQ(e.WaitForEvent(0), Event::TimedOut);  // consumed by the one waiter
  e.DestroyEvent();
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
  Event e(true, true);
  ASSERT_TRUE(e.CreateEvent());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(e.WaitForEvent(0), Event::Signalled);
  ASSERT_TRUE(e.ResetEvent());
  EXPECT_EQ(e.WaitForEvent(10), Event::TimedOut);

  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (e.WaitForEvent(INFINITE) == Event::Signalled) ++woken;
    });
  }
  // No pause is needed before this call: the event stays signalled, so a thread that starts
  // waiting late still gets through.
  ASSERT_TRUE(e.SetEvent());
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
  e.DestroyEvent();
}

TEST(EventTest, AutoResetReleasesExactlyOneOfTwoWaiters) {
  Event e(false, false);
  ASSERT_TRUE(e.CreateEvent());
  std::atomic<int> signalled{0}, timedOut{0};
  auto wait = [&] {
    const int r = e.WaitForEvent(1500);
    if (r == Event::Signalled) ++signalled;
    if (r == Event::TimedOut) ++timedOut;
  };
  std::thread a(wait), b(wait);
  // Lets both threads start waiting. The signal then releases one and resets, and the other must
  // run out its 1500 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(e.SetEvent());
  a.join();
  b.join();
  EXPECT_EQ(signalled.load(), 1);
  EXPECT_EQ(timedOut.load(), 1);
  e.DestroyEvent();
}

TEST(SemaphoreTest, CountsAndMaximum) {
  // The arguments are the maximum and the initial count. A maximum of 0 or an initial count above
  // the maximum is refused at creation, not at construction.
  Semaphore bad(0, 0);
  EXPECT_FALSE(bad.CreateSemaphore());
  Semaphore over(2, 3);
  EXPECT_FALSE(over.CreateSemaphore());

  Semaphore s(3, 1);
  EXPECT_FALSE(s.Release(1));  // not created
  EXPECT_EQ(s.WaitForSemaphore(0), 1);
  ASSERT_TRUE(s.CreateSemaphore());
  EXPECT_FALSE(s.CreateSemaphore());
  // The count starts at 1: this wait takes it to 0, the next times out, and releasing 3 brings it
  // to the maximum of 3, where one more is refused.
  EXPECT_EQ(s.WaitForSemaphore(0), 0);
  EXPECT_EQ(s.WaitForSemaphore(0), 2);
  EXPECT_TRUE(s.Release(3));
  EXPECT_FALSE(s.Release(1));  // past the maximum: refused, count unchanged
  EXPECT_FALSE(s.Release(0));
  EXPECT_EQ(s.GetCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.WaitForSemaphore(0), 0);
  EXPECT_EQ(s.WaitForSemaphore(10), 2);
  EXPECT_TRUE(s.DestroySemaphore());
}

// A semaphore of maximum 1 serves as a lock that another thread may release.
TEST(SemaphoreTest, LockReleasedByAnotherThread) {
  Semaphore s(1, 1);
  ASSERT_TRUE(s.CreateSemaphore());
  ASSERT_EQ(s.WaitForSemaphore(0), 0);
  EXPECT_EQ(s.WaitForSemaphore(0), 2);
  std::thread([&] { EXPECT_TRUE(s.Release(1)); }).join();
  EXPECT_EQ(s.WaitForSemaphore(0), 0);

  std::thread waiter([&] { EXPECT_EQ(s.WaitForSemaphore(INFINITE), 0); });
  // Makes it likely that the waiter is already blocked; the result is the same if it is not.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(s.Release(1));
  waiter.join();
  // Zero shows that the waiter used up the unit just released.
  EXPECT_EQ(s.GetCount(), 0);
  s.DestroySemaphore();
}

}  // namespace
}  // namespace quorvel
