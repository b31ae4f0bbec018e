#pragma once
// Parser for the HTTP response head that the server sends in a header
// message: connectors turn it into their web server's status and header
// fields. Fields point into the caller's text, which must stay unchanged
// and alive until the handle is released; only the selected field is
// copied.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::net {

struct THTTPHeaderField {
  uint32_t nameLength = 0;
  uint32_t valueLength = 0;
  const char* name = nullptr;
  const char* value = nullptr;
};

class THTTPResponse {
 public:
  static constexpr uint32_t kCheckValue = 160;
  static constexpr unsigned kUnparsedStatus = 500;

  THTTPResponse() = default;
  ~THTTPResponse() { m_check = 0; }
  THTTPResponse(const THTTPResponse&) = delete;
  THTTPResponse& operator=(const THTTPResponse&) = delete;

  // The object behind a handle, or null when it is none of ours.
  static THTTPResponse* FromHandle(void* handle);

  // "HTTP/" version SP three digits SP reason CR LF; the position after the
  // line, or null on any other shape (the status code is then 500).
  const char* ParseHttpStatusLine(const char* text);
  // One header field starting at the beginning of a line; the position
  // after its line end, or null when it is malformed.
  const char* ParseHttpHeaderField(const char* text);
  // The fields after the status line up to the empty line; false when one
  // is malformed or the empty line is missing.
  bool ParseHttpHeaderFields(const char* text);

  bool SelectField(unsigned index);

  unsigned GetStatusCode() const { return m_statusCode; }
  const ZoText& GetReasonPhrase() const { return m_reasonPhrase; }
  const char* GetFirstHeader() const { return m_firstHeader; }
  size_t GetFieldCount() const { return m_fields.size(); }
  const THTTPHeaderField& GetField(size_t index) const { return m_fields[index]; }
  const ZoData& GetCurrentName() const { return m_currentName; }
  const ZoData& GetCurrentValue() const { return m_currentValue; }

 private:
  uint32_t m_check = kCheckValue;
  uint32_t m_statusCode = kUnparsedStatus;
  ZoText m_reasonPhrase;
  const char* m_firstHeader = nullptr;
  std::vector<THTTPHeaderField> m_fields;
  ZoData m_currentName;
  ZoData m_currentValue;
};

// The flat functions over an opaque handle.
void* ZoHttpParseResponse(const char* text, bool parseHeaders);
void ZoHttpReleaseResponse(void* handle);
unsigned ZoHttpGetStatusCode(void* handle);
unsigned ZoHttpGetFieldCount(void* handle);
bool ZoHttpGetFieldInfo(void* handle, unsigned index);
const char* ZoHttpGetFieldName(void* handle, unsigned* length);
const char* ZoHttpGetFieldValue(void* handle, unsigned* length);
const char* ZoHttpGetReasonPhrase(void* handle, unsigned* length);
const char* ZoHttpFirstResponseHeader(void* handle);

// A Set-Cookie value of the server's head as a connector passes it on: the
// routing prefix goes between "Quorvel_UserReference=" and the 24 digits of
// the user reference the cookie sets (followed by ";"), so that the browser
// comes back to this server; every other text of the value stays as it is.
// Without a prefix, or for any other cookie, the value is unchanged.
std::string RouteUserReferenceCookie(std::string_view value, const char* routingPrefix);

// Whether a field of the server's head belongs to one connection or to the
// message's framing (Connection, Keep-Alive, Content-Length,
// Transfer-Encoding, TE, Trailer, Upgrade, Proxy-Connection), compared
// without regard to case. Whoever writes the browser's connection decides
// those: a page's own would let its body be read as a further answer.
bool IsConnectionOwnedField(std::string_view name);

}  // namespace quorvel::net
