/*
 * Checks a size-limited cache that drops its least recently used entries, using objects whose size
 * is whatever the test says. Put inserts under a key of path, client and root, and the tests then
 * look at the count, the total size and later lookups to see what survived. Age is judged by a
 * clock that the fixture moves by hand, so tests step it between calls whose order matters. The
 * last test leaves the fixture and lets several threads insert, find and erase at once.
 */
#include "server/resource_cache.h"

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The cache adds up GetSizeFigure. The figure is only a number here, so a test can fill many
// gigabytes without allocating them.
struct Sized {
  explicit Sized(std::uint64_t n) : size(n) {}
  std::uint64_t GetSizeFigure() const { return size; }
  std::uint64_t size;
};

using Cache = ResourceCache<Sized>;

class ResourceCacheTest : public ::testing::Test {
 protected:
  ResourceCacheTest() {
    // The lambda reads now at each call, so a plain ++now moves the cache's clock at once.
    cache.SetClock([this] { return now; });
  }

  static Cache::Key K(const char* path, const char* client = "c", const char* root = "/web/") {
    return Cache::Key(path, client, root);
  }
  std::shared_ptr<Sized> Put(const char* path, std::uint64_t size, const char* client = "c") {
    Cache::Entry entry;
    entry.domain = "d";
    entry.object = std::make_shared<Sized>(size);
    // A second reference is taken before the entry is moved away, so the caller gets the object
    // even when the cache does not keep it.
    auto object = entry.object;
    cache.Insert(K(path, client), std::move(entry));
    return object;
  }

  Cache cache;
  std::time_t now = 1000;
};

TEST_F(ResourceCacheTest, ZeroLimitNeverEvicts) {
  for (int i = 0; i < 50; ++i) Put(("/f" + std::to_string(i)).c_str(), 1u << 30);
  EXPECT_EQ(cache.GetCount(), 50u);
  // 50 times 2^30 does not fit in 32 bits, so this also checks the width of the total.
  EXPECT_EQ(cache.GetTotalSize(), 50ull << 30);
}

TEST_F(ResourceCacheTest, LoweringTheLimitEvictsLeastRecentlyUsedFirst) {
  Put("/a", 10);
  ++now;
  Put("/b", 10);
  ++now;
  Put("/c", 10);
  ++now;
  cache.Find(K("/a"));  // a becomes the youngest
  // The order of last use is now b, c, a. The total of 30 exceeds 15, so b goes (20 left) and then
  // c (10 left).
  cache.SetLimit(15);
  EXPECT_EQ(cache.GetCount(), 1u);
  EXPECT_TRUE(cache.Find(K("/a")));
  EXPECT_EQ(cache.GetTotalSize(), 10u);
}

TEST_F(ResourceCacheTest, AHitProtectsTheEntryFromTheNextEviction) {
  cache.SetLimit(30);
  Put("/a", 10);
  ++now;
  Put("/b", 10);
  ++now;
  Put("/c", 10);
  ++now;
  ASSERT_TRUE(cache.Find(K("/a")));
  ++now;
  // With d the total would be 40. The hit made a younger than both b and c, so b is the one to go.
  Put("/d", 10);
  EXPECT_TRUE(cache.Find(K("/a")));
  EXPECT_FALSE(cache.Find(K("/b")));
  EXPECT_TRUE(cache.Find(K("/c")));
  EXPECT_TRUE(cache.Find(K("/d")));
  EXPECT_EQ(cache.GetTotalSize(), 30u);
}

TEST_F(ResourceCacheTest, AnObjectLargerThanTheLimitLeavesTheCacheEmpty) {
  cache.SetLimit(100);
  auto held = Put("/big", 101);
  EXPECT_EQ(cache.GetCount(), 0u);
  EXPECT_EQ(cache.GetTotalSize(), 0u);
  // The request that loaded it still uses it.
  EXPECT_EQ(held->size, 101u);
}

TEST_F(ResourceCacheTest, APresentKeyKeepsTheOlderEntry) {
  auto first = Put("/a", 10);
  auto second = Put("/a", 99);
  EXPECT_EQ(cache.GetCount(), 1u);
  // The refused insert must not touch the total either: it stays 10, not 99 or 109.
  EXPECT_EQ(cache.GetTotalSize(), 10u);
  EXPECT_EQ(cache.Find(K("/a")), first);
}

TEST_F(ResourceCacheTest, KeysCompareEveryPartWithCase) {
  Put("/app/x.zaf", 1);
  Put("/APP/x.zaf", 1);
  Put("/app/x.zaf", 1, "other");
  EXPECT_EQ(cache.GetCount(), 3u);
  EXPECT_FALSE(cache.Find(K("/app/x.zaf", "c", "/web2/")));
  EXPECT_EQ(K("/a").hash, K("/a").hash);
  EXPECT_FALSE(K("/a") == K("/a", "c", "/WEB/"));
}

TEST_F(ResourceCacheTest, EraseFamilies) {
  Put("/app/x.zaf", 1);
  Put("/APP/y.zaf", 2);
  Put("/application/z.zaf", 4);
  Put("/other/w.zaf", 8);
  Put("/app/v.zaf", 16, "other");
  // Unlike keys, this compares paths without regard to case, so sizes 1 and 2 go. "/application/"
  // does not match because of the closing slash, and the other client's entry stays: 4 + 8 + 16 =
  // 28.
  EXPECT_EQ(cache.EraseUnder("c", "/web/", "/APP/"), 2u);
  EXPECT_EQ(cache.GetTotalSize(), 28u);
  EXPECT_TRUE(cache.Erase(K("/other/w.zaf")));
  EXPECT_FALSE(cache.Erase(K("/other/w.zaf")));
  EXPECT_EQ(cache.EraseAll("c", "/web/"), 1u);
  EXPECT_EQ(cache.GetCount(), 1u);
  EXPECT_EQ(cache.Clear(), 1u);
  EXPECT_EQ(cache.GetTotalSize(), 0u);
}

TEST_F(ResourceCacheTest, ListCopiesWithoutRenewingLastUse) {
  Put("/a", 1);
  Put("/b", 2, "other");
  now += 50;
  const auto rows = cache.List("c", "/web/");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first.appfile, "/a");
  EXPECT_EQ(rows[0].second.lastUse, 1000);
  // The clock stands at 1050, so a listing that renewed entries would show that time in the second
  // call.
  EXPECT_EQ(cache.List("c", "/web/")[0].second.lastUse, 1000);
}

TEST(ResourceCacheText, TextsCountTheirLength) {
  ResourceCache<ZoText> cache;
  ResourceCache<ZoText>::Entry entry;
  entry.object = std::make_shared<ZoText>("12345");
  cache.Insert(ResourceCache<ZoText>::Key("/i.inc", "c", "/w/"), std::move(entry));
  EXPECT_EQ(cache.GetTotalSize(), 5u);
}

TEST(ResourceCacheThreads, ConcurrentUseKeepsTheTotalConsistent) {
  ResourceCache<Sized> cache;
  cache.SetLimit(500);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        // The threads share 97 paths of at least 10 each, 970 in all against a limit of 500, so
        // evictions run throughout.
        const std::string path = "/f" + std::to_string((i * 7 + t) % 97);
        ResourceCache<Sized>::Key key(path.c_str(), "c", "/w/");
        if (!cache.Find(key)) {
          ResourceCache<Sized>::Entry entry;
          entry.object = std::make_shared<Sized>(10 + i % 5);
          cache.Insert(key, std::move(entry));
        }
        if (i % 500 == 0) cache.EraseUnder("c", "/w/", "/F1");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(cache.GetTotalSize(), 500u);
  std::uint64_t sum = 0;
  // Each key has this client and root, so the listing covers the whole cache and its sum must
  // match the running total.
  for (const auto& row : cache.List("c", "/w/")) sum += row.second.object->size;
  EXPECT_EQ(sum, cache.GetTotalSize());
}

}  // namespace
}  // namespace quorvel
