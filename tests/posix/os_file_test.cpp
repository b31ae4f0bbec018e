/*
 * Checks locking, resizing and status calls on raw file descriptors. The lock tests set two
 * holders against each other, in two threads or in two processes. Each holder opens the file
 * itself, because a flock lock belongs to the open file and not to the thread that took it.
 */
#include "posix/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

class OsFileTest : public ::testing::Test {
 protected:
  // Every call makes a separate open file on the same path. EXPECT is used because a fatal
  // assertion can't stand in a function that returns a value.
  int Open() {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    return fd;
  }
  test::TempDir dir;
  std::string path = dir.file("locked.ini");
};

TEST_F(OsFileTest, InvalidDescriptorIsRefused) {
  EXPECT_FALSE(LockOSFile(-1, true));
  EXPECT_FALSE(UnLockOSFile(-1));
  EXPECT_FALSE(ChangeOSFileSize(-1, 0));
  struct stat info {};
  EXPECT_EQ(GetFileStatusInfo("ignored", -1, info), -1);
}

TEST_F(OsFileTest, SizeAndStatus) {
  const int fd = Open();
  ASSERT_TRUE(ChangeOSFileSize(fd, 4096));
  struct stat info {};
  ASSERT_EQ(GetFileStatusInfo(nullptr, fd, info), 0);
  EXPECT_EQ(info.st_size, 4096);
  ASSERT_TRUE(ChangeOSFileSize(fd, 10));
  ASSERT_EQ(GetFileStatusInfo(nullptr, fd, info), 0);
  EXPECT_EQ(info.st_size, 10);
  close(fd);
}

// Two threads of one process, each with its own open file: the exclusive
// lock keeps the second out until the first releases it.
TEST_F(OsFileTest, ExclusiveLockSerialisesThreads) {
  const int first = Open();
  ASSERT_TRUE(LockOSFile(first, true));
  std::atomic<bool> got{false};
  // This thread asks for a shared lock (false), which must wait for the exclusive one (true) held
  // on first.
  std::thread other([&] {
    const int second = Open();
    EXPECT_TRUE(LockOSFile(second, false));
    got = true;
    EXPECT_TRUE(UnLockOSFile(second));
    close(second);
  });
  // A slow thread can't make this check fail; it could just hide a lock that doesn't hold.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got.load());
  ASSERT_TRUE(UnLockOSFile(first));
  other.join();
  EXPECT_TRUE(got.load());
  close(first);
}

TEST_F(OsFileTest, SharedLocksCoexist) {
  const int a = Open(), b = Open();
  ASSERT_TRUE(LockOSFile(a, false));
  std::atomic<bool> got{false};
  std::thread other([&] {
    got = LockOSFile(b, false);
  });
  // Joining before a is unlocked proves that b got its lock while a still held one.
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(UnLockOSFile(a));
  EXPECT_TRUE(UnLockOSFile(b));
  close(a);
  close(b);
}

TEST_F(OsFileTest, ExclusiveLockKeepsOutAnotherProcess) {
  const int fd = Open();
  ASSERT_TRUE(LockOSFile(fd, true));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child opens the file anew, since the inherited descriptor shares the parent's open file
  // and so its lock. It exits with 0 when the lock is refused.
  if (child == 0) {
    const int own = open(path.c_str(), O_RDWR);
    // A non-blocking attempt must fail while the parent holds the lock.
    _exit(flock(own, LOCK_SH | LOCK_NB) == 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(UnLockOSFile(fd));
  close(fd);
}

}  // namespace
}  // namespace quorvel
