#pragma once
// What the Apache module decides on its own, apart from Apache's types: the
// status of an error page, which fields of the browser's request reach the
// server, how each field of the server's response head reaches the browser,
// and the checks of the directives' values.
#include <cstdint>
#include <string>
#include <string_view>

#include "connector/common/request_body.h"

namespace quorvel::connector::apache {

// Content type the type checker gives the server's documents; the handler
// takes the requests that carry it.
inline constexpr const char kQuorvelContentType[] = "application/quorvel-application-file";

// The HTTP status of the error page for a client error code: 502 when no
// server could be reached, 503 when the server took the connection but
// refused the request (closed it before answering), 500 otherwise.
// serverAnswered: a head or body message of the answer arrived (a file
// request of the server is none).
int ErrorPageStatus(unsigned code, bool serverAnswered);

// Where one field of the server's response head goes.
enum class FieldRoute {
  kContentType,  // the response's content type
  kHeader,       // a field of the response, with the given value
  kApacheOwned,  // framing and connection fields, which Apache writes itself
  kInvalid,      // a name or value that cannot stand in an HTTP head
};

struct RoutedField {
  FieldRoute route = FieldRoute::kInvalid;
  std::string value;
};

// A folded value (CR LF, then blanks) becomes one line with a blank for the
// fold; a name that is not a token, or a value with any other control
// character, is invalid, so nothing from the server can add a field or a
// line of its own. A user-reference Set-Cookie gets the routing prefix.
RoutedField RouteResponseField(std::string_view name, std::string_view value, const char* routingPrefix);

// The browser's cookies as Apache hands them over, several Cookie fields
// merged into one value with ", ", as one value whose cookies are
// separated by "; ", as a single Cookie field separates them: a comma
// (which no cookie's value holds) followed by blanks, a name and "="
// starts the next cookie. False, out untouched, when value has no such
// comma.
bool JoinCookieFields(std::string_view value, std::string& out);

// Whether a status from the server's head can be the status of the final
// response (200 to 599).
bool IsFinalStatus(unsigned status);

// Checks of the directives' values: null when the value is accepted,
// otherwise the reason, for Apache's configuration error.
// QuorvelModule: the client name, the stanza name of clients.ini.
const char* CheckClientName(const char* name);
// QuorvelRequestBodyLimit: a number of bytes, 1 to kLargestBodyLimit
// (request bodies larger than the limit are refused with 413; without the
// directive the limit is kDefaultBodyLimit).
const char* CheckBodyLimit(const char* text, uint64_t& limit);

}  // namespace quorvel::connector::apache
