/*
 * Sends a request on a libcurl handle and follows its redirections one perform at a time. After
 * each reply the loop reads status and target from the handle, judges the target, changes the
 * handle's options for the next hop and goes round again; a reply that is no redirection ends it.
 * A target is compared with the first URL to decide what may be sent along, and with the URL just
 * fetched to catch a step from https to http. The caller's road record is changed on the way.
 */
#include "net/curl_redirects.h"

#include <strings.h>

#include <memory>

#include "codec/secret_mask.h"
#include "string/zo_text.h"

namespace quorvel::net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::string();
  std::unique_ptr<char, TextDeleter> text(raw);
  return text.get();
}

// The parts of a URL that make its server: scheme, host and port.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool parsed = false;

  // A URL that did not parse is the same as no other, so that doubt counts as another server.
  bool Same(const Origin& other) const {
    return parsed && other.parsed && strcasecmp(scheme.c_str(), other.scheme.c_str()) == 0 &&
           strcasecmp(host.c_str(), other.host.c_str()) == 0 && port == other.port;
  }
};

Origin OriginOf(const std::string& url) {
  Origin origin;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return origin;
  origin.scheme = Part(parsed.get(), CURLUPART_SCHEME);
  origin.host = Part(parsed.get(), CURLUPART_HOST);
  origin.port = Part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  origin.parsed = !origin.scheme.empty() && !origin.host.empty();
  return origin;
}

// The URL without user information (which then never goes to another
// server either).
std::string WithoutUserInfo(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return url;
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  const std::string plain = Part(parsed.get(), CURLUPART_URL);
  return plain.empty() ? url : plain;
}

// A URL fit for a message: no user information, secret query values masked.
std::string Shown(const std::string& url) {
  ZoText text(WithoutUserInfo(url).c_str());
  codec::MaskSecretsInUrl(text);
  return text.GetTextEx();
}

// 300 and 304 are left out: such a reply goes back to the caller as it is.
bool IsRedirection(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsHttpScheme(const std::string& scheme) {
  return strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0;
}

}  // namespace

CURLcode PerformFollowingRedirects(CURL* handle, const std::string& firstUrl, RedirectRoad& road,
                                   std::string& detail) {
  detail.clear();
  const Origin first = OriginOf(firstUrl);
  std::string current = firstUrl;
  bool strangers = false;  // a hop went to another server: its things stay dropped
  for (int hops = 0;; ++hops) {
    const CURLcode rc = curl_easy_perform(handle);
    long status = 0;
    char* location = nullptr;
    // A reply cut by the caller (a size limit) may still be a redirection.
    if (rc != CURLE_OK && rc != CURLE_WRITE_ERROR) return rc;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || !IsRedirection(status) ||
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr)
      return rc;
    // Copied because the pointer belongs to the handle, which is changed and used again below.
    const std::string next = location;
    // hops counts the redirections already followed: at 30, the 31st request has been sent, and
    // its redirection is refused.
    if (hops >= kMaxRedirections) {
      detail = "Maximum (" + std::to_string(kMaxRedirections) + ") redirects followed";
      return CURLE_TOO_MANY_REDIRECTS;
    }
    const Origin from = OriginOf(current);
    const Origin to = OriginOf(next);
    if (!to.parsed || !IsHttpScheme(to.scheme)) {
      detail = "The redirection to " + Shown(next) + " was not followed: only http and https are fetched.";
      return CURLE_UNSUPPORTED_PROTOCOL;
    }
    if (strcasecmp(from.scheme.c_str(), "https") == 0 && strcasecmp(to.scheme.c_str(), "http") == 0) {
      detail = "The redirection from " + Shown(current) + " to " + Shown(next) +
               " was not followed: it would carry the request over http, unencrypted.";
      return CURLE_UNSUPPORTED_PROTOCOL;
    }

    RedirectHop hop;
    hop.anotherServer = !to.Same(first);
    // As browsers do: 303 asks for a GET, and so do 301 and 302 after a POST.
    const bool becomesGet = !road.head && (status == 303 || ((status == 301 || status == 302) && road.post));
    // After a POST, 302 gives a GET without the body, while 307 sends the body again. A request
    // with road.post false keeps its body on 301 and 302.
    hop.keepsBody = road.body && !becomesGet;
    if (hop.keepsBody && hop.anotherServer) {
      detail = "The redirection to " + Shown(next) +
               " was not followed: it would send the request's body to another server.";
      return CURLE_UNSUPPORTED_PROTOCOL;
    }

    CURLcode set = CURLE_OK;
    // After the first option that fails the rest are skipped, and set keeps that first error for
    // the return below.
    const auto option = [&](CURLoption name, auto value) {
      if (set == CURLE_OK) set = curl_easy_setopt(handle, name, value);
    };
    if (becomesGet) {
      option(CURLOPT_HTTPGET, 1L);
      // A method name set on the handle earlier would otherwise replace the GET.
      option(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
      road.post = false;
      road.body = false;
    }
    if (hop.anotherServer && !strangers) {
      strangers = true;
      option(CURLOPT_USERNAME, static_cast<char*>(nullptr));
      option(CURLOPT_PASSWORD, static_cast<char*>(nullptr));
      option(CURLOPT_COOKIE, static_cast<char*>(nullptr));
      option(CURLOPT_SSL_CTX_FUNCTION, static_cast<curl_ssl_ctx_callback>(nullptr));
      option(CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
    }
    // The port is the new URL's own.
    option(CURLOPT_PORT, 0L);
    current = strangers ? WithoutUserInfo(next) : next;
    option(CURLOPT_URL, current.c_str());
    if (set == CURLE_OK && road.prepareHop) {
      RedirectHop seen = hop;
      // On a way from A to B and back to A, the last hop alone looks like one to the first server.
      // The callback is told about the whole way instead, so that it does not add again what was
      // dropped at B.
      seen.anotherServer = strangers;
      set = road.prepareHop(seen);
    }
    if (set != CURLE_OK) return set;
    // Reached only once the next hop is fully set up; when a hop is refused, the reply so far
    // stays with the caller.
    if (road.forgetReply) road.forgetReply();
  }
}

}  // namespace quorvel::net
