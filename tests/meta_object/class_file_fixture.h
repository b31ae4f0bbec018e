#pragma once
// A request and a running meta-object service over class files from the
// fixtures folder, with a test stand-in for the method-call tag.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../request/test_application.h"
#include "meta_object/server.h"
#include "meta_object/service/meta_object_service.h"
#include "support/event_log_file.h"
#include "system/data_file.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zaf/action_file.h"
#include "zaf/file_provider.h"
#include "server/request_setup.h"
#include "zaf/framework_setup.h"
#include "zcf/zcf_object.h"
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
  char* block = static_cast<char*>(std::malloc(contents.size() + 1));
  std::memcpy(block, contents.data(), contents.size());
  system::DataFile data(block, contents.size());
  data.SetPath(path.GetTextEx());
  auto file = std::make_shared<zaf::ActionFile>(zaf::ActionFile::kNotRead);
  if (file->Load(&data, request, true, true) != 0) return nullptr;
  resolved = path;
  directory = QUORVEL_META_OBJECT_FIXTURES;
  return file;
}

// A test stand-in for the method-call tag, which the object tags bring
// later: <@CALLMETHOD OBJECT="name" METHOD="method"> calls a method without
// arguments of the object in that variable and gives its return value.
class CallMethodStandIn : public zml::Tag {
 public:
  bool Evaluate(bool, ZoText* out, CTagIterator* it, bool*, zml::SubstitutionFlags*, char*,
                Request* request) override {
    ZoText name, method;
    it->GetAttribute("OBJECT", 0, name, true);
    it->GetAttribute("METHOD", 0, method, true);
    Handler* object = nullptr;
    if (request->GetVariableService()->GetObject(request, name, ZoText("method"), &object) != 0 || !object) {
      return true;
    }
    context::MethodCallContext call;
    if (object->OpenMethodCall(call, WideString(method.GetTextEx())) == 0) {
      std::list<type::Object*> none;
      object->PrepareMethodCall(call, none);
      MethodInvokeStatus status;
      type::Object* result = nullptr;
      object->InvokeMethod(call, status, &result);
      if (result != nullptr) {
        result->GetValueAsText(*out);
        object->Release(result);
      }
      object->CloseMethodCall(call);
    }
    object->Release();
    return true;
  }
};

inline const bool g_standInRegistered =
    TagRegistry::RegisterClass("CallMethodTag", &MakeTag<CallMethodStandIn>);

inline std::atomic<int> g_expiryRequests{0};

class ClassFileObjectsTest : public ::testing::Test {
 protected:
  ClassFileObjectsTest() {
    EXPECT_TRUE(g_standInRegistered);
    server::InstallActions();
    zaf::SetApplicationFileProvider(&ProvideFile);
    test::UseTagEngine();
    application_.SetSystem("CustomScopeSwitch", "on");
    application_.SetSystem("ZCFSearchPath", "/nowhere;" QUORVEL_META_OBJECT_FIXTURES);
    application_.SetSystem("returnDepth", "20");
    MetaObjectService::ServerHooks hooks;
    hooks.isObjectAllowed = [this](const info::SecurityInfo& object) {
      return allow_ && object.type == "ZCF";
    };
    hooks.requestExpiryUrl = [](const ZoText&, Request*) { ++g_expiryRequests; };
    hooks.makeRequestContext = [this] {
      auto request = std::make_unique<OfflineRequest>(application_);
      request->SetWorkerIndex(1);
      return std::unique_ptr<Request>(request.release());
    };
    service_ = std::make_unique<MetaObjectService>(std::move(hooks));
    EXPECT_TRUE(service_->Initialize());
    request_ = std::make_unique<OfflineRequest>(application_);
    BindCurrentRequest(request_.get());
    request_->MakeRequestKeys();
    g_expiryRequests = 0;
  }
  ~ClassFileObjectsTest() override {
    BindCurrentRequest(request_.get());
    service_->Deinitialize();
    BindCurrentRequest(nullptr);
    request_.reset();
    service_.reset();
    SetMetaTagPassSubstituter(nullptr);
    zaf::SetApplicationFileProvider(nullptr);
    zaf::UninstallActionFramework();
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
    context::MethodCallContext call;
    int result = object->OpenMethodCall(call, WideString(method));
    type::Object* value = nullptr;
    if (result == 0) result = object->PrepareMethodCall(call, arguments);
    if (result == 0) {
      MethodInvokeStatus invoked;
      result = object->InvokeMethod(call, invoked, &value);
    }
    object->CloseMethodCall(call);
    if (status != nullptr) *status = result;
    if (value == nullptr) return "(none)";
    ZoText text;
    value->GetValueAsText(text);
    object->Release(value);
    return text.GetTextEx();
  }
  static std::unique_ptr<type::String> Argument(const wchar_t* name, const wchar_t* value = L"") {
    auto argument = std::make_unique<type::String>(WideString(value));
    argument->SetParamName(WideString(name));
    return argument;
  }
  // Runs the registry's idle pass, which frees released handler objects.
  size_t LiveZcfObjects() {
    Server::PluginEntry* entry = Server::Instance().FindHandlerEntry("ZCF");
    return entry != nullptr ? entry->liveCount : 0;
  }

  test::EventLogFile log_;
  TestApplication application_;
  std::unique_ptr<MetaObjectService> service_;
  std::unique_ptr<OfflineRequest> request_;
  bool allow_ = true;
};

}  // namespace quorvel::meta_object
