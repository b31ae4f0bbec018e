/*
 * Lets URL fetches run with or without a request. With one, identity, log, time-out and host come
 * from it and its application; without one, the base class's identity, no log line, a time-out of
 * 0 and the shared gNoHost stand in.
 */
#include "request/request_fetch.h"

#include "request/request.h"
#include "request/request_application.h"

namespace quorvel {

namespace {

// Stateless: the defaults of every operation.
net::UrlFetchHost gNoHost;

}  // namespace

net::UrlFetchHost& RequestApplication::GetUrlFetchHost() { return gNoHost; }

void RequestFetchCaller::GetHttpIdentity(ZoText& userAgent, ZoText& from) {
  if (request_ != nullptr)
    request_->GetApplication().GetHttpIdentity(userAgent, from);
  else
    FetchCaller::GetHttpIdentity(userAgent, from);
}

void RequestFetchCaller::WriteLog(const ZoText& line) {
  if (request_ != nullptr) request_->WriteApplicationLog(line);
}

int RequestFetchCaller::GetQueryTimeout() {
  return request_ != nullptr ? static_cast<int>(request_->GetQueryTimeout()) : 0;
}

net::UrlFetchHost& GetUrlFetchHost(Request* request) {
  return request != nullptr ? request->GetApplication().GetUrlFetchHost() : gNoHost;
}

}  // namespace quorvel
