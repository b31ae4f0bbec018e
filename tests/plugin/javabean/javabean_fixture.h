#pragma once
// A running meta-object service whose handlers.ini loads the JavaBean
// plug-in into the program's Java VM (started once, with the plug-in's
// archive and the test beans on its class path), a request on the real tag
// engine, and application files served from memory.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../request/test_application.h"
#include "support/action_kinds.h"
#include "support/action_run_request.h"
#include "support/provided_files.h"
#include "meta_object/server.h"
#include "meta_object/service/meta_object_service.h"
#include "support/event_log_file.h"
#include "support/object_service.h"
#include "support/temp_dir.h"
#include "system/data_file.h"
#include "system/java_vm.h"
#include "variable/variable_store_service.h"
#include "zaf/action_file.h"
#include "zaf/file_provider.h"
#include "zml/substitute.h"

namespace quorvel::meta_object::testing {

using test::OfflineRequest;
using test::TestApplication;

inline std::map<std::string, std::string>& MemoryFiles() {
  static std::map<std::string, std::string> files;
  return files;
}

inline std::shared_ptr<zaf::ActionFile> ProvideFile(Request* request, const ZoText& path, ZoText& resolved,
                                                    ZoText& directory) {
  const auto it = MemoryFiles().find(path.GetTextEx());
  if (it == MemoryFiles().end()) return nullptr;
  const std::string& contents = it->second;
  char* block = static_cast<char*>(std::malloc(contents.size() + 1));
  std::memcpy(block, contents.data(), contents.size());
  system::DataFile data(block, contents.size());
  data.SetPath(path.GetTextEx());
  auto file = std::make_shared<zaf::ActionFile>(zaf::ActionFile::kNotRead, test::ActionKinds());
  if (file->Load(&data, request, true, true) != 0) return nullptr;
  resolved = path;
  directory = "/";
  return file;
}

inline std::string AppFile(const std::string& program, const std::string& actions, const std::string& outputs) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>" + program +
         "</Program><Actions>" + actions + "</Actions><Outputs>" + outputs + "</Outputs></ZAF>";
}

inline std::string Say(const std::string& id, const std::string& text, std::string& outputs) {
  outputs += "<Output ID=\"O." + id + "\" Type=\"HTML\"><![CDATA[" + text + "]]></Output>";
  return "<ResultAction ID=\"" + id + "\"><ResultsOutput Ref=\"O." + id + "\"/></ResultAction>";
}

// The program's Java VM; false (with the reason) when it cannot start.
inline bool JavaVMReady(std::string& reason) {
  static const std::string* failure = [] {
    collect::ObjectPtrArray<ZoText> extra;
    extra.Append(new ZoText(QUORVEL_TEST_ZBN7_JAR));
    extra.Append(new ZoText(QUORVEL_TEST_BEANS));
    ZoText messages;
    const bool started = IsJavaVMLoaded() || StartJavaVM(QUORVEL_TEST_JVM_LIBRARY, &extra, messages);
    extra.DeleteAll();
    return started ? nullptr : new std::string(messages.GetTextEx());
  }();
  if (failure != nullptr) reason = *failure;
  return failure == nullptr;
}

class JavaBeanTest : public ::testing::Test {
 protected:
  explicit JavaBeanTest(const std::string& extraKeys = "AllowedClasses=beans.*, java.util.ArrayList\n") {
    const std::string config = dir_.str() + "/Configuration";
    std::filesystem::create_directory(config);
    std::ofstream(config + "/handlers.ini") << "[Handlers]\nJavaBean=\n\n[JavaBean]\nServerPath=" QUORVEL_TEST_ZBN7
                                               "\nLoadHandler=1\n"
                                            << extraKeys;
    setenv("QUORVEL_PATH", dir_.str().c_str(), 1);
    std::string reason;
    EXPECT_TRUE(JavaVMReady(reason)) << reason;
    application_.files = &files_;
    test::UseTagEngine(application_);
    application_.SetSystem("CustomScopeSwitch", "on");
    application_.SetSystem("returnDepth", "20");
    MetaObjectService::ServerHooks hooks;
    hooks.isObjectAllowed = [this](const info::SecurityInfo& object) { return allow_ && object.type == "JAVABEAN"; };
    hooks.makeRequestContext = [this] {
      auto request = std::make_unique<test::WithActionRun<OfflineRequest>>(application_);
      request->GetThread().SetWorkerIndex(1);
      return std::unique_ptr<Request>(request.release());
    };
    service_ = std::make_unique<MetaObjectService>(std::move(hooks));
    calls_ = test::StartObjectService(*service_, application_);
    request_ = std::make_unique<test::WithActionRun<OfflineRequest>>(application_);
    BindCurrentRequest(request_.get());
    request_->MakeRequestKeys();
  }
  ~JavaBeanTest() override {
    Stop();
    // Every case gives its beans back: one left keeps the plug-in loaded,
    // and the next start of the service refuses it.
    EXPECT_FALSE(Mapped());
    MemoryFiles().clear();
    unsetenv("QUORVEL_PATH");
  }

  void Stop() {
    if (service_ == nullptr) return;
    BindCurrentRequest(request_.get());
    // The request's variables end first, as a served request's do, so that
    // the service's stop frees their beans and the plug-in unloads (a bean
    // left would keep it loaded, and the next start would be refused).
    application_.service.PurgeVariable(request_.get(), ZoText(), request_->GetRequestKey());
    request_.reset();
    service_->Deinitialize();
    BindCurrentRequest(nullptr);
    application_.objects = nullptr;
    calls_.reset();
    service_.reset();
  }

  std::string Page(const std::string& page) {
    ZoText text(page.c_str(), page.size());
    SubstituteMetaTags(request_.get(), text, kWholeText, false, false, true, false);
    return std::string(text.GetTextEx(), text.GetUsableDataSize());
  }
  std::vector<int> Errors() { return request_->ErrorCodes(); }
  std::string Serve(const std::string& path) {
    request_->sent.clear();
    request_->SetRequestAttribute(kAttrPathArgs, path.data(), path.size());
    request_->SetRequestAttribute(kAttrMethod, "GET", 3);
    request_->Serve();
    return request_->sent;
  }
  // The calling thread's attachments held by the plug-in.
  static long AttachCount() {
    void* module = dlopen(QUORVEL_TEST_ZBN7, RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return -1;
    auto count = reinterpret_cast<unsigned long (*)()>(dlsym(module, "BeanAttachCount"));
    const long value = count != nullptr ? static_cast<long>(count()) : -2;
    dlclose(module);
    return value;
  }
  static bool Mapped() {
    void* module = dlopen(QUORVEL_TEST_ZBN7, RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module != nullptr;
  }

  test::TempDir dir_;
  test::EventLogFile log_;
  test::ProvidedFiles files_{&ProvideFile};
  TestApplication application_;
  std::unique_ptr<MetaObjectService> service_;
  std::unique_ptr<server::ObjectCalls> calls_;
  std::unique_ptr<OfflineRequest> request_;
  bool allow_ = true;
};

}  // namespace quorvel::meta_object::testing
