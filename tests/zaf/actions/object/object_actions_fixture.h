/*
 * Prepares what an object action needs to run and takes it down again after the test. The
 * constructor writes a plug-in configuration, sets the system variables, starts the meta-object
 * service and then makes the request. Tests put application files in MemoryFiles, which
 * ProvideFile reads while Serve runs the request and collects what was sent; Read takes a shorter
 * way and parses a single action element into a specification. The memory map and the QUORVEL_PATH
 * environment variable belong to the whole process, so the destructor clears both.
 */
#pragma once
// A request on the real tag engine and variable store, and a running
// meta-object service with the class-file handler and the test plug-in
// (handler type "Test"). Application files come from memory, class files
// from the object model's fixtures folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../../request/test_application.h"
#include "support/action_kinds.h"
#include "support/action_run_request.h"
#include "support/provided_files.h"
#include "meta_object/server.h"
#include "meta_object/service/meta_object_service.h"
#include "support/event_log_file.h"
#include "support/object_service.h"
#include "support/temp_dir.h"
#include "system/data_file.h"
#include "variable/variable_store_service.h"
#include "xml/dom1/document.h"
#include "xml/dom1/parser.h"
#include "zaf/action_file.h"
#include "zaf/file_provider.h"
#include "zaf/name_mangler.h"

namespace quorvel::zaf::actions::testing {

using test::OfflineRequest;
using test::TestApplication;

inline constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// An application file of a program, actions and outputs.
inline std::string AppFile(const std::string& program, const std::string& actions, const std::string& outputs) {
  return std::string(kDeclaration) + "<ZAF Version=\"0x02000002\"><Program>" + program + "</Program><Actions>" +
         actions + "</Actions><Outputs>" + outputs + "</Outputs></ZAF>";
}

// A result action with its output text.
inline std::string Say(const std::string& id, const std::string& text, std::string& outputs) {
  // The output is appended to outputs while the action is returned. A call may pass Say(...) and
  // outputs to the same AppFile: that parameter is a reference, read after the arguments are
  // evaluated. CDATA lets the text hold tags such as <@VAR item>, but not the sequence that ends a
  // CDATA section.
  outputs += "<Output ID=\"O." + id + "\" Type=\"HTML\"><![CDATA[" + text + "]]></Output>";
  return "<ResultAction ID=\"" + id + "\"><ResultsOutput Ref=\"O." + id + "\"/></ResultAction>";
}

inline std::map<std::string, std::string>& MemoryFiles() {
  static std::map<std::string, std::string> files;
  return files;
}

// Files of the memory map by their path, others from the disk.
inline std::shared_ptr<ActionFile> ProvideFile(Request* request, const ZoText& path, ZoText& resolved,
                                               ZoText& directory) {
  std::string contents;
  // The key is the whole path text, matched exactly and with regard to case, as in "/list.zaf".
  const auto it = MemoryFiles().find(path.GetTextEx());
  if (it != MemoryFiles().end()) {
    contents = it->second;
    directory = "/";
  } else {
    std::ifstream in(path.GetTextEx(), std::ios::binary);
    // A file that cannot be opened gives null and leaves resolved and directory as they were.
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    contents = text.str();
    directory = QUORVEL_OBJECT_FIXTURES;
  }
  // The extra byte keeps the allocation above zero for an empty file; the size passed on stays
  // that of the contents.
  char* block = static_cast<char*>(std::malloc(contents.size() + 1));
  std::memcpy(block, contents.data(), contents.size());
  system::DataFile data(block, contents.size());
  data.SetPath(path.GetTextEx());
  auto file = std::make_shared<ActionFile>(ActionFile::kNotRead, test::ActionKinds());
  if (file->Load(&data, request, true, true) != 0) return nullptr;
  resolved = path;
  return file;
}

class ObjectActionsTest : public ::testing::Test {
 protected:
  ObjectActionsTest() {
    const std::string config = dir_.str() + "/Configuration";
    // The folder must exist first, since opening a stream for writing creates no directories. The
    // temporary stream below closes at the end of its statement, so the configuration is on disk
    // before the service starts.
    std::filesystem::create_directory(config);
    std::ofstream(config + "/handlers.ini")
        << "[Handlers]\nTest=\n\n[Test]\nServerPath=" QUORVEL_TEST_PLUGIN "\nLoadHandler=1\n";
    setenv("QUORVEL_PATH", dir_.str().c_str(), 1);
    application_.files = &files_;
    test::UseTagEngine(application_);
    application_.SetSystem("CustomScopeSwitch", "on");
    application_.SetSystem("ZCFSearchPath", QUORVEL_OBJECT_FIXTURES);
    application_.SetSystem("returnDepth", "20");
    meta_object::MetaObjectService::ServerHooks hooks;
    // Object types other than these two are refused, so a test that uses another type must add it
    // here.
    hooks.isObjectAllowed = [](const meta_object::info::SecurityInfo& object) {
      return object.type == "ZCF" || object.type == "Test";
    };
    hooks.makeRequestContext = [this] {
      auto request = std::make_unique<test::WithActionRun<OfflineRequest>>(application_);
      request->GetThread().SetWorkerIndex(1);
      return std::unique_ptr<Request>(request.release());
    };
    service_ = std::make_unique<meta_object::MetaObjectService>(std::move(hooks));
    calls_ = test::StartObjectService(*service_, application_);
    request_ = std::make_unique<test::WithActionRun<OfflineRequest>>(application_);
    BindCurrentRequest(request_.get());
    request_->MakeRequestKeys();
  }
  ~ObjectActionsTest() override {
    BindCurrentRequest(request_.get());
    // The request's variables end first, as a served request's do, so that
    // the service's stop frees their objects with their handlers.
    application_.service.PurgeVariable(request_.get(), ZoText(), request_->GetRequestKey());
    service_->Deinitialize();
    // Unbound before the request is freed, so that the current request does not point at a dead
    // object.
    BindCurrentRequest(nullptr);
    request_.reset();
    service_.reset();
    // The map is static and outlives the fixture; files left in it would be found by the next
    // test.
    MemoryFiles().clear();
    unsetenv("QUORVEL_PATH");
  }

  // Creates an object and stores it in the request variable name.
  meta_object::Handler* Create(const std::string& identity, const std::string& name) {
    CreateObjectRequest record;
    record.identity = identity.c_str();
    meta_object::Handler* object =
        service_->CreateObjectInstance(ZoText(name.c_str()), ZoText("request"), record, request_.get());
    // Gives back the reference that creation returned. The caller gets a borrowed pointer, good
    // while the variable holds the object, or null when creation failed.
    if (object != nullptr) object->Release();
    return object;
  }
  std::string Get(const std::string& name, const std::string& scope = "request") {
    ZoText value;
    // The status is dropped here; Exists is the way to tell a missing variable from an empty one.
    application_.service.GetVariableText(request_.get(), ZoText(name.c_str()), ZoText(scope.c_str()), value);
    return value.GetTextEx();
  }
  bool Exists(const std::string& name, const std::string& scope = "request") {
    ZoText value;
    return application_.service.GetVariableText(request_.get(), ZoText(name.c_str()), ZoText(scope.c_str()),
                                                value) == 0;
  }
  void Set(const std::string& name, const std::string& value, const std::string& scope = "request") {
    application_.service.AssignFromText(request_.get(), ZoText(name.c_str()), ZoText(scope.c_str()),
                                        ZoText(value.c_str()));
  }
  // Code and the two messages of every error recorded.
  struct Recorded {
    int code;
    std::string message1;
    std::string message2;
  };
  std::vector<Recorded> Errors() const {
    std::vector<Recorded> errors;
    for (size_t i = 0; i < request_->GetErrorCount(); ++i) {
      const TError* error = request_->GetError(i);
      errors.push_back({error->number1, error->message1.GetTextEx(), error->message2.GetTextEx()});
    }
    return errors;
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const Recorded& error : Errors()) codes.push_back(error.code);
    return codes;
  }

  // Serves a request for an application file of the memory map; what the
  // client got.
  std::string Serve(const std::string& path) {
    // Without this a second call in one test would return the earlier page as well. The request
    // itself is reused, with its variables.
    request_->sent.clear();
    request_->SetRequestAttribute(kAttrPathArgs, path.data(), path.size());
    request_->SetRequestAttribute(kAttrMethod, "GET", 3);
    request_->Serve();
    return request_->sent;
  }

  // Reads one action element into a specification of type T.
  template <class T>
  std::unique_ptr<T> Read(const std::string& element, int* status = nullptr) {
    std::unique_ptr<xml::dom1::Document> document(
        xml::dom1::ParseDocument(element.c_str(), static_cast<int>(element.size()), false));
    // ASSERT_NE cannot stand in a function that returns a value. An element that does not parse is
    // therefore recorded as a failure, and the caller gets an unread specification with status
    // untouched.
    EXPECT_NE(document, nullptr) << element;
    auto spec = std::make_unique<T>();
    if (document == nullptr) return spec;
    const int read = spec->ReadElement(document.get(), document->getDocumentElement(), nullptr, nullptr, mangler_);
    if (status != nullptr) *status = read;
    return spec;
  }

  // Members are destroyed in reverse order, so the folder and the file provider outlive the
  // application that points to them.
  test::TempDir dir_;
  test::EventLogFile log_;
  test::ProvidedFiles files_{&ProvideFile};
  TestApplication application_;
  ApplicationMangler mangler_;
  std::unique_ptr<meta_object::MetaObjectService> service_;
  std::unique_ptr<server::ObjectCalls> calls_;
  std::unique_ptr<OfflineRequest> request_;
};

}  // namespace quorvel::zaf::actions::testing
