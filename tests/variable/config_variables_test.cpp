/*
 * Checks the table of configuration variables through its public lookups: first that the table
 * itself is well ordered, then that names are matched loosely, then which scopes a setting may be
 * stored in. The counts 106 and 51 are fixed here, so adding, removing or rescoping an entry means
 * changing them too.
 */
#include "variable/config_variables.h"

#include <gtest/gtest.h>

#include <cstring>

#include "string/ascii_compare.h"
#include "variable/scope.h"
#include "variable/variable_store_service.h"

namespace quorvel {
namespace {

TEST(ConfigVariables, TableIsNamedAndSorted) {
  ASSERT_EQ(GetConfigVariableCount(), 106);
  int systemOnly = 0;
  for (int i = 0; i < GetConfigVariableCount(); ++i) {
    const ConfigVariableInfo& info = GetConfigVariableAt(i);
    ASSERT_NE(info.name, nullptr);
    if (i > 0) {
      // Strictly less, so two names that differ only in case would fail as well as two out of
      // order.
      EXPECT_LT(_stricmp(GetConfigVariableAt(i - 1).name, info.name), 0);
    }
    EXPECT_EQ(FindConfigVariableInfo(info.name), &info);
    // A scope list ends at 0, so system first and 0 second means no other scope is allowed.
    if (info.allowedScopes[0] == SCOPE_SYSTEM && info.allowedScopes[1] == 0) ++systemOnly;
  }
  EXPECT_EQ(systemOnly, 51);
  for (const char* none : {"BACKUPMAILSERVER", "INCOMINGMAILSERVER", "LIMITURLTHREADS", "nosuch", ""})
    EXPECT_EQ(FindConfigVariableInfo(none), nullptr) << none;
  EXPECT_EQ(FindConfigVariableInfo(nullptr), nullptr);
}

TEST(ConfigVariables, LookupsIgnoreCaseAndSubscripts) {
  const ConfigVariableInfo* date = FindConfigVariableInfo("dateFormat");
  ASSERT_NE(date, nullptr);
  EXPECT_STREQ(date->name, "DATEFORMAT");
  EXPECT_EQ(FindConfigVariableInfo("DATEFORMAT[1,2]"), date);
  // The part before the bracket has to match as a whole: DATEFORMATX is not taken for DATEFORMAT,
  // and a bare subscript leaves no name to find.
  EXPECT_EQ(FindConfigVariableInfo("DATEFORMATX[1,2]"), nullptr);
  EXPECT_EQ(FindConfigVariableInfo("[1,2]"), nullptr);
}

TEST(ConfigVariables, ScopeRules) {
  struct Case {
    const char* name;
    int scope;
    bool allowed;
  } cases[] = {
      {"ZCFSEARCHPATH", SCOPE_COOKIE, true},       {"LOGGINGLEVEL", SCOPE_APPLICATION, false},
      {"LOGGINGLEVEL", SCOPE_SYSTEM, true},        {"MAILSWITCH", SCOPE_APPLICATION, true},
      {"userKey", SCOPE_DOMAIN, true},             {"userKey", SCOPE_USER, false},
      {"variableTimeout", SCOPE_CUSTOM, true},     {"variableTimeoutTrigger", SCOPE_SYSTEM, false},
      {"configPasswd", SCOPE_USER, true},          {"notASetting", SCOPE_REQUEST, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VariableStoreService::IsScopeAllowed(c.name, c.scope), c.allowed) << c.name;
  const ConfigVariableInfo* mail = FindConfigVariableInfo("MAILSWITCH");
  // Allowed and read-only are separate lists: MAILSWITCH is allowed in the application scope above
  // and is still read-only there.
  EXPECT_TRUE(ScopeListHas(mail->readOnlyScopes, SCOPE_APPLICATION));
  const ConfigVariableInfo* oci = FindConfigVariableInfo("OCILIBPATH");
  EXPECT_TRUE(ScopeListHas(oci->readOnlyScopes, SCOPE_SYSTEM));
}

}  // namespace
}  // namespace quorvel
