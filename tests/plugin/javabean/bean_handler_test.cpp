// The bean handler through the host's handler interface: threads attached
// only for their calls (and never detached when someone else attached
// them), Java objects known outside only by ids, introspection counts and
// method ids, and the status codes of calls and collections.
#include <thread>

#include "javabean_fixture.h"

namespace quorvel::meta_object::testing {
namespace {

class BeanHandlerTest : public JavaBeanTest {
 protected:
  Handler* Make(const char* identity) {
    CreateObjectRequest record;
    record.identity = identity;
    return service_->CreateObjectInstance(ZoText(""), ZoText("request"), record, request_.get());
  }
  // Calls a method by id with values; the result's text or "(none)".
  std::string Call(Handler* object, const wchar_t* id, std::list<type::Object*> arguments, int* status = nullptr,
                   MethodInvokeStatus* invoked = nullptr, const TypeDesc& returns = TypeDesc()) {
    context::MethodCallContext call;
    object->OpenMethodCall(call, WideString(id));
    int result = object->PrepareMethodCall(call, arguments);
    if (result == 0) result = object->SetReturnDataType(call, returns);
    MethodInvokeStatus own;
    type::Object* value = nullptr;
    if (result == 0) result = object->InvokeMethod(call, invoked != nullptr ? *invoked : own, &value);
    object->CloseMethodCall(call);
    if (status != nullptr) *status = result;
    if (value == nullptr) return "(none)";
    WideString text;
    value->GetValueAsString(text);
    value->ReleaseItem();
    object->Release(value);
    return text.getCharPtr() != nullptr ? text.getCharPtr() : "";
  }
  static TypeDesc Java(const wchar_t* type) {
    TypeDesc desc(TypeDesc::kString, TypeDesc::kByValue, false);
    desc.SetNativeType(WideString(type));
    return desc;
  }
  static bool Attached() {
    JavaVM* vm = GetJavaVM();
    JNIEnv* env = nullptr;
    return vm != nullptr && vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) == JNI_OK;
  }
};

TEST_F(BeanHandlerTest, ThreadsAreDetachedOnlyByWhoAttachedThem) {
  Handler* shape = Make("JavaBean://beans.Shape");
  ASSERT_NE(shape, nullptr);
  // A worker the plug-in attached leaves the VM after the call.
  std::thread([&] {
    EXPECT_FALSE(Attached());
    EXPECT_EQ(Call(shape, L"Invoke:getWidth:0", {}, nullptr, nullptr, Java(L"int")), "4");
    EXPECT_FALSE(Attached());
    EXPECT_EQ(AttachCount(), 0);
  }).join();
  // A thread that the server attached (as the JDBC bridge does) stays attached.
  std::thread([&] {
    bool attachedNow = false;
    ASSERT_NE(AttachCurrentThreadToJavaVM(false, &attachedNow), nullptr);
    EXPECT_EQ(Call(shape, L"Invoke:getWidth:0", {}, nullptr, nullptr, Java(L"int")), "4");
    EXPECT_TRUE(Attached());
    DetachCurrentThreadFromJavaVM();
  }).join();
  // Nested: an open collection keeps the attachment until it closes.
  Handler* names = Make("JavaBean://beans.Names");
  ASSERT_NE(names, nullptr);
  std::thread([&] {
    context::CollectionContext walk;
    ASSERT_EQ(names->OpenCollection(walk), 0);
    EXPECT_EQ(AttachCount(), 1);
    int size = 0;
    EXPECT_EQ(names->GetCollectionSize(walk, size), 0);
    EXPECT_EQ(size, 3);
    EXPECT_TRUE(Attached());
    EXPECT_EQ(names->CloseCollection(walk), 0);
    EXPECT_EQ(AttachCount(), 0);
    EXPECT_FALSE(Attached());
    // No iterator(): 13, and the attachment is given back.
    EXPECT_EQ(shape->OpenCollection(walk), 13);
    EXPECT_EQ(AttachCount(), 0);
    int ignored = 0;
    std::list<type::Object*> items;
    EXPECT_EQ(shape->GetCollectionSize(walk, ignored), 13);
    EXPECT_EQ(shape->SkipItems(walk, 1), 13);
    EXPECT_EQ(shape->GetNextItems(walk, 1, items, nullptr), 13);
    EXPECT_EQ(shape->CloseCollection(walk), 13);
  }).join();
  shape->Release();
  names->Release();
}

TEST_F(BeanHandlerTest, ObjectsTravelAsIdsAndUnknownIdsFail) {
  Handler* shape = Make("JavaBean://beans.Shape");
  ASSERT_NE(shape, nullptr);
  auto number = std::make_unique<type::Int>(5);
  number->GetMetaItemType().SetNativeType(WideString(L"int"));
  context::MethodCallContext call;
  TypeDesc pointType(TypeDesc::kObject, TypeDesc::kByValue, false);
  pointType.SetNativeType(WideString(L"beans.Point"));
  shape->OpenMethodCall(call, WideString(L"Invoke:point:0"));
  std::list<type::Object*> arguments{number.get()};
  shape->PrepareMethodCall(call, arguments);
  shape->SetReturnDataType(call, pointType);
  MethodInvokeStatus invoked;
  type::Object* point = nullptr;
  ASSERT_EQ(shape->InvokeMethod(call, invoked, &point), 0);
  shape->CloseMethodCall(call);
  ASSERT_NE(point, nullptr);
  ASSERT_EQ(point->GetMetaItemType().GetKey(), TypeDesc::kObject);
  Handler* bound = static_cast<type::Blob*>(point)->GetValue();
  ASSERT_NE(bound, nullptr);
  const auto id = reinterpret_cast<uintptr_t>(bound->GetObjectRef());
  EXPECT_GT(id, 0u);
  EXPECT_LT(id, 1000u) << "an id, not a JNI reference";

  // The blob itself, and its id as text, reach Java as the same object.
  point->GetMetaItemType().SetNativeType(WideString(L"beans.Point"));
  EXPECT_EQ(Call(shape, L"Invoke:xOf:0", {point}, nullptr, nullptr, Java(L"int")), "5");
  type::String asText(WideString(std::to_wstring(id).c_str()));
  asText.GetMetaItemType().SetNativeType(WideString(L"beans.Point"));
  EXPECT_EQ(Call(shape, L"Invoke:xOf:0", {&asText}, nullptr, nullptr, Java(L"int")), "5");
  int status = 0;
  type::String unknown(WideString(L"987654"));
  unknown.GetMetaItemType().SetNativeType(WideString(L"beans.Point"));
  EXPECT_EQ(Call(shape, L"Invoke:xOf:0", {&unknown}, &status, nullptr, Java(L"int")), "(none)");
  EXPECT_EQ(status, 7);
  // As the host gives a value back: the object it holds first (left held,
  // the bean kept the plug-in loaded past the service's stop).
  point->ReleaseItem();
  shape->Release(point);
  shape->Release();
}

// A bean is available when the VM finds its class, without creating one;
// a dependency on a bean depends on this answer.
TEST_F(BeanHandlerTest, AvailabilityAsksTheClassPath) {
  Server& server = service_->GetServer();
  EXPECT_TRUE(server.IsObjectAvailable("JavaBean://beans.Shape"));
  EXPECT_TRUE(server.IsObjectAvailable("JavaBean://java.util.ArrayList"));
  EXPECT_FALSE(server.IsObjectAvailable("JavaBean://beans.Missing"));
  EXPECT_FALSE(server.IsObjectAvailable("JavaBean://"));
}

TEST_F(BeanHandlerTest, IntrospectionFillsTheCacheOnce) {
  Handler* shape = Make("JavaBean://beans.Shape");
  ASSERT_NE(shape, nullptr);
  ASSERT_EQ(shape->OpenIntrospect(nullptr), 0);
  WideString id;
  MethodType kind = kPropertyGet;
  ASSERT_EQ(shape->BuildMethodID(id, WideString(L"Width"), kind, nullptr, false), 0);
  EXPECT_EQ(std::string(id.getCharPtr()).rfind("Get:getWidth:", 0), 0u) << id.getCharPtr();
  info::MethodInfo* method = nullptr;
  ASSERT_EQ(shape->GetMethodInfo(id, 0xF, method, 0), 0);
  EXPECT_EQ(method->returnType.GetKey(), TypeDesc::kInt);
  EXPECT_EQ(method->parameterCount, 0);
  shape->Release(method);
  info::ParamInfo* parameter = nullptr;
  EXPECT_EQ(shape->GetParamInfo(id, 0, 0xF, parameter, 0), 1);
  EXPECT_EQ(shape->GetMethodInfo(WideString(L"Get:getWidth"), 0xF, method, 0), 5);

  info::ObjectInfo* object = nullptr;
  ASSERT_EQ(shape->GetObjectInfo(object, nullptr, true), 0);
  EXPECT_STREQ(object->name.getCharPtr(), "beans.Shape in CLASSPATH environment");
  ASSERT_EQ(object->properties.size(), 2u);
  EXPECT_STREQ(object->properties.front()->name.getCharPtr(), "Attribute Methods");
  // width, name, visible: a getter and a setter each; labels: both indexed.
  EXPECT_STREQ(object->properties.front()->value.getCharPtr(), "8");
  shape->Release(object);
  EXPECT_EQ(shape->CloseIntrospect(), 0);

  WideString native;
  WideString text(L"text");
  EXPECT_EQ(shape->BuildNativeType(native, text, false), 0);
  EXPECT_STREQ(native.getCharPtr(), "java.lang.String");
  WideString blob(L"Blob");
  EXPECT_EQ(shape->BuildNativeType(native, blob, false), 12);
  shape->Release();
}

TEST_F(BeanHandlerTest, CallFailuresKeepOrFillTheStatus) {
  Handler* shape = Make("JavaBean://beans.Shape");
  ASSERT_NE(shape, nullptr);
  int status = 0;
  MethodInvokeStatus invoked;
  Call(shape, L"Invoke:noSuchMethod:0", {}, &status, &invoked, Java(L"int"));
  EXPECT_EQ(status, 7);
  EXPECT_EQ(invoked.code, 0xFFFF);
  EXPECT_STREQ(invoked.source.getCharPtr(), "JavaBean method call failed");
  EXPECT_STREQ(invoked.message.getCharPtr(), "Method: noSuchMethod");

  // A three-dimensional array fails before Java is asked: the status stays.
  type::Array cube;
  TypeDesc shape3(TypeDesc::kInt, TypeDesc::kByValue, true);
  for (int i = 0; i < 3; ++i) shape3.GetArrayInfo()->AddDimensionInfo(0, 1);
  ASSERT_TRUE(cube.Create(shape3));
  cube.SetDesc(WideString(L"int"));
  MethodInvokeStatus untouched;
  Call(shape, L"Invoke:sum:0", {&cube}, &status, &untouched, Java(L"int"));
  EXPECT_EQ(status, 7);
  EXPECT_EQ(untouched.code, 0);

  // A character outside the basic plane has no UTF-16 unit of its own.
  type::String wide(WideString(L"\U0001F600"));
  wide.GetMetaItemType().SetNativeType(WideString(L"char"));
  type::String plain(WideString(L"\u00E9"));
  plain.GetMetaItemType().SetNativeType(WideString(L"char"));
  EXPECT_EQ(Call(shape, L"Invoke:next:0", {&wide}, &status, nullptr, Java(L"char")), "(none)");
  EXPECT_EQ(status, 7);
  EXPECT_EQ(Call(shape, L"Invoke:next:0", {&plain}, &status, nullptr, Java(L"char")), "\xC3\xAA");

  context::MethodCallContext none;
  std::list<type::Object*> empty;
  EXPECT_EQ(shape->PrepareMethodCall(none, empty), 7);
  EXPECT_EQ(shape->InvokeMethod(none, invoked, nullptr), 7);
  shape->Release();
}

}  // namespace
}  // namespace quorvel::meta_object::testing
