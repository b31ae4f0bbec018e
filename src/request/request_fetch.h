#pragma once
// A request as the caller of URL fetches: its application's identity, its
// log columns and its query time-out. Made on the stack for one fetch.
#include "net/url_fetch_host.h"

namespace quorvel {

class Request;

class RequestFetchCaller : public net::FetchCaller {
 public:
  // Without a request: no identity, no log, no time-out.
  explicit RequestFetchCaller(Request* request) : request_(request) {}

  void GetHttpIdentity(ZoText& userAgent, ZoText& from) override;
  // Written when the request's application logs at level 1 or above.
  void WriteLog(const ZoText& line) override;
  int GetQueryTimeout() override;

 private:
  Request* request_;
};

// The host of the request's URL fetches; without a request, one that has
// no limit, no log and the system's authorities.
net::UrlFetchHost& GetUrlFetchHost(Request* request);

}  // namespace quorvel
