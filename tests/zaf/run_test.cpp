// Whole application files from fixtures/, run action by action.
#include <gtest/gtest.h>

#include "run_support.h"

namespace quorvel::zaf::testing {
namespace {

class RunTest : public ::testing::Test {
 protected:
  RunTest() { link.folder = QUORVEL_ZAF_FIXTURES; }
  FakeLink link;
  FakeRequest request;
};

TEST_F(RunTest, AssignIfElseForBranchAndResult) {
  EXPECT_EQ(RunFile(request, "main.zaf"), "big(It's me);F[1]F[2]F[3]Fother(5);done");
  EXPECT_TRUE(request.errors.empty());
  EXPECT_EQ(request.Get("i"), "4");
}

TEST_F(RunTest, ElsePartRunsWhenTheConditionFails) {
  request.Set("limit", "9");
  EXPECT_EQ(RunFile(request, "else.zaf"), "small;after");
}

TEST_F(RunTest, ActionLimitStopsARunawayLoop) {
  // Every second action handed out is the loop itself.
  EXPECT_EQ(RunFile(request, "runaway.zaf", {20, 50}), std::string(25, 'w'));
  ASSERT_EQ(request.errors.size(), 1u);
  EXPECT_EQ(request.errors[0].first, -506);
}

TEST_F(RunTest, BreakLeavesTheLabelledLoopAndGroups) {
  EXPECT_EQ(RunFile(request, "break.zaf"), "o1i1i2o2i1|g1|end");
}

TEST_F(RunTest, BranchWithoutReturnReplacesTheFile) {
  EXPECT_EQ(RunFile(request, "jump.zaf"), "jump;other();");
}

TEST_F(RunTest, ReturningBranchesStopAtTheReturnDepth) {
  request.Set("n", "0");
  RunFile(request, "recurse.zaf");
  EXPECT_TRUE(request.HasError(-502));
  EXPECT_EQ(request.Get("n"), "20");
}

TEST_F(RunTest, SameFileBranchWithReturnResumesAfterTheBranch) {
  EXPECT_EQ(RunFile(request, "local_branch.zaf"), "a;sub;c;sub;");
}

TEST_F(RunTest, BranchIntoANestedActionOfAnotherFileFails) {
  RunFile(request, "nested_target.zaf");
  EXPECT_TRUE(request.HasError(-501));
  EXPECT_EQ(request.ErrorDetail(-501), "Inner");
}

TEST_F(RunTest, PageFileRunsAsOneResult) {
  EXPECT_EQ(RunFile(request, "page.htm"), "<p>Hello</p>\r\n<p>x=</p>\r\n");
}

TEST_F(RunTest, MissingFileAndClassFileAreRefused) {
  FakeRequest missing;
  EXPECT_EQ(RunFile(missing, "nowhere.zaf"), "");
  EXPECT_TRUE(missing.HasError(-3));
  FakeRequest classFile;
  EXPECT_EQ(RunFile(classFile, "shapes.zcf"), "");
  EXPECT_TRUE(classFile.HasError(-507));
}

}  // namespace
}  // namespace quorvel::zaf::testing
