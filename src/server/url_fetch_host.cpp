/*
 * Holds the process-wide choice of fetch host and the neutral answers used when none is installed.
 * Installing null goes back to the default host.
 */
#include "server/url_fetch_host.h"

#include <atomic>

namespace quorvel::server {

namespace {

UrlFetchHost gDefaultHost;
std::atomic<UrlFetchHost*> gHost{nullptr};

}  // namespace

void UrlFetchHost::GetHttpIdentity(Request*, ZoText& userAgent, ZoText& from) {
  userAgent = "";
  from = "";
}

int UrlFetchHost::GetWorkerCount() { return 0; }

int UrlFetchHost::GetLoggingLevel() { return 0; }

void UrlFetchHost::WriteLog(const ZoText&, Request*) {}

int UrlFetchHost::GetQueryTimeout(Request*) { return 0; }

UrlFetchHost& GetUrlFetchHost() {
  // Loaded once, so the null test and the returned reference concern the same host even if another
  // thread installs a new one meanwhile.
  UrlFetchHost* host = gHost.load();
  return host != nullptr ? *host : gDefaultHost;
}

void SetUrlFetchHost(UrlFetchHost* host) { gHost.store(host); }

}  // namespace quorvel::server
