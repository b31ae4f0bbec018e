#pragma once
// How the embedded HTTP listener frames a forwarded answer on the browser's
// connection, and whether that connection stays open for the next request.
// The server's head says nothing of either: an HTTP/1.1 body goes out in
// chunks, so the browser sees where it ends without a close.
#include <string>

namespace quorvel::server {

// What the browser's request allows.
struct BrowserRequest {
  const char* httpVersion = nullptr;       // "1.1", "1.0", ...
  const char* connectionField = nullptr;   // its "Connection" field, null when absent
  bool headRequest = false;
  // The listener lets connections stay open (a thread is free for others).
  bool listenerKeepsAlive = true;
};

struct ResponseFraming {
  bool chunked = false;          // the body goes out in chunks, ended by the last chunk
  bool bodyless = false;         // nothing may follow the head (HEAD; status 1xx, 204, 304)
  bool keepAlive = false;        // the connection stays open after the answer
  long long contentLength = -1;  // as the server's head declares it; -1 when it does not
};

// Whether the request lets its connection stay open, by the HTTP library's
// own rule: a "Connection" field decides when there is one ("keep-alive"
// among its options), else the version (1.1 keeps it open).
bool BrowserKeepsAlive(const char* httpVersion, const char* connectionField);

// Decides the framing of an answer whose head (status line, fields, empty
// line, as the browser gets it) has the given status, and adds the fields
// that say so ("Transfer-Encoding: chunked", "Connection: close" or, for
// HTTP/1.0, "Connection: keep-alive") before the empty line. A server head
// that frames its own body (Content-Length, Transfer-Encoding) keeps it; one
// that says "Connection: close" closes.
ResponseFraming FrameResponse(const BrowserRequest& request, int status, std::string& head);

// The value of a field of head (compared without regard to case), or null
// when absent; length is set to the value's length.
const char* FindHeadField(const std::string& head, const char* name, size_t& length);

}  // namespace quorvel::server
