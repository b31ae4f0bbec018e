/*
 * Checks the reading of single counters from a status file in the /proc format, then the process's
 * own memory figures before and after it fills a large block.
 */
#include "system/process_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

TEST(ProcessMemoryTest, ReadsCountersOfAStatusFile) {
  test::TempDir dir;
  const std::string path = dir.file("status");
  // VmRSSX stands before VmRSS to catch a match on the name's beginning, which would give 9 kB.
  // Values in kB come back as bytes, while Threads has no unit and stays 5.
  std::ofstream(path) << "Name:\tquorvel\nVmRSSX:\t9 kB\nVmRSS:\t  2048 kB\nRssAnon:\t100 kB\n"
                         "Threads:\t5\nVmSwap:\tlots kB\n";
  EXPECT_EQ(ReadProcessStatusCounter(path.c_str(), "VmRSS"), 2048u * 1024u);
  EXPECT_EQ(ReadProcessStatusCounter(path.c_str(), "RssAnon"), 100u * 1024u);
  EXPECT_EQ(ReadProcessStatusCounter(path.c_str(), "Threads"), 5u);
  EXPECT_EQ(ReadProcessStatusCounter(path.c_str(), "VmSwap"), 0u);   // not a number
  EXPECT_EQ(ReadProcessStatusCounter(path.c_str(), "VmPeak"), 0u);   // missing
  EXPECT_EQ(ReadProcessStatusCounter(dir.file("none").c_str(), "VmRSS"), 0u);
  EXPECT_EQ(ReadProcessStatusCounter(path.c_str(), ""), 0u);
}

TEST(ProcessMemoryTest, OwnCountersFollowTouchedMemory) {
  const std::uint64_t before = GetProcessPrivateBytes();
  ASSERT_GT(before, 0u);
  ASSERT_GT(GetProcessWorkingSet(), 0u);
  constexpr size_t size = 64u << 20;
  std::unique_ptr<char[]> block(new char[size]);
  // Fresh pages count only once written. Half of the 64 MiB is demanded, which leaves room for
  // other memory being released meanwhile.
  memset(block.get(), 1, size);
  EXPECT_GE(GetProcessPrivateBytes(), before + size / 2);
  EXPECT_GE(GetProcessWorkingSet(), size / 2);
  EXPECT_EQ(block[size - 1], 1);
}

}  // namespace
}  // namespace quorvel
