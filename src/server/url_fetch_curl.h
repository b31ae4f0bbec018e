#pragma once
// The libcurl road of URL fetches and the callbacks it installs.
#include <curl/curl.h>

#include <cstddef>

#include "net/http_requester.h"
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel {

class Request;

namespace server {

int FetchWithCurl(HttpRequester& requester, bool xmlResponse, ZoText& baseUrl, int maxSize,
                  int timeoutSeconds, ZoText& statusCode, ZoText& reasonPhrase, ZoText& result,
                  Request* request);

// The callbacks, open for their own tests.
struct UploadSource {
  const ZoText* body = nullptr;
  size_t position = 0;
};
struct ClientCertificateSource {
  const HttpRequester* requester = nullptr;
  Request* request = nullptr;
};
size_t WriteBodyBlock(char* data, size_t size, size_t count, void* bodyBuffer);
size_t WriteHeaderLine(char* data, size_t size, size_t count, void* headerBuffer);
size_t ReadBodyBlock(char* buffer, size_t size, size_t count, void* uploadSource);
CURLcode SetUpClientCertificate(CURL* handle, void* sslContext, void* clientCertificateSource);

}  // namespace server
}  // namespace quorvel
