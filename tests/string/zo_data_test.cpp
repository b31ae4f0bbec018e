/*
 * Exercises a growable byte buffer whose bytes may sit inside the object, on the heap or in a
 * block lent by the caller. SetEqualTo and Replace change the bytes, while SetBufferSize changes
 * the room; data size and allocated size are tracked apart. The tests pin exact allocation
 * numbers, so a change to the growth steps has to be matched here. Several cases feed a buffer its
 * own bytes, which must survive the move to a larger block.
 */
#include "string/zo_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvel {
namespace {

// GetData is null when there is no block, hence the empty literal. The length comes from
// GetDataSize, so no terminator is needed.
std::string Bytes(const ZoData& d) { return std::string(d.GetData() ? d.GetData() : "", d.GetDataSize()); }

TEST(ZoDataGrowth, StepsOf16UpTo4096AndKeepsSmallSlack) {
  ZoData d;
  ASSERT_TRUE(d.SetBufferSize(100));
  EXPECT_EQ(d.GetAllocatedSize(), 100u);  // first allocation is exact
  EXPECT_EQ(d.GetData()[0], 0);
  // Growing rounds down to a multiple of 16 and then adds 16: 101 gives 96 + 16 = 112.
  ASSERT_TRUE(d.SetBufferSize(101));
  EXPECT_EQ(d.GetAllocatedSize(), 112u);
  ASSERT_TRUE(d.SetBufferSize(90));
  EXPECT_EQ(d.GetAllocatedSize(), 112u);  // 22 spare is kept
  ASSERT_TRUE(d.SetBufferSize(50));
  EXPECT_EQ(d.GetAllocatedSize(), 50u);  // shrinking is exact
}

TEST(ZoDataGrowth, StepIsAddedEvenOnMultiplesAndFollowsCurrentAllocation) {
  // The step depends on the block held before the call. From 48, asking for 64 gives 64 + 16 = 80.
  // From 5000, which is above 4096, the step is 4096, so 5001 gives 4096 + 4096 = 8192. From
  // exactly 4096 the step is still 16, so 10000 gives 10016.
  struct Case { size_t first, ask, expected; } cases[] = {
      {48, 64, 80}, {5000, 5001, 8192}, {5000, 8192, 12288}, {4096, 10000, 10016},
  };
  for (const auto& c : cases) {
    ZoData d(c.first);
    ASSERT_EQ(d.GetAllocatedSize(), c.first);
    ASSERT_TRUE(d.SetBufferSize(c.ask));
    EXPECT_EQ(d.GetAllocatedSize(), c.expected) << c.first << " -> " << c.ask;
  }
}

TEST(ZoDataGrowth, ZeroReleasesAndShrinkCutsData) {
  ZoData d;
  d.SetEqualTo("abcdefgh", 8, 0);
  ASSERT_TRUE(d.SetBufferSize(0));
  EXPECT_EQ(d.GetData(), nullptr);
  EXPECT_EQ(d.GetDataSize(), 0u);
  EXPECT_EQ(d.GetAllocatedSize(), 0u);

  const std::string hundred(100, 'h');
  ZoData e;
  e.SetEqualTo(hundred.data(), 100, 0);
  ASSERT_TRUE(e.SetBufferSize(80));  // within 31 bytes: block and data stay
  EXPECT_EQ(e.GetDataSize(), 100u);
  // This would leave 96 bytes spare, so the block is cut, and the data size has to drop with it
  // from 100 to 4.
  ASSERT_TRUE(e.SetBufferSize(4));
  EXPECT_EQ(e.GetAllocatedSize(), 4u);
  EXPECT_EQ(Bytes(e), "hhhh");
}

TEST(ZoDataCallerOwned, CutsCopiesByReserveAndNeverGrows) {
  char block[8];
  const char* ten = "0123456789";
  ZoData d;
  // From here d writes into block, which must outlive its use.
  d.SetBuffer(block, sizeof block, 0);
  EXPECT_EQ(d.SetEqualTo(ten, 10, 0), 8u);
  EXPECT_EQ(Bytes(d), "01234567");
  // A reserve of 11 for ten bytes means one byte must stay spare, so seven of the eight are
  // filled. A reserve of 20 would need ten spare bytes, more than the whole block.
  EXPECT_EQ(d.SetEqualTo(ten, 10, 11), 7u);  // 8 - (11 - 10)
  EXPECT_EQ(d.SetEqualTo(ten, 10, 20), 0u);  // reserve does not fit: cleared
  EXPECT_FALSE(d.SetBufferSize(9));
  EXPECT_TRUE(d.SetBufferSize(8));
  EXPECT_EQ(d.GetData(), block);

  d.SetEqualTo("abcdefgh", 8, 0);
  d.Replace(8, 0, "x", 1);  // no room: unchanged
  EXPECT_EQ(Bytes(d), "abcdefgh");
  d.ReleaseData();  // never frees the caller's block
  EXPECT_EQ(d.GetData(), block);
  EXPECT_EQ(d.GetAllocatedSize(), 0u);
}

TEST(ZoDataReplace, InsertsDeletesAndCutsAtTheEnd) {
  ZoData d;
  d.SetEqualTo("abcd", 4, 0);
  // The arguments are a start, a count to remove and the bytes to insert. At the end there is
  // nothing to remove, so this is an append.
  d.Replace(d.GetDataSize(), 3, "ab", 2);
  EXPECT_EQ(Bytes(d), "abcdab");
  d.Replace(2, 1, nullptr, 0);
  EXPECT_EQ(Bytes(d), "abdab");
  d.Replace(2, 0, "xy", 2);
  EXPECT_EQ(Bytes(d), "abxydab");
  d.Replace(100, 100, 'z');
  EXPECT_EQ(Bytes(d), "abxydabz");
  d.Replace(0, 2, -42);
  EXPECT_EQ(Bytes(d), "-42xydabz");
  d.Replace(0, 3, static_cast<unsigned char>('Q'));  // a byte, not a number
  EXPECT_EQ(Bytes(d), "Qxydabz");

  ZoData empty;
  empty.Replace(5, 5, "hi", 2);  // on an empty buffer it is an assignment
  EXPECT_EQ(Bytes(empty), "hi");
}

TEST(ZoDataReplace, SourceInsideOwnBlockSurvivesGrowth) {
  ZoData d;
  d.SetEqualTo("0123456789abcdef", 16, 0);
  // Growth may move the block while the source still points into it. Eight doublings take 16 bytes
  // to 16 * 256 = 4096.
  for (int i = 0; i < 8; ++i) d.Replace(d.GetDataSize(), 0, d);  // doubles every time
  ASSERT_EQ(d.GetDataSize(), 16u * 256);
  for (size_t i = 0; i < d.GetDataSize(); i += 16) ASSERT_EQ(std::memcmp(d.GetData() + i, "0123456789abcdef", 16), 0);
  // The source lies in the part that shifts right to make room, so its bytes must be taken as they
  // were before the shift.
  d.Replace(0, 0, d.GetData() + 10, 3);
  EXPECT_EQ(std::string(d.GetData(), 5), "abc01");
}

TEST(ZoDataGrowth, ShortDataKeepsItsBytesAcrossTheRoomInsideTheObject) {
  // Every length around the room a buffer keeps inside itself: appended,
  // copied, doubled from its own bytes, cut and assigned back.
  for (size_t n = 1; n <= 2 * ZoData::kInlineSize + 2; ++n) {
    ZoData d;
    std::string expected;
    for (size_t i = 0; i < n; ++i) {
      const char c = static_cast<char>('a' + i % 26);
      d.Replace(d.GetDataSize(), 0, &c, 1);
      expected += c;
    }
    ASSERT_EQ(Bytes(d), expected) << n;
    // The copy must hold bytes of its own, or the change to the first byte of d would show in it.
    ZoData copy(d);
    d.Replace(0, 1, "#", 1);
    EXPECT_EQ(Bytes(copy), expected) << n;
    d.Replace(d.GetDataSize(), 0, d);
    EXPECT_EQ(Bytes(d), "#" + expected.substr(1) + "#" + expected.substr(1)) << n;
    d = copy;
    EXPECT_EQ(Bytes(d), expected) << n;
    ASSERT_TRUE(d.SetBufferSize(0));
    EXPECT_EQ(d.GetData(), nullptr);
    d.SetEqualTo(expected.data(), n, 0);
    size_t size = 0;
    // The result goes to std::free for every length, so bytes kept inside the object must be moved
    // to a heap block before they are handed over.
    char* block = d.ReleaseBuffer(&size, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, size), expected) << n;
    std::free(block);
  }
}

TEST(ZoDataAccess, IndexOutsideDataGivesAZeroByte) {
  ZoData d;
  EXPECT_EQ(*d[0], 0);
  d.SetEqualTo("ab", 2, 0);
  EXPECT_EQ(*d[1], 'b');
  char* past = d[2];
  ASSERT_NE(past, nullptr);
  EXPECT_EQ(*past, 0);
  // The zero byte is not the one just after the data, so pointer arithmetic from d[i] must not
  // cross the end.
  EXPECT_NE(past, d.GetData() + 2);
}

TEST(ZoDataLifecycle, ReleaseBufferHandsOverTheHeapBlock) {
  ZoData d;
  d.SetEqualTo("hello", 5, 40);
  size_t size = 0, alloc = 0;
  char* block = d.ReleaseBuffer(&size, &alloc);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(alloc, 40u);
  EXPECT_EQ(d.GetData(), nullptr);
  std::free(block);
  d.SetEqualTo("again", 5, 0);  // still usable
  EXPECT_EQ(Bytes(d), "again");
}

TEST(ZoDataCopy, CopiesAreCutToDataAndDestination) {
  ZoData d;
  d.SetEqualTo("abcdef", 6, 0);
  char out[4] = {};
  // Ten bytes are asked for from offset 4, but two remain.
  EXPECT_EQ(d.Copy(out, sizeof out, 4, 10), 2u);
  EXPECT_EQ(std::string(out, 2), "ef");
  EXPECT_EQ(d.Copy(out, sizeof out), 4u);
  EXPECT_EQ(std::string(out, 4), "abcd");
  EXPECT_EQ(d.Copy(out, sizeof out, 6, 1), 0u);
  EXPECT_EQ(d.Copy(nullptr, 4, 0, 4), 0u);

  ZoData to;
  EXPECT_EQ(d.Copy(to, 1, 3), 3u);
  EXPECT_EQ(Bytes(to), "bcd");

  ZoData copy(d);
  EXPECT_TRUE(copy.Equals(d));
  EXPECT_TRUE(copy.Equals("abcdef", 6));
  EXPECT_FALSE(copy.Equals("abcde", 5));
  ZoData none;
  copy = none;  // an empty source releases the block
  EXPECT_EQ(copy.GetData(), nullptr);
}

TEST(ZoDataUsable, SetUsableDataSizeOnlyWithinTheBlock) {
  ZoData d(10);
  EXPECT_EQ(d.SetUsableDataSize(10), 10u);
  EXPECT_EQ(d.SetUsableDataSize(11), 10u);
  EXPECT_EQ(d.GetUsableDataSize(), 10u);
}

}  // namespace
}  // namespace quorvel
