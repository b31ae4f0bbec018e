// The introspection cache: one filler per class, waiters, failure, keys,
// duplicates and the trim of idle passes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "meta_object/introspection_cache.h"

namespace quorvel::meta_object {
namespace {

// The id is the only thing that varies; each method gets the same single int parameter, which is
// what the parameter count of 1 below relies on.
info::cache::CachedMethodInfo Method(const wchar_t* id) {
  info::cache::CachedMethodInfo method;
  method.methodId = WideString(id);
  method.AddParameter(new info::cache::CachedParamInfo(WideString(L"x"), TypeDesc(TypeDesc::kInt, TypeDesc::kByValue, false), kParamIn));
  return method;
}

// The first opener is told to fill, and a second one blocks until IntrospectDone. The threads
// spell the identity differently on purpose: the key ignores case and attributes, so both reach
// one entry.
TEST(IntrospectionCacheTest, SecondThreadWaitsForTheFiller) {
  IntrospectionCache cache;
  Identity identity("COM://Word.Application?Visible=1");
  bool mustFill = false;
  ASSERT_TRUE(cache.OpenIntrospect(identity, mustFill));
  ASSERT_TRUE(mustFill);

  // The starting values are ones the waiter can't leave behind: -1 means it has not returned yet,
  // and true must turn to false to show that it was not asked to fill.
  std::atomic<int> answer{-1};
  std::atomic<bool> waiterMustFill{true};
  std::thread waiter([&] {
    bool fill = true;
    answer = cache.OpenIntrospect(Identity("com://word.application"), fill) ? 1 : 0;
    waiterMustFill = fill;
  });
  // The waiter holds a use while it waits: wait until it is counted.
  while (cache.GetObjectInfo(identity)->waiters == 0) std::this_thread::yield();
  EXPECT_EQ(answer.load(), -1);
  // Method ids are compared with case: the second "Open" is a duplicate and is refused, while
  // "open" is a new method. That makes the count of 2 below, and the lookup of "OPEN" finds
  // nothing.
  EXPECT_TRUE(cache.AddMethodInfo(identity, Method(L"Open")));
  EXPECT_FALSE(cache.AddMethodInfo(identity, Method(L"Open")));
  EXPECT_TRUE(cache.AddMethodInfo(identity, Method(L"open")));
  EXPECT_TRUE(cache.IntrospectDone(identity, true));
  waiter.join();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_FALSE(waiterMustFill.load());

  const IntrospectionCache::Entry* entry = cache.GetObjectInfo(Identity("COM://WORD.APPLICATION?x=y"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->methodCount, 2u);
  const info::cache::CachedMethodInfo* open = cache.GetMethodInfo(identity, "Open");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->parameters->size(), 1u);
  EXPECT_EQ(cache.GetMethodInfo(identity, "OPEN"), nullptr);
  // One close for the filler and one for the waiter, since both opens succeeded. Closing ends a
  // use; the filled entry stays cached.
  EXPECT_TRUE(cache.CloseIntrospect(identity));
  EXPECT_TRUE(cache.CloseIntrospect(identity));
  EXPECT_EQ(cache.GetEntryCount(), 1u);
}

TEST(IntrospectionCacheTest, FailedFillReleasesWaitersAndTheEntry) {
  IntrospectionCache cache;
  Identity identity("Bean://com.example.Thing");
  bool mustFill = false;
  ASSERT_TRUE(cache.OpenIntrospect(identity, mustFill));
  std::atomic<int> answer{-1};
  std::thread waiter([&] {
    bool fill = false;
    answer = cache.OpenIntrospect(identity, fill) ? 1 : 0;
  });
  while (cache.GetObjectInfo(identity)->waiters == 0) std::this_thread::yield();
  // Reporting failure wakes the waiter with false and drops the entry, so the later done and close
  // calls find nothing to act on.
  EXPECT_TRUE(cache.IntrospectDone(identity, false));
  waiter.join();
  EXPECT_EQ(answer.load(), 0);
  EXPECT_EQ(cache.GetObjectInfo(identity), nullptr);
  EXPECT_FALSE(cache.IntrospectDone(identity, true));
  EXPECT_FALSE(cache.CloseIntrospect(identity));
  // A later attempt starts afresh.
  ASSERT_TRUE(cache.OpenIntrospect(identity, mustFill));
  EXPECT_TRUE(mustFill);
}

// The share is rounded down: 4 entries give 0, so the first trim removes none. With 12 entries it
// is 2; class0 is in use, so class1 and class2 go and 10 remain.
TEST(IntrospectionCacheTest, TrimRemovesAFifthOfTheIdleEntriesFromTheBack) {
  IntrospectionCache cache;
  auto fill = [&](int n) {
    const Identity identity(("T://class" + std::to_string(n)).c_str());
    bool mustFill = false;
    cache.OpenIntrospect(identity, mustFill);
    cache.IntrospectDone(identity, true);
    cache.CloseIntrospect(identity);
  };
  for (int i = 0; i < 4; ++i) fill(i);
  cache.Trim();
  EXPECT_EQ(cache.GetEntryCount(), 4u);
  for (int i = 4; i < 12; ++i) fill(i);
  // The oldest entry is still being read: it is skipped.
  bool mustFill = true;
  // This open has no matching close before the trim, and that outstanding use is what protects the
  // entry.
  ASSERT_TRUE(cache.OpenIntrospect(Identity("T://class0"), mustFill));
  EXPECT_FALSE(mustFill);
  cache.Trim();
  EXPECT_EQ(cache.GetEntryCount(), 10u);
  EXPECT_NE(cache.GetObjectInfo(Identity("T://class0")), nullptr);
  EXPECT_EQ(cache.GetObjectInfo(Identity("T://class1")), nullptr);
  EXPECT_EQ(cache.GetObjectInfo(Identity("T://class2")), nullptr);
  EXPECT_NE(cache.GetObjectInfo(Identity("T://class3")), nullptr);
}

}  // namespace
}  // namespace quorvel::meta_object
