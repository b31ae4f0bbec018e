#pragma once
// Stand-ins for driving requests in tests: an application over a real
// variable store service, and a request without a connection.
#include <cstring>
#include <vector>

#include "request/request.h"
#include "request/request_application.h"
#include "request/request_objects.h"
#include "support/fetch_host.h"
#include "request/template_engine.h"
#include "variable/scope.h"
#include "variable/variable_store_service.h"

namespace quorvel::test {

// A variable store for the given workers (one by default); the user key is
// "tester" and settings go to the system store.
class StoreApplication : public RequestApplication {
 public:
  explicit StoreApplication(unsigned workers = 1) { service.Initialize(workers); }
  ~StoreApplication() override { service.Deinitialize(); }

  void SetSystem(const char* name, const char* value) {
    service.GetSystemStore().StoreText(nullptr, name, kSystemKey, value, std::strlen(value), nullptr, nullptr);
  }

  void GetUserKey(ZoText& out) override { out = "tester"; }
  void GetAltUserKey(ZoText& out) override { out.Clear(); }
  VariableStoreService* GetVariableStoreService() override { return &service; }
  void BeginRequest(Request&) override {}
  void EndRequest(Request&) override {}
  void RecordRequestTimes(unsigned, unsigned, unsigned, bool) override {}
  void RunIdleTasks(Request&) override {}
  int GetLoggingLevel() override { return loggingLevel; }
  RequestObjects* GetObjects() override { return objects; }
  ApplicationFiles* GetApplicationFiles() override { return files; }
  net::UrlFetchHost& GetUrlFetchHost() override { return fetchHost; }
  TemplateEngine* GetTemplateEngine() override { return engine; }

  VariableStoreService service;
  int loggingLevel = 0;
  // The object service's calls; none unless set.
  RequestObjects* objects = nullptr;
  // What the requests reach as the application's files; none unless set.
  ApplicationFiles* files = nullptr;
  // The host of the requests' URL fetches.
  FetchHost fetchHost;
  // The tag language engine; none unless set (templates stay as they are).
  TemplateEngine* engine = nullptr;
};

// Reads nothing and drops what it would send.
class UnconnectedRequest : public Request {
 public:
  explicit UnconnectedRequest(RequestApplication& application) : Request(application) {}
  void ReadRequest() override {}
  bool SendData(const ZoData&) override { return true; }
  bool FinishResponse() override { return true; }
  bool WaitForConnection(unsigned) override { return false; }

  // The codes of the errors recorded, in order.
  std::vector<int> ErrorCodes() const {
    std::vector<int> codes;
    for (size_t i = 0; i < GetErrorCount(); ++i) codes.push_back(GetError(i)->number1);
    return codes;
  }
};

}  // namespace quorvel::test
