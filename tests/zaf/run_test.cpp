// Whole application files from fixtures/, run action by action.
#include <gtest/gtest.h>

#include "run_support.h"
#include "zaf_test_util.h"

namespace quorvel::zaf::testing {
namespace {

class RunTest : public ::testing::Test {
 protected:
  std::string Run(const std::string& path, RunOptions options = {}) { return RunFile(harness, *request, path, options); }

  // Must be declared before request, whose initializer calls NewRequest on it; the request is then
  // also destroyed first.
  Harness harness{QUORVEL_ZAF_FIXTURES};
  std::unique_ptr<ZafRequest> request = harness.NewRequest();
};

TEST_F(RunTest, AssignIfElseForBranchAndResult) {
  EXPECT_EQ(Run("main.zaf"), "big(It's me);F[1]F[2]F[3]Fother(5);done");
  EXPECT_TRUE(request->GetErrorCount() == 0);
  // The loop prints 1 to 3 and leaves i at 4, the first value past its end.
  EXPECT_EQ(request->Get("i"), "4");
}

TEST_F(RunTest, ElsePartRunsWhenTheConditionFails) {
  request->Set("limit", "9");
  EXPECT_EQ(Run("else.zaf"), "small;after");
}

TEST_F(RunTest, ActionLimitStopsARunawayLoop) {
  // Every second action handed out is the loop itself.
  EXPECT_EQ(Run("runaway.zaf", {20, 50}), std::string(25, 'w'));
  ASSERT_EQ(request->GetErrorCount(), 1u);
  EXPECT_EQ(request->ErrorCodes()[0], -506);
}

TEST_F(RunTest, BreakLeavesTheLabelledLoopAndGroups) {
  EXPECT_EQ(Run("break.zaf"), "o1i1i2o2i1|g1|end");
}

TEST_F(RunTest, BranchWithoutReturnReplacesTheFile) {
  // Nothing follows the other file's text, so the jumping file is not resumed.
  EXPECT_EQ(Run("jump.zaf"), "jump;other();");
}

TEST_F(RunTest, ReturningBranchesStopAtTheReturnDepth) {
  // The file counts its runs in n, so n shows how deep the branches went before -502.
  request->Set("n", "0");
  Run("recurse.zaf");
  EXPECT_TRUE(request->HasError(-502));
  EXPECT_EQ(request->Get("n"), "20");
}

TEST_F(RunTest, SameFileBranchWithReturnResumesAfterTheBranch) {
  // The first sub; comes from the branch, c; shows the return, and the second sub; follows as the
  // run goes on.
  EXPECT_EQ(Run("local_branch.zaf"), "a;sub;c;sub;");
}

TEST_F(RunTest, BranchIntoANestedActionOfAnotherFileFails) {
  Run("nested_target.zaf");
  EXPECT_TRUE(request->HasError(-501));
  // The error's detail is the name of the branch target.
  EXPECT_EQ(request->Detail(-501), "Inner");
}

TEST_F(RunTest, PageFileRunsAsOneResult) {
  EXPECT_EQ(Run("page.htm"), "<p>Hello</p>\r\n<p>x=</p>\r\n");
}

TEST_F(RunTest, MissingFileAndClassFileAreRefused) {
  EXPECT_EQ(Run("nowhere.zaf"), "");
  EXPECT_TRUE(request->HasError(-3));
  auto classFile = harness.NewRequest();
  // A new request keeps the -3 above out of this check.
  EXPECT_EQ(RunFile(harness, *classFile, "shapes.zcf"), "");
  EXPECT_TRUE(classFile->HasError(-507));
}

}  // namespace
}  // namespace quorvel::zaf::testing
