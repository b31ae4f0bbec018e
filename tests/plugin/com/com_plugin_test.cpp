// The COM handler plug-in in the plug-in host, against the in-process test
// components registered in the registry stand-in: loading and handler
// information, creation rules (allow-list, host check, running objects,
// refused monikers and remote hosts), introspection into the host's cache,
// calls through IDispatch and collections.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "com_runtime/activation.h"
#include "components/test_components.h"
#include "meta_object/handler.h"
#include "meta_object/server.h"
#include "support/event_log_file.h"
#include "support/temp_dir.h"
#include "system/registry.h"

namespace quorvel::meta_object {
namespace {

namespace tc = test_components;

// The answer Security gives to each question. The fixture's constructor sets it back to true, so a
// test that refuses does not affect the next one. g_asked is not reset there, so read it only
// after a creation that has asked.
bool g_allow = true;
std::string g_asked;
// Stands in for the host's rules. The question is noted as "type:data", for example
// "COM:Quorvel.Test.Shape", before the answer is given, so a refused creation can be checked for
// what it asked as well.
bool Security(info::SecurityInfo* question) {
  g_asked = question->type + ":" + question->data;
  return g_allow;
}

// A missing object becomes "(null)", so a call that returned nothing can be told from one that
// returned an empty text.
std::string Text(const type::Object* value) {
  if (value == nullptr) return "(null)";
  ZoText text;
  value->GetValueAsText(text);
  return text.GetTextEx();
}

// An empty text is answered without asking for its pointer, because building a std::wstring from a
// null pointer is undefined.
std::wstring Wide(const WideString& text) { return text.isEmpty() ? std::wstring() : text.getWideCharPtr(); }

std::string Utf8(const wchar_t* text) { return com::Utf8FromWide(text); }

// A value with the native type the host takes from the parameter's description.
template <class T>
T& Native(T& value, const wchar_t* native) {
  // Changes the value in place and returns the same object, so that &Native(x, ...) can stand
  // directly in an argument list. The list then holds the address of the caller's variable, which
  // has to live until the call is over.
  value.GetMetaItemType().SetNativeType(WideString(native));
  return value;
}

// Gives each test its own directory, registry file and components, but loads no plug-in: a test
// calls Start first, with the allow-list it needs. Until then server_ is empty, and the helpers
// that reach for a handler cannot be used.
class ComPluginTest : public ::testing::Test {
 protected:
  ComPluginTest() : config_(dir_.file("Configuration")) {
    std::filesystem::create_directory(config_);
    // Both variables point into this test's directory before the components are registered, so the
    // registration goes to the same registry.ini that the plug-in works with after Start.
    setenv("QUORVEL_PATH", dir_.str().c_str(), 1);
    setenv("QUORVEL_REGISTRY", dir_.file("registry.ini").c_str(), 1);
    std::string error;
    EXPECT_TRUE(tc::RegisterTestComponents(QUORVEL_TEST_COMPONENTS, &error)) << error;
    g_allow = true;
  }
  ~ComPluginTest() override {
    // The server is cleaned up while the variables and the directory are still there, since the
    // members are destroyed after this body. A test that never called Start has no server to clean
    // up.
    if (server_) server_->CleanUp();
    unsetenv("QUORVEL_PATH");
    unsetenv("QUORVEL_REGISTRY");
  }

  // Loads the plug-in with that allow-list, with or without the host's
  // security check.
  void Start(const std::string& allowed = "Quorvel.Test.Shape, quorvel.test.bag;Quorvel.Test.Numbers "
                                          "Quorvel.Test.Clock Quorvel.Test.Ghost Quorvel.Test.Missing",
             bool hostCheck = false) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Initialize reads it. A second Start truncates and rewrites it. The default list mixes
    // commas, semicolons and spaces as separators, and a ProgID in lower case, so every test that
    // uses it also covers the parsing of the list.
    std::ofstream(config_ + "/handlers.ini")
        << "[Handlers]\nCOM=\n\n[COM]\nServerPath=" << QUORVEL_COM_PLUGIN
        << "\nLoadHandler=1\nAllowedProgIDs=" << allowed << "\n";
    Environment environment;
    // Left unset, the check stays at the environment's default and the AllowedProgIDs list
    // decides. The two cases have to be told apart here because the plug-in does not consult the
    // list once the host has a check.
    if (hostCheck) environment.securityCheck = &Security;
    server_ = std::make_unique<Server>();
    // A fatal failure here returns from Start alone, not from the test that called it, so the
    // lines after Start still run.
    ASSERT_TRUE(server_->Initialize(environment));
  }

  // Returns a handler that is not bound to any object yet; the caller gives it back with Release.
  // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  Handler* NewHandler() {
    Handler* handler = server_->GetHandler("COM");
    EXPECT_NE(handler, nullptr);
    return handler;
  }

  // The handler comes back whether or not the creation succeeded, so the caller releases it in
  // both cases. The status is compared here, and a mismatch names the identity; without a context
  // from the caller an empty one is used for the length of the call.
  Handler* Create(const char* identity, int expected = 0, context::CreateObjectContext* context = nullptr) {
    Handler* handler = NewHandler();
    context::CreateObjectContext none;
    EXPECT_EQ(handler->CreateObject(identity, context ? context : &none), expected) << identity;
    return handler;
  }

  // One call: the method ID and the arguments in the host's order.
  int Call(Handler* handler, const wchar_t* id, std::list<type::Object*> args, type::Object** result,
           MethodInvokeStatus* status = nullptr) {
    // The steps keep the order the handler expects: open with the method ID, attach the arguments,
    // invoke, close. The outcome is saved first so that the call is closed after a failure too.
    // The arguments travel as pointers, which is how by-reference values come back into the
    // caller's own objects.
    context::MethodCallContext call;
    EXPECT_EQ(handler->OpenMethodCall(call, WideString(id)), 0);
    handler->PrepareMethodCall(call, args);
    MethodInvokeStatus local;
    const int outcome = handler->InvokeMethod(call, status ? *status : local, result);
    handler->CloseMethodCall(call);
    return outcome;
  }

  // Folds a failure into the text, so one comparison covers both cases: a refused call reads
  // "status 7" instead of a value. The result is turned into text before it is handed back,
  // because it may not be read after its release.
  std::string CallText(Handler* handler, const wchar_t* id, std::list<type::Object*> args = {}) {
    type::Object* result = nullptr;
    const int outcome = Call(handler, id, args, &result);
    if (outcome != 0) return "status " + std::to_string(outcome);
    std::string text = Text(result);
    // Release with an object gives back a result of this handler; Release without arguments gives
    // up the handler itself.
    if (result) handler->Release(result);
    return text;
  }

  // Matches a part of a line, so whatever else the log writes around the message does not matter.
  bool Logged(const std::string& text) const {
    const auto lines = log_.Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  // Members are built in the order of their declaration. config_ is made from dir_, so dir_ has to
  // stay above it.
  test::TempDir dir_;
  std::string config_;
  test::EventLogFile log_;
  std::unique_ptr<Server> server_;
};

TEST_F(ComPluginTest, LoadsInTheHostAndReportsItsHandlerInformation) {
  Start();
  EXPECT_TRUE(Logged("COM Interface: Enabled"));
  // The entry is found by "com" although handlers.ini names it "COM": the lookup ignores case.
  Server::PluginEntry* entry = server_->FindHandlerEntry("com");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->name.GetTextEx(), "COM/DCOM Object Handler");
  EXPECT_STREQ(entry->description.GetTextEx(), "Meta object native object handler plugin for COM/DCOM.");
  const info::HandlerInfo* info = entry->GetHandlerInfo();
  EXPECT_STREQ(info->GetHandlerType(), "COM");
  EXPECT_EQ(std::string(info->GetServerDirectory()),
            std::filesystem::path(QUORVEL_COM_PLUGIN).parent_path().string());
  // The runtime joined on the loading thread: a second start refuses.
  auto init = reinterpret_cast<bool (*)(void*)>(entry->library.GetProcAddress("InitHandler"));
  EXPECT_FALSE(init(entry->library.GetModule()));
  com::CoUninitialize();  // the refused call still joined once more
  EXPECT_FALSE(init(nullptr));
  auto version = reinterpret_cast<int (*)()>(entry->library.GetProcAddress("GetHandlerVersion"));
  EXPECT_EQ(version(), 0x20000);
  auto free = reinterpret_cast<void (*)(Handler*)>(entry->library.GetProcAddress("FreeHandlerObject"));
  // Freeing nothing has to be harmless; the check is that the call returns.
  free(nullptr);
}

TEST_F(ComPluginTest, CreationFollowsTheAllowListWithoutAHostCheck) {
  Start("Quorvel.Test.Shape.1, quorvel.test.bag;Quorvel.Test.Missing Quorvel.Test.Ghost Quorvel.Test.Clock");
  // The statuses tell the stages apart: 1 is an identity that names no COM object, 14 is a refusal
  // by the list, and 3 is a name that passed the list but gave no object. The list holds
  // Quorvel.Test.Shape.1, so the plain Quorvel.Test.Shape gets 14 although it names the same
  // class.
  const struct {
    const char* identity;
    int status;
  } cases[] = {
      {"COM://Quorvel.Test.Shape.1", 0},
      {"COM://QUORVEL.TEST.BAG", 0},                          // ProgIDs compare without case
      {"COM://6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0010", 0},      // a bare CLSID: its ProgID is listed
      {"COM://Quorvel.Test.Shape", 14},                       // another name of the class: not listed
      {"COM://{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0010}", 14},   // braced: taken as a ProgID, not registered
      {"COM://Quorvel.Test.Missing", 3},                      // allowed, not registered
      {"COM://Quorvel.Test.Ghost", 3},                        // registered, no server file
      {"COM://Quorvel.Test.Clock", 3},                        // only ever running
      {"COM://", 1},
      {"Quorvel.Test.Shape", 1},
  };
  for (const auto& c : cases) {
    Handler* handler = Create(c.identity, c.status);
    // A handler is valid exactly when its creation returned 0. It is released in either case, as a
    // failed creation leaves a handler behind too.
    EXPECT_EQ(handler->IsValidObject(), c.status == 0) << c.identity;
    handler->Release();
  }
  // An empty list allows nothing.
  server_->CleanUp();
  // Starting again rewrites handlers.ini and replaces the server. The old server is cleaned up
  // beforehand, because the plug-in refuses to be initialized while an earlier start is still in
  // force.
  Start("");
  Handler* refused = Create("COM://Quorvel.Test.Shape", 14);
  refused->Release();
}

TEST_F(ComPluginTest, TheHostsCheckDecidesWhenItIsThere) {
  // The list is empty and would refuse everything by itself, so the successful creation below
  // shows that the host's check takes the place of the list instead of adding to it.
  Start("", true);
  Handler* handler = Create("COM://Quorvel.Test.Shape", 0);
  EXPECT_EQ(g_asked, "COM:Quorvel.Test.Shape");
  handler->Release();
  g_allow = false;
  handler = Create("COM://6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0010", 14);
  // Asked for by CLSID, the object is put to the host under its ProgID, here the versioned one.
  // Rules written in ProgIDs therefore cover a bare CLSID as well.
  EXPECT_EQ(g_asked, "COM:Quorvel.Test.Shape.1");
  handler->Release();
}

TEST_F(ComPluginTest, RunningObjectsMonikersRemoteHostsAndCredentials) {
  Start();
  context::CreateObjectContext running;
  running.connectToExisting = 1;
  // The clock is registered, but nothing has published a running one yet, so connecting gives 3.
  // The same request succeeds further down, after the publication.
  Handler* none = Create("COM://Quorvel.Test.Clock", 3, &running);
  none->Release();
  // An unregistered name gives 1 when a running object is asked for, but 3 when a new one is to be
  // created.
  Handler* unknown = Create("COM://Quorvel.Test.Missing", 1, &running);
  unknown->Release();

  // The components publish a running clock.
  Handler* loader = Create("COM://Quorvel.Test.Shape");
  // RTLD_NOLOAD finds a library that is already in the process and never loads one. Creating the
  // shape has brought the components in, so that has to come first; otherwise the result is null.
  // A successful call still adds a reference, which dlclose gives back.
  void* module = dlopen(QUORVEL_TEST_COMPONENTS, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto publish = reinterpret_cast<com::HRESULT (*)(uint32_t*)>(dlsym(module, "QcomTestPublish"));
  uint32_t cookie = 0;
  ASSERT_EQ(publish(&cookie), com::S_OK);
  Handler* clock = Create("COM://Quorvel.Test.Clock", 0, &running);
  EXPECT_EQ(CallText(clock, L"Get:Name"), "clock");
  clock->Release();
  // The cookie from the publication is the key to withdraw it. This happens before the reference
  // to the library is dropped, since the published object's code lives there.
  EXPECT_EQ(com::RevokeActiveObject(cookie), com::S_OK);
  dlclose(module);

  // Display names are refused: the runtime binds no monikers.
  context::CreateObjectContext moniker;
  // The class is registered and allowed, and the same identity is created without trouble above,
  // so the init string alone causes the 3.
  moniker.initString = WideString(L"file:///etc/passwd");
  Handler* bound = Create("COM://Quorvel.Test.Shape", 3, &moniker);
  bound->Release();

  // With remote activation switched on, a host fails without reaching out.
  ASSERT_TRUE(system::WriteRegistryValue("Software\\Microsoft\\OLE", "EnableDCOM", "Y"));
  Handler* remote = Create("COM://Quorvel.Test.Shape?Host=db.example.org", 3);
  remote->Release();
  context::CreateObjectContext withUser;
  withUser.userName = WideString(L"alice");
  withUser.password = WideString(L"s3cret");
  // No host is named here: with remote activation on, credentials in the context are enough to
  // make the creation fail.
  Handler* credentialed = Create("COM://Quorvel.Test.Shape", 3, &withUser);
  credentialed->Release();
  // Switched off, the attributes are ignored; credentials never stay in the
  // identity text.
  ASSERT_TRUE(system::WriteRegistryValue("Software\\Microsoft\\OLE", "EnableDCOM", "N"));
  // Further attributes are separated by another question mark. Username, Password and Domain are
  // taken out of the stored identity, while Host and TypeLib stay in their order. The creation
  // succeeds locally although a host is named.
  Handler* local = Create("COM://Quorvel.Test.Shape?Username=alice?Password=s3cret?Domain=corp?Host=h?TypeLib=x");
  EXPECT_EQ(local->GetIdentity().GetIdentity(), "COM://Quorvel.Test.Shape?Host=h?TypeLib=x");
  local->Release();
  loader->Release();
}

TEST_F(ComPluginTest, TypeLibrariesAreIntrospectedIntoTheHostsCache) {
  Start();
  Handler* handler = NewHandler();
  // The handler is not bound to an object; the identity alone leads to the type library. The
  // handler stays open for the queries below until CloseIntrospect.
  ASSERT_EQ(handler->OpenIntrospect("COM://Quorvel.Test.Shape"), 0);
  std::list<WideString>* ids = nullptr;
  ASSERT_EQ(handler->GetMethodIDs(ids), 0);
  std::set<std::wstring> found;
  // The names are copied because the list goes back to the handler right after. A set also drops
  // repeats, so comparing its size with GetMethodCount below would expose an ID that is counted
  // twice.
  for (const WideString& id : *ids) found.insert(Wide(id));
  handler->Release(ids);
  for (const wchar_t* id : {L"Get:Name", L"Set:Name", L"Get:Visible", L"Get:Width", L"Set:Width", L"Invoke:Split",
                            L"Invoke:Measure", L"Setref:Picture", L"Invoke:Mix"}) {
    EXPECT_EQ(found.count(id), 1u) << Utf8(id);
  }
  EXPECT_EQ(found.count(L"Invoke:Secret"), 0u);          // hidden
  EXPECT_EQ(found.count(L"Invoke:QueryInterface"), 0u);  // a member of every object
  EXPECT_EQ(handler->GetMethodCount(), static_cast<int>(found.size()));

  info::MethodInfo* method = nullptr;
  // Pairs of method ID and the name pages call it by. Reading gives "get" or, for Visible, "is";
  // writing gives "set"; a write by reference keeps the bare member name. The IDs are looked up
  // without case, and "Area" shows that this lookup also works without a prefix, which
  // InvokeMethod does not accept.
  const struct {
    const wchar_t* id;
    const wchar_t* callName;
  } names[] = {{L"Get:Visible", L"isVisible"}, {L"set:visible", L"setVisible"}, {L"Get:Name", L"getName"},
               {L"Set:Name", L"setName"},      {L"Setref:Picture", L"Picture"}, {L"Area", L"Area"}};
  for (const auto& n : names) {
    ASSERT_EQ(handler->GetMethodInfo(WideString(n.id), 0x1F, method, 7), 0) << Utf8(n.id);
    EXPECT_EQ(Wide(method->description), n.callName);
    // The last argument is the caller's own value and comes back unchanged in the record.
    EXPECT_EQ(method->callerValue, 7);
    handler->Release(method);
  }
  // The second argument is a mask that selects the parts to fill in: 0x10 is enough for the
  // further text, and the queries below that pass 2 read the return type.
  ASSERT_EQ(handler->GetMethodInfo(WideString(L"Get:Name"), 0x10, method, 0), 0);
  EXPECT_EQ(Wide(method->further), L"The shape's name");
  handler->Release(method);
  EXPECT_EQ(handler->GetMethodInfo(WideString(L"Get:Nothing"), 1, method, 0), 5);

  info::ParamInfo* param = nullptr;
  // Fills the shared param and returns it. The next call overwrites that pointer, so each
  // description is released before another one is asked for.
  auto paramOf = [&](const wchar_t* id, unsigned index) {
    EXPECT_EQ(handler->GetParamInfo(WideString(id), index, 0x1F, param, 0), 0) << Utf8(id);
    return param;
  };
  EXPECT_EQ(Wide(paramOf(L"Set:Name", 0)->name), L"Name");
  handler->Release(param);
  EXPECT_EQ(Wide(paramOf(L"Invoke:Mix", 1)->name), L"param2");
  handler->Release(param);
  // Indexes start at 0: index 1 is the second parameter of Mix, and index 2 is past the end and
  // gives 1.
  EXPECT_EQ(handler->GetParamInfo(WideString(L"Invoke:Mix"), 2, 0x1F, param, 0), 1);
  // By reference: out and in-out pointers.
  paramOf(L"Invoke:Split", 2);
  EXPECT_EQ(param->direction, kParamInOut);
  // The key names the type pointed to; that it is a pointer shows in the native type and the
  // reference type alone.
  EXPECT_EQ(param->type.GetKey(), TypeDesc::kInt);
  EXPECT_EQ(Wide(param->type.GetNativeType()), L"VT_I4|VT_PTR");
  EXPECT_EQ(param->type.GetRefType(), TypeDesc::kByReference);
  handler->Release(param);
  EXPECT_EQ(paramOf(L"Invoke:Split", 1)->direction, kParamOut);
  handler->Release(param);
  // A safe array, a record, enumerations and an interface.
  paramOf(L"Invoke:Measure", 0);
  // An array carries the key of its elements, so the key cannot tell it from a single Int. The
  // name, the native type and the array information can.
  EXPECT_EQ(param->type.GetKey(), TypeDesc::kInt);
  EXPECT_EQ(Wide(param->type.GetName()), L"Array of Int");
  EXPECT_EQ(Wide(param->type.GetNativeType()), L"VT_I4|VT_ARRAY");
  int first = 0, count = 0;
  ASSERT_TRUE(param->type.GetArrayInfo()->GetDimensionInfo(0, first, count));
  EXPECT_EQ(first, 0);
  // A type library does not state the bounds of a safe array, so the dimension starts at 0 with -1
  // for an unknown count.
  EXPECT_EQ(count, -1);
  handler->Release(param);
  paramOf(L"Invoke:Describe", 0);
  ASSERT_EQ(param->type.GetKey(), TypeDesc::kStruct);
  EXPECT_EQ(Wide(param->type.GetName()), L"Point");
  // The type's name is the readable one, while the structure information holds the record's GUID.
  // A record passed as an argument has to carry this GUID.
  EXPECT_EQ(Wide(param->type.GetStructInfo()->GetName()), L"{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0060}");
  ASSERT_EQ(param->type.GetStructInfo()->GetMemberCount(), 3u);
  EXPECT_EQ(Wide(param->type.GetStructInfo()->GetMember(2)->GetExtra()), L"Label");
  EXPECT_EQ(param->type.GetStructInfo()->GetMember(2)->GetKey(), TypeDesc::kString);
  handler->Release(param);
  paramOf(L"Set:Color", 0);
  ASSERT_EQ(param->type.GetKey(), TypeDesc::kEnum);
  EXPECT_EQ(Wide(param->type.GetName()), L"ShapeColor");
  ASSERT_EQ(param->type.GetEnumInfo()->GetItemCount(), 3u);  // the valueless constant is no item
  // Item values are the constants' own, not positions: the item at index 2 has the value 4.
  EXPECT_EQ(param->type.GetEnumInfo()->GetItem(2)->value, 4);
  handler->Release(param);
  ASSERT_EQ(handler->GetMethodInfo(WideString(L"Invoke:Size"), 2, method, 0), 0);
  EXPECT_EQ(Wide(method->returnType.GetName()), L"Enumeration");
  handler->Release(method);
  ASSERT_EQ(handler->GetMethodInfo(WideString(L"Invoke:Child"), 2, method, 0), 0);
  EXPECT_EQ(method->returnType.GetKey(), TypeDesc::kObject);
  EXPECT_EQ(Wide(method->returnType.GetNativeType()), L"VT_DISPATCH");
  handler->Release(method);
  ASSERT_EQ(handler->GetMethodInfo(WideString(L"Get:Width"), 2, method, 0), 0);  // an alias of double
  EXPECT_EQ(method->returnType.GetKey(), TypeDesc::kReal);
  EXPECT_EQ(Wide(method->returnType.GetName()), L"Double");
  handler->Release(method);
  handler->CloseIntrospect();

  // A class whose interface has only the enumerator: no methods.
  Handler* numbers = NewHandler();
  EXPECT_EQ(numbers->OpenIntrospect("COM://Quorvel.Test.Numbers"), 5);  // no type library at all
  EXPECT_EQ(Wide(numbers->GetErrorText()), L"Could not load type library");
  numbers->Release();
  // Bound, it describes itself: only the enumerator, so no methods.
  Handler* bound = Create("COM://Quorvel.Test.Numbers");
  // Without an identity the handler describes the object it is bound to.
  ASSERT_EQ(bound->OpenIntrospect(nullptr), 0);
  std::list<WideString>* noIds = nullptr;
  // Having no methods is answered with 5, not with an empty list, so there is nothing to release
  // here.
  EXPECT_EQ(bound->GetMethodIDs(noIds), 5);
  EXPECT_EQ(bound->GetMethodCount(), 0);
  bound->CloseIntrospect();
  bound->Release();
  Handler* bad = NewHandler();
  EXPECT_EQ(bad->OpenIntrospect("Quorvel.Test.Shape"), 1);
  bad->Release();
  EXPECT_TRUE(server_->IsObjectAvailable("COM://Quorvel.Test.Bag"));
  EXPECT_FALSE(server_->IsObjectAvailable("COM://Quorvel.Test.Missing"));
  handler->Release();
}

TEST_F(ComPluginTest, ObjectInformationComesFromTheRegistry) {
  Start();
  Handler* handler = NewHandler();
  info::ObjectInfo* record = nullptr;
  ASSERT_EQ(handler->GetObjectInfo(record, "COM://Quorvel.Test.Shape", true), 0);
  EXPECT_EQ(record->kind, 1);
  EXPECT_TRUE(record->flag);
  EXPECT_EQ(Wide(record->text), com::WideFromUtf8(QUORVEL_TEST_COMPONENTS));
  std::vector<std::pair<std::wstring, std::wstring>> properties;
  // The pairs go into a vector, so the comparison below covers the order of the properties as well
  // as their texts.
  for (const Property* p : record->properties) properties.emplace_back(Wide(p->name), Wide(p->value));
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"Class ID", L"{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0010}"},
      {L"Prog ID", L"Quorvel.Test.Shape"},
      {L"Version", L"1.0"},
      {L"Type Library", L"{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0001}"},
      {L"InprocServer32", com::WideFromUtf8(QUORVEL_TEST_COMPONENTS)},
      {L"Threading Model", L"Both"}};
  EXPECT_EQ(properties, expected);
  handler->Release(record);
  // Cleared because the old pointer has just been released; the check below then shows that a
  // failed query leaves the record unset.
  record = nullptr;
  EXPECT_EQ(handler->GetObjectInfo(record, nullptr, false), 10);
  EXPECT_EQ(record, nullptr);
  handler->Release();
}

TEST_F(ComPluginTest, MethodsAndPropertiesAreCalledThroughIDispatch) {
  Start();
  Handler* shape = Create("COM://Quorvel.Test.Shape");
  type::String name(WideString(L"square"));
  type::Object* none = nullptr;
  ASSERT_EQ(Call(shape, L"Set:Name", {&Native(name, L"VT_BSTR")}, &none), 0);
  EXPECT_EQ(none, nullptr);  // a property write returns nothing
  EXPECT_EQ(CallText(shape, L"Get:Name"), "square");
  EXPECT_EQ(CallText(shape, L"Invoke:Area"), "4.000000");

  // Arguments reach Invoke last first: Mix(a, b) = 100 * a + b.
  type::Int a(3), b(4);
  a.GetMetaItemType().SetNativeType(WideString(L"VT_I4"));
  b.GetMetaItemType().SetNativeType(WideString(L"VT_I4"));
  // The two values differ so that a swap would show: 100 * 3 + 4 is 304, while the reverse order
  // would give 403.
  EXPECT_EQ(CallText(shape, L"Invoke:Mix", {&a, &b}), "304");

  // By-reference out and in-out values come back.
  type::String text(WideString(L"hello world"));
  text.GetMetaItemType().SetNativeType(WideString(L"VT_BSTR"));
  type::String head;
  // A by-reference argument needs three settings that agree: a native type with VT_PTR, the
  // reference type and the direction. The text goes in by value and needs the native type alone.
  head.GetMetaItemType().SetNativeType(WideString(L"VT_BSTR|VT_PTR"));
  head.GetMetaItemType().SetRefType(TypeDesc::kByReference);
  head.SetDirection(kParamOut);
  type::Int counter(100);
  counter.GetMetaItemType().SetNativeType(WideString(L"VT_I4|VT_PTR"));
  counter.GetMetaItemType().SetRefType(TypeDesc::kByReference);
  counter.SetDirection(kParamInOut);
  EXPECT_EQ(CallText(shape, L"Invoke:Split", {&text, &head, &counter}), "true");
  EXPECT_EQ(Text(&head), "hello");
  // The counter went in as 100 and comes back as 111, so the component saw the starting value and
  // its change reached the caller's object.
  EXPECT_EQ(counter.GetValue(), 111);

  // A safe array with a lower bound goes in; arrays come back with theirs.
  TypeDesc arrayType(TypeDesc::kInt, TypeDesc::kByValue, true);
  // The dimension starts at 5 and has 3 elements, so its indexes are 5, 6 and 7, the same bounds
  // the iterator below gets.
  arrayType.GetArrayInfo()->AddDimensionInfo(5, 3);
  arrayType.SetNativeType(WideString(L"VT_I4|VT_ARRAY"));
  type::Array values;
  ASSERT_TRUE(values.Create(arrayType));
  int lower[1] = {5}, upper[1] = {7}, current[1] = {5};
  MultidimensionalArrayIterator it(1, lower, upper, current);
  // Stores 2, 4 and 6 at the indexes 5, 6 and 7, which gives the sum of 12 that the component
  // reports.
  for (long v = 1; !it.EOA(); it.Next(), ++v) values.SetItem(new type::Int(v * 2), &it);
  EXPECT_EQ(CallText(shape, L"Invoke:Measure", {&values}), "5..7:sum=12");
  type::Int from(5), count(3);
  type::Object* range = nullptr;
  ASSERT_EQ(Call(shape, L"Invoke:Range", {&Native(from, L"VT_I4"), &Native(count, L"VT_I4")}, &range), 0);
  auto* array = dynamic_cast<type::Array*>(range);
  ASSERT_NE(array, nullptr);
  int first = 0, n = 0;
  ASSERT_TRUE(array->GetDimensionInfo(0, first, n));
  EXPECT_EQ(first, 5);
  EXPECT_EQ(n, 3);
  // Items are addressed by their own index, not by position: with a lower bound of 5, index 6 is
  // the second element.
  EXPECT_EQ(Text(array->GetItem(6)), "60");
  shape->Release(range);
  type::Object* grid = nullptr;
  ASSERT_EQ(Call(shape, L"Invoke:Grid", {}, &grid), 0);
  array = dynamic_cast<type::Array*>(grid);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->GetDimensionCount(), 2);
  EXPECT_EQ(Text(array->GetItem(2, 0)), "2,0");
  EXPECT_EQ(array->GetItem(0, 0), nullptr);  // below the lower bound
  shape->Release(grid);

  // Scalars of the other types.
  EXPECT_EQ(CallText(shape, L"Invoke:Today"), "2024-02-29");  // the date alone
  type::Object* oneByte = nullptr;
  ASSERT_EQ(Call(shape, L"Invoke:OneByte", {}, &oneByte), 0);
  ASSERT_NE(dynamic_cast<type::Char*>(oneByte), nullptr);
  // The byte has its top bit set and has to be widened without a sign; sign extension would give
  // 0xFFFF.
  EXPECT_EQ(static_cast<type::Char*>(oneByte)->GetValue(), 0x00FF);
  shape->Release(oneByte);
  type::Currency price;
  price.SetDesc(WideString(L"12.5"));
  price.GetMetaItemType().SetNativeType(WideString(L"VT_CY"));
  // 12.5 comes back doubled as 25. Had the fraction been lost on the way in, the result would be
  // 24.
  EXPECT_EQ(CallText(shape, L"Invoke:Price", {&price}), "25");
  type::Int only(7);
  only.GetMetaItemType().SetNativeType(WideString(L"VT_I4"));
  type::String omitted;
  // An omitted argument still takes its place in the list and is marked by its flags; it needs no
  // native type.
  omitted.SetOptionalNotSpecified(true);
  omitted.SetParamEmptyFlag(true);
  EXPECT_EQ(CallText(shape, L"Invoke:Optional", {&only, &omitted}), "7 alone");
  shape->Release();
}

TEST_F(ComPluginTest, RecordsObjectsAndTheInterfaceIdTable) {
  Start();
  Handler* shape = Create("COM://Quorvel.Test.Shape");
  // A record result, then the same record as an argument.
  type::Object* corner = nullptr;
  ASSERT_EQ(Call(shape, L"Invoke:Corner", {}, &corner), 0);
  auto* point = dynamic_cast<type::Struct*>(corner);
  ASSERT_NE(point, nullptr);
  ASSERT_EQ(point->GetMembers().size(), 3u);
  EXPECT_EQ(Wide(point->GetMembers().back()->GetMetaItemType().GetExtra()), L"Label");
  EXPECT_EQ(Text(point->GetMembers().back()), "corner");
  type::Struct argument(const_cast<std::list<type::Object*>*>(&point->GetMembers()));
  argument.GetMetaItemType().MakeStruct();
  // The GUID tells which record type the argument is. It is the name that introspection reports
  // for Point.
  argument.GetMetaItemType().GetStructInfo()->SetName(WideString(L"{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0060}"));
  argument.GetMetaItemType().SetNativeType(WideString(L"VT_RECORD"));
  EXPECT_EQ(CallText(shape, L"Invoke:Describe", {&argument}), "corner at 3,4");
  shape->Release(corner);

  // An object result holds the only reference to its new handler.
  type::Object* child = nullptr;
  ASSERT_EQ(Call(shape, L"Invoke:Child", {}, &child), 0);
  auto* blob = dynamic_cast<type::Blob*>(child);
  ASSERT_NE(blob, nullptr);
  ASSERT_NE(blob->GetValue(), nullptr);
  EXPECT_TRUE(blob->CanInvoke());
  EXPECT_EQ(blob->GetValue()->GetReferenceCount(), 1);
  EXPECT_EQ(CallText(blob->GetValue(), L"Get:Name"), "shape child");
  // The object's reference is its id, not its address.
  EXPECT_LT(reinterpret_cast<uintptr_t>(blob->GetValue()->GetObjectRef()), 1u << 20);
  // An object goes back in as an argument.
  blob->GetMetaItemType().SetNativeType(WideString(L"VT_DISPATCH"));
  // A write by reference returns nothing, so no place for a result is passed.
  EXPECT_EQ(Call(shape, L"Setref:Picture", {child}, nullptr), 0);
  EXPECT_EQ(CallText(shape, L"Invoke:Size"), "20");

  type::Object* handle = nullptr;
  ASSERT_EQ(Call(shape, L"Invoke:Handle", {}, &handle), 0);
  ASSERT_NE(dynamic_cast<type::Blob*>(handle), nullptr);
  handle->GetMetaItemType().SetNativeType(WideString(L"VT_UNKNOWN"));
  EXPECT_EQ(CallText(shape, L"Invoke:Same", {handle}), "true");
  // Bare interfaces come back as ids of the handler's table, and an id goes
  // back in as the interface; a number of the script's own never does.
  type::Object* handles = nullptr;
  ASSERT_EQ(Call(shape, L"Invoke:Handles", {}, &handles), 0);
  auto* ids = dynamic_cast<type::Array*>(handles);
  ASSERT_NE(ids, nullptr);
  type::Object* id = ids->GetItem(1);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->GetMetaItemType().GetKey(), TypeDesc::kUnknown);
  EXPECT_EQ(Text(id), Text(ids->GetItem(0)));  // one id per interface
  // The ID is written in hexadecimal, hence the base 16.
  EXPECT_LT(std::stoul(Text(id), nullptr, 16), 0x10000u);
  id->GetMetaItemType().SetNativeType(WideString(L"VT_UNKNOWN"));
  EXPECT_EQ(CallText(shape, L"Invoke:Same", {id}), "true");
  // Carries the same number as the valid ID, but as an Int and not as an unknown-interface value.
  // The refusal shows that the kind of the value counts and not the number alone.
  type::Int forged(static_cast<long>(std::stoul(Text(id), nullptr, 16)));
  forged.GetMetaItemType().SetNativeType(WideString(L"VT_UNKNOWN"));
  EXPECT_EQ(CallText(shape, L"Invoke:Same", {&forged}), "status 7");
  // The ID is an element of this array, so the array is released after the ID's last use.
  shape->Release(handles);
  handle->ReleaseItem();
  shape->Release(handle);
  // An object result is given up in two steps: ReleaseItem drops the handler it holds, then
  // Release frees the value around it.
  child->ReleaseItem();
  shape->Release(child);
  shape->Release();
}

TEST_F(ComPluginTest, FailuresMapToTheirStatuses) {
  Start();
  Handler* shape = Create("COM://Quorvel.Test.Shape");
  MethodInvokeStatus status;
  EXPECT_EQ(Call(shape, L"Invoke:Fail", {}, nullptr, &status), 7);
  EXPECT_EQ(status.code, 0xFFFF);
  EXPECT_EQ(Wide(status.source), L"Shape");
  EXPECT_EQ(Wide(status.message), L"The shape refuses");
  MethodInvokeStatus later;
  EXPECT_EQ(Call(shape, L"Invoke:Later", {}, nullptr, &later), 7);
  EXPECT_EQ(later.code, 1);  // not implemented, with the deferred texts
  EXPECT_EQ(Wide(later.message), L"Not yet");
  MethodInvokeStatus untouched;
  EXPECT_EQ(Call(shape, L"Area", {}, nullptr, &untouched), 7);  // no prefix: no name
  EXPECT_EQ(Call(shape, L"Invoke:Nothing", {}, nullptr, &untouched), 7);
  // Neither call reached a member of the component, so the status record still has its initial
  // code.
  EXPECT_EQ(untouched.code, 0);
  // An enumeration value outside its items.
  TypeDesc colorType(TypeDesc::kEnum, TypeDesc::kByValue, false);
  // The allowed values come from the argument's own type description. It lists 1 alone, so 3 is
  // refused with the validation texts and not with an error from the component.
  colorType.GetEnumInfo()->AddEnumItem(WideString(L"Red"), 1);
  type::Enum color(3);
  color.GetMetaItemType() = colorType;
  MethodInvokeStatus invalid;
  EXPECT_EQ(Call(shape, L"Set:Color", {&color}, nullptr, &invalid), 7);
  EXPECT_EQ(invalid.code, 0xFFFF);
  EXPECT_EQ(Wide(invalid.source), L"Parameter Validation Error");
  EXPECT_EQ(Wide(invalid.message), L"Illegal enum value");
  context::MethodCallContext call;
  // This context was never opened, so there is no method to invoke.
  EXPECT_EQ(shape->InvokeMethod(call, status, nullptr), 7);
  type::Object* result = nullptr;
  MethodInvokeStatus ok;
  EXPECT_EQ(Call(shape, L"Invoke:Scale", {}, &result, &ok), 7);  // the component wants an argument
  EXPECT_EQ(shape->Release(), kStatusReleased);
  // The handler is still asked after its last Release: that ends the binding to the component,
  // while the handler itself is left for the server to collect.
  EXPECT_FALSE(shape->IsValidObject());
}

TEST_F(ComPluginTest, CollectionsAreEnumeratedAndCounted) {
  Start();
  Handler* bag = Create("COM://Quorvel.Test.Bag");
  context::CollectionContext collection;
  std::list<type::Object*> items;
  int fetched = -1;
  // The collection has not been opened yet, which gives 13, as closing it twice does below.
  EXPECT_EQ(bag->GetNextItems(collection, 3, items, &fetched), 13);
  ASSERT_EQ(bag->OpenCollection(collection), 0);
  void* first = collection.data;
  ASSERT_EQ(bag->OpenCollection(collection), 0);
  // Opening an open collection succeeds and keeps the enumerator it has, so one CloseCollection is
  // enough afterwards.
  EXPECT_EQ(collection.data, first);
  int size = 0;
  ASSERT_EQ(bag->GetCollectionSize(collection, size), 0);
  EXPECT_EQ(size, 5);
  ASSERT_EQ(bag->GetNextItems(collection, 3, items, &fetched), 0);
  ASSERT_EQ(fetched, 3);
  std::vector<std::string> texts;
  for (type::Object* item : items) {
    EXPECT_EQ(item->GetMetaItemType().GetKey(), TypeDesc::kString);
    texts.push_back(Text(item));
    bag->Release(item);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  // The list holds bare pointers to items that were just released, so it is emptied before it is
  // filled again.
  items.clear();
  ASSERT_EQ(bag->GetNextItems(collection, 10, items, &fetched), 0);
  // Asking for more than is left is no error: 10 are requested, the 2 remaining ones come, and
  // fetched tells how many. At the end the call still returns 0, with fetched at 0.
  ASSERT_EQ(fetched, 2);
  EXPECT_EQ(items.front()->GetMetaItemType().GetKey(), TypeDesc::kReal);
  EXPECT_EQ(Text(items.front()), "2.500000");
  auto* item = dynamic_cast<type::Blob*>(items.back());
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->GetValue(), nullptr);
  // An object from a collection was not created by name, so its identity is built from its CLSID.
  EXPECT_EQ(item->GetValue()->GetIdentity().GetIdentity(), "COM://6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0011");
  EXPECT_EQ(CallText(item->GetValue(), L"Get:Name"), "shape");
  for (type::Object* i : items) {
    i->ReleaseItem();
    bag->Release(i);
  }
  items.clear();
  ASSERT_EQ(bag->GetNextItems(collection, 10, items, &fetched), 0);
  EXPECT_EQ(fetched, 0);
  ASSERT_EQ(bag->ResetCollection(collection), 0);
  ASSERT_EQ(bag->SkipItems(collection, 2), 0);
  ASSERT_EQ(bag->GetNextItems(collection, 1, items, &fetched), 0);
  // After the reset, skipping 2 passes alpha and beta, so the next item is the third one.
  EXPECT_EQ(Text(items.front()), "gamma");
  bag->Release(items.front());
  items.clear();
  EXPECT_EQ(bag->CloseCollection(collection), 0);
  EXPECT_EQ(bag->CloseCollection(collection), 13);
  bag->Release();

  // Without a Count member the size is counted on a copy of the enumerator.
  Handler* numbers = Create("COM://Quorvel.Test.Numbers");
  ASSERT_EQ(numbers->OpenCollection(collection), 0);
  ASSERT_EQ(numbers->SkipItems(collection, 10), 0);
  ASSERT_EQ(numbers->GetCollectionSize(collection, size), 0);
  EXPECT_EQ(size, 300);
  ASSERT_EQ(numbers->GetNextItems(collection, 1, items, &fetched), 0);
  // Ten items were skipped before counting, and the next one is still the eleventh: taking the
  // size has not moved the position.
  EXPECT_EQ(Text(items.front()), "11");
  numbers->Release(items.front());
  items.clear();
  numbers->CloseCollection(collection);
  numbers->Release();

  Handler* shape = Create("COM://Quorvel.Test.Shape");
  // The shape offers no enumerator, so it cannot be opened as a collection.
  EXPECT_EQ(shape->OpenCollection(collection), 13);
  shape->Release();
}

TEST_F(ComPluginTest, ReleasedObjectsAreCollectedWithTheirComponents) {
  Start();
  Handler* shape = Create("COM://Quorvel.Test.Shape");
  type::Object* child = nullptr;
  ASSERT_EQ(Call(shape, L"Invoke:Child", {}, &child), 0);
  void* module = dlopen(QUORVEL_TEST_COMPONENTS, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto live = reinterpret_cast<int (*)()>(dlsym(module, "QcomTestLiveObjects"));
  // The shape and its child. Giving up the child brings the count to 1 and the shape's release to
  // 0, so components go at once and do not wait for the idle pass.
  EXPECT_EQ(live(), 2);
  child->ReleaseItem();
  shape->Release(child);
  EXPECT_EQ(live(), 1);
  shape->Release();
  EXPECT_EQ(live(), 0);
  // Released handlers are collected in the idle pass, so the entry's count is checked after it.
  server_->ProcessIdle();
  EXPECT_EQ(server_->FindHandlerEntry("COM")->liveCount, 0u);
  // The function pointer into the library has had its last use by now.
  dlclose(module);
}

}  // namespace
}  // namespace quorvel::meta_object
