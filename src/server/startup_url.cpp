#include "server/startup_url.h"

#include <cstring>

#include <curl/curl.h>

namespace quorvel::server {

namespace {

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

bool IsWebUrl(const ZoText& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool ok = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.GetTextEx(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      ok = std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0;
      curl_free(scheme);
    }
  }
  curl_url_cleanup(parsed);
  return ok;
}

}  // namespace

struct StartupUrlRequest::State {
  ~State() {
    if (headers) curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  ZoText url;
  ZoText userAgent;
};

StartupUrlRequest::StartupUrlRequest() : state_(std::make_unique<State>()) {}
StartupUrlRequest::~StartupUrlRequest() = default;

bool StartupUrlRequest::Prepare(const ZoText& url, const ZoText& userAgent, const ZoText& from) {
  if (url.GetSize() == 0 || !IsWebUrl(url)) return false;
  state_->handle = curl_easy_init();
  if (!state_->handle) return false;
  state_->url = url;
  state_->userAgent = userAgent;
  CURL* h = state_->handle;
  curl_easy_setopt(h, CURLOPT_URL, state_->url.GetTextEx());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  if (state_->userAgent.GetSize() > 0) curl_easy_setopt(h, CURLOPT_USERAGENT, state_->userAgent.GetTextEx());
  if (from.GetSize() > 0) {
    ZoText header("From: ");
    header += from;
    state_->headers = curl_slist_append(nullptr, header.GetTextEx());
    if (!state_->headers) return false;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, state_->headers);
  }
  return true;
}

bool StartupUrlRequest::Run(unsigned timeoutMs) {
  CURL* h = state_->handle;
  if (!h) return false;
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
  const CURLcode result = curl_easy_perform(h);
  if (result == CURLE_OK) return true;
  if (result != CURLE_OPERATION_TIMEDOUT) return false;
  // Timed out: a failure only when the connection was never made.
  curl_off_t connected = 0;
  return curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected > 0;
}

}  // namespace quorvel::server
