/*
 * Checks the table that maps tag keywords to the objects that handle them. Classes register a
 * factory by name, a build step then fills the table, and lookups work from there on; later
 * registrations are refused. Some tests use the shared engine's registry, which is already filled,
 * and one builds its own to see the steps before that. The layout of slots is common to all
 * registries, while the objects in them are not.
 */
#include "zml/tag_registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <typeinfo>
#include <vector>

#include "engine_fixture.h"

namespace quorvel::zmltest {
namespace {

TEST(TagRegistryTest, OneEntryPerKeyword) {
  EXPECT_EQ(TestTagEngine().Tags().GetCount(), 277u);
}

TEST(TagRegistryTest, EachRegistryHasItsOwnObjects) {
  TagRegistry own;
  EXPECT_TRUE(own.RegisterClass("VarTag", [] { return static_cast<zml::Tag*>(new TestVarTag); }));
  // Nothing is found before the registry is filled.
  EXPECT_EQ(own.Find("@VAR"), nullptr);
  own.Build();
  // The count is that of the keywords, so it is the full number although a single class has
  // registered here.
  EXPECT_EQ(own.GetCount(), 277u);
  ASSERT_NE(own.Find("@VAR"), nullptr);
  EXPECT_NE(own.Find("@VAR"), TestTagEngine().Tags().Find("@VAR"));
  EXPECT_EQ(own.Find("@UPPER"), nullptr);
  // A keyword's slot is the same in every registry.
  EXPECT_EQ(own.AtSlot(TagRegistry::SlotOf("@var", 4)), own.Find("@VAR"));
  // An unknown keyword gets a special slot value, which callers have to test for.
  EXPECT_EQ(TagRegistry::SlotOf("@NOSUCHTAG", 10), TagRegistry::kNoSlot);
}

TEST(TagRegistryTest, LooksUpIgnoringCase) {
  const TagRegistry& registry = TestTagEngine().Tags();
  zml::Tag* var = registry.Find("@VAR");
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(registry.Find("@var"), var);
  EXPECT_EQ(registry.Find("@Var"), var);
  // A class serving several keywords gives each its own object.
  zml::Tag* getParam = registry.Find("@GETPARAM");
  ASSERT_NE(getParam, nullptr);
  // Same class but separate objects, so state kept in one does not reach the other keyword.
  EXPECT_NE(getParam, var);
  EXPECT_EQ(typeid(*getParam), typeid(*var));
  // The whole keyword must match: neither the shorter @VA nor the longer @VARX finds @VAR.
  for (const char* name : {"@ELSE", "/@IF", "HTML", "@REPLACEALL", "@NOSUCHTAG", "", "@VA", "@VARX"})
    EXPECT_EQ(registry.Find(name), nullptr) << name;
  // Keywords whose class has not registered have no object either.
  EXPECT_EQ(registry.Find("@SORT"), nullptr);
}

TEST(TagRegistryTest, RegistrationClosesOnceFilled) {
  TagRegistry& registry = TestTagEngine().Tags();
  // Both a known and an unknown class name are refused by now.
  EXPECT_FALSE(registry.RegisterClass("SortTag", [] { return static_cast<zml::Tag*>(nullptr); }));
  EXPECT_FALSE(registry.RegisterClass("NoSuchClass", [] { return static_cast<zml::Tag*>(nullptr); }));
  EXPECT_STREQ(TagRegistry::ClassOfKeyword(3), "VarTag");
  EXPECT_EQ(TagRegistry::ClassOfKeyword(30), nullptr);
}

TEST(TagRegistryTest, ConcurrentLookupsSeeOneRegistry) {
  const TagRegistry& registry = TestTagEngine().Tags();
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes to its own element and no lock is
  // needed. The results are read after all threads have been joined.
  std::vector<zml::Tag*> found(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&found, &registry, i] { found[i] = registry.Find("@if"); });
  for (auto& t : threads) t.join();
  for (zml::Tag* tag : found) EXPECT_EQ(tag, found[0]);
  EXPECT_NE(found[0], nullptr);
}

}  // namespace
}  // namespace quorvel::zmltest
