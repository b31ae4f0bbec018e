#pragma once
// A server's answer to a request it did not process (too busy, starting up,
// stopping): 503 with Retry-After, and a field that tells the connector the
// request never ran, so it may be sent to another server of its list. The
// field is the connectors' own: they take it out of the head before a
// browser sees it.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::net {

enum class RefusalKind {
  kBusy,        // the connection queue was full
  kStarting,    // the server is starting up
  kStopping,    // the server is shutting down
  kNotServing,  // the server has stopped taking requests
};

inline constexpr char kRefusalField[] = "Quorvel-Refused";
// Seconds a browser or balancer is asked to wait before trying again.
inline constexpr unsigned kRefusalRetryAfter = 5;

// The response head: status line, content type, Retry-After and the field,
// ended by an empty line.
std::string RefusalHead(RefusalKind kind);
// The page of the answer.
const char* RefusalPage(RefusalKind kind);
// The whole answer as the bytes of its ZOSP messages: head (6), page (4)
// and end (7), for a connection whose request was never read.
std::string RefusalAnswer(RefusalKind kind);

// Whether a response head carries the refusal field.
bool IsRefusalHead(std::string_view head);
// The head without the refusal field's line.
std::string WithoutRefusalField(std::string_view head);

}  // namespace quorvel::net
