// What actions report they need outside their file: the records, their
// handles and list, and the object actions' reports.
#include <string>

#include "object_actions_fixture.h"
#include "zaf/actions/object/call_method_action.h"
#include "zaf/actions/object/create_object_action.h"
#include "zaf/dependency.h"

namespace quorvel::zaf::actions::testing {
namespace {

class DependencyTest : public ObjectActionsTest {};

TEST_F(DependencyTest, ListsMergeEqualDependencies) {
  auto* first = new TDataSourceDependency(MakeTypeCode("odbc"), ZoText("Sales"));
  first->AddReference();  // the test's own, beside the one the list takes
  {
    TDependencyList list;
    EXPECT_EQ(list.Add(first), 1);
    for (const char* key : {"SALES", "sales"}) {
      auto* same = new TDataSourceDependency(MakeTypeCode("odbc"), ZoText(key));
      EXPECT_EQ(list.Add(same), 0);
      same->DropReference();
    }
    // Another kind, or an object of the same name, stays apart.
    EXPECT_EQ(list.Add(new TDataSourceDependency(MakeTypeCode("jdbc"), ZoText("Sales"))), 1);
    EXPECT_EQ(list.Add(new TObjectDependency(ZoText("Sales"), ZoText("o"))), 1);
    ASSERT_EQ(list.Size(), 3u);
    EXPECT_EQ(list.At(0)->GetReferenceCount(), 4u);
  }
  // The list let go of every reference it held, the merged ones too.
  EXPECT_EQ(first->GetReferenceCount(), 1u);
  first->DropReference();
}

TEST_F(DependencyTest, SetsOrderDataSourcesFirstAndKeepTheFirstOfEqualOnes) {
  TDependencySet set;
  auto* object = new TObjectDependency(ZoText("Test://A"), ZoText("a"));
  set.insert(TDependencyPtr(object));
  object->DropReference();
  auto* source = new TDataSourceDependency(MakeTypeCode("odbc"), ZoText("z"));
  set.insert(TDependencyPtr(source));
  auto* again = new TObjectDependency(ZoText("test://a"), ZoText("other"));
  set.insert(TDependencyPtr(again));
  again->DropReference();
  ASSERT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.begin()->Get()->IsDataSourceDependency());
  EXPECT_STREQ(static_cast<TObjectDependency*>(std::next(set.begin())->Get())->GetObjectName().GetTextEx(), "a");

  // Held by the set and a list, the record lives until both let go.
  {
    TDependencyList list;
    source->AddReference();
    EXPECT_EQ(list.Add(source), 1);
    source->DropReference();  // the creation reference
    set.clear();
    EXPECT_EQ(source->GetReferenceCount(), 1u);
    EXPECT_TRUE(list.At(0)->IsAvailable(nullptr));  // a data source: always
  }
}

TEST_F(DependencyTest, ObjectActionsReportTheirObjects) {
  auto create = Read<CreateObjectAction::Specification>(
      "<CreateObjectAction><ObjectIdentity>Test://Counter</ObjectIdentity><ObjectName>counter</ObjectName>"
      "<ObjectInstance><Name>n</Name></ObjectInstance></CreateObjectAction>");
  auto call = Read<CallMethodAction::Specification>(
      "<CallMethodAction MethodID=\"Get\"><ObjectIdentity>TEST://COUNTER</ObjectIdentity><ObjectName>counter"
      "</ObjectName><ObjectInstance><Name>n</Name></ObjectInstance><CallParameterList/></CallMethodAction>");
  auto unnamed = Read<CreateObjectAction::Specification>(
      "<CreateObjectAction><ObjectIdentity>Test://List</ObjectIdentity><ObjectInstance><Name>n</Name>"
      "</ObjectInstance></CreateObjectAction>");
  auto missing = Read<CreateObjectAction::Specification>(
      "<CreateObjectAction><ObjectIdentity>Test://Nothing</ObjectIdentity><ObjectName>x</ObjectName>"
      "<ObjectInstance><Name>n</Name></ObjectInstance></CreateObjectAction>");

  TDependencyList list;
  EXPECT_EQ(create->AddDependencies(list), 1);
  EXPECT_EQ(call->AddDependencies(list), 0);
  EXPECT_EQ(unnamed->AddDependencies(list), 0);
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(list.At(0)->GetReferenceCount(), 2u);
  EXPECT_TRUE(list.At(0)->IsAvailable(calls_.get()));

  TDependencySet set;
  EXPECT_TRUE(create->CollectDependencies(set));
  EXPECT_TRUE(call->CollectDependencies(set));
  EXPECT_FALSE(unnamed->CollectDependencies(set));
  EXPECT_TRUE(missing->CollectDependencies(set));
  ASSERT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.begin()->Get()->IsAvailable(calls_.get()));
  EXPECT_FALSE(std::next(set.begin())->Get()->IsAvailable(calls_.get()));
  EXPECT_FALSE(TObjectDependency(ZoText(""), ZoText("x")).IsAvailable(calls_.get()));
  // Without the application's objects nothing is available.
  EXPECT_FALSE(list.At(0)->IsAvailable(nullptr));
}

}  // namespace
}  // namespace quorvel::zaf::actions::testing
