// The execution stack: frames, limits, the walk through a tree.
#include <gtest/gtest.h>

#include "run_support.h"
#include "zaf/execution_stack.h"
#include "zaf/zaf_errors.h"
#include "zaf_test_util.h"

namespace quorvel::zaf::testing {
namespace {

// Each test starts with its own harness over the fixture folder and a new request, whose Stack()
// most tests use. Some build further stacks on the same request, and these share its error list
// and variables.
class ExecutionStackTest : public ::testing::Test {
 protected:
  // The walks below run no output texts, so main.zaf's assignment is made here.
  ExecutionStackTest() { request->Set("x", "5"); }

  // The names NextAction hands out, until it gives null.
  std::string Walk(ExecutionStack& stack, size_t limit = 100) {
    std::string names;
    // A new null pointer for each walk means the actions come from the stack's own position, not
    // from a node left over by an earlier call.
    ActionNode* pending = nullptr;
    // The bound keeps a walk through an endless file from hanging the test. Each name is followed
    // by a blank, so an empty result means that nothing was handed out.
    for (size_t i = 0; i < limit; ++i) {
      Action::Specification* action = stack.NextAction(&pending);
      if (!action) break;
      names += action->Name().GetTextEx();
      names += " ";
    }
    return names;
  }

  Harness harness{QUORVEL_ZAF_FIXTURES};
  // The request is made by the harness, so it must be declared after it. Both initializers run
  // before the constructor body sets x.
  std::unique_ptr<ZafRequest> request = harness.NewRequest();
};

// Before Start the names read as the text "NULL" while the file and action are null pointers. A
// stack built without a request refuses Start and Push and gives null for NextAction and Pop.
TEST_F(ExecutionStackTest, BeforeStartThereIsNoActionAndDetachedStacksRunNothing) {
  ExecutionStack& stack = request->Stack();
  ZoText name;
  stack.CurrentActionName(name);
  EXPECT_STREQ(name.GetTextEx(), "NULL");
  stack.BottomActionName(name);
  EXPECT_STREQ(name.GetTextEx(), "NULL");
  EXPECT_EQ(stack.CurrentFile(), nullptr);
  EXPECT_EQ(stack.CurrentAction(), nullptr);

  ExecutionStack detached(nullptr);
  EXPECT_FALSE(detached.Start("main.zaf", 20, 0));
  ActionNode* pending = nullptr;
  EXPECT_EQ(detached.NextAction(&pending), nullptr);
  EXPECT_FALSE(detached.Push(ExecutionStack::Frame()));
  EXPECT_EQ(detached.Pop(), nullptr);
}

TEST_F(ExecutionStackTest, ContainersAndGroupsAreNeverHandedOutLoopsAreAgain) {
  ExecutionStack& stack = request->Stack();
  ASSERT_TRUE(stack.Start("main.zaf", 20, 0));
  // Count is handed out four times for three passes: the loop action comes back after each body,
  // and the fourth time ends it. Hello belongs to other.zaf, run in a frame above, and the walk
  // then returns to Done in main.zaf.
  EXPECT_EQ(Walk(stack), "SetX CheckX SayBig Count SayCount Count SayCount Count SayCount Count GoOther Hello Leave Done ");
  EXPECT_TRUE(request->GetErrorCount() == 0);
}

TEST_F(ExecutionStackTest, ActionLimit) {
  ExecutionStack unlimited(request.get());
  ASSERT_TRUE(unlimited.Start("runaway.zaf", 20, 0));
  // Each pass gives two names, so 1000 steps make 500 pairs. A limit of 0 therefore means no
  // limit.
  EXPECT_EQ(Walk(unlimited, 1000).size(), std::string("Forever Body ").size() * 500);
  EXPECT_TRUE(request->GetErrorCount() == 0);

  ExecutionStack limited(request.get());
  ASSERT_TRUE(limited.Start("runaway.zaf", 20, 5));
  // Five names come out before the sixth request is refused. The error goes to the request shared
  // with the first stack, which is why that stack's error count is checked earlier.
  EXPECT_EQ(Walk(limited), "Forever Body Forever Body Forever ");
  EXPECT_TRUE(request->HasError(kErrActionLimit));
}

TEST_F(ExecutionStackTest, FramesAndReturnDepth) {
  ExecutionStack& stack = request->Stack();
  // A capacity below 20 is raised to 20; a larger one such as 30 is taken as given.
  stack.Reset(5, 0);
  EXPECT_EQ(stack.GetCapacity(), 20u);
  stack.Reset(30, 7);
  EXPECT_EQ(stack.GetCapacity(), 30u);
  EXPECT_EQ(stack.GetActionLimit(), 7u);

  ASSERT_TRUE(stack.Start("main.zaf", 0, 0));
  EXPECT_EQ(stack.GetCapacity(), 30u);  // never shrinks
  ExecutionStack::Frame frame;
  // Start already fills frame 0, so 29 pushes use up the 30 places and the next one fails. GetTop
  // gives an index, not a count: 29 when full.
  for (int i = 1; i < 30; ++i) ASSERT_TRUE(stack.Push(frame)) << i;
  EXPECT_FALSE(stack.Push(frame));
  EXPECT_EQ(stack.GetTop(), 29);
  ASSERT_NE(stack.Pop(), nullptr);
  EXPECT_EQ(stack.GetTop(), 28);
  stack.Clear();
  EXPECT_EQ(stack.GetTop(), 0);
  // Pop gives null at index 0, so the bottom frame cannot be removed this way.
  EXPECT_EQ(stack.Pop(), nullptr);
}

TEST_F(ExecutionStackTest, ReturnFromTheTwentiethFrameFails) {
  request->Set("n", "0");
  // The 19 asked for is raised to the minimum of 20, and n shows that the recursion got that far
  // before the one error. The second run below asks for 25 and reaches 25.
  RunFile(harness, *request, "recurse.zaf", {19, 0});
  EXPECT_EQ(request->Get("n"), "20");
  ASSERT_EQ(request->GetErrorCount(), 1u);
  EXPECT_EQ(request->ErrorCodes()[0], kErrReturnDepth);

  auto deeper = harness.NewRequest();
  deeper->Set("n", "0");
  RunFile(harness, *deeper, "recurse.zaf", {25, 0});
  EXPECT_EQ(deeper->Get("n"), "25");
}

TEST_F(ExecutionStackTest, PendingNodeIsTakenFirst) {
  ExecutionStack& stack = request->Stack();
  ASSERT_TRUE(stack.Start("main.zaf", 20, 0));
  // The pending node stands in for the stack's own position: Done is handed out at once, although
  // nothing before it has run. NextAction then nulls the pointer, and the walk goes on from Done,
  // which is the last action, so nothing follows.
  ActionNode* pending = stack.CurrentFile()->FindAction("Done");
  Action::Specification* action = stack.NextAction(&pending);
  ASSERT_NE(action, nullptr);
  EXPECT_STREQ(action->Name().GetTextEx(), "Done");
  EXPECT_EQ(pending, nullptr);
  EXPECT_EQ(Walk(stack), "");
  EXPECT_EQ(stack.NextAction(nullptr), nullptr);
}

TEST_F(ExecutionStackTest, FirstVisitAndNames) {
  ExecutionStack& stack = request->Stack();
  ASSERT_TRUE(stack.Start("main.zaf", 20, 0));
  ActionNode* pending = nullptr;
  std::string visits;
  while (Action::Specification* action = stack.NextAction(&pending)) {
    // Writes F when the loop action is met for the first time and a when it comes back, so three
    // passes and the closing visit give "Faaa".
    if (action->Name() == "Count") visits += stack.IsFirstVisit() ? "F" : "a";
    if (action->Name() == "Hello") {
      ZoText name;
      stack.CurrentActionName(name);
      EXPECT_STREQ(name.GetTextEx(), "Hello");
      // The calling frame waits at the container of the branch.
      stack.BottomActionName(name);
      EXPECT_STREQ(name.GetTextEx(), "ContainerSpecif__1");
      EXPECT_EQ(stack.GetTop(), 1);
      EXPECT_STREQ(stack.TopFrame()->requestedPath.GetTextEx(), "other.zaf");
    }
  }
  EXPECT_EQ(visits, "Faaa");
}

TEST_F(ExecutionStackTest, FilesThatCannotBeRun) {
  struct Case {
    const char* path;
    int code;
  } cases[] = {{"missing.zaf", kErrApplicationFile}, {"shapes.zcf", kErrClassFile}, {"broken.zaf", kErrNoActions}};
  for (const Case& c : cases) {
    // A new request per case means an error found below comes from this path and not from an
    // earlier one.
    auto fresh = harness.NewRequest();
    ExecutionStack& stack = fresh->Stack();
    EXPECT_FALSE(stack.Start(c.path, 20, 0));
    EXPECT_TRUE(fresh->HasError(c.code)) << c.path;
  }
  ExecutionStack& stack = request->Stack();
  ExecutionStack::Frame frame;
  // The file itself is good and the action name is not. The error code is the same as for an
  // absent file, so the detail is what tells the two apart.
  EXPECT_FALSE(stack.LoadFrame(frame, "main.zaf", "NoSuchAction"));
  EXPECT_EQ(request->Detail(kErrApplicationFile), "NoSuchAction");
}

TEST_F(ExecutionStackTest, CallFramesStayWhenTheirTreeEnds) {
  ExecutionStack& stack = request->Stack();
  ASSERT_TRUE(stack.Start("main.zaf", 20, 0));
  ZoText resolved;
  ZoText directory;
  auto classes = ObtainApplicationFile(request.get(), "shapes.zcf", resolved, directory);
  ASSERT_NE(classes, nullptr);
  // This pointer leads into the class file, so the shared pointer in classes must be held for as
  // long as it is used.
  const ActionFile::ClassMethod* area = classes->FindClass("Square")->FindMethod("Area");
  ExecutionStack::Frame call;
  call.ownFile = classes;
  call.inheritedFile = classes;
  call.current = area->GetActionTree();
  call.previous = area->GetActionTree();
  // With this flag the frame stays on the stack when its tree ends: the top is still 1 and the
  // current action is null. The caller has to pop it, as done below.
  call.callFrame = true;
  ASSERT_TRUE(stack.Push(call));
  EXPECT_EQ(Walk(stack), "Compute Check Say ");
  EXPECT_EQ(stack.GetTop(), 1);
  EXPECT_EQ(stack.CurrentAction(), nullptr);
  EXPECT_EQ(stack.CurrentFile(), classes.get());
  ASSERT_NE(stack.Pop(), nullptr);
  // Nothing had been taken from main.zaf before the call was pushed, so after the pop its walk
  // runs from the very first action.
  EXPECT_EQ(Walk(stack), "SetX CheckX SayBig Count SayCount Count SayCount Count SayCount Count GoOther Hello Leave Done ");
}

TEST_F(ExecutionStackTest, BranchOutOfAClassFileIsRefused) {
  ExecutionStack& stack = request->Stack();
  ASSERT_TRUE(stack.Start("main.zaf", 20, 0));
  ZoText resolved;
  ZoText directory;
  auto classes = ObtainApplicationFile(request.get(), "branching.zcf", resolved, directory);
  ASSERT_NE(classes, nullptr);
  ActionNode* root = classes->FindClass("Jumper")->FindMethod("Go")->GetActionTree();
  ExecutionStack::Frame call;
  call.ownFile = classes;
  call.current = root;
  call.previous = root;
  call.callFrame = true;
  ASSERT_TRUE(stack.Push(call));
  // The walk stops after Away with an error instead of going on elsewhere, since the frame on top
  // runs a class file's method.
  EXPECT_EQ(Walk(stack), "Away ");
  EXPECT_TRUE(request->HasError(kErrBranchLevel));
}

}  // namespace
}  // namespace quorvel::zaf::testing
