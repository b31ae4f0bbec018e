// A request's call of an object waits while another request's call holds
// the object, for at most the request's time limit.
#include "request/object_call_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "meta_object/object_errors.h"
#include "request/test_application.h"
#include "request/time_limit.h"
#include "support/stub_handler.h"
#include "system/tick_clock.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// Checks the lock a request takes on an object before it calls it, with real threads and real
// time. The fixture binds one request to the test's thread, and HoldElsewhere plays the other
// request by taking the same object's lock on a second thread. A test then builds an
// ObjectCallLock and looks at Held, at the time that passed and at the request's error codes. The
// second thread uses object_, so TearDown joins it before the members are destroyed.
class ObjectCallLockTest : public ::testing::Test {
 protected:
  // Calls run on the request's own thread.
  ObjectCallLockTest() { BindCurrentRequest(&request_); }
  ~ObjectCallLockTest() override { BindCurrentRequest(nullptr); }
  // Another request's call: the lock is held on another thread for the time given.
  void HoldElsewhere(std::chrono::milliseconds time) {
    std::promise<void> taken;
    other_ = std::thread([this, time, &taken] {
      ASSERT_TRUE(object_.TryLockCalls(0));
      taken.set_value();
      std::this_thread::sleep_for(time);
      object_.UnlockCalls();
    });
    // Returning only after the other thread has the lock makes sure that the test meets it held.
    taken.get_future().wait();
  }
  void TearDown() override {
    if (other_.joinable()) other_.join();
  }

  test::TestApplication application_;
  test::OfflineRequest request_{application_};
  test::StubHandler object_;
  std::thread other_;
};

TEST_F(ObjectCallLockTest, TheSameRequestMayCallAgainWhileItsCallRuns) {
  const ObjectCallLock outer(&request_, &object_);
  ASSERT_TRUE(outer.Held());
  const ObjectCallLock inner(&request_, &object_);
  EXPECT_TRUE(inner.Held());
  EXPECT_EQ(request_.ErrorCodes(), std::vector<int>{});
}

TEST_F(ObjectCallLockTest, AnotherRequestsCallIsWaitedFor) {
  application_.SetSystem("queryTimeout", "60");
  request_.SetStartTime(GetTickCountEx());
  HoldElsewhere(std::chrono::milliseconds(300));
  const auto started = Clock::now();
  const ObjectCallLock lock(&request_, &object_);
  EXPECT_TRUE(lock.Held());
  // The 300 ms hold begins shortly before the clock is read, so the bound leaves 50 ms for that
  // gap.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(250));
  EXPECT_EQ(request_.ErrorCodes(), std::vector<int>{});
}

TEST_F(ObjectCallLockTest, TheWaitEndsAtTheRequestsTimeLimit) {
  application_.SetSystem("queryTimeout", "1");
  request_.SetStartTime(GetTickCountEx());
  HoldElsewhere(std::chrono::milliseconds(1800));
  const auto started = Clock::now();
  {
    const ObjectCallLock lock(&request_, &object_);
    EXPECT_FALSE(lock.Held());
  }
  // The limit is 1 s and the hold 1.8 s: less than 1.7 s shows that the wait gave up before the
  // lock came free.
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1700));
  EXPECT_EQ(request_.ErrorCodes(), (std::vector<int>{kErrRequestTimeout, meta_object::kErrHandlerAccess}));
}

}  // namespace
}  // namespace quorvel
