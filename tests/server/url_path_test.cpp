/*
 * Checks the helpers that join, split and normalize URL paths held in a ZoText, each of which
 * edits its first argument in place. The cases centre on the edges: doubled or missing slashes,
 * backslashes, empty input and lengths or positions out of the ordinary.
 */
#include "server/url_path.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(UrlPath, JoinsAndDirectoryForms) {
  ZoText text("/app");
  AppendPathElement(text, "/x.zaf");
  EXPECT_STREQ(text.GetTextEx(), "/app/x.zaf");
  text = "x.zaf";
  PrependPathElement(text, "/app/");
  EXPECT_STREQ(text.GetTextEx(), "/app/x.zaf");
  text = "b";
  PrependPathElement(text, "a");
  EXPECT_STREQ(text.GetTextEx(), "a/b");

  const struct {
    const char* in;
    bool lower;
    const char* out;
  } directories[] = {
      {"", false, "/"}, {"\\Shop\\Admin", false, "/Shop/Admin/"}, {"/Shop/", true, "/shop/"}, {"a", false, "a/"},
  };
  for (const auto& c : directories) {
    ZoText path(c.in);
    MakeDirectoryPath(path, c.lower);
    EXPECT_STREQ(path.GetTextEx(), c.out) << c.in;
  }

  ZoText directory;
  // Either kind of slash ends the directory, and the last one is kept as it was written.
  SetToDirectoryOf(directory, ZoText("/a/b\\c.zaf"));
  EXPECT_STREQ(directory.GetTextEx(), "/a/b\\");
  SetToDirectoryOf(directory, ZoText("c.zaf"));
  EXPECT_STREQ(directory.GetTextEx(), "");
  text = "/a/b/c";
  // Source and target may be the same object.
  SetToDirectoryOf(text, text);
  EXPECT_STREQ(text.GetTextEx(), "/a/b/");

  SetDirectoryPath(directory, nullptr, 0, false);
  EXPECT_STREQ(directory.GetTextEx(), "/");
  // The first 12 characters are exactly "/shop/admin/", so the file name is cut off.
  SetDirectoryPath(directory, "/shop/admin/list.zaf", 12, false);
  EXPECT_STREQ(directory.GetTextEx(), "/shop/admin/");
  // A length of 0 with a non-null pointer takes the whole string.
  SetDirectoryPath(directory, "\\Shop", 0, true);
  EXPECT_STREQ(directory.GetTextEx(), "/shop/");

  text = "A\\B";
  ToForwardSlashes(text, true);
  EXPECT_STREQ(text.GetTextEx(), "a/b");
  text = "ac";
  InsertText(text, "b", 1);
  // A position past the end appends.
  InsertText(text, "d", 99);
  EXPECT_STREQ(text.GetTextEx(), "abcd");

  EXPECT_TRUE(StrStrNoCase("/old/SHOP/x/", "/shop/"));
  EXPECT_FALSE(StrStrNoCase("/shopping/", "/shop/"));
  EXPECT_TRUE(StrStrNoCase("anything", ""));
}

}  // namespace
}  // namespace quorvel
