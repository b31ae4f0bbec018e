#pragma once
// The libcurl road of URL fetches and the callbacks it installs.
#include <curl/curl.h>

#include <cstddef>

#include "net/http_requester.h"
#include "net/url_fetch_host.h"
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::net {

int FetchWithCurl(FetchCaller& caller, HttpRequester& requester, bool xmlResponse, ZoText& baseUrl, int maxSize,
                  int timeoutSeconds, ZoText& statusCode, ZoText& reasonPhrase, ZoText& result);

// The callbacks, open for their own tests.
struct UploadSource {
  const ZoText* body = nullptr;
  size_t position = 0;
};
// The body of a reply, kept up to limit bytes (0: no limit); cut is set
// when the reply had more.
struct BodySink {
  ZoData* body = nullptr;
  size_t limit = 0;
  bool cut = false;
};
struct ClientCertificateSource {
  const HttpRequester* requester = nullptr;
  FetchCaller* caller = nullptr;
};
size_t WriteBodyBlock(char* data, size_t size, size_t count, void* bodySink);
size_t WriteHeaderLine(char* data, size_t size, size_t count, void* headerBuffer);
size_t ReadBodyBlock(char* buffer, size_t size, size_t count, void* uploadSource);
CURLcode SetUpClientCertificate(CURL* handle, void* sslContext, void* clientCertificateSource);

}  // namespace quorvel::net
