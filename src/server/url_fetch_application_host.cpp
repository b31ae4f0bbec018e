// The running server as the host of URL fetches and the cron scheduler.
#include "net/http_requester.h"
#include "request/request.h"
#include "server/application.h"
#include "server/logging_service.h"
#include "server/url_fetch_host.h"

namespace quorvel::server {

namespace {

LogService* GetLog() {
  Application* application = GetApplication();
  return application != nullptr ? application->GetLogService() : nullptr;
}

class ApplicationFetchHost : public UrlFetchHost {
 public:
  void GetHttpIdentity(Request* request, ZoText& userAgent, ZoText& from) override {
    Application* application = GetApplication();
    if (application != nullptr) {
      application->GetHttpIdentity(request, userAgent, from);
    } else {
      UrlFetchHost::GetHttpIdentity(request, userAgent, from);
    }
  }
  int GetWorkerCount() override {
    Application* application = GetApplication();
    return application != nullptr ? static_cast<int>(application->GetWorkerCount()) : 0;
  }
  int GetLoggingLevel() override {
    LogService* log = GetLog();
    return log != nullptr ? log->GetLoggingLevel() : 0;
  }
  // A fetch made for a request logs with that request's columns (its user
  // by digest); the scheduler's lines have no request.
  void WriteLog(const ZoText& line, Request* request) override {
    if (request != nullptr) {
      request->WriteApplicationLog(line);
      return;
    }
    if (LogService* log = GetLog()) log->Write(line, true, nullptr, nullptr, false);
  }
  int GetQueryTimeout(Request* request) override {
    return request != nullptr ? static_cast<int>(request->GetQueryTimeout()) : 0;
  }
};

ApplicationFetchHost gApplicationHost;

bool ReadSystemSetting(const char* name, ZoText& value) {
  Application* application = GetApplication();
  return application != nullptr && application->GetSetting(name, value);
}

}  // namespace

void InstallApplicationFetchHost() {
  SetUrlFetchHost(&gApplicationHost);
  HttpRequester::SetSettingReader(ReadSystemSetting);
}

void RemoveApplicationFetchHost() {
  HttpRequester::SetSettingReader(nullptr);
  SetUrlFetchHost(nullptr);
}

}  // namespace quorvel::server
