#pragma once
// One Apache request handed to the application server: the body and the
// request's attributes go out through the client API, the server's head
// and body come back into Apache's response.
#include <cstdint>

#include <httpd.h>

namespace quorvel::connector::apache {

struct ForwardSettings {
  bool enabled = false;     // the client environment is set up
  uint64_t bodyLimit = 0;   // the largest request body forwarded, in bytes
};

// OK when the browser got the server's answer or the error page; Apache's
// status for a request body that is refused or cannot be read.
int ForwardRequest(request_rec* r, const ForwardSettings& settings);

}  // namespace quorvel::connector::apache
