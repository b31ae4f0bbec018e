/*
 * Checks a block of server counters that one process publishes in shared memory and others read by
 * name. ServerStatistics creates and updates the block, and StatisticsBlockReader opens it from
 * outside and may reset the heartbeat. The fixture gives each test a fresh published block, on
 * which the tests check totals, averages, extremes and index handling, also with many threads. The
 * later tests deal with ownership of the name: a reader in a forked child, a second owner while
 * the first is alive, and a block left over from an earlier process.
 */
#include "system/server_statistics.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Names private to this test process, so parallel runs never meet.
std::string UniqueName(const char* what) {
  // Parallel runs differ in their process ID, and tests within one run differ in what.
  return std::string("quorvel test ") + what + " " + std::to_string(getpid());
}

class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = UniqueName(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Create can succeed without publishing, when the name is already taken, so both results are
    // checked.
    ASSERT_TRUE(stats_.Create(name_.c_str())) << stats_.GetLastError();
    ASSERT_TRUE(stats_.IsPublished()) << stats_.GetLastError();
  }
  std::string name_;
  ServerStatistics stats_;
};

TEST_F(StatisticsTest, FreshBlock) {
  EXPECT_EQ(stats_.GetValue(stats::Version), 70u);
  EXPECT_EQ(stats_.GetValue(stats::ExitCode), 2u);
  EXPECT_EQ(stats_.GetValue(stats::ProcessID), static_cast<std::uint32_t>(getpid()));
  for (int i = 0; i < ServerStatistics::kFieldCount; ++i) {
    // These three fields are filled in when the block is made; the others must start at zero.
    if (i == stats::Version || i == stats::ExitCode || i == stats::ProcessID) continue;
    EXPECT_EQ(stats_.GetValue(i), 0u) << ServerStatistics::GetFieldName(i);
  }
}

TEST_F(StatisticsTest, RecordRequestAverages) {
  // The arguments are read, processing and write time, then whether the request was killed.
  // Processing times 10, 20 and 30 average 20, and read times 1, 3 and 5 average 3.
  stats_.RecordRequest(1, 10, 5, false);
  stats_.RecordRequest(3, 20, 5, true);
  stats_.RecordRequest(5, 30, 5, false);
  EXPECT_EQ(stats_.GetValue(stats::NumQryServed), 3u);
  EXPECT_EQ(stats_.GetValue(stats::AvgQryProcTime), 20u);
  EXPECT_EQ(stats_.GetValue(stats::LstQryProcTime), 30u);
  EXPECT_EQ(stats_.GetValue(stats::MinQryProcTime), 10u);
  EXPECT_EQ(stats_.GetValue(stats::MaxQryProcTime), 30u);
  EXPECT_EQ(stats_.GetValue(stats::AvgQryReadTime), 3u);
  EXPECT_EQ(stats_.GetValue(stats::AvgQryWriteTime), 5u);
  EXPECT_EQ(stats_.GetValue(stats::NumQryKilled), 1u);
}

TEST_F(StatisticsTest, AverageTruncates) {
  stats_.RecordRequest(0, 10, 0, false);
  stats_.RecordRequest(0, 15, 0, false);
  // (10 + 15) / 2 is 12.5, which is stored as 12.
  EXPECT_EQ(stats_.GetValue(stats::AvgQryProcTime), 12u);
  // The minimum follows a smaller value after the first.
  stats_.RecordRequest(0, 4, 0, false);
  EXPECT_EQ(stats_.GetValue(stats::MinQryProcTime), 4u);
  EXPECT_EQ(stats_.GetValue(stats::MaxQryProcTime), 15u);
}

TEST_F(StatisticsTest, NamesAndBadIndexes) {
  stats_.RecordRequest(0, 1, 0, false);
  // Names are matched without regard to case, and index 7 is the same field as NumQryServed.
  EXPECT_EQ(stats_.GetValueByName("numqryserved"), stats_.GetValue(7));
  EXPECT_EQ(stats_.GetValueByName("NUMQRYSERVED"), 1u);
  EXPECT_EQ(stats_.GetValueByName("NoSuchField"), ServerStatistics::kNoValue);
  EXPECT_EQ(stats_.GetValueByName(nullptr), ServerStatistics::kNoValue);
  EXPECT_EQ(stats_.GetValue(43), ServerStatistics::kNoValue);
  EXPECT_EQ(stats_.GetValue(-1), ServerStatistics::kNoValue);
  EXPECT_EQ(ServerStatistics::GetIndex("WatcherPid"), 42);
  EXPECT_EQ(ServerStatistics::GetIndex("heartbeat"), 40);
  // Updates with an index just past the last field or below zero have no effect, matching the
  // reads above, which give kNoValue.
  stats_.SetValue(43, 5);  // ignored, nothing overwritten
  stats_.Increment(-1);
}

TEST_F(StatisticsTest, ActiveRequestsAndTheirMaximum) {
  stats_.RequestStarted();
  stats_.RequestStarted();
  // The maximum must stay at 2 when the current count falls to 1.
  stats_.Decrement(stats::ActiveQryThr);
  EXPECT_EQ(stats_.GetValue(stats::ActiveQryThr), 1u);
  EXPECT_EQ(stats_.GetValue(stats::MaxActiveQryThr), 2u);
}

TEST_F(StatisticsTest, ConcurrentRequestsAreAllCounted) {
  // Every thread's requests read 7 and write 3 ms, so the averages must stay
  // exactly there whatever the order; thread t processes in 10 + t ms.
  constexpr int kThreads = 8;
  constexpr int kRequests = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRequests; ++i) {
        stats_.RequestStarted();
        // i % 4 == 0 marks 500 of each thread's 2000 requests as killed, 4000 of 16000 in all.
        stats_.RecordRequest(7, 10 + t, 3, i % 4 == 0);
        stats_.RecordNetworkFile(2, 1);
        stats_.Decrement(stats::ActiveQryThr);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::uint32_t total = kThreads * kRequests;
  EXPECT_EQ(stats_.GetValue(stats::NumQryServed), total);
  EXPECT_EQ(stats_.GetValue(stats::NumQryKilled), total / 4);
  EXPECT_EQ(stats_.GetValue(stats::ActiveQryThr), 0u);
  EXPECT_GE(stats_.GetValue(stats::MaxActiveQryThr), 1u);
  // How far the threads overlap depends on scheduling, so the maximum can only be bounded: at
  // least one, and at most one active request for each thread.
  EXPECT_LE(stats_.GetValue(stats::MaxActiveQryThr), static_cast<std::uint32_t>(kThreads));
  EXPECT_EQ(stats_.GetValue(stats::AvgQryReadTime), 7u);
  EXPECT_EQ(stats_.GetValue(stats::AvgQryWriteTime), 3u);
  EXPECT_EQ(stats_.GetValue(stats::MinQryProcTime), 10u);
  // The slowest thread has t = 7 and so takes 17 ms.
  EXPECT_EQ(stats_.GetValue(stats::MaxQryProcTime), 10u + kThreads - 1);
  EXPECT_EQ(stats_.GetValue(stats::TotlZospRdFiles), total);
  EXPECT_EQ(stats_.GetValue(stats::TotlZospRdBytes), 2 * total);
}

TEST_F(StatisticsTest, SmallerRecorders) {
  stats_.RecordAppFileRead(100, 4);
  stats_.RecordAppFileRead(200, 8);
  EXPECT_EQ(stats_.GetValue(stats::NumAFRead), 2u);
  EXPECT_EQ(stats_.GetValue(stats::AvgAFSize), 150u);
  EXPECT_EQ(stats_.GetValue(stats::AvgAFReadTime), 6u);
  stats_.RecordNetworkFile(1000, 7);
  stats_.RecordNetworkFile(24, 3);
  EXPECT_EQ(stats_.GetValue(stats::TotlZospRdFiles), 2u);
  EXPECT_EQ(stats_.GetValue(stats::TotlZospRdBytes), 1024u);
  EXPECT_EQ(stats_.GetValue(stats::TotlZospRdTime), 10u);
  stats_.SetQueueSizeMax(17);
  EXPECT_EQ(stats_.GetValue(stats::RequestQueueSizeMax), 17u);
  stats_.UpdateMemory();
  EXPECT_GT(stats_.GetValue(stats::HeapSize), 0u);
  // The argument stands for the current time. Zero lies before the start and gives 0 instead of a
  // negative span; 125 seconds after now gives 2 whole minutes, with almost a minute to spare for
  // a slow test.
  EXPECT_EQ(stats_.GetUpTimeMinutes(0), 0u);
  EXPECT_EQ(stats_.GetUpTimeMinutes(std::time(nullptr) + 125), 2u);
}

TEST(Statistics, RunningAverageEdges) {
  // n is the count before x is added, and the result is average + (x - average) / (n + 1) with a
  // signed quotient. For 1, 15, 10 that is 15 + (-5 / 2) = 15 - 2 = 13. With a zero divisor the
  // old average stays. In the last case the smallest 32-bit integer is divided by -1, which does
  // not fit the type and must wrap to the same bits instead of trapping.
  struct Case {
    std::uint32_t n, average, x, expected;
  } cases[] = {
      {0, 0, 10, 10},
      {1, 10, 15, 12},
      {1, 15, 10, 13},                      // truncated toward zero, not down
      {3, 100, 0, 75},
      {0xFFFFFFFFu, 7, 1000, 7},            // the divisor wrapped to 0
      {0xFFFFFFFEu, 0, 0x80000000u, 0x80000000u},  // divisor -1
  };
  for (const Case& c : cases)
    EXPECT_EQ(ServerStatistics::RunningAverage(c.n, c.average, c.x), c.expected)
        << c.n << " " << c.average << " " << c.x;
}

TEST(Statistics, WithoutBlockUpdatesAreIgnored) {
  ServerStatistics stats;
  EXPECT_FALSE(stats.HasBlock());
  // Server code may call the recorders even when no block could be made, so these calls must
  // simply return.
  stats.Increment(stats::NumQryServed);
  stats.RecordRequest(1, 2, 3, true);
  stats.Heartbeat();
  stats.UpdateMemory();
  EXPECT_EQ(stats.GetValue(stats::Version), ServerStatistics::kNoValue);
  EXPECT_FALSE(stats.Create(""));
  EXPECT_FALSE(stats.GetLastError().empty());
}

// What another process sees: the reader runs in a child and reports the
// fields through a pipe.
std::vector<std::uint64_t> ReadInChild(const std::string& name) {
  // The first element carries flags, 1 for opened and 2 for heartbeat reset; field i follows at i
  // + 1. An empty result means that the pipe failed or the report came back short.
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    StatisticsBlockReader reader;
    std::uint64_t fields[ServerStatistics::kFieldCount + 1] = {};
    fields[0] = reader.Open(name.c_str()) ? 1 : 0;
    // The fields are read before the reset, so the report still shows the old heartbeat.
    for (int i = 0; i < ServerStatistics::kFieldCount; ++i) fields[i + 1] = reader.Read(i);
    const bool reset = reader.ResetHeartbeat();
    fields[0] |= reset ? 2 : 0;
    const ssize_t written = write(fds[1], fields, sizeof fields);
    // _exit skips the destructors of objects copied from the parent, among them the fixture's
    // block.
    _exit(written == static_cast<ssize_t>(sizeof fields) ? 0 : 1);
  }
  // With the parent's write end closed, read returns 0 instead of waiting forever if the child
  // dies before it writes.
  close(fds[1]);
  std::vector<std::uint64_t> fields(ServerStatistics::kFieldCount + 1);
  const ssize_t got = read(fds[0], fields.data(), fields.size() * sizeof(std::uint64_t));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(fields.size() * sizeof(std::uint64_t))) return {};
  return fields;
}

TEST_F(StatisticsTest, AnotherProcessReadsTheBlock) {
  stats_.RecordRequest(2, 40, 3, false);
  stats_.Increment(stats::QryThrCount);
  stats_.Heartbeat();
  const std::vector<std::uint64_t> seen = ReadInChild(name_);
  ASSERT_EQ(seen.size(), ServerStatistics::kFieldCount + 1u);
  // 3 is flag 1 together with flag 2.
  EXPECT_EQ(seen[0], 3u) << "opened and reset the heartbeat";
  EXPECT_EQ(seen[1 + stats::Version], 70u);
  EXPECT_EQ(seen[1 + stats::ProcessID], static_cast<std::uint64_t>(getpid()));
  EXPECT_EQ(seen[1 + stats::NumQryServed], 1u);
  EXPECT_EQ(seen[1 + stats::LstQryProcTime], 40u);
  EXPECT_EQ(seen[1 + stats::QryThrCount], 1u);
  EXPECT_EQ(seen[1 + stats::Heartbeat], 1u);
  EXPECT_EQ(stats_.GetValue(stats::Heartbeat), 0u) << "the monitor's reset is seen by the server";

  // Only the owner's Close takes the name away; the child's reader came and went without doing so.
  stats_.Close();
  EXPECT_FALSE(stats_.HasBlock());
  StatisticsBlockReader reader;
  EXPECT_FALSE(reader.Open(name_.c_str())) << "a closed block leaves no name behind";
}

TEST_F(StatisticsTest, SecondOwnerKeepsItsFiguresPrivate) {
  stats_.RecordRequest(0, 9, 0, false);
  {
    // The inner scope ends the second owner before the reader opens the name, to show that its
    // destructor leaves the first owner's block in place.
    ServerStatistics second;
    ASSERT_TRUE(second.Create(name_.c_str()));
    EXPECT_FALSE(second.IsPublished());
    EXPECT_NE(second.GetLastError().find("another running server"), std::string::npos);
    second.RecordRequest(0, 1, 0, false);
    second.RecordRequest(0, 1, 0, false);
    // The second owner still counts, but in a block of its own: it sees 2 requests while the
    // published block stays at 1.
    EXPECT_EQ(second.GetValue(stats::NumQryServed), 2u);
  }
  StatisticsBlockReader reader;
  ASSERT_TRUE(reader.Open(name_.c_str())) << "the second owner's end removed nothing";
  EXPECT_EQ(reader.Read(stats::NumQryServed), 1u);
  EXPECT_EQ(reader.Read(stats::LstQryProcTime), 9u);
}

TEST(Statistics, TakesOverABlockLeftByACrash) {
  const std::string name = UniqueName("stale");
  const std::string shmName = StatisticsBlockName(name.c_str());
  // O_EXCL makes the test fail here if the name already exists. Closing the descriptor later does
  // not remove the name, so the object stays behind as after a crash.
  const int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // 16 bytes are too few for all the fields, so Create must enlarge the object as well as replace
  // its content.
  ASSERT_EQ(ftruncate(fd, 16), 0);
  const std::uint64_t junk[2] = {12345, 678};
  ASSERT_EQ(pwrite(fd, junk, sizeof junk, 0), static_cast<ssize_t>(sizeof junk));
  close(fd);

  ServerStatistics stats;
  ASSERT_TRUE(stats.Create(name.c_str())) << stats.GetLastError();
  EXPECT_TRUE(stats.IsPublished());
  EXPECT_EQ(stats.GetValue(stats::Version), 70u);
  EXPECT_EQ(stats.GetValue(stats::ProcessID), static_cast<std::uint32_t>(getpid()));
  // This field lies beyond the 16 old bytes and must read as zero after the takeover.
  EXPECT_EQ(stats.GetValue(stats::WatcherPid), 0u);
}

TEST(Statistics, BlockNames) {
  // A portable shared memory name has one leading slash and no other, so slashes inside the given
  // name become underscores.
  EXPECT_EQ(StatisticsBlockName("Quorvel Server 7"), "/Quorvel Server 7");
  EXPECT_EQ(StatisticsBlockName("a/b/c"), "/a_b_c");
  EXPECT_EQ(StatisticsBlockName(nullptr), "/");
}

}  // namespace
}  // namespace quorvel
