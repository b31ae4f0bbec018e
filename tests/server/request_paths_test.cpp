/*
 * Checks how DeriveRequestPaths splits a URL and the file it maps to: the path components both
 * share at their ends are taken off, and what remains in front gives the document root and, for an
 * aliased URL, the URL root.
 */
#include "server/request_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::server {
namespace {

struct PathCase {
  const char* url;
  const char* file;
  const char* documentRoot;
  // In each row, documentRoot without its last slash followed by this gives fileDirectory: "/web"
  // and "/app/dir/" make "/web/app/dir/".
  const char* belowRoot;
  const char* fileDirectory;
  const char* urlDirectory;
  const char* urlRoot;  // null: none
};

// For /alias/sub/page.zml and /srv/x/sub/page.zml the shared tail is sub/page.zml, leaving /srv/x/
// as document root and /alias/ as URL root.
TEST(RequestPathsTest, CommonTailSplitsBothPaths) {
  const PathCase cases[] = {
      {"/app/dir/page.zml", "/web/app/dir/page.zml", "/web/", "/app/dir/", "/web/app/dir/", "/app/dir/", nullptr},
      {"/app/dir/page.zml", "D:\\web\\app\\dir\\page.zml", "D:/web/", "/app/dir/", "D:/web/app/dir/", "/app/dir/",
       nullptr},
      {"/alias/page.zml", "D:\\files\\page.zml", "D:/files/", "/", "D:/files/", "/alias/", "/alias/"},
      {"/alias/sub/page.zml", "/srv/x/sub/page.zml", "/srv/x/", "/sub/", "/srv/x/sub/", "/alias/sub/", "/alias/"},
      // Components compare without regard to case.
      {"/App/Page.ZML", "/web/app/page.zml", "/web/", "/app/", "/web/app/", "/App/", nullptr},
      // A file name that differs: the document root is the file's directory.
      {"/a.zml", "/web/b.zml", "/web/", "/", "/web/", "/", nullptr},
      {"", "", "/", "/", "/", "/", nullptr},
  };
  for (const PathCase& c : cases) {
    RequestPaths paths;
    DeriveRequestPaths(c.url, c.file, paths);
    const std::string where = std::string(c.url) + " | " + c.file;
    EXPECT_STREQ(paths.documentRoot.GetTextEx(), c.documentRoot) << where;
    EXPECT_STREQ(paths.fileDirBelowRoot.GetTextEx(), c.belowRoot) << where;
    EXPECT_STREQ(paths.fileDirectory.GetTextEx(), c.fileDirectory) << where;
    EXPECT_STREQ(paths.urlDirectory.GetTextEx(), c.urlDirectory) << where;
    EXPECT_EQ(paths.hasUrlRoot, c.urlRoot != nullptr) << where;
    // When no URL root is expected, only the flag is checked, not the text.
    if (c.urlRoot != nullptr) {
      EXPECT_STREQ(paths.urlRoot.GetTextEx(), c.urlRoot) << where;
    }
  }
}

// Null pointers give the same root and flag as the empty strings in the table.
TEST(RequestPathsTest, NullPathsAreEmpty) {
  RequestPaths paths;
  DeriveRequestPaths(nullptr, nullptr, paths);
  EXPECT_STREQ(paths.documentRoot.GetTextEx(), "/");
  EXPECT_FALSE(paths.hasUrlRoot);
}

}  // namespace
}  // namespace quorvel::server
