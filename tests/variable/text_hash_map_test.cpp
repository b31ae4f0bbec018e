/*
 * Tests a map that ignores letter case, its hash function and the small cache in front of its
 * lookups. The cache also remembers names that were not found, so inserts and removals have to
 * correct it. Repeated lookups in these tests are deliberate: the first may fill the cache and the
 * next may be answered from it.
 */
#include "variable/text_hash_map.h"

#include "string/case_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(TextHashMap, HashFollowsTheUpperCaseValues) {
  EXPECT_EQ(text_hash::Hash("", 7), 0);
  EXPECT_EQ(text_hash::Hash("A", 7), 'A' % 7);
  EXPECT_EQ(text_hash::Hash("ab", 217), text_hash::Hash("AB", 217));
  // Each step multiplies by 128 and adds the next letter: 65 * 128 + 66 = 8386, and 8386 % 217 =
  // 140.
  EXPECT_EQ(text_hash::Hash("AB", 217), ('A' * 128 + 'B') % 217);
  // Bytes whose upper-case value is 128 or more count as negative numbers.
  EXPECT_EQ(text_hash::Hash("\xE9", 7),
            std::abs(static_cast<int8_t>(static_cast<uint8_t>(i18n::k2upper[0xE9])) % 7));
}

TEST(TextHashMap, LetterCaseMakesNoNewEntry) {
  TextHashMap<int*> map(7, 1);
  int a = 1;
  int b = 2;
  EXPECT_TRUE(map.Insert("Key", &a));
  // The second insert is refused and changes nothing, so the lookup below still finds the first
  // value.
  EXPECT_FALSE(map.Insert("KEY", &b));
  EXPECT_EQ(map.Find("kEy"), &a);
  EXPECT_EQ(map.GetCount(), 1);
  EXPECT_EQ(map.Remove("KEY"), &a);
  EXPECT_EQ(map.Find("key"), nullptr);
  EXPECT_EQ(map.GetCount(), 0);
}

TEST(TextHashMap, CacheStaysRightThroughMissesInsertsAndRemoves) {
  TextHashMap<int*> map(3, 2);
  std::vector<int> values(50);
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) names.push_back("n" + std::to_string(i));
  // Repeated misses make negative cache entries; the insert must override them.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(map.Find("n7"), nullptr);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(map.Insert(names[i].c_str(), &values[i]));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50; ++i) ASSERT_EQ(map.Find(names[i].c_str()), &values[i]);
  }
  EXPECT_EQ(map.Remove("n7"), &values[7]);
  EXPECT_EQ(map.Find("n7"), nullptr);
  // The first lookup after the removal must not return the old cached value. This second one
  // checks the miss that may now be remembered.
  EXPECT_EQ(map.Find("n7"), nullptr);
  EXPECT_TRUE(map.Insert("N7", &values[7]));
  EXPECT_EQ(map.Find("n7"), &values[7]);
  EXPECT_EQ(map.GetCount(), 50);
  // Bucket lists stay sorted: a walk sees every entry once.
  int seen = 0;
  map.ForEach([&](const ZoText&, int*) {
    ++seen;
    return true;
  });
  EXPECT_EQ(seen, 50);
}

TEST(TextHashMap, LeastUsedCacheSlotTakesANewKey) {
  TextHashTable::LookupCache cache(3);
  TextHashTable::LookupCache::Slot* first = cache.Find("a");
  // The lower-case and upper-case forms share one slot: one use from creating it and four from
  // this loop make 5.
  for (int i = 0; i < 4; ++i) cache.Find("A");  // used 5 times
  TextHashTable::LookupCache::Slot* second = cache.Find("b");
  TextHashTable::LookupCache::Slot* third = cache.Find("c");
  EXPECT_EQ(first->uses, 5);
  // Slots used 5, 1 and 1 times: the first of the least used goes.
  TextHashTable::LookupCache::Slot* fourth = cache.Find("d");
  // The slot is reused in place, so the pointer named second now refers to the entry for d. Its
  // count restarts at 1 and its value at null, which keeps the old key's result from leaking to
  // the new one.
  EXPECT_EQ(fourth, second);
  EXPECT_STREQ(fourth->key.GetTextEx(), "d");
  EXPECT_EQ(fourth->uses, 1);
  EXPECT_EQ(fourth->value, nullptr);
  EXPECT_EQ(cache.Find("c"), third);
}

}  // namespace
}  // namespace quorvel
