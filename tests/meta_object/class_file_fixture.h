/*
 * Gives meta-object tests a started service, an application and a bound request, with class files
 * read from disk by a file provider. Construction sets the application up first, then starts the
 * service, then binds the request; destruction purges the request's variables before it stops the
 * service. Tests create objects through the fixture, call their methods and read back text, status
 * and live counts. The hooks given to the service read the fixture's state, so a test can change
 * what is permitted while the service runs.
 */
#pragma once
// A request and a running meta-object service over class files from the
// fixtures folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../request/test_application.h"
#include "support/action_kinds.h"
#include "support/action_run_request.h"
#include "support/provided_files.h"
#include "meta_object/server.h"
#include "meta_object/service/meta_object_service.h"
#include "support/event_log_file.h"
#include "support/object_service.h"
#include "system/data_file.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zaf/action_file.h"
#include "zaf/file_provider.h"
#include "zcf/zcf_object.h"
#include "zml/custom_tag_sets.h"
#include "zml/custom_tags.h"
#include "zml/tag.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::meta_object {

using test::OfflineRequest;
using test::TestApplication;

// Class files from the fixtures folder, by their absolute path.
inline std::shared_ptr<zaf::ActionFile> ProvideFile(Request* request, const ZoText& path, ZoText& resolved,
                                             ZoText& directory) {
  std::ifstream in(path.GetTextEx(), std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  const std::string contents = text.str();
  // The extra byte keeps the allocation size above zero for an empty file; only the contents are
  // copied.
  char* block = static_cast<char*>(std::malloc(contents.size() + 1));
  std::memcpy(block, contents.data(), contents.size());
  system::DataFile data(block, contents.size());
  data.SetPath(path.GetTextEx());
  auto file = std::make_shared<zaf::ActionFile>(zaf::ActionFile::kNotRead, test::ActionKinds());
  // A nonzero result means the load failed; the caller then gets null, and both output texts stay
  // as they were.
  if (file->Load(&data, request, true, true) != 0) return nullptr;
  resolved = path;
  directory = QUORVEL_META_OBJECT_FIXTURES;
  return file;
}

// The application of the tests: its tag engine hands out one custom tag
// set when it is given one.
class ObjectTestApplication : public TestApplication {
 public:
  ObjectTestApplication() { engine = tagEngine_.get(); }

  // Borrowed, not owned. Find reads it on each lookup, so a test may set it after construction;
  // while it is null no custom tag is found.
  zml::CustomTags* customTags = nullptr;

 private:
  class OneSet : public zml::CustomTagSets {
   public:
    explicit OneSet(ObjectTestApplication& application) : application_(application) {}
    zml::CustomTags* Find(const ZoText& name, const ZoText&) override {
      zml::CustomTags* tags = application_.customTags;
      // The set is returned only when it defines the tag asked for; the second argument plays no
      // part in the choice.
      return tags != nullptr && tags->FindTagDef(name.GetTextEx()) != nullptr ? tags : nullptr;
    }
    zml::CustomTags* At(size_t) override { return nullptr; }
    void Release(const zml::CustomTags*) override {}
    bool Reload(const ZoText&, Request&) override { return false; }

   private:
    ObjectTestApplication& application_;
  };

  // Must be declared before the engine, whose initializer takes its address; the engine is then
  // also destroyed first.
  OneSet sets_{*this};
  std::unique_ptr<zml::Engine> tagEngine_ = test::MakeTagEngine(&sets_);
};

// One counter for the whole program, since the variable is inline; the fixture's constructor sets
// it back to zero for each test.
inline std::atomic<int> g_expiryRequests{0};

class ClassFileObjectsTest : public ::testing::Test {
 protected:
  ClassFileObjectsTest() {
    application_.files = &files_;
    application_.SetSystem("CustomScopeSwitch", "on");
    // The two literals join into a list of two folders with the fixtures folder second, so a class
    // file found there was found past the first entry.
    application_.SetSystem("ZCFSearchPath", "/nowhere;" QUORVEL_META_OBJECT_FIXTURES);
    application_.SetSystem("returnDepth", "20");
    MetaObjectService::ServerHooks hooks;
    // Evaluated at each check, so clearing allow_ in a test takes effect at once. Types other than
    // ZCF and Test are refused even while it is true.
    hooks.isObjectAllowed = [this](const info::SecurityInfo& object) {
      return allow_ && (object.type == "ZCF" || object.type == "Test");
    };
    hooks.requestExpiryUrl = [](const ZoText&, Request*) { ++g_expiryRequests; };
    hooks.makeRequestContext = [this] {
      auto request = std::make_unique<test::WithActionRun<OfflineRequest>>(application_);
      request->GetThread().SetWorkerIndex(1);
      // Ownership passes from the derived pointer to one of the base type, which the hook returns.
      return std::unique_ptr<Request>(request.release());
    };
    service_ = std::make_unique<MetaObjectService>(std::move(hooks));
    calls_ = test::StartObjectService(*service_, application_);
    request_ = std::make_unique<test::WithActionRun<OfflineRequest>>(application_);
    // Bound before its keys are made, and after the service has started.
    BindCurrentRequest(request_.get());
    request_->MakeRequestKeys();
    g_expiryRequests = 0;
  }
  ~ClassFileObjectsTest() override {
    // A test may have bound another request, so the fixture's own is made current again for the
    // cleanup.
    BindCurrentRequest(request_.get());
    // The request's variables end first, as a served request's do, so that
    // the service's stop frees their objects with their handlers.
    application_.service.PurgeVariable(request_.get(), ZoText(), request_->GetRequestKey());
    service_->Deinitialize();
    // Unbound before it is destroyed, so that the current request never points at a freed object.
    BindCurrentRequest(nullptr);
    request_.reset();
    service_.reset();
  }

  Handler* Create(const std::string& identity, const std::string& variable = "") {
    CreateObjectRequest record;
    record.identity = identity.c_str();
    return service_->CreateObjectInstance(ZoText(variable.c_str()), ZoText("objs"), record, request_.get());
  }
  std::string Log(const char* name) {
    ZoText value;
    application_.service.GetVariableText(request_.get(), ZoText(name), ZoText("zcflog"), value);
    return value.GetTextEx();
  }
  // Calls a method with the values; the return value's text ("(none)"
  // when the call gave none) and the status.
  std::string Call(Handler* object, const char* method, std::list<type::Object*> arguments, int* status = nullptr) {
    // Open, prepare and invoke run in that order, and the first nonzero result skips the rest. The
    // close runs in every case, even when the open failed.
    context::MethodCallContext call;
    int result = object->OpenMethodCall(call, WideString(method));
    type::Object* value = nullptr;
    if (result == 0) result = object->PrepareMethodCall(call, arguments);
    if (result == 0) {
      MethodInvokeStatus invoked;
      result = object->InvokeMethod(call, invoked, &value);
    }
    object->CloseMethodCall(call);
    // Set before the early return, so a call that gives no value still reports its status.
    if (status != nullptr) *status = result;
    if (value == nullptr) return "(none)";
    ZoText text;
    value->GetValueAsText(text);
    // The text is taken first because the value goes back to the object that produced it and must
    // not be used afterwards.
    object->Release(value);
    return text.GetTextEx();
  }
  // The caller owns the argument. Call takes plain pointers, so the result has to be kept in a
  // variable until Call returns.
  static std::unique_ptr<type::String> Argument(const wchar_t* name, const wchar_t* value = L"") {
    auto argument = std::make_unique<type::String>(WideString(value));
    argument->SetParamName(WideString(name));
    return argument;
  }
  // The handler objects of a type that the registry's idle pass has not
  // freed yet.
  size_t LiveZcfObjects(const char* type = "ZCF") {
    // Zero stands both for a type without an entry and for an entry with no live objects.
    Server::PluginEntry* entry = service_->GetServer().FindHandlerEntry(type);
    return entry != nullptr ? entry->liveCount : 0;
  }

  test::EventLogFile log_;
  test::ProvidedFiles files_{&ProvideFile};
  ObjectTestApplication application_;
  std::unique_ptr<MetaObjectService> service_;
  std::unique_ptr<server::ObjectCalls> calls_;
  std::unique_ptr<OfflineRequest> request_;
  bool allow_ = true;
};

}  // namespace quorvel::meta_object
