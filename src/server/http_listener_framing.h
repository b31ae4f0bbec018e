#pragma once
// How the embedded HTTP listener frames a forwarded answer on the browser's
// connection, and whether that connection stays open for the next request.
// The listener alone decides both: the server's head reaches it without
// fields of the connection or the framing, and its body is sent as it
// comes, delimited by the listener's own length or chunks.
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
};

// Whether nothing may follow the head of an answer with this status to the
// request.
bool IsBodyless(const BrowserRequest& request, int status);

// Whether the request lets its connection stay open, by the HTTP library's
// own rule: a "Connection" field decides when there is one ("keep-alive"
// among its options), else the version (1.1 keeps it open).
bool BrowserKeepsAlive(const char* httpVersion, const char* connectionField);

// Whether a comma-separated field value holds option (without regard to
// case).
bool HasFieldOption(const char* value, size_t length, const char* option);

// Decides the framing of an answer whose head (status line, fields, empty
// line, as the browser gets it, without fields of the connection or the
// framing) has the given status, and adds the fields that say so before
// the empty line: "Content-Length" when the whole body is in hand
// (bodyLength not negative), else "Transfer-Encoding: chunked" for
// HTTP/1.1 (for HTTP/1.0 the close ends the body); then "Connection: close"
// or, for HTTP/1.0 kept open, "Connection: keep-alive". serverCloses: the
// server's head asked for the close.
ResponseFraming FrameResponse(const BrowserRequest& request, int status, bool serverCloses, long long bodyLength,
                              std::string& head);

}  // namespace quorvel::server
