// The tree built from ActionRef elements and the check after loading.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "run_support.h"
#include "support/action_kinds.h"
#include "support/temp_dir.h"

#include "xml/dom1/document.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/action_tree.h"
#include "zaf/actions/container_action.h"
#include "zaf/actions/conditional_action.h"
#include "zaf/actions/null_action.h"
#include "zaf/zaf_errors.h"
#include "zaf_test_util.h"

namespace quorvel::zaf::testing {
namespace {

using xml::dom1::Element;

// GoogleTest builds a new fixture object for each test, so the request starts without errors, and
// a count of errors covers only what the test itself caused.
class ActionTreeTest : public ::testing::Test {
 protected:
  Harness harness;
  // The request is made from the harness, so harness has to stay declared above it: members are
  // initialised in the order of their declaration.
  std::unique_ptr<ZafRequest> request = harness.NewRequest();
};

// Reads an attribute back from the document after loading. A missing element gives an empty
// string, just like an empty value, so a comparison with a non-empty text is what proves that the
// element was found.
std::string Attribute(xml::dom1::Document* document, const char* ref, const char* name) {
  Element* element = xml::dom1::FindElementByAttribute(document->getDocumentElement(), "Ref", ref);
  ZoText value;
  if (element) element->getAttributeValue(name, value);
  return value.GetTextEx();
}

// Children never hang directly below an If: the loader puts a container between them, and the Else
// that follows the If in the file moves into the If's second container. The names it gives to the
// containers are written back into the document as CID and CID2.
TEST_F(ActionTreeTest, IfWithElseGetsTwoContainersAndWritesTheirNames) {
  auto document = Parse(AppFile(
      "<ActionRef Ref=\"A\"><ActionRef Ref=\"B\"/></ActionRef><ActionRef Ref=\"E\"><ActionRef Ref=\"D\"/></ActionRef>",
      "<IfAction ID=\"A\"><Expression>1</Expression></IfAction><ResultAction ID=\"B\"/><ElseAction ID=\"E\"/>"
      "<ResultAction ID=\"D\"/>"));
  ActionFile file(ActionFile::kApplicationFile, test::ActionKinds());
  // Loading from a document that the test owns leaves it at hand afterwards, so the attributes
  // written by the loader can be read.
  ASSERT_EQ(file.LoadFromDocument(document.get()), 0);
  // Containers are numbered as they are made. The root is 1, A gets 2 for its own children and 3
  // for the Else, and E gets 4 for D. E is a sibling of A in the file but a descendant of A in the
  // tree.
  EXPECT_EQ(Shape(file.GetActionTree()),
            "ContainerSpecif__1(A(ContainerSpecif__2(B) ContainerSpecif__3(E(ContainerSpecif__4(D)))))");
  EXPECT_EQ(Attribute(document.get(), "A", "CID"), "ContainerSpecif__2");
  EXPECT_EQ(Attribute(document.get(), "A", "CID2"), "ContainerSpecif__3");
  EXPECT_EQ(Attribute(document.get(), "E", "CID"), "ContainerSpecif__4");

  ActionNode* root = file.GetActionTree();
  EXPECT_TRUE(root->IsRoot());
  // The container name of a specification is the name of the node above it. The root has none
  // above, so it answers with a fixed name.
  EXPECT_STREQ(root->Spec()->GetContainerName().GetTextEx(), kRootContainerName);
  ActionNode* a = root->firstChild;
  EXPECT_STREQ(a->Spec()->GetContainerName().GetTextEx(), "ContainerSpecif__1");
  // The first child of A is ContainerSpecif__2, and a container's own container is the action that
  // holds it, here A.
  EXPECT_STREQ(a->firstChild->Spec()->GetContainerName().GetTextEx(), "A");
  EXPECT_STREQ(file.FindAction("E")->Spec()->GetContainerName().GetTextEx(), "ContainerSpecif__3");
  // The specification points back to its node, and both directions have to agree after loading.
  EXPECT_EQ(a->Spec()->GetNode(), a);
}

TEST_F(ActionTreeTest, EmptyProgramGivesAnEmptyRoot) {
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadText(file, AppFile("", ""), request.get()), 0);
  // Even a program without actions has a root container, so callers can walk the tree without a
  // special case for empty programs.
  EXPECT_EQ(Shape(file.GetActionTree()), "ContainerSpecif__1");
  EXPECT_TRUE(request->GetErrorCount() == 0);
}

// The order of the references decides which of two elements with the same ID is used, because the
// search goes on from the last match and starts over at the top when nothing follows.
TEST_F(ActionTreeTest, ActionElementsAreFoundAfterTheOneUsedLast) {
  // Two actions share the ID "X": the one after the element used last wins,
  // otherwise the first in document order.
  ActionFile file{test::ActionKinds()};
  // The last reference is written "x" and still finds "X", so IDs are compared without regard to
  // case.
  ASSERT_EQ(LoadText(file, AppFile("<ActionRef Ref=\"X\"/><ActionRef Ref=\"Y\"/><ActionRef Ref=\"X\"/><ActionRef Ref=\"x\"/>",
                                   "<ResultAction ID=\"X\"><ResultsOutput Ref=\"one\"/></ResultAction>"
                                   "<ResultAction ID=\"Y\"/>"
                                   "<ResultAction ID=\"X\"><ResultsOutput Ref=\"two\"/></ResultAction>",
                                   "<Output ID=\"one\">1</Output><Output ID=\"two\">2</Output>"),
                     request.get()),
            0);
  std::string outputs;
  for (ActionNode* node = file.GetActionTree()->firstChild; node; node = node->nextSibling) outputs += Output(node) + ",";
  // The first X takes output 1. Y has no output and leaves an empty field. The next X lies after Y
  // and takes 2. Nothing follows for the last x, so the search starts over and takes 1 again.
  EXPECT_EQ(outputs, "1,,2,1,");
}

// These faults stop the building of the tree itself, before there is anything for the later
// structure check to look at. They are reported as kErrCorrupt by the load.
TEST_F(ActionTreeTest, BuilderFailures) {
  struct Case {
    const char* program;
    const char* actions;
  } cases[] = {
      // No action element with that ID.
      {"<ActionRef Ref=\"Gone\"/>", "<ResultAction ID=\"Here\"/>"},
      // A parent reference whose container name was written by hand.
      {"<ActionRef Ref=\"R\" CID=\"Nowhere\"><ActionRef Ref=\"S\"/></ActionRef>",
       "<ResultAction ID=\"R\"/><ResultAction ID=\"S\"/>"},
  };
  for (const Case& c : cases) {
    ActionFile file{test::ActionKinds()};
    EXPECT_EQ(LoadText(file, AppFile(c.program, c.actions), request.get()), kErrCorrupt) << c.program;
  }
  // An else part named by hand that does not follow its If.
  auto document = Parse(AppFile("<ActionRef Ref=\"R\" CID=\"ContainerSpecif__1\" CID2=\"Other\"/><ActionRef Ref=\"E\"/>",
                                "<ResultAction ID=\"R\"/><ElseAction ID=\"E\"/>"));
  ActionFile file{test::ActionKinds()};
  // No request is passed here and the load still fails, whereas the structure faults tested
  // further down go unnoticed without one.
  EXPECT_EQ(file.LoadFromDocument(document.get()), kErrCorrupt);
  // A failed build leaves no tree at all. A tree that was built but failed the check stays in the
  // file, as the next test shows.
  EXPECT_EQ(file.GetActionTree(), nullptr);
}

// A compound action gets its container even when it has no children. A plain action with children
// gets one too, so its tree is built in full and only the check afterwards refuses it.
TEST_F(ActionTreeTest, CompoundActionsGetContainersAndLeavesWithChildrenFail) {
  ActionFile loop{test::ActionKinds()};
  ASSERT_EQ(LoadText(loop, AppFile("<ActionRef Ref=\"F\"/>", "<ForAction ID=\"F\"/>"), request.get()), 0);
  EXPECT_EQ(Shape(loop.GetActionTree()), "ContainerSpecif__1(F(ContainerSpecif__2))");

  ActionFile leaf{test::ActionKinds()};
  EXPECT_EQ(LoadText(leaf, AppFile("<ActionRef Ref=\"R\"><ActionRef Ref=\"S\"/></ActionRef>",
                                   "<ResultAction ID=\"R\"/><ResultAction ID=\"S\"/>"),
                     request.get()),
            kErrCorrupt);
  // The refused tree is still there after the error, so a caller has to go by the return value and
  // not by whether a tree exists.
  EXPECT_EQ(Shape(leaf.GetActionTree()), "ContainerSpecif__1(R(ContainerSpecif__2(S)))");
  EXPECT_TRUE(request->HasError(kErrNoChildAllowed));
  EXPECT_EQ(request->Detail(kErrNoChildAllowed), "R");
}

// Each row holds a single fault. The load returns the general kErrCorrupt, while the precise code
// and the name of the action at fault are left in the request.
TEST_F(ActionTreeTest, StructureFaultsAreReportedWithTheirCodes) {
  struct Case {
    const char* program;
    const char* actions;
    // The code expected in the request, not the return value of the load.
    int code;
    const char* name;
  } cases[] = {
      {"<ActionRef Ref=\"E\"/>", "<ElseAction ID=\"E\"/>", kErrElsePlace, "E"},
      {"<ActionRef Ref=\"R\"/><ActionRef Ref=\"E\"/>", "<ResultAction ID=\"R\"/><ElseAction ID=\"E\"/>", kErrElsePlace,
       "E"},
      {"<ActionRef Ref=\"G\"><ActionRef Ref=\"EI\"/></ActionRef>",
       "<GroupAction ID=\"G\"/><ElseIfAction ID=\"EI\"><Expression>1</Expression></ElseIfAction>", kErrElsePlace, "EI"},
      {"<ActionRef Ref=\"B\"/>", "<BreakAction ID=\"B\"/>", kErrBreakPlace, "B"},
      {"<ActionRef Ref=\"L\"><ActionRef Ref=\"B\"/></ActionRef>",
       "<WhileAction ID=\"L\"><Expression>0</Expression></WhileAction><BreakAction ID=\"B\" LoopLabel=\"Other\"/>",
       kErrBreakPlace, "B"},
      // Branch into the sibling container of an enclosing If.
      {"<ActionRef Ref=\"I\"><ActionRef Ref=\"Go\"/></ActionRef><ActionRef Ref=\"E\"><ActionRef Ref=\"T\"/></ActionRef>",
       "<IfAction ID=\"I\"><Expression>1</Expression></IfAction><BranchAction ID=\"Go\"><ActionName>T</ActionName>"
       "</BranchAction><ElseAction ID=\"E\"/><ResultAction ID=\"T\"/>",
       kErrBranchTarget, "Go"},
      // Branch to an action nested deeper than the Branch.
      {"<ActionRef Ref=\"Go\"/><ActionRef Ref=\"G\"><ActionRef Ref=\"T\"/></ActionRef>",
       "<BranchAction ID=\"Go\"><ActionName>T</ActionName></BranchAction><GroupAction ID=\"G\"/>"
       "<ResultAction ID=\"T\"/>",
       kErrBranchTarget, "Go"},
      {"<ActionRef Ref=\"Go\"/>", "<BranchAction ID=\"Go\"><ActionName>Nowhere</ActionName></BranchAction>",
       kErrBranchTarget, "Go"},
      {"<ActionRef Ref=\"S\"><ActionRef Ref=\"R\"/></ActionRef>", "<ReturnAction ID=\"S\"/><ResultAction ID=\"R\"/>",
       kErrNoChildAllowed, "S"},
  };
  for (const Case& c : cases) {
    // A new request for each row keeps the errors of earlier rows out of the exact count below.
    auto fresh = harness.NewRequest();
    ActionFile file{test::ActionKinds()};
    EXPECT_EQ(LoadText(file, AppFile(c.program, c.actions), fresh.get()), kErrCorrupt) << c.program;
    // ASSERT, because the next lines read element 0 and must not run on an empty list.
    ASSERT_EQ(fresh->GetErrorCount(), 1u) << c.program;
    EXPECT_EQ(fresh->ErrorCodes()[0], c.code) << c.program;
    EXPECT_EQ(fresh->Errors()[0].second, c.name) << c.program;
    // Without a request the check finds no structural fault.
    ActionFile quiet{test::ActionKinds()};
    // The same text now loads with 0. A caller that passes no request therefore cannot take
    // success as proof of a sound structure.
    EXPECT_EQ(LoadText(quiet, AppFile(c.program, c.actions)), 0) << c.program;
  }
}

// Two allowed targets: Up leaves its group for Top, one level higher, and Side goes to Up, its
// sibling. Both lie earlier in the program, so a Branch may go backwards. "top" finds Top, so the
// target name ignores case.
TEST_F(ActionTreeTest, BranchTargetsAtTheBranchLevelOrAbove) {
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadText(file, AppFile("<ActionRef Ref=\"Top\"/><ActionRef Ref=\"G\"><ActionRef Ref=\"Up\"/>"
                                   "<ActionRef Ref=\"Side\"/></ActionRef>",
                                   "<ResultAction ID=\"Top\"/><GroupAction ID=\"G\"/><BranchAction ID=\"Up\">"
                                   "<ActionName>top</ActionName></BranchAction><BranchAction ID=\"Side\">"
                                   "<ActionName>Up</ActionName></BranchAction>"),
                     request.get()),
            0);
  EXPECT_TRUE(request->GetErrorCount() == 0);
}

// The check goes on after a fault and reports in program order. E is at fault because a Break
// stands before it, not an If.
TEST_F(ActionTreeTest, EveryFaultOfATreeIsReported) {
  ActionFile file{test::ActionKinds()};
  EXPECT_EQ(LoadText(file, AppFile("<ActionRef Ref=\"B1\"/><ActionRef Ref=\"E\"/><ActionRef Ref=\"B2\"/>",
                                   "<BreakAction ID=\"B1\"/><ElseAction ID=\"E\"/><BreakAction ID=\"B2\"/>"),
                     request.get()),
            kErrCorrupt);
  ASSERT_EQ(request->GetErrorCount(), 3u);
  EXPECT_EQ(request->Errors()[0], std::make_pair(kErrBreakPlace, std::string("B1")));
  EXPECT_EQ(request->Errors()[1], std::make_pair(kErrElsePlace, std::string("E")));
  EXPECT_EQ(request->Errors()[2], std::make_pair(kErrBreakPlace, std::string("B2")));
}

// Keys are handed out by the check and only when there is a request, so a tree loaded without one
// has empty keys.
TEST_F(ActionTreeTest, CheckGivesEveryActionAUniqueKey) {
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadText(file, AppFile("<ActionRef Ref=\"A\"/><ActionRef Ref=\"B\"/>",
                                   "<ResultAction ID=\"A\"/><ResultAction ID=\"B\"/>"),
                     request.get()),
            0);
  ActionNode* root = file.GetActionTree();
  std::set<std::string> keys;
  // The walk starts at the root itself, so the root container is counted along with A and B.
  for (ActionNode* node = root; node; node = node->NextInPreOrder(root)) keys.insert(node->Spec()->GetKey().GetTextEx());
  // A set drops duplicates, so three entries for three nodes mean that no two keys are equal.
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.count(""), 0u);

  ActionFile unkeyed{test::ActionKinds()};
  ASSERT_EQ(LoadText(unkeyed, AppFile("<ActionRef Ref=\"A\"/>", "<ResultAction ID=\"A\"/>")), 0);
  EXPECT_STREQ(unkeyed.GetActionTree()->firstChild->Spec()->GetKey().GetTextEx(), "");
}

// These trees are put together by hand, because the loader would not produce them. They show how
// the check tells a missing root, a root of the wrong kind and a node without a specification
// apart.
TEST_F(ActionTreeTest, CheckOfTreesWithoutRootsOrSpecifications) {
  using actions::ContainerAction;
  using actions::NullAction;
  ActionFile none{test::ActionKinds()};
  // A file that was never loaded has no root node, which is reported as kErrNullNode.
  EXPECT_EQ(CheckActionFile(none, request.get()), kErrCorrupt);
  EXPECT_TRUE(request->HasError(kErrNullNode));

  auto second = harness.NewRequest();
  ActionFile notContainer{test::ActionKinds()};
  auto named = std::make_unique<NullAction::Specification>();
  named->SetName("Lonely");
  notContainer.SetActionTree(NewActionNode(std::move(named)));
  EXPECT_EQ(CheckActionFile(notContainer, second.get()), kErrCorrupt);
  // The root must be a container. The detail names the action found in its place.
  EXPECT_EQ(second->Detail(kErrNotContainer), "Lonely");

  auto third = harness.NewRequest();
  ActionFile empty{test::ActionKinds()};
  ActionNode* root = NewActionNode(std::make_unique<ContainerAction::Specification>());
  empty.SetActionTree(root);
  // A node without a specification must be reported and not dereferenced. The check then goes on
  // to its sibling, since both errors are expected below.
  root->AppendChild(NewActionNode(nullptr));
  // This If is made directly and so lacks the container that the loader would put below it.
  root->AppendChild(NewActionNode(std::make_unique<actions::IfAction::Specification>()));
  EXPECT_EQ(CheckActionFile(empty, third.get()), kErrCorrupt);
  EXPECT_TRUE(third->HasError(kErrEmptyNode));
  EXPECT_TRUE(third->HasError(kErrMalformed));
  // Without a request only the node without specification fails the check.
  EXPECT_EQ(CheckActionFile(empty, nullptr), kErrCorrupt);

  ActionFile emptyRoot{test::ActionKinds()};
  emptyRoot.SetActionTree(NewActionNode(nullptr));
  auto fourth = harness.NewRequest();
  EXPECT_EQ(CheckActionFile(emptyRoot, fourth.get()), kErrCorrupt);
  // Here the root node exists but carries nothing, so the error is kErrEmptyNode and not the
  // kErrNullNode of a missing root.
  EXPECT_TRUE(fourth->HasError(kErrEmptyNode));
}

// The tree is ContainerSpecif__1(G(ContainerSpecif__2(R))), and the search only goes upwards from
// the node it is given.
TEST_F(ActionTreeTest, FindContainerClimbsToTheRoot) {
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadText(file, AppFile("<ActionRef Ref=\"G\"><ActionRef Ref=\"R\"/></ActionRef>",
                                   "<GroupAction ID=\"G\"/><ResultAction ID=\"R\"/>")),
            0);
  ActionNode* leaf = file.FindAction("R");
  // The nearest match is the direct parent, found although the name is written in lower case.
  EXPECT_EQ(FindContainer(leaf, "containerspecif__2"), leaf->parent);
  // The root answers to its fixed name, which is not the ContainerSpecif__1 shown in the printed
  // tree.
  EXPECT_EQ(FindContainer(leaf, kRootContainerName), file.GetActionTree());
  // Actions on the way up match by their own name too, so the result need not be a container node.
  EXPECT_EQ(FindContainer(leaf, "G"), file.FindAction("G"));
  EXPECT_EQ(FindContainer(leaf, "ContainerSpecif__9"), nullptr);
}

}  // namespace
}  // namespace quorvel::zaf::testing

namespace quorvel::zaf::testing {
namespace {

// Each group adds itself and its container, so 3000 groups make a tree of about 6000 levels.
// Loading, comparing, searching and running must all cope with that depth, which makes this the
// test to watch when one of them is rewritten with recursion.
TEST(ActionTreeDepthTest, DeeplyNestedGroupsLoadCompareAndRun) {
  Harness harness;
  auto request = harness.NewRequest();
  constexpr int kDepth = 3000;
  std::string program;
  std::string actions;
  // Only the references are nested. The definitions stay in a flat list, and the opening tags
  // written here are closed by the loop below, after the leaf.
  for (int i = 0; i < kDepth; ++i) {
    program += "<ActionRef Ref=\"G" + std::to_string(i) + "\">";
    actions += "<GroupAction ID=\"G" + std::to_string(i) + "\"/>";
  }
  program += "<ActionRef Ref=\"Leaf\"/>";
  for (int i = 0; i < kDepth; ++i) program += "</ActionRef>";
  actions += "<ResultAction ID=\"Leaf\"><ResultsOutput Ref=\"o\"/></ResultAction>";
  const std::string text = AppFile(program, actions, "<Output ID=\"o\">leaf</Output>");

  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadText(file, text, request.get()), 0);
  ActionFile same{test::ActionKinds()};
  // This copy is loaded without a request, so its actions have no keys while those of the first
  // file do. Equals must not take the keys into account.
  ASSERT_EQ(LoadText(same, text), 0);
  EXPECT_TRUE(file.Equals(same));
  EXPECT_NE(file.FindAction("Leaf"), nullptr);

  test::TempDir folder;
  // The stream is a temporary and closes at the end of this statement, so the whole text is on
  // disk before RunFile reads it.
  std::ofstream(folder.file("deep.zaf"), std::ios::binary) << text;
  harness.SetFolder(folder.str());
  EXPECT_EQ(RunFile(harness, *request, "deep.zaf"), "leaf");
  EXPECT_EQ(request->GetErrorCount(), 0u);
}

}  // namespace
}  // namespace quorvel::zaf::testing
