// The COM handler behind the page tags: the meta-object service loads the
// plug-in from handlers.ini, the server's object rules decide creation, and
// pages create test components, call them with arguments typed from their
// type library and walk their collections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "components/test_components.h"
#include "meta_object/server.h"
#include "meta_object/service/meta_object_service.h"
#include "request/test_application.h"
#include "support/action_run_request.h"
#include "support/event_log_file.h"
#include "support/object_service.h"
#include "support/temp_dir.h"
#include "variable/variable_store_service.h"
#include "zml/substitute.h"

namespace quorvel::meta_object {
namespace {

using test::OfflineRequest;
using test::TestApplication;

class ComPagesTest : public ::testing::Test {
 protected:
  ComPagesTest() {
    const std::string configuration = dir_.file("Configuration");
    std::filesystem::create_directory(configuration);
    std::ofstream(configuration + "/handlers.ini")
        << "[Handlers]\nCOM=\n\n[COM]\nServerPath=" QUORVEL_COM_PLUGIN "\nLoadHandler=1\n";
    setenv("QUORVEL_PATH", dir_.str().c_str(), 1);
    setenv("QUORVEL_REGISTRY", dir_.file("registry.ini").c_str(), 1);
    std::string error;
    EXPECT_TRUE(test_components::RegisterTestComponents(QUORVEL_TEST_COMPONENTS, &error)) << error;

    test::UseTagEngine(application_);
    application_.SetSystem("CustomScopeSwitch", "on");
    application_.SetSystem("returnDepth", "20");
    MetaObjectService::ServerHooks hooks;
    // The server's rules: here, the shape and the bag only.
    hooks.isObjectAllowed = [](const info::SecurityInfo& object) {
      return object.type == "COM" && (object.data == "Quorvel.Test.Shape" || object.data == "Quorvel.Test.Bag");
    };
    hooks.requestExpiryUrl = [](const ZoText&, Request*) {};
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
  ~ComPagesTest() override {
    BindCurrentRequest(request_.get());
    // The request's variables end first, as a served request's do, so that
    // the service's stop frees their objects with their handlers.
    application_.service.PurgeVariable(request_.get(), ZoText(), request_->GetRequestKey());
    service_->Deinitialize();
    BindCurrentRequest(nullptr);
    request_.reset();
    service_.reset();
    unsetenv("QUORVEL_PATH");
    unsetenv("QUORVEL_REGISTRY");
  }

  std::string Page(const std::string& page) {
    ZoText text(page.c_str(), page.size());
    SubstituteMetaTags(request_.get(), text, kWholeText, false, false, true, false);
    return std::string(text.GetTextEx(), text.GetUsableDataSize());
  }
  std::vector<int> Errors() { return request_->ErrorCodes(); }

  test::TempDir dir_;
  test::EventLogFile log_;
  TestApplication application_;
  std::unique_ptr<MetaObjectService> service_;
  std::unique_ptr<server::ObjectCalls> calls_;
  std::unique_ptr<OfflineRequest> request_;
};

TEST_F(ComPagesTest, PagesCreateCallAndWalkComponents) {
  Page("<@ASSIGN s '<@CREATEOBJECT COM Quorvel.Test.Shape>'>");
  ASSERT_EQ(Errors(), std::vector<int>{});
  EXPECT_EQ(Page("[<@ISNULLOBJECT s>][<@CALLMETHOD s 'Area()'>]"), "[0][4.000000]");
  EXPECT_EQ(Page("[<@CALLMETHOD s 'Mix(3, 4)'>][<@CALLMETHOD s \"Optional(7)\">]"), "[304][7 alone]");
  // Properties by their member names and the method type.
  Page("<@CALLMETHOD OBJECT=s METHOD=\"Name('square')\" METHODTYPE=set>");
  EXPECT_EQ(Page("[<@CALLMETHOD OBJECT=s METHOD=Name METHODTYPE=GET>]"), "[square]");
  EXPECT_EQ(Errors(), std::vector<int>{});

  Page("<@ASSIGN b '<@CREATEOBJECT COM Quorvel.Test.Bag>'>");
  EXPECT_EQ(Page("[<@NUMOBJECTS b>]"), "[5]");
  EXPECT_EQ(Page("<@OBJECTS OBJECT=b ITEMVAR=it STOP=3>(<@VAR it>)</@OBJECTS>"), "(alpha)(beta)(gamma)");
  EXPECT_EQ(Errors(), std::vector<int>{});

  // The server's rules refuse the numbers.
  Page("<@ASSIGN n '<@CREATEOBJECT COM Quorvel.Test.Numbers>'>");
  EXPECT_EQ(Errors(), (std::vector<int>{kErrSecurity, kErrInstanceNotCreated}));
}

}  // namespace
}  // namespace quorvel::meta_object
