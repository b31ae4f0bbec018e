/*
 * Parses the head of an HTTP response held in memory and hands out its parts through an opaque
 * handle. The status line is parsed first and the header fields, if wanted, after it; any
 * malformed part makes the whole parse fail. Fields are stored as pointers into the caller's text,
 * which must therefore stay alive and unchanged while the response is in use. A field is first
 * selected by index, which copies it into two buffers, and then read by the name and value
 * getters. Two helpers at the end deal with single header fields and need no handle.
 */
#include "net/client_http_response_parser.h"

#include <strings.h>

#include <cstring>

#include <boost/regex.hpp>

#include "string/ascii_class.h"

namespace quorvel::net {

namespace {

// Copies n bytes into out and keeps a terminator behind them.
bool CopyTerminated(ZoData& out, const char* bytes, size_t n) {
  // The terminator is allocated but not counted: "Date" needs 5 bytes and reports a data size of
  // 4.
  out.Clear();
  if (!out.SetBufferSize(n + 1) || out.GetAllocatedSize() < n + 1) return false;
  if (n > 0) std::memcpy(out.GetData(), bytes, n);
  out.GetData()[n] = 0;
  out.SetUsableDataSize(n);
  return true;
}

// Gives an empty string for a buffer without memory, so null from the name and value getters means
// a refused handle.
const char* CharactersOf(const ZoData& data) {
  return data.GetData() != nullptr ? data.GetData() : "";
}

}  // namespace

THTTPResponse* THTTPResponse::FromHandle(void* handle) {
  auto* response = static_cast<THTTPResponse*>(handle);
  // The null test must come before m_check is read.
  return response != nullptr && response->m_check == kCheckValue ? response : nullptr;
}

const char* THTTPResponse::ParseHttpStatusLine(const char* text) {
  // Stays in place until the whole line has been accepted, so a failed parse never shows a partly
  // read code.
  m_statusCode = kUnparsedStatus;
  if (text == nullptr || std::strncmp(text, "HTTP/", 5) != 0) return nullptr;
  const char* p = text + 5;
  if (*p == 0) return nullptr;
  // Any one character is accepted here, and further digits may follow. "HTTP/1.1 200 OK" passes
  // the dot and the space, gives 2 * 100 + 0 * 10 + 0 = 200 and leaves "OK" as the reason.
  ++p;  // the major version's first character
  while (IsAsciiDigit(*p)) ++p;
  if (*p++ != '.') return nullptr;
  while (IsAsciiDigit(*p)) ++p;
  if (*p++ != ' ') return nullptr;
  // The tests run left to right and stop at a terminating zero, so short text is not read past its
  // end. The space after the code is required even when the reason is empty.
  if (!IsAsciiDigit(p[0]) || !IsAsciiDigit(p[1]) || !IsAsciiDigit(p[2]) || p[3] != ' ') return nullptr;
  const unsigned code = static_cast<unsigned>((p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'));
  p += 4;
  const char* reason = p;
  const char* cr = std::strchr(reason, '\r');
  if (cr == nullptr || cr[1] != '\n') return nullptr;
  m_reasonPhrase = ZoText(reason, static_cast<size_t>(cr - reason));
  m_statusCode = code;
  m_firstHeader = cr + 2;
  return m_firstHeader;
}

const char* THTTPResponse::ParseHttpHeaderField(const char* text) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return nullptr;
  // A name that runs over a line end would be written out as two lines.
  for (const char* p = text; p < colon; ++p) {
    if (*p == '\r' || *p == '\n') return nullptr;
  }
  // Blanks before the value are skipped; those behind it remain part of the value.
  const char* value = colon + 1;
  while (*value == ' ' || *value == '\t') ++value;
  const char* p = value;
  for (;;) {
    p = std::strchr(p, '\r');
    if (p == nullptr || p[1] != '\n') return nullptr;
    // A line that starts with a blank or tab belongs to this value. The line break and indentation
    // stay in it, so "a", a line end and " b" give a length of 5.
    if (p[2] != ' ' && p[2] != '\t') break;
    p += 2;  // a folded line continues the value
  }
  THTTPHeaderField field;
  field.name = text;
  field.nameLength = static_cast<uint32_t>(colon - text);
  field.value = value;
  field.valueLength = static_cast<uint32_t>(p - value);
  m_fields.push_back(field);
  // Points behind the line end, at the next field or the closing empty line.
  return p + 2;
}

bool THTTPResponse::ParseHttpHeaderFields(const char* text) {
  if (*text == 0) return true;  // the head may end right after the status line
  for (;;) {
    // Only a carriage return followed by a line feed counts as the closing empty line.
    if (text[0] == '\r') return text[1] == '\n';
    if (*text == 0) return false;  // the empty line is missing
    text = ParseHttpHeaderField(text);
    if (text == nullptr) return false;
  }
}

bool THTTPResponse::SelectField(unsigned index) {
  // Cleared first, so an index out of range leaves no earlier field behind. A successful call
  // overwrites the buffers that earlier name and value pointers refer to.
  m_currentName.Clear();
  m_currentValue.Clear();
  if (index >= m_fields.size()) return false;
  const THTTPHeaderField& field = m_fields[index];
  return CopyTerminated(m_currentName, field.name, field.nameLength) &&
         CopyTerminated(m_currentValue, field.value, field.valueLength);
}

void* ZoHttpParseResponse(const char* text, bool parseHeaders) {
  if (text == nullptr || *text == 0) return nullptr;
  auto* response = new THTTPResponse;
  const char* headers = response->ParseHttpStatusLine(text);
  // With parseHeaders false the field count stays 0, and the caller can read on from
  // ZoHttpFirstResponseHeader. The caller must pass a returned handle to ZoHttpReleaseResponse.
  if (headers == nullptr || (parseHeaders && !response->ParseHttpHeaderFields(headers))) {
    delete response;
    return nullptr;
  }
  return response;
}

void ZoHttpReleaseResponse(void* handle) { delete THTTPResponse::FromHandle(handle); }

unsigned ZoHttpGetStatusCode(void* handle) {
  const THTTPResponse* response = THTTPResponse::FromHandle(handle);
  return response != nullptr ? response->GetStatusCode() : THTTPResponse::kUnparsedStatus;
}

unsigned ZoHttpGetFieldCount(void* handle) {
  const THTTPResponse* response = THTTPResponse::FromHandle(handle);
  return response != nullptr ? static_cast<unsigned>(response->GetFieldCount()) : 0;
}

bool ZoHttpGetFieldInfo(void* handle, unsigned index) {
  THTTPResponse* response = THTTPResponse::FromHandle(handle);
  return response != nullptr && response->SelectField(index);
}

const char* ZoHttpGetFieldName(void* handle, unsigned* length) {
  const THTTPResponse* response = THTTPResponse::FromHandle(handle);
  if (response == nullptr) return nullptr;
  if (length != nullptr) *length = static_cast<unsigned>(response->GetCurrentName().GetDataSize());
  return CharactersOf(response->GetCurrentName());
}

const char* ZoHttpGetFieldValue(void* handle, unsigned* length) {
  const THTTPResponse* response = THTTPResponse::FromHandle(handle);
  if (response == nullptr) return nullptr;
  if (length != nullptr) *length = static_cast<unsigned>(response->GetCurrentValue().GetDataSize());
  return CharactersOf(response->GetCurrentValue());
}

const char* ZoHttpGetReasonPhrase(void* handle, unsigned* length) {
  const THTTPResponse* response = THTTPResponse::FromHandle(handle);
  if (response == nullptr) return nullptr;
  if (length != nullptr) *length = static_cast<unsigned>(response->GetReasonPhrase().GetSize());
  return response->GetReasonPhrase().GetTextEx();
}

const char* ZoHttpFirstResponseHeader(void* handle) {
  const THTTPResponse* response = THTTPResponse::FromHandle(handle);
  // Points into the text given to ZoHttpParseResponse, not into a copy.
  return response != nullptr ? response->GetFirstHeader() : nullptr;
}

std::string RouteUserReferenceCookie(std::string_view value, const char* routingPrefix) {
  // Needs exactly 24 hexadecimal digits and a semicolon directly behind them; any other value is
  // returned unchanged.
  static const boost::regex kUserReference("Quorvel_UserReference=([0-9A-Fa-f]{24});", boost::regex::icase);
  std::string routed(value);
  if (routingPrefix == nullptr || *routingPrefix == 0) return routed;
  boost::cmatch match;
  if (!boost::regex_search(value.data(), value.data() + value.size(), match, kUserReference)) return routed;
  // The prefix goes directly before the digits, at offset 22 if the value starts with the cookie's
  // name. Only the first match is changed. With a prefix such as "ab" in place the value no longer
  // matches, so a second call does not add another.
  routed.insert(static_cast<size_t>(match.position(1)), routingPrefix);
  return routed;
}

bool IsConnectionOwnedField(std::string_view name) {
  static constexpr std::string_view kOwned[] = {"Connection", "Keep-Alive", "Content-Length", "Transfer-Encoding",
                                                "TE", "Trailer", "Upgrade", "Proxy-Connection"};
  for (const std::string_view owned : kOwned) {
    // The size test keeps "TE" from matching longer names such as "Test", and strncasecmp stays
    // within a name that has no terminator.
    if (name.size() == owned.size() && strncasecmp(name.data(), owned.data(), owned.size()) == 0) return true;
  }
  return false;
}

}  // namespace quorvel::net
