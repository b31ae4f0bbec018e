/*
 * Takes Service through initialise, maintain and deinitialise, with small subclasses whose
 * DoMaintenance hook counts, blocks or throws. The tests fix when Maintenance reaches that hook
 * and what it answers, including while another thread is inside it and after an exception has left
 * it. A service has to be initialised before maintenance can run.
 */
#include "system/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "system/event.h"

namespace quorvel {
namespace {

class CountingService : public Service {
 public:
  std::atomic<int> runs{0};
  bool DoMaintenance() override {
    ++runs;
    return true;
  }
};

TEST(Service, LifecycleGatesMaintenance) {
  CountingService service;
  // Not initialised: the hook is never reached.
  EXPECT_FALSE(service.Maintenance());
  EXPECT_EQ(service.runs, 0);

  ASSERT_TRUE(service.Initialize());
  EXPECT_FALSE(service.Initialize()) << "a service is initialised once";
  EXPECT_TRUE(service.Maintenance());
  EXPECT_TRUE(service.Maintenance()) << "the guard is given back after each run";
  EXPECT_EQ(service.runs, 2);

  EXPECT_TRUE(service.Deinitialize());
  EXPECT_FALSE(service.Maintenance());
  EXPECT_EQ(service.runs, 2);
}

TEST(Service, BaseHasNoMaintenance) {
  Service service;
  ASSERT_TRUE(service.Initialize());
  EXPECT_FALSE(service.Maintenance());
  EXPECT_FALSE(service.Maintenance());
  service.Deinitialize();
}

// One thread inside the hook: a second caller skips at once.
class BlockingService : public Service {
 public:
  BlockingService() : entered(true, false), leave(true, false) {
    entered.CreateEvent();
    leave.CreateEvent();
  }
  ~BlockingService() override {
    entered.DestroyEvent();
    leave.DestroyEvent();
  }
  bool DoMaintenance() override {
    ++runs;
    entered.SetEvent();
    // The wait is bounded so that the hook still returns if leave is not set.
    leave.WaitForEvent(10000);
    return true;
  }
  Event entered;
  Event leave;
  std::atomic<int> runs{0};
};

TEST(Service, SecondCallerSkipsWhileMaintenanceRuns) {
  BlockingService service;
  ASSERT_TRUE(service.Initialize());
  bool first = false;
  std::thread holder([&] { first = service.Maintenance(); });
  // The holder must be inside the hook first; otherwise the call below could win the race and run
  // the hook itself.
  ASSERT_EQ(service.entered.WaitForEvent(10000), Event::Signalled);
  EXPECT_FALSE(service.Maintenance());
  service.leave.SetEvent();
  // The join orders the holder's write to the plain bool before it is read.
  holder.join();
  EXPECT_TRUE(first);
  EXPECT_EQ(service.runs, 1);
  service.Deinitialize();
}

class ThrowingService : public Service {
 public:
  bool fail = true;
  bool DoMaintenance() override {
    if (fail) throw 1;
    return true;
  }
};

TEST(Service, GuardIsReleasedWhenMaintenanceThrows) {
  ThrowingService service;
  ASSERT_TRUE(service.Initialize());
  EXPECT_THROW(service.Maintenance(), int);
  // A guard still held after the exception would make the next call answer false.
  service.fail = false;
  EXPECT_TRUE(service.Maintenance());
  service.Deinitialize();
}

}  // namespace
}  // namespace quorvel
