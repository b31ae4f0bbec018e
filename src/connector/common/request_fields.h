#pragma once
// Which fields of the browser's request a connector passes on to the server.
namespace quorvel::connector {

// Whether a field of the browser's request goes to the server: the
// credentials fields (Authorization, Proxy-Authorization, also in the form
// HTTP_AUTHORIZATION that web servers give their variables) only when the
// client configuration forwards credentials.
bool ForwardsRequestField(const char* name, bool forwardCredentials);

}  // namespace quorvel::connector
