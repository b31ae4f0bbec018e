// Class-file objects through the meta-object service: creation from the
// identity with On_Create, method calls with in, out and in-out arguments
// and each kind of return value, nested calls bounded by the return depth,
// On_Destroy at the release (also from the release queue, on a thread
// without a request), and the collector freeing every released object.
#include "class_file_fixture.h"

#include <thread>

namespace quorvel::meta_object {
namespace {

TEST_F(ClassFileObjectsTest, ClassIsCreatedFromItsIdentityAndRunsOnCreate) {
  Handler* object = Create("ZCF://counter.zcf?Class=Counter");
  ASSERT_NE(object, nullptr) << request_->ErrorCodes().front() << " " << request_->GetError(0)->message1.GetTextEx() << " " << request_->GetError(0)->errorMessage.GetTextEx();
  EXPECT_EQ(Log("created"), "1");
  auto* counter = static_cast<zcf::ZCFObject*>(object);
  EXPECT_EQ(std::string(counter->GetClassName().GetTextEx()), "Counter");
  EXPECT_EQ(std::string(counter->GetFilePath().GetTextEx()), QUORVEL_META_OBJECT_FIXTURES "/counter.zcf");
  EXPECT_EQ(std::string(counter->GetInstanceKey().GetTextEx()).rfind("__", 0), 0u);
  ZoText count;
  application_.service.GetVariableText(request_.get(), ZoText("count"), counter->GetInstanceKey(), count);
  EXPECT_STREQ(count.GetTextEx(), "10");

  // Without "Class" the first class of the file is taken.
  Handler* first = Create("ZCF://counter.zcf");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(static_cast<zcf::ZCFObject*>(first)->GetClassName().GetTextEx()), "Counter");
  EXPECT_EQ(first->Release(), kStatusReleased);
  EXPECT_EQ(object->Release(), kStatusReleased);
  EXPECT_EQ(Log("destroyed"), "2");
  EXPECT_EQ(request_->GetErrorCount(), 0u);
}

TEST_F(ClassFileObjectsTest, CreationFailuresRecordTheirErrors) {
  const struct {
    const char* identity;
    std::vector<int> errors;
  } cases[] = {
      {"ZCF://missing.zcf?Class=Counter", {kErrLocateObject}},
      {"ZCF://counter.zcf?Class=Nobody", {kErrLocateObject}},
      {"Nothing://x", {kErrCreateNative, kErrBadIdentity}},
  };
  for (const auto& c : cases) {
    request_->ClearErrors();
    EXPECT_EQ(Create(c.identity, "obj"), nullptr) << c.identity;
    EXPECT_EQ(request_->ErrorCodes(), c.errors) << c.identity;
  }
  request_->ClearErrors();
  allow_ = false;
  EXPECT_EQ(Create("ZCF://counter.zcf?Class=Counter"), nullptr);
  EXPECT_EQ(request_->ErrorCodes(), std::vector<int>{kErrSecurity});
  EXPECT_EQ(Log("created"), "");
  // Objects of failed creations are freed by the next idle pass too.
  EXPECT_GT(LiveZcfObjects(), 0u);
  service_->GetServer().ProcessIdle();
  EXPECT_EQ(LiveZcfObjects(), 0u);
}

TEST_F(ClassFileObjectsTest, MethodsTakeArgumentsAndGiveValuesBack) {
  Handler* object = Create("ZCF://counter.zcf?Class=Counter");
  ASSERT_NE(object, nullptr);
  request_->GetOutputBuffer().Replace(0, 0, "page;", 5);

  auto who = Argument(L"who", L"Ann");
  auto reply = Argument(L"reply");
  reply->SetDirection(kParamOut);
  EXPECT_EQ(Call(object, "Greet", {who.get(), reply.get()}), "Ann!");
  ZoText text;
  reply->GetValueAsText(text);
  EXPECT_STREQ(text.GetTextEx(), "Hello Ann");

  // An in-out argument bound to a page variable gets the method's value.
  ASSERT_EQ(application_.service.AssignFromText(request_.get(), ZoText("s"), ZoText("request"), ZoText("5")), 0);
  type::Void step;
  step.SetParamName(WideString(L"step"));
  step.SetDirection(kParamInOut);
  step.SetNameAndScope(WideString(L"s"), WideString(L"request"));
  EXPECT_EQ(Call(object, "Bump", {&step}), "15");
  application_.service.GetVariableText(request_.get(), ZoText("s"), ZoText("request"), text);
  EXPECT_STREQ(text.GetTextEx(), "10");

  // The method's output is its return value; the page's output stays.
  EXPECT_EQ(Call(object, "Speak", {}), "spoken by 15");
  EXPECT_EQ(request_->Output(), "page;");

  int status = 0;
  EXPECT_EQ(Call(object, "Greet", {who.get()}, &status), "(none)");
  EXPECT_EQ(status, kStatusParameters);
  EXPECT_EQ(Call(object, "Nope", {}, &status), "(none)");
  EXPECT_EQ(status, kStatusMethodCall);
  EXPECT_EQ(request_->GetErrorCount(), 0u);
  EXPECT_EQ(zaf::ActionRun::Of(*request_)->GetSavedContextCount(), 0u);
  EXPECT_EQ(object->Release(), kStatusReleased);
}

TEST_F(ClassFileObjectsTest, NestedCallsStopAtTheReturnDepth) {
  Handler* object = Create("ZCF://counter.zcf?Class=Counter", "obj");
  ASSERT_NE(object, nullptr);
  object->Release();  // the creator's reference; the variable keeps one
  int status = 0;
  Call(object, "Down", {}, &status);
  EXPECT_EQ(status, kStatusOk);
  // Each call is one frame above the page's; the stack holds 20.
  EXPECT_EQ(Log("depth"), "19");
  ASSERT_GE(request_->GetErrorCount(), 1u);
  EXPECT_EQ(request_->ErrorCodes().front(), kErrReturnDepth);
  EXPECT_EQ(zaf::ActionRun::Of(*request_)->GetSavedContextCount(), 0u);
  application_.service.PurgeVariable(request_.get(), ZoText("obj"), ZoText("objs"));
  EXPECT_EQ(Log("destroyed"), "1");
}

TEST_F(ClassFileObjectsTest, ReleasedVariablesRunOnDestroyAndAreCollected) {
  Handler* created = Create("ZCF://counter.zcf?Class=Counter", "obj");
  ASSERT_NE(created, nullptr);
  created->Release();  // the creator's; the variable holds the last one
  EXPECT_EQ(created->GetReferenceCount(), 1);
  // A copy by reference shares the object.
  variable::Variable* stored = application_.service.FindVariable(ZoText("obj"), ZoText("objs"), request_.get());
  ASSERT_NE(stored, nullptr);
  ZoText reference;
  VariableStoreService::MakeReference(stored, reference);
  variable::ReleaseVariable(stored);
  ASSERT_EQ(application_.service.AssignFromText(request_.get(), ZoText("copy"), ZoText("objs"), reference), 0);
  EXPECT_EQ(created->GetReferenceCount(), 2);

  // Released on a thread without a request: queued, then On_Destroy runs
  // in the service's own request at the next maintenance pass.
  std::thread([&] {
    application_.service.PurgeVariable(nullptr, ZoText("obj"), ZoText("objs"));
    application_.service.PurgeVariable(nullptr, ZoText("copy"), ZoText("objs"));
  }).join();
  EXPECT_EQ(service_->GetQueuedCount(), 2u);
  EXPECT_EQ(Log("destroyed"), "");
  BindCurrentRequest(nullptr);
  service_->ProcessReleaseQueue();
  BindCurrentRequest(request_.get());
  EXPECT_EQ(Log("destroyed"), "1");
  EXPECT_EQ(LiveZcfObjects(), 1u);
  service_->DoMaintenance();
  EXPECT_EQ(LiveZcfObjects(), 0u);
}

TEST_F(ClassFileObjectsTest, ArgumentNamesForTheVariableTags) {
  Handler* object = Create("ZCF://counter.zcf?Class=Counter");
  ASSERT_NE(object, nullptr);
  auto* counter = static_cast<zcf::ZCFObject*>(object);
  zcf::MethodCallArguments call(*counter->GetClass()->FindMethod(ZoText("Greet")));
  auto who = Argument(L"who");
  auto reply = Argument(L"Reply");
  EXPECT_FALSE(call.IsReadableArgument(ZoText("who")));  // not prepared yet
  call.SetArgument(0, who.get());
  call.SetArgument(1, reply.get());
  EXPECT_TRUE(call.IsReadableArgument(ZoText("WHO")));
  EXPECT_TRUE(call.IsReadableArgument(ZoText("who[1,1]")));
  EXPECT_FALSE(call.IsReadableArgument(ZoText("Reply")));  // out only
  EXPECT_TRUE(call.IsWritableArgument(ZoText("Reply")));
  EXPECT_FALSE(call.IsWritableArgument(ZoText("reply")));
  EXPECT_FALSE(call.IsWritableArgument(ZoText("who")));  // in only
  EXPECT_EQ(call.GetArgument(2), nullptr);

  context::CollectionContext collection;
  int size = 5;
  EXPECT_EQ(object->OpenCollection(collection), kStatusNoCollection);
  EXPECT_EQ(object->GetCollectionSize(collection, size), kStatusNoCollection);
  EXPECT_EQ(size, 0);
  info::ObjectInfo* description = nullptr;
  ASSERT_EQ(object->GetObjectInfo(description, nullptr, true), 0);
  ASSERT_EQ(description->properties.size(), 3u);
  EXPECT_STREQ(description->properties.front()->value.getCharPtr(), "Counter");
  object->Release(description);
  object->Release();
}

}  // namespace
}  // namespace quorvel::meta_object
