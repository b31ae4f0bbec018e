/*
 * Decides how the Apache connector passes on what a server answered, and checks two of its
 * configuration settings. RouteResponseField validates and unfolds a response field, then says who
 * is to handle it; JoinCookieFields repairs cookie lists joined by commas. The two Check functions
 * share one convention: nullptr accepts the setting, anything else is the message that explains
 * the refusal.
 */
#include "connector/apache/forwarding_rules.h"

#include <cstring>

#include "connector/common/response_fields.h"
#include "net/client_http_response_parser.h"
#include "net/zosp_client_error.h"
#include "string/ascii_class.h"
#include "string/ascii_compare.h"

namespace quorvel::connector::apache {

namespace {

using ClientError = net::ZospClientError;

// The client name is kept in a stanza-name buffer of this size.
constexpr size_t kClientNameSize = 256;


// The value on one line; false when a control character other than a tab,
// or a line end that is not a fold, is in it.
bool UnfoldValue(std::string_view value, std::string& out) {
  out.clear();
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    // Only CR LF followed by a blank is a fold; any other CR or LF falls through to the control
    // character check and fails. The fold and its run of blanks become one space, so "a\r\n \t b"
    // gives "a b".
    if (c == '\r' && i + 2 < value.size() && value[i + 1] == '\n' && (value[i + 2] == ' ' || value[i + 2] == '\t')) {
      i += 2;
      while (i + 1 < value.size() && (value[i + 1] == ' ' || value[i + 1] == '\t')) ++i;
      out += ' ';
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    out += static_cast<char>(c);
  }
  return true;
}

}  // namespace

// serverAnswered matters for kDispatch alone: 500 once the server has answered, 503 before that.
int ErrorPageStatus(unsigned code, bool serverAnswered) {
  switch (code) {
    case ClientError::kConnect:
      return 502;
    case ClientError::kSend:
      return 503;
    case ClientError::kDispatch:
      return serverAnswered ? 500 : 503;
    default:
      return 500;
  }
}

RoutedField RouteResponseField(std::string_view name, std::string_view value, const char* routingPrefix) {
  RoutedField field;
  // UnfoldValue fills field.value as a side effect of this test and may leave part of it behind on
  // failure, hence the clear below.
  if (!IsFieldName(name) || !UnfoldValue(value, field.value)) {
    field.route = FieldRoute::kInvalid;
    field.value.clear();
  } else if (net::IsConnectionOwnedField(name)) {
    field.route = FieldRoute::kApacheOwned;
  } else if (name.size() == 12 && _strnicmp(name.data(), "content-type", 12) == 0) {
    field.route = FieldRoute::kContentType;
  } else {
    field.route = FieldRoute::kHeader;
    // The length is compared first because a string_view need not end in a NUL, and so that a
    // longer name such as "set-cookie2" does not match.
    if (name.size() == 10 && _strnicmp(name.data(), "set-cookie", 10) == 0) {
      field.value = net::RouteUserReferenceCookie(field.value, routingPrefix);
    }
  }
  return field;
}

// A comma separates cookies only when a token and '=' follow it: "a=1, b=2,c" becomes "a=1;
// b=2,c". When no comma qualifies, the result is false and out is untouched. The value must not be
// a view into out, which is cleared while value is still being read.
bool JoinCookieFields(std::string_view value, std::string& out) {
  size_t comma = value.find(',');
  if (comma == std::string_view::npos) return false;
  bool joined = false;
  size_t copied = 0;
  for (; comma != std::string_view::npos; comma = value.find(',', comma + 1)) {
    size_t name = comma + 1;
    while (name < value.size() && (value[name] == ' ' || value[name] == '\t')) ++name;
    size_t end = name;
    while (end < value.size() && IsHttpTokenChar(static_cast<unsigned char>(value[end])) && value[end] != '=') ++end;
    if (end == name || end >= value.size() || value[end] != '=') continue;
    if (!joined) out.clear();
    joined = true;
    out.append(value.substr(copied, comma - copied));
    out += "; ";
    copied = name;
  }
  if (joined) out.append(value.substr(copied));
  return joined;
}

// Interim 1xx answers are not final, and neither is anything above 599.
bool IsFinalStatus(unsigned status) { return status >= 200 && status <= 599; }

const char* CheckClientName(const char* name) {
  if (name == nullptr || *name == 0) {
    return "QuorvelModule needs the client name, the name of the module's stanza in clients.ini";
  }
  // 255 characters are the most that fit in the buffer with the terminating NUL.
  if (std::strlen(name) >= kClientNameSize) {
    return "QuorvelModule: the client name must be shorter than 256 characters";
  }
  for (const char* p = name; *p != 0; ++p) {
    // As a signed char, a byte from 0x80 up would be negative and count as a control character.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '[' || c == ']' || c == '=') {
      return "QuorvelModule: the client name cannot hold control characters, '[', ']' or '=' (it names a stanza "
             "of clients.ini)";
    }
  }
  return nullptr;
}

const char* CheckBodyLimit(const char* text, uint64_t& limit) {
  if (ParseBodyLimit(text, limit)) return nullptr;
  return "QuorvelRequestBodyLimit takes the largest request body in bytes, a number from 1 to 4294967294";
}

}  // namespace quorvel::connector::apache
