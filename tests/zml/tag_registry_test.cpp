#include "zml/tag_registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <typeinfo>
#include <vector>

#include "engine_fixture.h"

namespace quorvel::zmltest {
namespace {

TEST(TagRegistryTest, OneEntryPerKeyword) {
  RegisterTestTags();
  EXPECT_EQ(TagRegistry::GetCount(), 277u);
}

TEST(TagRegistryTest, LooksUpIgnoringCase) {
  RegisterTestTags();
  zml::Tag* var = TagRegistry::Find("@VAR");
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(TagRegistry::Find("@var"), var);
  EXPECT_EQ(TagRegistry::Find("@Var"), var);
  // A class serving several keywords gives each its own object.
  zml::Tag* getParam = TagRegistry::Find("@GETPARAM");
  ASSERT_NE(getParam, nullptr);
  EXPECT_NE(getParam, var);
  EXPECT_EQ(typeid(*getParam), typeid(*var));
  for (const char* name : {"@ELSE", "/@IF", "HTML", "@REPLACEALL", "@NOSUCHTAG", "", "@VA", "@VARX"})
    EXPECT_EQ(TagRegistry::Find(name), nullptr) << name;
  // Keywords whose class has not registered have no object either.
  EXPECT_EQ(TagRegistry::Find("@SORT"), nullptr);
}

TEST(TagRegistryTest, RegistrationClosesOnceFilled) {
  RegisterTestTags();
  EXPECT_FALSE(TagRegistry::RegisterClass("SortTag", [] { return static_cast<zml::Tag*>(nullptr); }));
  EXPECT_FALSE(TagRegistry::RegisterClass("NoSuchClass", [] { return static_cast<zml::Tag*>(nullptr); }));
  EXPECT_STREQ(TagRegistry::ClassOfKeyword(3), "VarTag");
  EXPECT_EQ(TagRegistry::ClassOfKeyword(30), nullptr);
}

TEST(TagRegistryTest, ConcurrentLookupsSeeOneRegistry) {
  RegisterTestTags();
  std::vector<std::thread> threads;
  std::vector<zml::Tag*> found(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&found, i] { found[i] = TagRegistry::Find("@if"); });
  for (auto& t : threads) t.join();
  for (zml::Tag* tag : found) EXPECT_EQ(tag, found[0]);
  EXPECT_NE(found[0], nullptr);
}

}  // namespace
}  // namespace quorvel::zmltest
