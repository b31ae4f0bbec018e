// The running server as the host of URL fetches and the cron scheduler.
#include "core/application.h"
#include "net/http_requester.h"
#include "server/url_fetch_host.h"

namespace quorvel::server {

namespace {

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
  // The application log is reached here once the application owns its
  // logging service; until then the level reads 0 and nothing is written.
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
