#include "server/http_listener_framing.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "string/ascii_class.h"

namespace quorvel::server {

namespace {

// Whether a comma-separated field value holds option (without regard to case).
bool HasOption(const char* value, size_t length, const char* option) {
  const size_t optionLength = std::strlen(option);
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && value[end] != ',') ++end;
    size_t first = start, last = end;
    while (first < last && IsAsciiSpace(value[first])) ++first;
    while (last > first && IsAsciiSpace(value[last - 1])) --last;
    if (last - first == optionLength && strncasecmp(value + first, option, optionLength) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

const char* FindHeadField(const std::string& head, const char* name, size_t& length) {
  const size_t nameLength = std::strlen(name);
  for (size_t line = head.find("\r\n"); line != std::string::npos; line = head.find("\r\n", line + 2)) {
    const size_t start = line + 2;
    if (head.size() < start + nameLength + 1 || head[start + nameLength] != ':' ||
        strncasecmp(head.c_str() + start, name, nameLength) != 0) {
      continue;
    }
    size_t first = start + nameLength + 1;
    size_t last = head.find("\r\n", first);
    if (last == std::string::npos) last = head.size();
    while (first < last && IsAsciiSpace(head[first])) ++first;
    while (last > first && IsAsciiSpace(head[last - 1])) --last;
    length = last - first;
    return head.c_str() + first;
  }
  length = 0;
  return nullptr;
}

bool BrowserKeepsAlive(const char* httpVersion, const char* connectionField) {
  if (connectionField != nullptr) {
    return HasOption(connectionField, std::strlen(connectionField), "keep-alive");
  }
  return httpVersion != nullptr && std::strcmp(httpVersion, "1.1") == 0;
}

ResponseFraming FrameResponse(const BrowserRequest& request, int status, std::string& head) {
  ResponseFraming framing;
  framing.bodyless = request.headRequest || (status >= 100 && status < 200) || status == 204 || status == 304;
  size_t length = 0;
  const bool http11 = request.httpVersion != nullptr && std::strcmp(request.httpVersion, "1.1") == 0;
  const bool ownFraming = FindHeadField(head, "Transfer-Encoding", length) != nullptr;
  if (const char* declared = FindHeadField(head, "Content-Length", length)) {
    char* end = nullptr;
    const long long value = std::strtoll(declared, &end, 10);
    // A value that does not read whole cannot delimit the body.
    if (end == declared + length && value >= 0) framing.contentLength = value;
  }
  std::string fields;
  if (!framing.bodyless && http11 && framing.contentLength < 0 && !ownFraming) {
    fields += "Transfer-Encoding: chunked\r\n";
    framing.chunked = true;
  }
  // Without a length or chunks, only the close ends the body. A server head
  // with a Transfer-Encoding of its own cannot be checked here.
  const bool delimited = framing.bodyless || framing.chunked || framing.contentLength >= 0;
  framing.keepAlive =
      request.listenerKeepsAlive && delimited && BrowserKeepsAlive(request.httpVersion, request.connectionField);
  const char* connection = FindHeadField(head, "Connection", length);
  if (connection != nullptr && HasOption(connection, length, "close")) {
    framing.keepAlive = false;
  } else if (!framing.keepAlive) {
    fields += "Connection: close\r\n";
  } else if (!http11 && connection == nullptr) {
    fields += "Connection: keep-alive\r\n";
  }
  head.insert(head.size() - 2, fields);
  return framing;
}

}  // namespace quorvel::server
