#pragma once
// A request application for tests: a real variable store service, settings
// in its system store, and counters of what the request reported.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "request/tag_result_filter.h"
#include "server/worker.h"
#include "support/request_stand_ins.h"
#include "support/tag_engine.h"
#include "xml/dom3/xml_libraries.h"
#include "zml/engine.h"
#include "zml/substitute.h"
#include "zml/tags/built_in_tags.h"

namespace quorvel::test {

class TestApplication : public StoreApplication {
 public:
  explicit TestApplication(unsigned workers = 2) : StoreApplication(workers) {}

  void GetUserKey(ZoText& out) override { out = userKey.c_str(); }
  void GetAltUserKey(ZoText& out) override { out = altUserKey.c_str(); }
  void GetConfigurationName(ZoText& out) override { out = "testconfig"; }
  void BeginRequest(Request&) override { ++begun; }
  void EndRequest(Request&) override { ++ended; }
  void RecordRequestTimes(unsigned, unsigned, unsigned, bool failed) override {
    ++recorded;
    if (failed) ++failures;
  }
  void RunIdleTasks(Request&) override { ++idlePasses; }
  bool CheckServerState(const ZoText&, int& code) override {
    if (refusal == 0) return true;
    code = refusal;
    return false;
  }
  bool IsLogArgumentsOn() override { return logArguments; }
  RequestDataSources* GetDataSources() override { return dataSources; }
  void WriteLog(const ZoData& line, bool forced) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (loggingLevel > 0 || forced) log.emplace_back(line.GetData(), line.GetDataSize());
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
  }
  std::string LogText() {
    std::string all;
    for (const std::string& line : Log()) all += line;
    return all;
  }

  std::string userKey = "<@USERREFERENCE>";
  std::string altUserKey = "<@HTTPATTRIBUTE CLIENT_IP>";
  bool logArguments = false;
  // What the requests reach as the server's data sources; none unless set.
  RequestDataSources* dataSources = nullptr;
  // The server state's refusal code; 0 lets requests run.
  int refusal = 0;
  std::atomic<int> begun{0};
  std::atomic<int> ended{0};
  std::atomic<int> recorded{0};
  std::atomic<int> failures{0};
  std::atomic<int> idlePasses{0};
  std::mutex mutex;
  std::vector<std::string> log;
};

// One tag engine with every built-in tag (support/tag_engine.h) per test
// program.
inline zml::Engine& BuiltInTagEngine() {
  static const std::unique_ptr<zml::Engine> engine = MakeTagEngine();
  return *engine;
}

// The application's requests evaluate error pages and header blocks from
// their templates through that engine.
inline void UseTagEngine(StoreApplication& application) { application.engine = &BuiltInTagEngine(); }

// A request without a connection: what it would send is kept.
class OfflineRequest : public UnconnectedRequest {
 public:
  explicit OfflineRequest(RequestApplication& application) : UnconnectedRequest(application) {}
  bool SendData(const ZoData& data) override {
    sent.append(data.GetData(), data.GetDataSize());
    ++sends;
    return true;
  }
  bool FinishResponse() override { return SendData(GetOutput()); }
  // Serves one request as the worker loop does, on the calling thread.
  void Serve() { server::Worker(*this).ServeOneRequest(); }
  std::string Output() { return std::string(GetOutputBuffer().GetData(), GetOutputBuffer().GetDataSize()); }

  std::string sent;
  int sends = 0;
};

}  // namespace quorvel::test
