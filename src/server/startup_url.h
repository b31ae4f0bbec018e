#pragma once
// One start-up URL fetch: an HTTP GET whose answer is waited for within a
// time-out and then discarded.
#include <memory>

#include "string/zo_text.h"

namespace quorvel::server {

class StartupUrlRequest {
 public:
  StartupUrlRequest();
  ~StartupUrlRequest();
  StartupUrlRequest(const StartupUrlRequest&) = delete;
  StartupUrlRequest& operator=(const StartupUrlRequest&) = delete;

  // False when the URL is not an http or https URL or the request cannot
  // be made.
  bool Prepare(const ZoText& url, const ZoText& userAgent, const ZoText& from);
  // Sends the request and reads the answer for at most timeoutMs. False
  // when it could not be sent or the answer broke off; an answer still
  // coming when the time is up is not a failure.
  bool Run(unsigned timeoutMs);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::server
