/*
 * Checks the path helpers on text objects that are changed in place: joining two parts with one
 * separator, converting to native form and taking the directory of a path.
 */
#include "system/file_path.h"

#include <gtest/gtest.h>

namespace quorvel::system {
namespace {

TEST(FilePathTest, AppendAndPrependLeaveOneSeparator) {
  // A length of 0 takes the whole part, another value only its first characters: "bcd" with 2 adds
  // "bc". The flag chooses between appending and prepending.
  struct Case {
    const char* text;
    const char* part;
    size_t length;
    bool append;
    const char* want;
  };
  // The first rows cover a separator on both sides, on neither and on one; each gives exactly one.
  // An empty side adds none.
  const Case cases[] = {
      {"/a/", "/b", 0, true, "/a/b"},
      {"/a", "b", 0, true, "/a/b"},
      {"/a/", "b", 0, true, "/a/b"},
      {"/a", "/b", 0, true, "/a/b"},
      {"", "b", 0, true, "b"},
      {"/a", "", 0, true, "/a"},
      {"/a", "bcd", 2, true, "/a/bc"},
      {"b", "/a", 0, false, "/a/b"},
      {"/b", "/a/", 0, false, "/a/b"},
      {"b", "/a/", 0, false, "/a/b"},
      {"", "/a", 0, false, "/a"},
      {"b", "/axyz", 2, false, "/a/b"},
  };
  for (const Case& c : cases) {
    ZoText text(c.text);
    if (c.append)
      AppendPath(text, c.part, c.length);
    else
      PrependPath(text, c.part, c.length);
    EXPECT_STREQ(text.GetTextEx(), c.want) << c.text << " + " << c.part;
  }
  ZoText text("/a");
  // A null part leaves the text as it was.
  AppendPath(text, nullptr);
  EXPECT_STREQ(text.GetTextEx(), "/a");
}

TEST(FilePathTest, JoinWithAnySeparator) {
  ZoText url("/x/");
  JoinWithSeparator(url, "/y", 0, true, '/');
  EXPECT_STREQ(url.GetTextEx(), "/x/y");
  ZoText win("b");
  JoinWithSeparator(win, "D:\\a", 0, false, '\\');
  EXPECT_STREQ(win.GetTextEx(), "D:\\a\\b");
}

TEST(FilePathTest, NativeForms) {
  // An empty path becomes the root, whereas the relative form below keeps it empty.
  ZoText empty;
  ToNativePath(empty);
  EXPECT_STREQ(empty.GetTextEx(), "/");
  // Backslashes turn into slashes, and a closing slash is added only where it is missing.
  ZoText dir("a\\b");
  ToNativeDirectoryPath(dir);
  EXPECT_STREQ(dir.GetTextEx(), "a/b/");
  ZoText ends("a/");
  ToNativeDirectoryPath(ends);
  EXPECT_STREQ(ends.GetTextEx(), "a/");
  ZoText relative;
  ToNativeRelativePath(relative);
  EXPECT_STREQ(relative.GetTextEx(), "");
  // The relative form converts a leading separator but does not remove it.
  ZoText lead("\\x\\y");
  ToNativeRelativePath(lead);
  EXPECT_STREQ(lead.GetTextEx(), "/x/y");
}

TEST(FilePathTest, DirectoryPath) {
  // The old content must be replaced even when the path has no directory. The result keeps its
  // closing slash, so a file name can follow directly.
  ZoText out("old");
  GetDirectoryPath(out, ZoText("/a/b.txt"));
  EXPECT_STREQ(out.GetTextEx(), "/a/");
  GetDirectoryPath(out, ZoText("b.txt"));
  EXPECT_STREQ(out.GetTextEx(), "");
  GetDirectoryPath(out, ZoText());
  EXPECT_STREQ(out.GetTextEx(), "");
}

}  // namespace
}  // namespace quorvel::system
