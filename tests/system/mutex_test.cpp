#include "system/mutex.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace quorvel {
namespace {

TEST(MutexTest, NotMadeUntilCreated) {
  Mutex m;
  EXPECT_EQ(m.Lock(), Mutex::NotMade);
  EXPECT_EQ(m.TryLock(), Mutex::NotMade);
  EXPECT_EQ(m.UnLock(), Mutex::NotMade);
  EXPECT_EQ(m.Destroy(), Mutex::NotMade);
  ASSERT_TRUE(m.CreateMutex(Mutex::Private));
  EXPECT_FALSE(m.CreateMutex(Mutex::Private));  // already made
  EXPECT_EQ(m.Lock(), 0);
  EXPECT_EQ(m.UnLock(), 0);
  EXPECT_EQ(m.Destroy(), 0);
  EXPECT_EQ(m.Destroy(), Mutex::NotMade);
  EXPECT_EQ(m.Lock(), Mutex::NotMade);
}

TEST(MutexTest, ReentrantOwnerAndBlockedThread) {
  Mutex m(Mutex::Private);
  ASSERT_EQ(m.Lock(), 0);
  ASSERT_EQ(m.Lock(), 0);
  ASSERT_EQ(m.TryLock(), 0);  // the owner may always enter again
  EXPECT_EQ(m.GetLockCount(), 3u);

  std::atomic<bool> entered{false};
  std::atomic<int> otherTry{-1};
  std::thread other([&] {
    otherTry = m.TryLock();
    m.Lock();
    entered = true;
    m.UnLock();
  });
  while (otherTry.load() == -1) std::this_thread::yield();
  EXPECT_EQ(otherTry.load(), Mutex::NotMade);  // busy
  EXPECT_EQ(m.GetLockCount(), 3u);             // a refused try changes nothing
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(m.UnLock(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load()) << "entered after unlock " << i + 1;
  }
  ASSERT_EQ(m.UnLock(), 0);
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(m.GetLockCount(), 0u);
  EXPECT_EQ(m.UnLock(), Mutex::NotMade);  // unmatched: never below zero
  EXPECT_EQ(m.GetLockCount(), 0u);
  EXPECT_TRUE(m.DestroyMutex());
}

TEST(MutexTest, OnlyTheOwnerUnlocks) {
  Mutex m(Mutex::Private);
  ASSERT_EQ(m.Lock(), 0);
  int fromOther = -1;
  std::thread([&] { fromOther = m.UnLock(); }).join();
  EXPECT_EQ(fromOther, Mutex::NotMade);
  EXPECT_EQ(m.GetLockCount(), 1u);
  EXPECT_EQ(m.Destroy(), Mutex::NotMade);  // held: not pulled away
  EXPECT_EQ(m.UnLock(), 0);
  EXPECT_EQ(m.Destroy(), 0);
}

TEST(MutexTest, CountsStayExactUnderContention) {
  Mutex m(Mutex::Private);
  long counter = 0;  // guarded by m only
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        MutexLock outer(m);
        MutexLock inner(m);  // re-entry inside the critical section
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 2000);
  EXPECT_EQ(m.GetLockCount(), 0u);
  m.DestroyMutex();
}

// A shared-mode lock excludes a forked process too.
TEST(MutexTest, SharedModeExcludesAcrossProcesses) {
  Mutex m;
  ASSERT_TRUE(m.CreateMutex(Mutex::Shared));
  auto* shared = static_cast<volatile long*>(
      mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  *shared = 0;

  // Held by the parent while the child starts: the child must not get in.
  ASSERT_EQ(m.Lock(), 0);
  ASSERT_EQ(m.Lock(), 0);  // re-entrant in shared mode too
  int tried[2];
  ASSERT_EQ(pipe(tried), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char entered = m.TryLock() == 0 ? 'y' : 'n';
    if (write(tried[1], &entered, 1) != 1 || entered == 'y') _exit(3);
    for (int i = 0; i < 2000; ++i) {
      if (m.Lock() != 0) _exit(4);
      const long v = *shared;
      if ((i & 63) == 0) sched_yield();
      *shared = v + 1;
      m.UnLock();
    }
    _exit(0);
  }
  char entered = 0;
  ASSERT_EQ(read(tried[0], &entered, 1), 1);  // the lock stays held until the child tried
  close(tried[0]);
  close(tried[1]);
  ASSERT_EQ(m.UnLock(), 0);
  ASSERT_EQ(m.UnLock(), 0);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(m.Lock(), 0);
    const long v = *shared;
    if ((i & 63) == 0) sched_yield();
    *shared = v + 1;
    m.UnLock();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: child entered a held lock; 4: child lock failed";
  EXPECT_EQ(*shared, 4000);
  munmap(const_cast<long*>(shared), sizeof(long));
  EXPECT_TRUE(m.DestroyMutex());
}

// A process that dies holding a shared lock does not block the others.
TEST(MutexTest, SharedModeSurvivesADeadOwner) {
  Mutex m(Mutex::Shared);
  ASSERT_TRUE(m.IsMade());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    m.Lock();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(m.TryLock(), 0);
  EXPECT_EQ(m.UnLock(), 0);
  m.DestroyMutex();
}

// The destructor releases what the lock made, also when its owner never
// called Destroy: each shared lock is a mapping of its own, and the
// process's mappings would run out long before this count.
TEST(MutexTest, DestructorReleasesWhatWasMade) {
  for (int i = 0; i < 100000; ++i) {
    Mutex shared(Mutex::Shared);
    ASSERT_TRUE(shared.IsMade()) << "lock " << i;
    Mutex held(Mutex::Private);
    ASSERT_EQ(held.Lock(), 0);
    ASSERT_EQ(held.Lock(), 0);  // still held twice when it goes: left, then freed
  }
}

}  // namespace
}  // namespace quorvel
