/*
 * Gives the host and caller hooks bodies that do nothing, so a derived class overrides just what
 * it needs; the answer ceiling, 67,108,864 bytes, is the one default that sets a real bound.
 */
#include "net/url_fetch_host.h"

namespace quorvel::net {

int UrlFetchHost::GetWorkerCount() { return 0; }

int UrlFetchHost::GetLoggingLevel() { return 0; }

void UrlFetchHost::WriteLog(const ZoText&) {}

bool UrlFetchHost::LimitUrlThreads() { return false; }

std::string UrlFetchHost::GetCertificateAuthorities() { return std::string(); }

size_t UrlFetchHost::GetAnswerCeiling() { return kDefaultAnswerCeiling; }

void FetchCaller::GetHttpIdentity(ZoText& userAgent, ZoText& from) {
  userAgent = "";
  from = "";
}

void FetchCaller::WriteLog(const ZoText&) {}

int FetchCaller::GetQueryTimeout() { return 0; }

}  // namespace quorvel::net
