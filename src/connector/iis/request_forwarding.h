#pragma once
// One web request handed to the application server: the control block's
// request goes out through the client API, the server's status, header
// block and body come back through the control block's callbacks.
#include <cstdint>
#include <string>

#include "connector/iis/isapi.h"

namespace quorvel::connector::iis {

// The answer's status text for a failed request.
inline constexpr char kErrorStatus[] = "500 Application Server Error";

// HSE_STATUS_SUCCESS when the browser got the server's answer or the error
// page; HSE_STATUS_ERROR when an answer whose header block had left failed,
// so that the web server ends the browser's connection. ready: the client
// environment is set up.
uint32_t ForwardRequest(EXTENSION_CONTROL_BLOCK& block, bool ready);

// The header lines of the server's answer with the routing prefix put
// before the 24 digits of the user reference that a Set-Cookie line sets,
// so that the browser comes back to the server that holds its variables.
std::string RouteUserReferenceInHeaders(const std::string& headers, const char* routingPrefix);

// ALL_HTTP without the lines of the credentials fields, unless the client
// configuration forwards credentials.
std::string RequestFieldsToForward(const char* allHttp, bool forwardCredentials);

}  // namespace quorvel::connector::iis
