// Application files reached through the server's resource service, as a
// running server reaches them.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_support.h"
#include "server/application.h"
#include "server/resource_service.h"
#include "support/temp_dir.h"

namespace quorvel::zaf::testing {
namespace {

// Copies three fixture files into an app folder under a temporary root. Each request gets that
// root as its path text, so /app/main.zaf is looked up beneath it.
class ResourceCacheRunTest : public ::testing::Test {
 protected:
  ResourceCacheRunTest() {
    std::filesystem::create_directories(root.path() / "app");
    for (const char* name : {"main.zaf", "other.zaf", "shapes.zcf"}) {
      std::filesystem::copy_file(std::filesystem::path(QUORVEL_ZAF_FIXTURES) / name, root.path() / "app" / name);
    }
    // Replaces the provider that the Harness constructor installed. The server application is
    // declared before harness and request, so it is destroyed after both of them.
    harness.application.files = application->GetResourceService();
    request->SetPathText(0, root.str().c_str());
  }

  test::TempDir root;
  std::unique_ptr<Application> application = std::make_unique<Application>(nullptr, nullptr);
  Harness harness;
  std::unique_ptr<ZafRequest> request = harness.NewRequest();
};

TEST_F(ResourceCacheRunTest, BranchesFindFilesBesideTheRunningOne) {
  EXPECT_EQ(RunFile(harness, *request, "/app/main.zaf"), "big(It's me);F[1]F[2]F[3]Fother(5);done");
  // The streamed operand is evaluated only when the expectation fails, which means at least one
  // error exists, so index 0 is in range.
  EXPECT_EQ(request->GetErrorCount(), 0u) << request->Errors()[0].first;
}

TEST_F(ResourceCacheRunTest, TheFileAndItsErrorsNameTheRunningFile) {
  ExecutionStack& stack = request->Stack();
  ASSERT_TRUE(stack.Start("/app/main.zaf", 20, 0));
  ActionNode* pending = nullptr;
  ASSERT_NE(stack.NextAction(&pending), nullptr);
  EXPECT_TRUE(stack.HasCurrentFile());
  ZoText path;
  ZoText directory;
  stack.GetCurrentFilePath(path);
  stack.GetCurrentFileDirectory(directory);
  EXPECT_NE(std::string(path.GetTextEx()).find("main.zaf"), std::string::npos) << path.GetTextEx();
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // directory is a prefix of the path.
  EXPECT_EQ(std::string(path.GetTextEx()).rfind(directory.GetTextEx(), 0), 0u) << directory.GetTextEx();
  EXPECT_EQ(request->Services().GetCurrentActionFile(), stack.CurrentFile());

  // The stack still stands on the first action here; the error is expected to take its position
  // and file name from there.
  request->AddError(-101, nullptr);
  const TError* error = request->GetError(0);
  EXPECT_STREQ(error->position.GetTextEx(), "SetX");
  EXPECT_STREQ(error->appFileName.GetTextEx(), "main.zaf");
}

TEST_F(ResourceCacheRunTest, MissingAndClassFiles) {
  EXPECT_EQ(RunFile(harness, *request, "/app/none.zaf"), "");
  EXPECT_TRUE(request->HasError(-3));
  // A fresh request, so that the -3 already recorded cannot mix with the error expected from the
  // class file.
  auto second = harness.NewRequest();
  second->SetPathText(0, root.str().c_str());
  EXPECT_EQ(RunFile(harness, *second, "/app/shapes.zcf"), "");
  EXPECT_TRUE(second->HasError(-507));
}

}  // namespace
}  // namespace quorvel::zaf::testing
