#pragma once
// Redirections followed one hop at a time, each judged before anything goes
// out: never from https to http, never to a scheme other than http or
// https, and nothing that belongs to the first server (credentials, its
// cookie, the caller's own header fields, a client certificate, the
// request's body) ever goes to another one.
#include <curl/curl.h>

#include <functional>
#include <string>

namespace quorvel::net {

// Redirections followed at most; a loop ends with an error, not a hang.
inline constexpr int kMaxRedirections = 30;

// The next hop, as the road that sends it must know it.
struct RedirectHop {
  // Its scheme, host or port differs from the first request's.
  bool anotherServer = false;
  // The request's body goes again (307 and 308 keep method and body).
  bool keepsBody = false;
};

// What the transfer on the handle sends, and the road's part in a hop.
struct RedirectRoad {
  bool post = false;  // POST or a form: 301, 302 and 303 make it a GET
  bool head = false;  // HEAD stays HEAD
  bool body = false;  // a body goes with the request
  // Before a hop: the header fields the hop may carry are set on the
  // handle. Credentials, cookie, certificate and body are the follower's.
  std::function<CURLcode(const RedirectHop&)> prepareHop;
  // The reply so far was a redirection's: forgotten before the next hop.
  std::function<void()> forgetReply;
};

// Performs the transfer set up on handle (firstUrl its URL; libcurl's own
// following must be off) and follows the redirections it gets. A hop that
// is refused ends the transfer with an error code and the reason in detail
// (URLs shown without their user information); so do libcurl's errors,
// whose detail the caller's error buffer holds.
CURLcode PerformFollowingRedirects(CURL* handle, const std::string& firstUrl, RedirectRoad& road,
                                   std::string& detail);

}  // namespace quorvel::net
