/*
 * Checks how scope texts, scoped names and key prefixes are understood. A name may carry its scope
 * before the first dollar sign, and that scope takes precedence over a separate scope text. The
 * splitting functions write into the texts they are given, so the tests set them afresh where a
 * case needs known contents. The test of the old local scope also binds a request, because its
 * warning is written to that request's log.
 */
#include "variable/scope.h"

#include <gtest/gtest.h>

#include "fake_request.h"

namespace quorvel {
namespace {

using variable::testing::FakeRequest;

TEST(ScopeIdFromName, NamesAliasesAndCustomTexts) {
  struct Case {
    const char* scope;
    const char* name;
    int id;
  } cases[] = {
      {"request", "x", SCOPE_REQUEST}, {"LOCAL", "x", SCOPE_REQUEST}, {"usr", "x", SCOPE_USER},
      {"Sys", "x", SCOPE_SYSTEM},      {"method", "x", SCOPE_METHOD}, {"immed", "x", SCOPE_IMMEDIATE},
      {"app", "x", SCOPE_APPLICATION}, {"cookie", "x", SCOPE_COOKIE}, {"other", "x", SCOPE_CUSTOM},
      {"", "x", SCOPE_NONE},           {nullptr, "x", SCOPE_NONE},    {"", "SyS$x", SCOPE_SYSTEM},
      {"user", "a$b$c", SCOPE_CUSTOM},  // the name's scope wins over the scope text
      {"", nullptr, SCOPE_NONE},
  };
  // A null scope text is printed as a word, since sending a null character pointer to a stream is
  // not allowed.
  for (const Case& c : cases)
    EXPECT_EQ(ScopeIdFromName(c.scope, c.name), c.id) << (c.scope ? c.scope : "(null)");
}

// Each id has one name, so aliases such as usr do not come back. The pointer form gives null where
// an id has no name, while ScopeNameText gives an empty text.
TEST(ScopeNameFromId, CanonicalNamesOnly) {
  EXPECT_STREQ(ScopeNameFromId(SCOPE_USER), "user");
  EXPECT_STREQ(ScopeNameFromId(SCOPE_IMMEDIATE), "immediate");
  EXPECT_EQ(ScopeNameFromId(SCOPE_NONE), nullptr);
  EXPECT_EQ(ScopeNameFromId(SCOPE_CUSTOM), nullptr);
  EXPECT_EQ(ScopeNameFromId(42), nullptr);
  EXPECT_STREQ(ScopeNameText(SCOPE_SYSTEM).GetTextEx(), "system");
  EXPECT_STREQ(ScopeNameText(SCOPE_CUSTOM).GetTextEx(), "");
}

TEST(SplitScopedName, SplitsAtFirstDollarAndNormalisesAliases) {
  ZoText scope("keep");
  ZoText name("a$b$c");
  SplitScopedName(scope, name);
  EXPECT_STREQ(scope.GetTextEx(), "a");
  // The cut is at the first dollar sign, so a second one stays part of the name.
  EXPECT_STREQ(name.GetTextEx(), "b$c");

  scope = "keep";
  name = "plain";
  SplitScopedName(scope, name);
  EXPECT_STREQ(scope.GetTextEx(), "keep");
  EXPECT_STREQ(name.GetTextEx(), "plain");

  scope = "";
  name = "usr$x";
  SplitScopedName(scope, name);
  EXPECT_STREQ(scope.GetTextEx(), "user");
  EXPECT_STREQ(name.GetTextEx(), "x");

  // Other letter cases stay as written.
  scope = "";
  name = "USER$x";
  SplitScopedName(scope, name);
  EXPECT_STREQ(scope.GetTextEx(), "USER");
}

TEST(SplitScopedName, LocalScopeWarnsOncePerRequest) {
  FakeRequest request;
  // The splitting function takes no request, so it finds the bound one for its warning. The
  // binding is undone below, before this local object goes away.
  variable::BindCurrentRequestContext(&request);
  for (int i = 0; i < 3; ++i) {
    ZoText scope;
    ZoText name("Local$x");
    SplitScopedName(scope, name);
    EXPECT_STREQ(scope.GetTextEx(), "request");
  }
  // Three uses leave one line: the first sets the request's warned flag and the later ones see it.
  // Action and file name in the text come from the fake.
  ASSERT_EQ(request.log.size(), 1u);
  EXPECT_EQ(request.log[0],
            "Use of the LOCAL scope is deprecated. Update \"act\" in app.zaf to use REQUEST.");
  variable::BindCurrentRequestContext(nullptr);
  // Without a request nothing is written and nothing fails.
  ZoText scope("local");
  ZoText name("x");
  SplitScopedName(scope, name);
  EXPECT_STREQ(scope.GetTextEx(), "request");
}

TEST(SplitScopeAndName, DollarWinsElseScopeText) {
  ZoText scope;
  ZoText name;
  // Here an alias stays as written: sys is not turned into system, unlike the aliases that
  // SplitScopedName handles.
  EXPECT_TRUE(SplitScopeAndName("user", "sys$v", scope, &name));
  EXPECT_STREQ(scope.GetTextEx(), "sys");
  EXPECT_STREQ(name.GetTextEx(), "v");
  // With neither a dollar sign nor a scope text there is no scope to report, so the result is
  // false.
  EXPECT_FALSE(SplitScopeAndName("", "v", scope, &name));
  EXPECT_TRUE(SplitScopeAndName("domain", "w", scope, &name));
  EXPECT_STREQ(scope.GetTextEx(), "domain");
  EXPECT_STREQ(name.GetTextEx(), "w");
  EXPECT_STREQ(NameWithoutScope("a$b$c"), "b$c");
  EXPECT_STREQ(NameWithoutScope("abc"), "abc");
}

// Letter case matters for the user and domain prefixes, while the application prefix is also
// accepted in lower case. A null key belongs to no user and no application, but counts as
// persistent; a key with the request prefix does not.
TEST(KeyPrefixes, TestsAndCaseRules) {
  EXPECT_TRUE(IsUserKey("USR@x"));
  EXPECT_FALSE(IsUserKey("usr@x"));
  EXPECT_TRUE(IsApplicationKey("app@00"));
  EXPECT_TRUE(IsDomainKey("DMN@d"));
  EXPECT_FALSE(IsDomainKey("dmn@d"));
  EXPECT_TRUE(IsCustomKey("CUS@c"));
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_FALSE(IsUserKey(empty));
    EXPECT_FALSE(IsApplicationKey(empty));
    EXPECT_TRUE(IsPersistentKey(empty));
  }
  EXPECT_FALSE(IsPersistentKey("__req"));
  EXPECT_TRUE(IsPersistentKey("USR@x"));
}

}  // namespace
}  // namespace quorvel
