/*
 * Checks pattern search on C strings, and the helpers that compare or copy the part of a text
 * marked by a match's offsets. Bad patterns and null arguments count as no match.
 */
#include "system/reg_ex.h"

#include <gtest/gtest.h>

namespace quorvel::regex {
namespace {

TEST(RegExTest, Match) {
  EXPECT_FALSE(RegExMatch("abc", "^[0-9_]"));
  EXPECT_TRUE(RegExMatch("abc", "b"));
  EXPECT_TRUE(RegExMatch("_abc", "^[0-9_]"));
  EXPECT_TRUE(RegExMatch("2024-01-02", "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
  EXPECT_FALSE(RegExMatch("abc", "("));
  EXPECT_FALSE(RegExMatch(nullptr, "a"));
  EXPECT_FALSE(RegExMatch("a", nullptr));
}

TEST(RegExTest, CompareAndCopyAMatch) {
  const char* text = "Subject: Hello";
  // Offsets are half open: 0 to 7 covers "Subject". Case is ignored but the length must agree, so
  // "Subj" fails.
  boost::regmatch_t match{0, 7};
  EXPECT_TRUE(CompRegExMatch(text, match, "SUBJECT"));
  EXPECT_FALSE(CompRegExMatch(text, match, "Subj"));
  EXPECT_FALSE(CompRegExMatch("", match, "x"));
  EXPECT_FALSE(CompRegExMatch(text, match, ""));

  ZoText out("old");
  EXPECT_EQ(CopyRegExMatch(text, boost::regmatch_t{9, 14}, out), 5u);
  EXPECT_STREQ(out.GetTextEx(), "Hello");

  // A match reaching past the text copies nothing and reads nothing.
  out = "old";
  EXPECT_EQ(CopyRegExMatch("abc", boost::regmatch_t{2, 5}, out), 0u);
  EXPECT_STREQ(out.GetTextEx(), "old");
  EXPECT_FALSE(CompRegExMatch("abc", boost::regmatch_t{2, 5}, "cde"));
  // Boost marks a group that took no part in the match with -1 for both offsets.
  EXPECT_EQ(CopyRegExMatch("abc", boost::regmatch_t{-1, -1}, out), 0u);
}

}  // namespace
}  // namespace quorvel::regex
