#pragma once
// URL fetches on behalf of a request: a prepared HttpRequester is sent by
// libcurl (every method, client certificates, the whole reply at once), by
// the TLS road for https, or over its own socket for plain http.
#include "net/http_requester.h"
#include "server/url_fetch_host.h"
#include "string/zo_text.h"

namespace quorvel {

class Request;

namespace server {

// Results of FetchUrl.
enum : int {
  kFetchDone = 0,
  kFetchFailed = -1001,
  kFetchBadResponse = -1003,
};

// Sends the requester's request. With useCurl the reply is read and recast
// (FormatResponse with xmlResponse and baseUrl) into result, with the
// status code and reason phrase; a maxSize above 0 keeps at most that many
// bytes of the body and ends the transfer there. A request whose line or
// headers would hold a line break or NUL is refused unsent.
// Without useCurl an https request is sent on the TLS road and an http
// request over the requester's socket, whose reply the caller reads. On
// failure result holds the reason.
int FetchUrl(HttpRequester& requester, bool useCurl, bool xmlResponse, ZoText& baseUrl, int maxSize,
             int timeoutSeconds, ZoText& statusCode, ZoText& reasonPhrase, ZoText& result,
             Request* request);

// Builds the requester (GET, or POST with the body) and fetches; result is
// the reply or the reason of the failure. The time-out text is in seconds.
void FetchUrlText(ZoText& result, const char* url, ZoText& baseUrl, const char* userAgent,
                  const char* from, const char* userName, const char* password, bool get,
                  const ZoText& body, bool useCurl, bool xmlResponse, Request* request,
                  const char* timeoutText, int maxSize);

// FetchUrlText with the request's query time-out.
void FetchUrlWithQueryTimeout(ZoText& result, const char* url, ZoText& baseUrl, const char* userAgent,
                              const char* from, const char* userName, const char* password, bool get,
                              const ZoText& body, bool useCurl, bool xmlResponse, Request* request,
                              int maxSize);

// The text for a libcurl result code: the constant's name or the short
// description libcurl's header gives it; "unknown CURL error." otherwise.
void GetCurlErrorText(int code, ZoText& text);

}  // namespace server
}  // namespace quorvel
