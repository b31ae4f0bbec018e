#pragma once
// Small pieces the service actions share: deciphering credentials marked
// Encrypted, transcripts fit to be shown, and the request-log forms of
// names and addresses.
#include <chrono>

#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::zaf::actions {

// The most messages a message block may name.
inline constexpr unsigned long kMaxMessageBlock = 100000;

// The transcript without the lines that carry credentials (USER, PASS,
// LOGIN, AUTH and AUTHENTICATE commands).
void DropAuthenticationLines(const ZoText& transcript, ZoText& out);

// The URL without the user information before its host.
void UrlWithoutUserInfo(const ZoText& url, ZoText& out);

// The request's time limit as the network waits of the service actions
// see it: the point in time every wait ends by (far off for a request
// without a limit), and whether it has passed.
std::chrono::steady_clock::time_point NetworkDeadline(Request* request);
// What is left of it in whole seconds, rounded up, when that is less than
// seconds (0: none); seconds otherwise.
int BoundedSeconds(Request* request, int seconds);
bool PastTimeLimit(Request* request);
// Ends the request once its time limit has passed: "Request timeout." is
// recorded (once) and an ExTimeoutError goes to the request's loop, as for
// a statement stopped at the limit. Called where nothing is left open.
void EndAtTimeLimit(Request* request);

}  // namespace quorvel::zaf::actions
