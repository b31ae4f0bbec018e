/*
 * Holds the listener's rules for HTTP text and addresses: which request fields are refused and
 * with which status, how dates, ranges and cookies are read, what goes into an error page, and
 * whom an access list admits. Bad input is reported through the result, such as a Refusal, -1 or a
 * default ByteRange. Digits are converted only after AllDigits has passed them. State lives in two
 * places: the date text each thread keeps in CurrentHttpDate, and the entries that
 * AccessList::Parse fills and Allows walks in the same order.
 */
#include "server/http_listener_protocol.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>

#include <boost/beast/http/status.hpp>

namespace quorvel::server::http_listener {

namespace {

// The size is compared first because a view need not end in a NUL; strncasecmp then stays within
// both texts.
bool Is(std::string_view a, const char* b) {
  const size_t length = std::strlen(b);
  return a.size() == length && strncasecmp(a.data(), b, length) == 0;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The limit of 18 digits keeps each accepted number below 2^63, so the 64-bit conversions in
// ParseRange cannot overflow. An empty text is no number.
bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January). HTTP dates use these English names
// whatever the locale; ParseHttpDate looks months up here too.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A Host value as RFC 9112 3.2 and RFC 3986 3.2.2 have it: a name of
// letters, digits and the characters a host may hold (or an IP literal in
// brackets), then an optional port of digits. Empty (the request has no
// authority) is allowed.
bool IsHostValue(std::string_view host) {
  size_t end = 0;
  if (!host.empty() && host.front() == '[') {
    end = host.find(']');
    // The bracket must enclose at least two characters, the length of the shortest IPv6 address:
    // "[::]" has its "]" at 3.
    if (end == std::string_view::npos || end < 3) return false;
    for (const char c : host.substr(1, end - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    ++end;
  } else {
    static constexpr std::string_view kHostCharacters = "-._~!$&'()*+,;=%";
    // Stops at the first colon, so an IPv6 address without brackets fails: "::1" leaves ":1" as
    // its port, which is not all digits.
    while (end < host.size() && host[end] != ':') {
      // The character functions are undefined for negative values, hence the unsigned char.
      const unsigned char c = static_cast<unsigned char>(host[end]);
      if (!std::isalnum(c) && kHostCharacters.find(static_cast<char>(c)) == std::string_view::npos) return false;
      ++end;
    }
  }
  // For "[::1]:8080" end is now 5, the colon, and "8080" is the port. A colon with nothing after
  // it passes as well.
  if (end == host.size()) return true;
  if (host[end] != ':') return false;
  const std::string_view port = host.substr(end + 1);
  return port.size() <= 5 && (port.empty() || AllDigits(port));
}

}  // namespace

// Walks the fields once and returns the first fault in their order; a default Refusal means none
// was found. A repeated length, encoding or host is refused even when the values are equal, so no
// choice between them is needed.
Refusal CheckRequestFields(const std::vector<Field>& fields, bool http11) {
  int lengths = 0, encodings = 0, hosts = 0;
  for (const auto& [name, value] : fields) {
    if (Is(name, "Content-Length")) {
      if (++lengths > 1) return {400, "The request has more than one Content-Length field."};
      if (!AllDigits(Trim(value))) return {400, "The request's Content-Length is not a number of bytes."};
    } else if (Is(name, "Transfer-Encoding")) {
      if (++encodings > 1) return {400, "The request has more than one Transfer-Encoding field."};
      // The whole value must be the one word, so "gzip, chunked" is answered 501 as well.
      if (!Is(Trim(value), "chunked")) {
        return {501, "The request's Transfer-Encoding is not \"chunked\", the only one this server reads."};
      }
    } else if (Is(name, "Host")) {
      if (++hosts > 1) return {400, "The request has more than one Host field."};
      if (!IsHostValue(Trim(value))) return {400, "The request's Host is no host name or address with a port."};
    }
  }
  // Tested after the loop, since the two fields may come in either order.
  if (lengths > 0 && encodings > 0) {
    return {400, "The request has both Content-Length and Transfer-Encoding, which frame its body differently."};
  }
  // Only the field's presence is required: an empty Host value has passed IsHostValue above.
  if (http11 && hosts == 0) return {400, "The HTTP/1.1 request has no Host field."};
  return {};
}

// Joins the Cookie fields in their order into the form of a single one: "a=1" and "b=2" give "a=1;
// b=2". Empty values are skipped, so no separator is left dangling.
std::string JoinCookies(const std::vector<Field>& fields) {
  std::string joined;
  for (const auto& [name, value] : fields) {
    if (!Is(name, "Cookie")) continue;
    const std::string_view cookie = Trim(value);
    if (cookie.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined.append(cookie.data(), cookie.size());
  }
  return joined;
}

// Which limit was hit depends on how far reading got: before the request line ended it is the
// line's (414), afterwards that of the fields (431).
Refusal OverlongHead(bool requestLineEnded, unsigned maxLine, unsigned maxHead) {
  if (!requestLineEnded) {
    return {414, "The request line is longer than the " + std::to_string(maxLine) + " bytes this server reads."};
  }
  return {431, "The request's header fields are longer than the " + std::to_string(maxHead) +
                   " bytes this server reads."};
}

std::string FormatHttpDate(std::time_t when) {
  std::tm parts{};
  // gmtime_r fails when the year does not fit its int; the caller then gets an empty text.
  if (gmtime_r(&when, &parts) == nullptr) return std::string();
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday % 7], parts.tm_mday,
                kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// Formats at most once per second and thread, as the text has no finer unit. Being thread_local it
// needs no lock, but the reference shows new text after a later call on the same thread, so copy
// it to keep it.
const std::string& CurrentHttpDate() {
  thread_local std::time_t made = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != made) {
    text = FormatHttpDate(now);
    made = now;
  }
  return text;
}

std::time_t ParseHttpDate(std::string_view text) {
  // The three forms a recipient reads (RFC 9110 5.6.7): the preferred
  // "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete RFC 850
  // "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's
  // "Sun Nov  6 08:49:37 1994".
  char day[16] = {}, month[4] = {}, zone[4] = {};
  int date = 0, year = 0, hour = 0, minute = 0, second = 0;
  int used = 0;
  // sscanf needs a terminated text, which a view does not promise; the cut at 64 bounds what is
  // scanned.
  const std::string copy(text.substr(0, 64));
  const char* at = copy.c_str();
  // %n stores how many characters were read, so a date with anything after it is refused. Each
  // further attempt sets used back to 0, because a scan that stops early never reaches %n.
  const auto whole = [&copy, &used] { return static_cast<size_t>(used) == copy.size(); };
  if (std::sscanf(at, "%3s, %2d %3s %4d %2d:%2d:%2d %3s%n", day, &date, month, &year, &hour, &minute, &second,
                  zone, &used) == 8 &&
      whole() && std::strcmp(zone, "GMT") == 0 && std::strlen(day) == 3) {
  } else if (used = 0; std::sscanf(at, "%15[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d %3s%n", day, &date, month, &year, &hour,
                                   &minute, &second, zone, &used) == 8 &&
                           whole() && std::strcmp(zone, "GMT") == 0) {
    // A two-digit year more than 50 years ahead is in the past century.
    std::tm now{};
    const std::time_t current = std::time(nullptr);
    gmtime_r(&current, &now);
    // The two digits are first put into the current century. In 2025, "94" gives 2094, which is
    // beyond 2075 and so becomes 1994, while "30" stays 2030.
    year += 1900 + (now.tm_year / 100) * 100;
    if (year > now.tm_year + 1900 + 50) year -= 100;
  } else if (used = 0; std::sscanf(at, "%3s %3s %2d %2d:%2d:%2d %4d%n", day, month, &date, &hour, &minute, &second,
                                   &year, &used) == 7 &&
                           whole()) {
  } else {
    return -1;
  }
  std::tm parts{};
  // -1 stands for a month name not found in the table; the comparison is case-sensitive.
  parts.tm_mon = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::strcmp(month, kMonths[i]) == 0) parts.tm_mon = i;
  }
  // Second 60 is let through for leap seconds. Years before 1970 are refused, which keeps real
  // dates apart from the -1 that means failure.
  if (parts.tm_mon < 0 || date < 1 || date > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60) return -1;
  parts.tm_mday = date;
  parts.tm_year = year - 1900;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the parts as UTC; mktime would shift them by the local time zone.
  return timegm(&parts);
}

// Beast answers a code it does not know with a text in angle brackets, which would act as markup
// in ErrorPage's title, where the phrase goes in unescaped.
const char* ReasonPhrase(int status) {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  // Beast's phrases are NUL-terminated literals.
  return reason.empty() || reason.front() == '<' ? "Unknown" : reason.data();
}

// Escapes text in one pass, so the "&" of an entity just written is not escaped again. The title
// needs none: it is a number and a fixed phrase.
std::string ErrorPage(int status, const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  const std::string title = std::to_string(status) + " " + ReasonPhrase(status);
  return "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" + escaped +
         "</p></body></html>\n";
}

// The text after the last dot decides, without regard to case: "a.tar.gz" counts as "gz". A name
// without an extension, or with one not in the table, gets the type for plain bytes.
const char* ContentTypeOf(std::string_view fileName) {
  static const struct {
    const char* extension;
    const char* type;
  } kTypes[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"}, {"css", "text/css"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"}, {"csv", "text/csv"}, {"xml", "application/xml"}, {"xsl", "application/xml"},
      {"xsd", "application/xml"}, {"wsdl", "application/wsdl+xml"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"gif", "image/gif"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"}, {"bmp", "image/bmp"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
      {"avif", "image/avif"}, {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"},
      {"pdf", "application/pdf"}, {"zip", "application/zip"}, {"gz", "application/gzip"}, {"tar", "application/x-tar"},
      {"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"}, {"wav", "audio/wav"}, {"mp4", "video/mp4"}, {"webm", "video/webm"},
      {"wasm", "application/wasm"}, {"rtf", "application/rtf"}, {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"}, {"ppt", "application/vnd.ms-powerpoint"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view extension = fileName.substr(dot + 1);
  for (const auto& entry : kTypes) {
    if (Is(extension, entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

// Reads a single byte range against a file of size bytes. Another unit, a list of ranges or a
// malformed one gives the default ByteRange; kUnsatisfiable is kept for a well-formed range that
// selects nothing. Both ends of a kPart are inclusive.
ByteRange ParseRange(std::string_view field, std::uint64_t size) {
  ByteRange range;
  field = Trim(field);
  if (field.size() < 6 || strncasecmp(field.data(), "bytes=", 6) != 0) return range;
  const std::string_view spec = Trim(field.substr(6));
  if (spec.find(',') != std::string_view::npos) return range;
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return range;
  const std::string_view from = Trim(spec.substr(0, dash)), to = Trim(spec.substr(dash + 1));
  if (from.empty()) {
    // The last n bytes.
    if (!AllDigits(to)) return range;
    const std::uint64_t count = std::stoull(std::string(to));
    if (count == 0 || size == 0) {
      range.kind = ByteRange::kUnsatisfiable;
      return range;
    }
    range.kind = ByteRange::kPart;
    // Of 1000 bytes, "bytes=-300" gives 700 to 999, and "bytes=-5000" the whole file from 0
    // instead of wrapping below zero.
    range.first = count >= size ? 0 : size - count;
    range.last = size - 1;
    return range;
  }
  if (!AllDigits(from) || (!to.empty() && !AllDigits(to))) return range;
  range.first = std::stoull(std::string(from));
  // An open end takes the value of first for now, so that the order check passes; the real end is
  // set once first is known to lie inside the file.
  range.last = to.empty() ? range.first : std::stoull(std::string(to));
  if (range.last < range.first) return ByteRange{};
  // This also catches an empty file, so size - 1 below cannot wrap. Of 1000 bytes, "bytes=1000-"
  // is unsatisfiable and "bytes=200-5000" becomes 200 to 999.
  if (range.first >= size) {
    range.kind = ByteRange::kUnsatisfiable;
    return range;
  }
  if (to.empty()) range.last = size - 1;
  if (range.last >= size) range.last = size - 1;
  range.kind = ByteRange::kPart;
  return range;
}

// Replaces the list with the comma-separated entries of text, each a sign, an address and an
// optional prefix length. On false, fault names the entry that did not parse, and the entries
// before it remain in the list.
bool AccessList::Parse(const std::string& text, std::string& fault) {
  m_entries.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string entry(Trim(std::string_view(text).substr(start, end - start)));
    start = end + 1;
    if (entry.empty()) continue;
    fault = entry;
    Entry parsed;
    if (entry[0] != '+' && entry[0] != '-') return false;
    parsed.allow = entry[0] == '+';
    std::string address = entry.substr(1);
    // -1 means that no prefix length was given; the entry then covers the one full address.
    int bits = -1;
    const size_t slash = address.find('/');
    if (slash != std::string::npos) {
      const std::string count = address.substr(slash + 1);
      if (!AllDigits(count)) return false;
      bits = std::stoi(count);
      address.resize(slash);
    }
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
    }
    // A colon occurs only in IPv6 addresses, so it picks the family.
    if (address.find(':') != std::string::npos) {
      parsed.v6 = true;
      if (inet_pton(AF_INET6, address.c_str(), parsed.address) != 1) return false;
      if (bits > 128) return false;
      parsed.bits = bits < 0 ? 128 : static_cast<unsigned>(bits);
    } else {
      // Up to four dotted parts; missing ones are zero.
      int parts = 0;
      size_t at = 0;
      for (;;) {
        const size_t dot = address.find('.', at);
        const std::string part = address.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (parts == 4 || !AllDigits(part) || std::stoi(part) > 255) return false;
        parsed.address[parts++] = static_cast<unsigned char>(std::stoi(part));
        if (dot == std::string::npos) break;
        at = dot + 1;
      }
      // The limit also keeps the bit loop in Allows within the four bytes filled here.
      if (bits > 32) return false;
      parsed.bits = bits < 0 ? 32 : static_cast<unsigned>(bits);
    }
    m_entries.push_back(parsed);
  }
  fault.clear();
  return true;
}

bool AccessList::Allows(const sockaddr* address) const {
  if (m_entries.empty()) return true;
  unsigned char bytes[16] = {};
  bool v6 = false;
  if (address->sa_family == AF_INET) {
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (address->sa_family == AF_INET6) {
    const auto* in6 = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // A socket open to both families shows an IPv4 client as ::ffff:a.b.c.d; its last four bytes
    // are taken so that IPv4 entries apply to it.
    if (IN6_IS_ADDR_V4MAPPED(in6)) {
      std::memcpy(bytes, in6->s6_addr + 12, 4);
    } else {
      std::memcpy(bytes, in6->s6_addr, 16);
      v6 = true;
    }
  } else {
    return false;
  }
  bool allowed = false;
  for (const Entry& entry : m_entries) {
    if (entry.v6 != v6) continue;
    bool match = true;
    for (unsigned bit = 0; bit < entry.bits && match; ++bit) {
      const unsigned mask = 0x80u >> (bit % 8);
      match = (bytes[bit / 8] & mask) == (entry.address[bit / 8] & mask);
    }
    if (match) allowed = entry.allow;
  }
  return allowed;
}

}  // namespace quorvel::server::http_listener
