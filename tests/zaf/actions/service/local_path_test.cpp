// The one path policy of the service actions: paths inside the
// application's directory resolve, everything that would leave it is
// refused.
#include "zaf/actions/service/local_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace quorvel::zaf::actions {
namespace {

namespace fs = std::filesystem;

class LocalPathTest : public ::testing::Test {
 protected:
  LocalPathTest() {
    root = fs::canonical(dir.path()).string();
    fs::create_directories(root + "/app/docs");
    test::WriteFile(root + "/app/docs/report.txt", "r");
    test::WriteFile(root + "/secret.txt", "s");
    fs::create_symlink(root + "/secret.txt", root + "/app/docs/link");
    fs::create_symlink(root + "/app/docs/report.txt", root + "/app/inside");
  }

  // The resolved path, or "refused: <reason>".
  std::string Resolve(const std::string& prefix, const std::string& path,
                      LocalPathKind kind = LocalPathKind::kExisting) {
    LocalPath out;
    if (!ResolveLocalPathIn(ZoText(prefix.c_str()), ZoText(path.c_str()), kind, out))
      return "refused: " + std::string(out.reason.GetTextEx());
    return out.path.GetTextEx();
  }

  test::TempDir dir;
  std::string root;
};

TEST_F(LocalPathTest, InsideThePrefix) {
  const std::string app = root + "/app";
  EXPECT_EQ(Resolve(app, "docs/report.txt"), app + "/docs/report.txt");
  EXPECT_EQ(Resolve(app + "/", "./docs//report.txt"), app + "/docs/report.txt");
  EXPECT_EQ(Resolve(app, "inside"), app + "/docs/report.txt") << "a link that stays inside";
  EXPECT_EQ(Resolve(app, "docs/new/deeper.txt", LocalPathKind::kNew), app + "/docs/new/deeper.txt");
  EXPECT_EQ(Resolve(app, "docs", LocalPathKind::kNew), app + "/docs");
}

TEST_F(LocalPathTest, RefusalsWithAPrefix) {
  const std::string app = root + "/app";
  struct Case {
    std::string path;
    LocalPathKind kind;
    const char* reason;
  };
  const Case cases[] = {
      {"", LocalPathKind::kExisting, "No file path was given."},
      {"../secret.txt", LocalPathKind::kExisting, "leaves the application's directory"},
      {"docs/../../secret.txt", LocalPathKind::kExisting, "leaves the application's directory"},
      {"docs/..", LocalPathKind::kNew, "leaves the application's directory"},
      {root + "/secret.txt", LocalPathKind::kExisting, "is absolute"},
      {app + "/docs/report.txt", LocalPathKind::kExisting, "is absolute"},
      {"docs/link", LocalPathKind::kExisting, "leads outside the application's directory"},
      {"docs/missing.txt", LocalPathKind::kExisting, "cannot be found"},
      {"docs/report.txt/below", LocalPathKind::kNew, "cannot be resolved"},
  };
  for (const Case& c : cases) {
    const std::string result = Resolve(app, c.path, c.kind);
    EXPECT_EQ(result.rfind("refused: ", 0), 0u) << c.path << " gave " << result;
    EXPECT_NE(result.find(c.reason), std::string::npos) << c.path << " gave " << result;
  }
  EXPECT_NE(Resolve(root + "/nowhere", "docs/report.txt").find("cannot be resolved"), std::string::npos);
}

TEST_F(LocalPathTest, WithoutAPrefix) {
  EXPECT_EQ(Resolve("", root + "/app/docs/../docs/report.txt"), root + "/app/docs/report.txt");
  EXPECT_EQ(Resolve("", root + "/app/docs/link"), root + "/secret.txt");
  EXPECT_EQ(Resolve("", root + "/app/x/../y.txt", LocalPathKind::kNew), root + "/app/y.txt");
}

}  // namespace
}  // namespace quorvel::zaf::actions
