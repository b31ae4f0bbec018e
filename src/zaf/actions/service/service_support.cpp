/*
 * Helpers for what the service actions show and how long they wait. Two functions strip
 * credentials from transcripts and URLs by copying the parts to keep; the others turn the
 * request's remaining TimeLimit into a deadline, a bounded number of seconds or a timeout
 * exception. A null request counts as having no limit.
 */
#include "zaf/actions/service/service_support.h"

#include <cstring>
#include <list>
#include <string>

#include "request/request.h"
#include "request/time_limit.h"
#include "system/event_log.h"
#include "system/exceptions.h"
#include "system/tick_clock.h"

namespace quorvel::zaf::actions {

namespace {

// The command word of a transcript line "[Command]: [tag ]WORD ...".
bool IsAuthenticationCommand(const char* line, size_t length) {
  static const char kCommand[] = "[Command]: ";
  const size_t prefix = sizeof kCommand - 1;
  if (length < prefix || std::strncmp(line, kCommand, prefix) != 0) return false;
  ZoText rest(line + prefix, length - prefix);
  std::list<ZoText> words;
  rest.Tokenizer(" \r\n", false, words);
  static const char* const kWords[] = {"USER", "PASS", "LOGIN", "AUTH", "AUTHENTICATE", "APOP"};
  size_t seen = 0;
  // Looks at the first two words only, so both "USER name" and "a1 LOGIN name" match, while the
  // same word further along a line does not.
  for (const ZoText& word : words) {
    // An IMAP command starts with its tag.
    if (seen++ > 1) break;
    for (const char* w : kWords) {
      if (word == w) return true;
    }
  }
  return false;
}

}  // namespace

void DropAuthenticationLines(const ZoText& transcript, ZoText& out) {
  out.Clear();
  const char* p = transcript.GetTextEx();
  const char* end = p + transcript.GetSize();
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    // The newline belongs to its line, so a dropped line leaves no blank one; a last line without
    // a newline runs to the end.
    lineEnd = lineEnd != nullptr ? lineEnd + 1 : end;
    const size_t length = static_cast<size_t>(lineEnd - p);
    if (!IsAuthenticationCommand(p, length)) out.Append(p, length);
    p = lineEnd;
  }
}

void UrlWithoutUserInfo(const ZoText& url, ZoText& out) {
  const char* text = url.GetTextEx();
  const char* scheme = std::strstr(text, "://");
  if (scheme == nullptr) {
    out = url;
    return;
  }
  const char* host = scheme + 3;
  const char* authorityEnd = host + std::strcspn(host, "/?#");
  const char* at = nullptr;
  for (const char* c = host; c < authorityEnd; ++c) {
    if (*c == '@') at = c;
  }
  // url is still read after this, so out must be a different object.
  out.Clear();
  if (at == nullptr) {
    out = url;
    return;
  }
  out.Append(text, static_cast<size_t>(host - text));
  out += at + 1;
}

std::chrono::steady_clock::time_point NetworkDeadline(Request* request) {
  const auto now = std::chrono::steady_clock::now();
  if (request == nullptr) return now + std::chrono::hours(24 * 365);
  const uint32_t left = TimeLimit(*request).Left();
  if (left == UINT32_MAX) return now + std::chrono::hours(24 * 365);
  return now + std::chrono::milliseconds(left);
}

int BoundedSeconds(Request* request, int seconds) {
  if (request == nullptr) return seconds;
  const uint32_t left = TimeLimit(*request).Left();
  if (left == UINT32_MAX) return seconds;
  // 1500 ms left gives 2 seconds. The 64-bit sum keeps the rounding from overflowing.
  const int leftSeconds = static_cast<int>((static_cast<uint64_t>(left) + 999) / 1000);
  // With nothing left the answer is 1, because 0 would mean no time-out at all.
  if (seconds <= 0 || seconds > leftSeconds) return leftSeconds > 0 ? leftSeconds : 1;
  return seconds;
}

bool PastTimeLimit(Request* request) {
  if (request == nullptr) return false;
  return request->GetTimeoutState() != kTimeoutRunning || TimeLimit(*request).Left() == 0;
}

void EndAtTimeLimit(Request* request) {
  if (!PastTimeLimit(request)) return;
  TimeLimit(*request).Stop();
  const unsigned elapsed = GetTickCountEx() - static_cast<unsigned>(request->GetStartTime());
  // Thrown as a pointer, so a handler must catch ExTimeoutError by pointer. The unsigned
  // subtraction stays right when the tick counter wraps.
  throw new ExTimeoutError(static_cast<int>(elapsed));
}

}  // namespace quorvel::zaf::actions
