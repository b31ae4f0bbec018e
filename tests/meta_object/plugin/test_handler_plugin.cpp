// A small object-handler plug-in for the tests: handler type "Test",
// objects "Counter" (methods Add, Get, Echo, Split, Mark, Twice, Fail;
// described parameter by parameter) and "List" (a
// collection of three texts); "Broken" cannot be created. It registers its
// handler objects with the host, asks the host's security check, fills the
// introspection cache and counts what the host does with it.
#include <atomic>
#include <cstring>
#include <list>
#include <string>

#include "meta_object/environment.h"
#include "meta_object/handler.h"
#include "meta_object/info.h"
#include "meta_object/types.h"

#ifndef TEST_PLUGIN_VERSION
// A build may define another value beforehand to get a plug-in that reports a different version to
// the host.
#define TEST_PLUGIN_VERSION 0x20000
#endif

// C linkage keeps the names unmangled so that they can be looked up in the loaded library, and
// default visibility exports them even when the build hides symbols.
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace quorvel;
using namespace quorvel::meta_object;

// Set by SetEnvironment and null until then, so each use below tests it first. The plug-in only
// borrows it and does not delete it.
Environment* g_environment = nullptr;
void* g_module = nullptr;
std::atomic<int> g_idlePasses{0};
// Counts handler objects from GetHandlerObject to FreeHandlerObject. The native objects inside
// them end earlier, at their release, and are counted by g_destroyed.
std::atomic<int> g_liveObjects{0};
std::atomic<int> g_freed{0};
std::atomic<int> g_cleanUps{0};
std::atomic<int> g_destroyed{0};

info::HandlerInfo& Info() {
  // Built at the first call and kept until the library ends, so the pointers handed out by the
  // export and by the objects stay valid and are the same.
  static info::HandlerInfo info(WideString(L"Test Handler"), WideString(L"Test"),
                                WideString(L"Objects for the tests"), WideString(L""), WideString(L""));
  return info;
}

// One row describes one method. The directions text needs at least as many letters as there are
// parameters, because GetParamInfo indexes it by parameter number; the two flags hold for every
// parameter of the method.
struct Method {
  const wchar_t* id;
  int parameters;
  // One letter per parameter: i in, o out, b in and out.
  const char* directions;
  bool optional;
  bool variant;
};
// Mark reports which optional arguments were given; Twice doubles a
// variant argument in place; Fail fails with the handler's own texts.
constexpr Method kCounterMethods[] = {
    {L"Add", 1, "i", false, false},   {L"Get", 0, "", false, false},   {L"Echo", 1, "i", false, false},
    {L"Split", 2, "io", false, false}, {L"Mark", 2, "ii", true, false}, {L"Twice", 1, "b", false, true},
    {L"Fail", 0, "", false, false}};
constexpr int kCounterMethodCount = sizeof kCounterMethods / sizeof kCounterMethods[0];
const char* const kListItems[] = {"alpha", "beta", "gamma"};

// Kept apart from its handler object, so that a release can end it while the handler object lives
// on until it is freed.
struct NativeObject {
  std::string kind;
  long counter = 0;
};

// The state of one call, kept in the context's data from OpenMethodCall to CloseMethodCall. It
// does not own the arguments: closing deletes the list of pointers, not the values.
struct Call {
  const Method* method = nullptr;
  std::list<type::Object*> arguments;
};

struct Iteration {
  size_t next = 0;
};

class TestObject : public Handler {
 public:
  // The security question comes before the name check, so a refused caller gets the security
  // status even for an unknown name. A missing environment or check function counts as a refusal.
  // The native object is made only after all checks pass, so a failure leaves nothing to undo.
  int CreateObjectImp(const char* identityText, context::CreateObjectContext* context) override {
    Identity identity(identityText);
    if (!identity.IsValid()) return kStatusIdentity;
    if (g_environment == nullptr || g_environment->securityCheck == nullptr) return kStatusSecurity;
    info::SecurityInfo question("Test", identity.GetHandlerData());
    if (!g_environment->securityCheck(&question)) return kStatusSecurity;
    if (identity.GetHandlerData() != "Counter" && identity.GetHandlerData() != "List") return kStatusCreate;
    native_ = new NativeObject{identity.GetHandlerData(), 0};
    // An optional Start attribute sets the first count: "Counter?Start=5" followed by Add(2) gives
    // 7. Text that is not a number counts as 0.
    const std::string& start = identity.GetAttributeAsString(std::string("Start"));
    if (!start.empty()) native_->counter = std::atol(start.c_str());
    SetObjectIdentity(identity);
    if (context != nullptr) {
      context->created = 1;
      context->createdObject = this;
    }
    return 0;
  }
  int ReleaseObjectImp() override {
    // A second release, or one after a failed creation, ends here, so g_destroyed grows once for
    // each native object.
    if (native_ == nullptr) return kStatusBadState;
    delete native_;
    native_ = nullptr;
    ++g_destroyed;
    return kStatusReleased;
  }
  bool IsValidObjectImp() override { return native_ != nullptr; }
  // Covers a handler object freed without a release. This path does not raise g_destroyed, which
  // lets the tests tell the two apart.
  ~TestObject() override { delete native_; }

  void Release(info::ObjectInfo* record) override { delete record; }
  void Release(info::ParamInfo* record) override { delete record; }
  // The value gives up what it holds before it is deleted; null is accepted.
  void Release(type::Object* value) override {
    if (value) value->ReleaseItem();
    delete value;
  }
  void Release(info::MethodInfo* record) override { delete record; }
  // The overloads for lists delete just the container. Records or values that its pointers lead to
  // need their own release.
  void Release(std::list<info::ParamInfo*>* records) override { delete records; }
  void Release(std::list<type::Object*>* values) override { delete values; }
  void Release(std::list<info::MethodInfo*>* records) override { delete records; }
  void Release(std::list<WideString>* ids) override { delete ids; }
  // The overloads above hide the inherited name, so the version without arguments is repeated here
  // to stay callable on this class.
  int Release() override { return Handler::Release(); }

  // Judged by the name alone: nothing is created and the security check is not asked.
  bool IsHandlerAvailable(const char* identityText) const override {
    Identity identity(identityText);
    return identity.GetHandlerData() == "Counter" || identity.GetHandlerData() == "List";
  }
  const void* GetObjectRef() const override { return native_; }
  void* GetObjectRef() override { return native_; }

  // The cache appoints one filler per identity. When mustFill is set, the methods must be added
  // and CacheIntrospectDone called before returning, because other threads may be blocked in their
  // own open until then. Without cache support there is nothing to fill and the call succeeds.
  int OpenIntrospect(const char* identityText) override {
    Identity identity(identityText);
    if (g_environment == nullptr || !g_environment->IsMethodCacheSupported()) return 0;
    bool mustFill = false;
    if (!g_environment->CacheOpenIntrospect(identity, mustFill)) return kStatusIntrospection;
    if (mustFill) {
      for (const Method& method : kCounterMethods) {
        info::cache::CachedMethodInfo cached;
        cached.methodId = WideString(method.id);
        cached.name = WideString(method.id);
        for (int i = 0; i < method.parameters; ++i) {
          cached.AddParameter(new info::cache::CachedParamInfo(WideString(L"p"), TypeDesc(TypeDesc::kString, TypeDesc::kByValue, false), kParamIn));
        }
        g_environment->CacheAddMethodInfo(identity, cached);
      }
      g_environment->CacheIntrospectDone(identity, true);
    }
    // CloseIntrospect gets no identity, so the one whose use must be given back is remembered
    // here.
    introspected_ = identity;
    return 0;
  }
  int CloseIntrospect() override {
    if (g_environment != nullptr) g_environment->CacheCloseIntrospect(introspected_);
    return 0;
  }
  int GetMethodIDs(std::list<WideString>*& ids) override {
    ids = new std::list<WideString>();
    for (const Method& method : kCounterMethods) ids->push_back(WideString(method.id));
    return 0;
  }
  int GetMethodCount() override { return kCounterMethodCount; }
  int GetMethodInfo(const WideString& id, unsigned long, info::MethodInfo*& record, unsigned long value) override {
    const Method* method = Find(id);
    if (method == nullptr) return kStatusIntrospection;
    record = new info::MethodInfo();
    record->methodId = id;
    // The caller's number is handed back unchanged in the record. The record itself is new and
    // goes back through the matching Release.
    record->callerValue = static_cast<int32_t>(value);
    record->parameterCount = method->parameters;
    return 0;
  }
  int GetParamInfo(const WideString& id, unsigned int index, unsigned long, info::ParamInfo*& record,
                   unsigned long value) override {
    const Method* method = Find(id);
    // Indexes start at 0. This test also protects the read of the directions text below; a method
    // without parameters, such as Get, fails for every index.
    if (method == nullptr || index >= static_cast<unsigned>(method->parameters)) return kStatusIntrospection;
    record = new info::ParamInfo();
    record->methodId = id;
    record->callerValue = static_cast<int32_t>(value);
    record->index = static_cast<int32_t>(index);
    // Names count from 1: index 0 is "p1" and index 1 is "p2".
    record->name = WideString(("p" + std::to_string(index + 1)).c_str());
    record->type = TypeDesc(TypeDesc::kString, TypeDesc::kByValue, false);
    const char direction = method->directions[index];
    record->direction = direction == 'o' ? kParamOut : direction == 'b' ? kParamInOut : kParamIn;
    record->optional = method->optional;
    record->variant = method->variant;
    return 0;
  }
  int GetObjectInfo(info::ObjectInfo*& record, const char*, bool) override {
    record = new info::ObjectInfo();
    record->kind = 0;
    return 0;
  }
  // A method's id is simply its name, so parsing and building are plain copies and parameter types
  // play no part. Two methods of the same name could not be told apart.
  int ParseMethodID(const WideString& id, WideString& name, MethodType& kind, bool) const override {
    name = id;
    kind = kMethodCall;
    return 0;
  }
  int BuildMethodID(WideString& id, const WideString& name, MethodType&, std::list<TypeDesc*>*, bool) override {
    id = name;
    return 0;
  }
  int BuildNativeType(WideString& native, WideString& typeName, bool) const override {
    native = typeName;
    return 0;
  }

  // Starts the sequence open, prepare, invoke, close. The call state is allocated only after the
  // id is found, so a failed open leaves the context's data as it was.
  int OpenMethodCall(context::MethodCallContext& call, const WideString& id) override {
    if (native_ == nullptr) return kStatusBadState;
    const Method* method = Find(id);
    if (method == nullptr) return kStatusMethodCall;
    auto* data = new Call();
    data->method = method;
    call.data = data;
    return 0;
  }
  int PrepareMethodCall(context::MethodCallContext& call, std::list<type::Object*>& arguments) override {
    auto* data = static_cast<Call*>(call.data);
    if (data == nullptr) return kStatusBadState;
    // The count must match exactly, even for Mark: an optional argument that is not given still
    // takes its place as a value marked unspecified. InvokeMethod relies on this when it takes
    // front() and back() without testing for an empty list.
    if (static_cast<int>(arguments.size()) != data->method->parameters) return kStatusParameters;
    // Copies pointers only, so the caller's values must live until the invocation is over. This is
    // also how Split and Twice write back to the caller.
    data->arguments = arguments;
    return 0;
  }
  int SetReturnDataType(context::MethodCallContext&, const TypeDesc&) override { return 0; }
  // The outcome is reported twice, as the return value and in the status. The result pointer may
  // be null; the method then still has its effect, but no value is made. A value that is made is
  // new and passes to the caller.
  int InvokeMethod(context::MethodCallContext& call, MethodInvokeStatus& status, type::Object** result) override {
    auto* data = static_cast<Call*>(call.data);
    if (data == nullptr || native_ == nullptr) return kStatusBadState;
    const std::wstring id = data->method->id;
    ZoText text;
    if (id == L"Add") {
      data->arguments.front()->GetValueAsText(text);
      // The count lives in the native object and so carries over between calls: Add(5) and then
      // Add(2) from 0 give 5 and 7.
      native_->counter += std::atol(text.GetTextEx());
      if (result) *result = new type::Int(native_->counter);
    } else if (id == L"Get") {
      if (result) *result = new type::Int(native_->counter);
    } else if (id == L"Echo") {
      data->arguments.front()->GetValueAsText(text);
      if (result) *result = new type::String(WideString(text.GetTextEx()));
    } else if (id == L"Split") {
      // "a:b" in the first argument gives b in the second and a as result.
      data->arguments.front()->GetValueAsText(text);
      std::string all = text.GetTextEx();
      const size_t colon = all.find(':');
      // Only the first colon splits: "a:b:c" puts "b:c" in the second argument and returns "a".
      // Without a colon the second argument becomes empty and the whole text is the result. The
      // temporary substring lives until this statement ends, long enough for the call.
      data->arguments.back()->SetValueAsText(colon == std::string::npos ? "" : all.substr(colon + 1).c_str());
      if (result) *result = new type::String(WideString(all.substr(0, colon).c_str()));
    } else if (id == L"Mark") {
      // "value" or "-" (not given) per argument.
      std::string marks;
      for (type::Object* argument : data->arguments) {
        if (!marks.empty()) marks += ",";
        if (argument->IsOptionalNotSpecified()) {
          marks += "-";
        } else {
          argument->GetValueAsText(text);
          marks += text.GetTextEx();
        }
      }
      if (result) *result = new type::String(WideString(marks.c_str()));
    } else if (id == L"Twice") {
      // "int:N" for an integer argument, which is doubled in place.
      type::Object* argument = data->arguments.front();
      // The text is taken before the doubling, so the result shows the old value: an integer 4
      // returns "int:4" and the argument becomes 8.
      argument->GetValueAsText(text);
      std::string kind = "other";
      // The cast below is valid only for an integer value, which this key test establishes. Other
      // types are reported as "other" and left unchanged.
      if (argument->GetMetaItemType().GetKey() == TypeDesc::kInt) {
        kind = "int";
        auto* number = static_cast<type::Int*>(argument);
        number->SetValue(number->GetValue() * 2);
      }
      if (result) *result = new type::String(WideString((kind + ":" + text.GetTextEx()).c_str()));
    } else if (id == L"Fail") {
      // Returns before the success code at the end can overwrite these texts, and leaves the
      // result untouched.
      status.code = 1;
      status.message = WideString(L"the counter broke");
      status.source = WideString(L"Test Counter");
      return kStatusMethodCall;
    }
    status.code = MethodInvokeStatus::kSuccess;
    return 0;
  }
  int CloseMethodCall(context::MethodCallContext& call) override {
    delete static_cast<Call*>(call.data);
    // Clearing the pointer makes a second close harmless and lets a later prepare or invoke on
    // this context fail with a status instead of using freed memory.
    call.data = nullptr;
    return 0;
  }

  int OpenCollection(context::CollectionContext& collection) override {
    // Two statuses are kept apart: this one says that the object has no collections at all, while
    // kStatusNoCollection in the methods below says that none is open.
    if (native_ == nullptr || native_->kind != "List") return kStatusNoCollections;
    collection.data = new Iteration();
    return 0;
  }
  int ResetCollection(context::CollectionContext& collection) override {
    auto* data = static_cast<Iteration*>(collection.data);
    if (data == nullptr) return kStatusNoCollection;
    data->next = 0;
    return 0;
  }
  // Delivers as many items as are left, up to the count. With one item left, asking for 5 delivers
  // 1 and the next request delivers 0. Both return 0, so the caller sees the end by the delivered
  // number and not by the status. The items are new and belong to the caller.
  int GetNextItems(context::CollectionContext& collection, int count, std::list<type::Object*>& items,
                   int* delivered) override {
    auto* data = static_cast<Iteration*>(collection.data);
    if (data == nullptr) return kStatusNoCollection;
    int n = 0;
    // The limit must equal the number of texts in kListItems, as must the size that
    // GetCollectionSize reports.
    while (n < count && data->next < 3) {
      items.push_back(new type::String(WideString(kListItems[data->next++])));
      ++n;
    }
    if (delivered) *delivered = n;
    return 0;
  }
  int SkipItems(context::CollectionContext& collection, int count) override {
    auto* data = static_cast<Iteration*>(collection.data);
    if (data == nullptr) return kStatusNoCollection;
    // The position may move past the last item; GetNextItems then delivers nothing. Zero and
    // negative counts are ignored, so skipping can't go backwards.
    if (count > 0) data->next += static_cast<size_t>(count);
    return 0;
  }
  int GetCollectionSize(context::CollectionContext& collection, int& size) override {
    size = collection.data != nullptr ? 3 : 0;
    return collection.data != nullptr ? 0 : kStatusNoCollection;
  }
  int CloseCollection(context::CollectionContext& collection) override {
    delete static_cast<Iteration*>(collection.data);
    collection.data = nullptr;
    return 0;
  }
  WideString GetErrorText() const override { return WideString(); }
  const info::HandlerInfo* GetHandlerInfo() const override { return &Info(); }

 private:
  // The result points into the constant table, so a call can keep it without copying or freeing
  // it. An unknown id gives null, which callers turn into their own status.
  static const Method* Find(const WideString& id) {
    for (const Method& method : kCounterMethods) {
      if (id.compare(method.id) == 0) return &method;
    }
    return nullptr;
  }

  NativeObject* native_ = nullptr;
  Identity introspected_;
};

}  // namespace

PLUGIN_EXPORT int GetHandlerVersion() { return TEST_PLUGIN_VERSION; }

PLUGIN_EXPORT void SetEnvironment(Environment* environment) { g_environment = environment; }

// Needs SetEnvironment to have run, or the attributes are not looked at. The module kept here is
// what GetHandlerObject later registers its objects with.
PLUGIN_EXPORT bool InitHandler(void* module) {
  g_module = module;
  // A RefuseStart attribute (of any stanza loaded so far) refuses the start.
  if (g_environment != nullptr) {
    for (const Handler::Attribute* attribute : g_environment->attributes) {
      if (attribute->key == "RefuseStart" && attribute->value == "yes") return false;
    }
  }
  return true;
}

PLUGIN_EXPORT const info::HandlerInfo* GetHandlerInfo() { return &Info(); }

// The object has no native part yet; CreateObjectImp makes that. Registering tells the host's
// collector about the object and which module it came from.
PLUGIN_EXPORT Handler* GetHandlerObject() {
  auto* object = new TestObject();
  ++g_liveObjects;
  if (g_environment != nullptr) g_environment->GCRegHandlerObject(object, g_module);
  return object;
}

PLUGIN_EXPORT void FreeHandlerObject(Handler* object) {
  // Null leaves the counters alone, so the live and freed counts always add up to the objects
  // handed out.
  if (object == nullptr) return;
  delete object;
  --g_liveObjects;
  ++g_freed;
}

PLUGIN_EXPORT void ProcessIdle() { ++g_idlePasses; }

PLUGIN_EXPORT void CleanUpHandler() { ++g_cleanUps; }

// What the host did with the plug-in, for the tests.
PLUGIN_EXPORT int TestPluginCount(const char* what) {
  if (std::strcmp(what, "idle") == 0) return g_idlePasses;
  if (std::strcmp(what, "live") == 0) return g_liveObjects;
  if (std::strcmp(what, "freed") == 0) return g_freed;
  if (std::strcmp(what, "cleanups") == 0) return g_cleanUps;
  if (std::strcmp(what, "destroyed") == 0) return g_destroyed;
  // Gives the size of the configured text and not the text itself, as only an int can be returned.
  // A missing attribute or environment gives -1, the same answer as an unknown question.
  if (std::strcmp(what, "greeting") == 0) {
    const ZoText* greeting = g_environment ? g_environment->FindAttribute("Test", "Greeting") : nullptr;
    return greeting != nullptr ? static_cast<int>(greeting->GetUsableDataSize()) : -1;
  }
  return -1;
}
