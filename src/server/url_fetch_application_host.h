#pragma once
// The application as the host of its URL fetches and its scheduler: its
// worker count, its application log and LIMITURLTHREADS.
#include <string>

#include "net/url_fetch_host.h"

namespace quorvel {

class Application;

namespace server {

class ApplicationFetchHost : public net::UrlFetchHost {
 public:
  explicit ApplicationFetchHost(Application& application) : application_(application) {}

  int GetWorkerCount() override;
  int GetLoggingLevel() override;
  void WriteLog(const ZoText& line) override;
  // LIMITURLTHREADS, read at each use: "true" turns the limit on.
  bool LimitUrlThreads() override;
  // HTTPS peers are checked against the system's authorities.
  std::string GetCertificateAuthorities() override { return std::string(); }

 private:
  Application& application_;
};

}  // namespace server
}  // namespace quorvel
