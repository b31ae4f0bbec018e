#pragma once
// URL fetches on behalf of a caller (a request as a rule): a prepared
// HttpRequester is sent by libcurl (every method, client certificates, the
// whole reply at once), by the TLS road for https, or over its own socket
// for plain http.
#include "net/http_requester.h"
#include "net/url_fetch_host.h"
#include "string/zo_text.h"

namespace quorvel::net {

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
// failure result holds the reason. A problem with the client certificate
// goes to the caller's log.
int FetchUrl(FetchCaller& caller, HttpRequester& requester, bool useCurl, bool xmlResponse, ZoText& baseUrl,
             int maxSize, int timeoutSeconds, ZoText& statusCode, ZoText& reasonPhrase, ZoText& result);

// Builds the requester of the host (GET, or POST with the body) and
// fetches; result is the reply or the reason of the failure. An empty user
// agent or sender is the caller's. The time-out text is in seconds.
void FetchUrlText(UrlFetchHost& host, FetchCaller& caller, ZoText& result, const char* url, ZoText& baseUrl,
                  const char* userAgent, const char* from, const char* userName, const char* password, bool get,
                  const ZoText& body, bool useCurl, bool xmlResponse, const char* timeoutText, int maxSize);

// FetchUrlText with the caller's query time-out.
void FetchUrlWithQueryTimeout(UrlFetchHost& host, FetchCaller& caller, ZoText& result, const char* url, ZoText& baseUrl,
                              const char* userAgent, const char* from, const char* userName, const char* password,
                              bool get, const ZoText& body, bool useCurl, bool xmlResponse, int maxSize);

// The text for a libcurl result code: the constant's name or the short
// description libcurl's header gives it; "unknown CURL error." otherwise.
void GetCurlErrorText(int code, ZoText& text);

}  // namespace quorvel::net
