#include "system/read_write_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until cond holds.
template <typename Cond>
bool Eventually(Cond cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return cond();
}

class ReadWriteLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lock.CreateRWLock()); }
  void TearDown() override { lock.DestroyRWLock(); }
  ReadWriteLock lock;
};

TEST_F(ReadWriteLockTest, ReleaseWithoutHolderIsRefused) {
  EXPECT_FALSE(lock.ReleaseWriteLock());
  EXPECT_FALSE(lock.ReleaseReadLock());
  ASSERT_TRUE(lock.WaitForRead());
  ASSERT_TRUE(lock.WaitForRead());  // readers share
  EXPECT_EQ(lock.GetReaderCount(), 2);
  EXPECT_TRUE(lock.ReleaseReadLock());
  EXPECT_TRUE(lock.ReleaseReadLock());
  EXPECT_FALSE(lock.ReleaseReadLock());
  ASSERT_TRUE(lock.WaitForWrite());
  EXPECT_TRUE(lock.ReleaseWriteLock());
  EXPECT_FALSE(lock.ReleaseWriteLock());
}

// With a reader inside, a writer waits and so does a later reader; the
// writer goes first when the reader leaves, the second reader after it.
TEST_F(ReadWriteLockTest, WriterGoesBeforeLaterReaders) {
  ASSERT_TRUE(lock.WaitForRead());
  std::atomic<int> order{0};
  std::atomic<int> writerAt{0}, readerAt{0};
  std::thread writer([&] {
    ASSERT_TRUE(lock.WaitForWrite());
    writerAt = ++order;
    std::this_thread::sleep_for(20ms);
    lock.ReleaseWriteLock();
  });
  ASSERT_TRUE(Eventually([&] { return lock.GetWriterCount() == 1; }));
  std::thread reader([&] {
    ASSERT_TRUE(lock.WaitForRead());
    readerAt = ++order;
    lock.ReleaseReadLock();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(writerAt.load(), 0);
  EXPECT_EQ(readerAt.load(), 0);
  lock.ReleaseReadLock();
  writer.join();
  reader.join();
  EXPECT_EQ(writerAt.load(), 1);
  EXPECT_EQ(readerAt.load(), 2);
}

TEST_F(ReadWriteLockTest, WritersQueueOneAtATime) {
  ASSERT_TRUE(lock.WaitForWrite());
  std::atomic<bool> secondIn{false};
  std::thread second([&] {
    ASSERT_TRUE(lock.WaitForWrite());
    secondIn = true;
    lock.ReleaseWriteLock();
  });
  ASSERT_TRUE(Eventually([&] { return lock.GetWriterCount() == 2; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(secondIn.load());
  lock.ReleaseWriteLock();
  second.join();
  EXPECT_TRUE(secondIn.load());
  EXPECT_EQ(lock.GetWriterCount(), 0);
  ASSERT_TRUE(lock.WaitForRead());  // open to readers again
  lock.ReleaseReadLock();
}

// Readers and writers hammer shared data; every reader must see a
// consistent pair and the writers' updates must all count.
TEST_F(ReadWriteLockTest, ExclusionUnderLoad) {
  long a = 0, b = 0;  // guarded by the lock
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        WriteLockHolder hold(lock);
        ASSERT_TRUE(hold.IsHeld());
        ++a;
        std::this_thread::yield();
        ++b;
      }
    });
  }
  for (int r = 0; r < 5; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 600; ++i) {
        ReadLockHolder hold(lock);
        ASSERT_TRUE(hold.IsHeld());
        if (a != b) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(a, 900);
  EXPECT_EQ(b, 900);
  EXPECT_EQ(lock.GetReaderCount(), 0);
  EXPECT_EQ(lock.GetWriterCount(), 0);
}

// A writer whose wait fails must not stay registered, or readers would
// wait for it forever.
TEST(ReadWriteLockFailureTest, FailedWriteLeavesNoWriterBehind) {
  ReadWriteLock lock;  // events never created: every wait fails
  EXPECT_FALSE(lock.WaitForWrite());
  EXPECT_EQ(lock.GetWriterCount(), 0);
  EXPECT_FALSE(lock.WaitForRead());
  EXPECT_EQ(lock.GetReaderCount(), 0);
  lock.DestroyRWLock();
  EXPECT_FALSE(lock.WaitForWrite());
  EXPECT_FALSE(lock.ReleaseWriteLock());
}

}  // namespace
}  // namespace quorvel
