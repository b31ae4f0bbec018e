#pragma once
// One start-up URL fetch through the HTTP client: the request is sent and
// its answer waited for within a time-out, then discarded.
#include <memory>

#include "net/url_fetch_host.h"
#include "string/zo_text.h"

namespace quorvel {

class HttpRequester;

namespace server {

class StartupUrlRequest {
 public:
  // The host (none: the defaults) gives the authorities an https URL is
  // checked against; it outlives the request.
  explicit StartupUrlRequest(net::UrlFetchHost* host);
  ~StartupUrlRequest();
  StartupUrlRequest(const StartupUrlRequest&) = delete;
  StartupUrlRequest& operator=(const StartupUrlRequest&) = delete;

  // False when the URL is not an http or https URL with a host.
  bool Prepare(const ZoText& url, const ZoText& userAgent, const ZoText& from);
  // Sends the request and reads the answer, trying every 100 ms for at most
  // timeoutMs. False when it could not be sent or no answer came.
  bool Run(unsigned timeoutMs);

 private:
  net::UrlFetchHost* host_;
  std::unique_ptr<HttpRequester> requester_;
};

}  // namespace server
}  // namespace quorvel
