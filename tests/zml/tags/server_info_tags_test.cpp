// The tags that tell a page which application file runs it.

#include <memory>
#include <string>

#include "tags_fixture.h"
#include "zaf/action_file.h"
#include "zaf/execution_stack.h"
#include "zaf/framework_setup.h"

namespace quorvel::tagstest {
namespace {

class ServerInfoTagsTest : public ::testing::Test {
protected:
  void SetUp() override { StartTags(); }
  void TearDown() override { zaf::UninstallActionFramework(); }

  static zaf::ExecutionStack::Frame FrameOf(int kind, const char* path, const char* directory) {
    zaf::ExecutionStack::Frame frame;
    frame.ownFile = std::make_shared<zaf::ActionFile>(kind);
    frame.requestedPath = path;
    frame.directory = directory;
    return frame;
  }

  // The request gets its execution stack when it is made.
  const bool installed_ = (zaf::InstallActionFramework(), true);
  TagsApplication application;
  TagsRequest request{application};
};

TEST_F(ServerInfoTagsTest, TheApplicationFileNearestTheTop) {
  request.Run([](TagsRequest& r) {
    zaf::ExecutionStack* stack = r.GetActionStack();
    ASSERT_NE(stack, nullptr);
    stack->Reset(20, 0);
    // No file runs: @APPFILE stays in the text, the others give nothing.
    EXPECT_EQ(r.Substitute("<@APPFILE>[<@APPFILEPATH>][<@APPFILENAME>]"), "<@APPFILE>[][]");

    ASSERT_TRUE(stack->Push(FrameOf(zaf::ActionFile::kApplicationFile, "/shop/main.zaf", "/shop/")));
    ASSERT_TRUE(stack->Push(FrameOf(zaf::ActionFile::kApplicationFile, "/shop/lib/cart.zaf", "/shop/lib/")));
    // A class method's frame is passed over.
    ASSERT_TRUE(stack->Push(FrameOf(zaf::ActionFile::kClassFile, "/zcf/item.zcf", "/zcf/")));
    EXPECT_EQ(r.Substitute("[<@APPFILE>][<@APPFILEPATH>][<@APPFILENAME>]"),
              "[/shop/lib/cart.zaf][/shop/lib/][cart.zaf]");
    stack->Pop();
    stack->Pop();
    EXPECT_EQ(r.Substitute("[<@APPFILE>][<@APPFILEPATH>][<@APPFILENAME>]"), "[/shop/main.zaf][/shop/][main.zaf]");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

}  // namespace
}  // namespace quorvel::tagstest
