#pragma once
// The embedded HTTP listener's rules for what a request may be and how the
// listener's own answers look, apart from any socket: the checks that keep
// a body from being read as a second request, the access list, dates,
// content types and ranges of static files.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::server::http_listener {

using Field = std::pair<std::string_view, std::string_view>;

// What the checks found: status 0 lets the request through.
struct Refusal {
  int status = 0;
  std::string text;  // for the answer's page: names the rule broken
};

// The request's framing fields beyond what the HTTP parser refuses itself:
// more than one Content-Length (even equal ones), a Content-Length that is
// not all digits, Content-Length together with Transfer-Encoding, a
// Transfer-Encoding other than "chunked", more than one Host, a Host that
// is no host name or address with an optional port, and an HTTP/1.1
// request without Host.
Refusal CheckRequestFields(const std::vector<Field>& fields, bool http11);

// Every "Cookie" field's value, joined with "; "; empty when there is none.
std::string JoinCookies(const std::vector<Field>& fields);

// The status for a head that is over the limits: 414 when its request line
// did not end within them, else 431; with the page text that names the limit.
Refusal OverlongHead(bool requestLineEnded, unsigned maxLine, unsigned maxHead);

// "Sun, 06 Nov 1994 08:49:37 GMT"; false for a time that has no such form.
std::string FormatHttpDate(std::time_t when);
// The current time in that form, made once a second per thread.
const std::string& CurrentHttpDate();
// The time an HTTP date gives, in any of its three forms (preferred,
// RFC 850, asctime); -1 when the text is no HTTP date.
std::time_t ParseHttpDate(std::string_view text);

// The standard reason phrase of a status code ("Unknown" for others).
const char* ReasonPhrase(int status);

// A small HTML page for one of the listener's own answers: the status, its
// reason and the text, escaped.
std::string ErrorPage(int status, const std::string& text);

// The content type of a file by its extension; "application/octet-stream"
// for an unknown one.
const char* ContentTypeOf(std::string_view fileName);

// One byte range of a file of the given size from a "Range" field.
struct ByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  std::uint64_t first = 0, last = 0;  // kPart: inclusive
};
// Several ranges or a form that does not parse give the whole file, as the
// field may be ignored.
ByteRange ParseRange(std::string_view field, std::uint64_t size);

// The access list of HTTPSUBNETS: entries separated by ",", each "+" (allow)
// or "-" (deny) and an IPv4 address with an optional "/bits" (a shortened
// address such as "192.168/16" fills with zeros) or an IPv6 address with an
// optional "/bits". The last entry that matches decides; with no entry that
// matches, a non-empty list denies and an empty one allows.
class AccessList {
 public:
  // False, with the entry at fault, when the text does not parse.
  bool Parse(const std::string& text, std::string& fault);
  bool Allows(const sockaddr* address) const;
  bool Empty() const { return m_entries.empty(); }

 private:
  struct Entry {
    bool allow = false;
    bool v6 = false;
    unsigned char address[16] = {};
    unsigned bits = 0;
  };
  std::vector<Entry> m_entries;
};

}  // namespace quorvel::server::http_listener
