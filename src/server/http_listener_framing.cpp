/*
 * Settles how the browser learns where an answer's body ends and whether its connection can carry
 * another request. FrameResponse asks IsBodyless first, then picks a length, chunks or neither,
 * and keeps the connection open only when the end shows without a close and BrowserKeepsAlive
 * agrees. The functions keep no state; the decision goes both into the returned flags and into the
 * head's text, and the two must tell the same story.
 */
#include "server/http_listener_framing.h"

#include <strings.h>

#include <cstring>

#include "string/ascii_class.h"

namespace quorvel::server {

bool HasFieldOption(const char* value, size_t length, const char* option) {
  const size_t optionLength = std::strlen(option);
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && value[end] != ',') ++end;
    size_t first = start, last = end;
    while (first < last && IsAsciiSpace(value[first])) ++first;
    while (last > first && IsAsciiSpace(value[last - 1])) --last;
    // Lengths are compared first, so "keep-alive-x" is no match; for "close, Keep-Alive" the
    // second round drops the blank and matches.
    if (last - first == optionLength && strncasecmp(value + first, option, optionLength) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool BrowserKeepsAlive(const char* httpVersion, const char* connectionField) {
  if (connectionField != nullptr) {
    return HasFieldOption(connectionField, std::strlen(connectionField), "keep-alive");
  }
  return httpVersion != nullptr && std::strcmp(httpVersion, "1.1") == 0;
}

bool IsBodyless(const BrowserRequest& request, int status) {
  return request.headRequest || (status >= 100 && status < 200) || status == 204 || status == 304;
}

ResponseFraming FrameResponse(const BrowserRequest& request, int status, bool serverCloses, long long bodyLength,
                              std::string& head) {
  ResponseFraming framing;
  framing.bodyless = IsBodyless(request, status);
  const bool http11 = request.httpVersion != nullptr && std::strcmp(request.httpVersion, "1.1") == 0;
  std::string fields;
  if (!framing.bodyless) {
    if (bodyLength >= 0) {
      fields += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    } else if (http11) {
      fields += "Transfer-Encoding: chunked\r\n";
      framing.chunked = true;
    }
  }
  // Without a length or chunks, only the close ends the body.
  const bool delimited = framing.bodyless || framing.chunked || bodyLength >= 0;
  framing.keepAlive = !serverCloses && request.listenerKeepsAlive && delimited &&
                      BrowserKeepsAlive(request.httpVersion, request.connectionField);
  if (!framing.keepAlive) {
    fields += "Connection: close\r\n";
  } else if (!http11) {
    fields += "Connection: keep-alive\r\n";
  }
  // Two bytes back lies just before the CRLF of the empty line, so head must already end with it.
  head.insert(head.size() - 2, fields);
  return framing;
}

}  // namespace quorvel::server
