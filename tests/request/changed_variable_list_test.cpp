/*
 * Checks a list that keeps one value for each scope$name key, matched without regard to case and
 * listed in key order, and the function that adds to it while a request's debug mode is on.
 */
#include "request/changed_variable_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zml/engine_fixture.h"

namespace quorvel::zmltest {
namespace {

std::vector<std::string> Keys(const ChangedVariableList& list) {
  std::vector<std::string> keys;
  for (const auto& entry : list.Entries()) keys.emplace_back(entry.key.GetTextEx());
  return keys;
}

TEST(ChangedVariableListTest, KeepsOneEntryPerKeyInOrder) {
  ChangedVariableList list;
  int added = -1;
  // The returned reference is the stored value, so assigning to it fills the entry. The flag is 1
  // for a new key and 0 for one already there.
  list.FindOrAdd(ZoText("user$b"), &added) = "1";
  EXPECT_EQ(added, 1);
  list.FindOrAdd(ZoText("request$x"), &added) = "2";
  list.FindOrAdd(ZoText("APP$a"), &added) = "3";
  // The entry found keeps its first spelling, user$b.
  ZoText& again = list.FindOrAdd(ZoText("USER$B"), &added);
  EXPECT_EQ(added, 0);
  EXPECT_STREQ(again.GetTextEx(), "1");
  EXPECT_EQ(list.GetCount(), 3u);
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"APP$a", "request$x", "user$b"}));
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST(ChangedVariableListTest, NotesAssignmentsAtDebugLevelThree) {
  EngineApplication application;
  EngineRequest request{application};
  request.Run([](EngineRequest& r) {
    ChangedVariableList list;
    r.SetVariable("x", "5");
    NoteChangedVariable(&r, list, ZoText("request"), ZoText("x"), ZoText("5"));
    EXPECT_EQ(list.GetCount(), 0u);  // debug is off
    r.SetDebugMode(1);
    NoteChangedVariable(&r, list, ZoText("request"), ZoText("x"), ZoText("5"));
    r.SetVariable("x", "6");
    // A second note for the same key replaces the value, so the count stays 1.
    NoteChangedVariable(&r, list, ZoText("request"), ZoText("x"), ZoText("6"));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_STREQ(list.Entries().front().key.GetTextEx(), "request$x");
    EXPECT_STREQ(list.Entries().front().value.GetTextEx(), "6");
    // The scope's CUS@ prefix is left out of the key.
    NoteChangedVariable(&r, list, ZoText("CUS@shop"), ZoText("gone"), ZoText("7"));
    EXPECT_EQ(Keys(list), (std::vector<std::string>{"request$x", "shop$gone"}));
    r.SetDebugMode(0);
  });
}

}  // namespace
}  // namespace quorvel::zmltest
