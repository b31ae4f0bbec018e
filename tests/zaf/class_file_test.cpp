// Class files: classes, methods, parameters, return settings, method trees.
#include <gtest/gtest.h>

#include "support/action_kinds.h"
#include "zaf/zaf_errors.h"
#include "zaf_test_util.h"

namespace quorvel::zaf::testing {
namespace {

// Puts the body into a single class named C. Actions stand in a section of their own beside the
// classes, and methods refer to them by their full ID, such as C.M.Stray.
std::string ClassFile(const std::string& classBody, const std::string& actions = "") {
  return std::string(kDeclaration) + "<ZCF Version=\"0x02000002\"><Classes><Class><Name>C</Name>" + classBody +
         "</Class></Classes><Actions>" + actions + "</Actions></ZCF>";
}

// The two special methods in their smallest form. They are added to bodies that test something
// else, so that their absence is not what decides the result.
const char* kSpecials = "<On_Create><Implementation/></On_Create><On_Destroy><Implementation/></On_Destroy>";

class ClassFileTest : public ::testing::Test {
 protected:
  Harness harness{QUORVEL_ZAF_FIXTURES};
  std::unique_ptr<ZafRequest> request = harness.NewRequest();
};

TEST_F(ClassFileTest, ReadsClassesMethodsAndTrees) {
  auto data = OpenDataFile(std::string(QUORVEL_ZAF_FIXTURES) + "/shapes.zcf");
  ASSERT_NE(data, nullptr);
  ActionFile file{test::ActionKinds()};
  // The third argument asks for the method trees to be built; the test after this one passes false
  // and gets none.
  ASSERT_EQ(file.Load(data.get(), request.get(), true, true), 0);
  EXPECT_TRUE(request->GetErrorCount() == 0);
  EXPECT_TRUE(file.IsClassFile());
  // A class file has no flow of its own. The trees hang on the single methods instead.
  EXPECT_EQ(file.GetActionTree(), nullptr);
  // Starts with other text, so that a call that leaves its argument alone would be noticed.
  ZoText first("unchanged");
  file.GetFirstClassName(first);
  EXPECT_STREQ(first.GetTextEx(), "Square");

  const ActionFile::Class* square = file.FindClass("square");
  // The file says Square and the search says square: class names are found without regard to case,
  // as are the method names further down.
  ASSERT_NE(square, nullptr);
  ASSERT_EQ(square->variables.size(), 2u);
  EXPECT_EQ(square->variables[0].dataType, ActionFile::kText);
  EXPECT_EQ(square->variables[1].dataType, ActionFile::kText);  // no DataType
  EXPECT_STREQ(square->onCreate.comments.GetTextEx(), "made");
  // The outer container is made by the loader and named by a counter; the actions inside it appear
  // in brackets.
  EXPECT_EQ(Shape(square->onCreate.GetActionTree()), "ContainerSpecif__1(Init)");
  EXPECT_EQ(Shape(square->onDestroy.GetActionTree()), "ContainerSpecif__1");

  const ActionFile::ClassMethod* area = square->FindMethod("AREA");
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->parameters.size(), 2u);
  EXPECT_STREQ(area->GetParameter(0)->name.GetTextEx(), "unit");
  EXPECT_STREQ(area->GetParameter(0)->comments.GetTextEx(), "cm or m");
  EXPECT_EQ(area->GetParameter(1)->dataType, ActionFile::kArray);
  EXPECT_EQ(area->GetParameter(1)->direction, ActionFile::kInOut);
  // Parameters count from 0, and an index past the end gives null, so callers can walk the list
  // until they reach it.
  EXPECT_EQ(area->GetParameter(2), nullptr);
  // The counter of container names starts again for every tree.
  EXPECT_EQ(Shape(area->GetActionTree()), "ContainerSpecif__1(Compute Check(ContainerSpecif__2(Say) ContainerSpecif__3))");
  EXPECT_EQ(area->returnKind, ActionFile::kReturnVariable);
  EXPECT_STREQ(area->returnValueName.GetTextEx(), "area");
  EXPECT_EQ(area->returnValueType, ActionFile::kText);
  EXPECT_EQ(area->returnValueScope, ActionFile::kScopeInstance);

  const ActionFile::ClassMethod* describe = square->FindMethod("Describe");
  EXPECT_EQ(describe->returnKind, ActionFile::kReturnResult);  // UseReturnValue wins
  // The static text and the value name are read as well, although the chosen kind of return does
  // not use them.
  EXPECT_STREQ(describe->returnStaticText.GetTextEx(), "a square");
  EXPECT_STREQ(describe->returnValueName.GetTextEx(), "returnValue");

  // The special methods are found by name like ordinary ones, and the pointer leads to the class's
  // own member, not to a copy.
  EXPECT_EQ(square->FindMethod("on_create"), &square->onCreate);
  EXPECT_EQ(square->FindMethod("On_Destroy"), &square->onDestroy);
  EXPECT_EQ(square->FindMethod("Perimeter"), nullptr);
  EXPECT_EQ(file.FindClass("Circle"), nullptr);
}

TEST_F(ClassFileTest, WithoutTheBuildFlagNoTreesAreBuilt) {
  auto data = OpenDataFile(std::string(QUORVEL_ZAF_FIXTURES) + "/shapes.zcf");
  ActionFile file{test::ActionKinds()};
  // No request is passed here: without trees to build, the load has to manage without one. The
  // parameters are part of the method's description and are read all the same.
  ASSERT_EQ(file.Load(data.get(), nullptr, false, true), 0);
  const ActionFile::Class* square = file.FindClass("Square");
  EXPECT_EQ(square->onCreate.GetActionTree(), nullptr);
  EXPECT_EQ(square->FindMethod("Area")->GetActionTree(), nullptr);
  EXPECT_EQ(square->FindMethod("Area")->parameters.size(), 2u);
}

TEST_F(ClassFileTest, ReturnSettings) {
  // Name is the return variable's name after loading, whether or not the kind makes use of it.
  struct Case {
    const char* settings;
    int kind;
    const char* name;
  } cases[] = {
      {"", ActionFile::kReturnVariable, "returnValue"},
      {"<ReturnValueName/>", ActionFile::kReturnNull, ""},
      {"<ReturnValue>STATIC</ReturnValue><ReturnValueName/>", ActionFile::kReturnStatic, ""},
      {"<ReturnValue>null</ReturnValue>", ActionFile::kReturnNull, "returnValue"},
      {"<ReturnValue>nonsense</ReturnValue>", ActionFile::kReturnVariable, "returnValue"},
      {"<ReturnValue>NULL</ReturnValue><UseReturnValue>no</UseReturnValue>", ActionFile::kReturnResult, "returnValue"},
  };
  for (const Case& c : cases) {
    ActionFile file{test::ActionKinds()};
    ASSERT_EQ(LoadText(file,
                       ClassFile(std::string("<Variables/>") + kSpecials +
                                 "<Methods><Method><Name>M</Name><MethodParameterList/><Implementation/>" + c.settings +
                                 "</Method></Methods>"),
                       request.get(), true, "c.zcf"),
              0)
        << c.settings;
    const ActionFile::ClassMethod* method = file.FindClass("C")->FindMethod("M");
    EXPECT_EQ(method->returnKind, c.kind) << c.settings;
    EXPECT_STREQ(method->returnValueName.GetTextEx(), c.name) << c.settings;
  }
}

TEST_F(ClassFileTest, StructuralFaultsAreCorrupt) {
  // Each body has one fault, and the rest of it is kept valid so that the fault alone causes the
  // refusal. In the second it is the On_Destroy without an Implementation; in the last, a
  // reference to an action that does not exist.
  const char* cases[] = {
      "<Methods/>",  // no Variables
      "<Variables/><Methods/><On_Create><Implementation/></On_Create><On_Destroy/>",
      "<Variables><Variable><Name/></Variable></Variables><Methods/>",
      "<Variables><Variable DataType=\"Scalar\"><Name>v</Name></Variable></Variables><Methods/>",
      "<Variables/><Methods><Method><Name>M</Name><Implementation/></Method></Methods>",
      "<Variables/><Methods><Method><Name/><MethodParameterList/><Implementation/></Method></Methods>",
      "<Variables/><Methods><Method><Name>M</Name><MethodParameterList><P Direction=\"Sideways\"><Name>p</Name></P>"
      "</MethodParameterList><Implementation/></Method></Methods>",
      "<Variables/><Methods><Method><Name>M</Name><MethodParameterList><P DataType=\"Number\"><Name>p</Name></P>"
      "</MethodParameterList><Implementation/></Method></Methods>",
      "<Variables/><Methods><Method><Name>M</Name><MethodParameterList/><Implementation>"
      "<ActionRef Ref=\"C.M.Gone\"/></Implementation></Method></Methods>",
  };
  for (const char* body : cases) {
    // The special methods are appended unless the body brings its own On_Create, since the second
    // case needs its incomplete On_Destroy to stay as it is.
    std::string text = ClassFile(std::string(body) + (std::string(body).find("On_Create") == std::string::npos ? kSpecials : ""));
    ActionFile file{test::ActionKinds()};
    EXPECT_EQ(LoadText(file, text, request.get(), true, "c.zcf"), kErrCorrupt) << body;
  }
  ActionFile noClasses{test::ActionKinds()};
  EXPECT_EQ(LoadText(noClasses, std::string(kDeclaration) + "<ZCF Version=\"0x02000002\"><Actions/></ZCF>", request.get(),
                     true, "c.zcf"),
            kErrCorrupt);
  // A class section with no class at all has nothing to check.
  ActionFile empty{test::ActionKinds()};
  // The request used above already carries errors from the earlier loads. A new one proves that
  // kErrNullNode comes from this file.
  auto fresh = harness.NewRequest();
  EXPECT_EQ(LoadText(empty, std::string(kDeclaration) + "<ZCF Version=\"0x02000002\"><Classes/><Actions/></ZCF>",
                     fresh.get(), true, "c.zcf"),
            kErrCorrupt);
  EXPECT_TRUE(fresh->HasError(kErrNullNode));
}

TEST_F(ClassFileTest, MethodTreesAreChecked) {
  // The action C.M.Stray does exist, so the reference is good. What is refused is its place: a
  // break that stands directly in the method, with no loop around it.
  ActionFile file{test::ActionKinds()};
  EXPECT_EQ(LoadText(file,
                     ClassFile(std::string("<Variables/>") + kSpecials +
                                   "<Methods><Method><Name>M</Name><MethodParameterList/><Implementation>"
                                   "<ActionRef Ref=\"C.M.Stray\"/></Implementation></Method></Methods>",
                               "<BreakAction ID=\"C.M.Stray\"/>"),
                     request.get(), true, "c.zcf"),
            kErrCorrupt);
  // The message gives the short name, without the C.M. of the class and method in front.
  EXPECT_EQ(request->Detail(kErrBreakPlace), "Stray");
}

}  // namespace
}  // namespace quorvel::zaf::testing
