/*
 * Turns a URL and request fields into an HTTP request and sends it. SetUrl splits the URL into the
 * parts that SendRequest needs; SendRequest then refuses parts with line breaks and waits for a
 * free slot. Plain http goes out as one text over the requester's own socket, while https goes
 * through a session whose head and body are kept in the requester. Requesters share a process-wide
 * count, raised by the constructor and lowered by the destructor, on which the waiting for a slot
 * rests.
 */
#include "net/http_requester.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "codec/base64.h"
#include "net/http_requester_patterns.h"
#include "net/http_win_inet_session.h"
#include "string/ascii_compare.h"

namespace quorvel {

namespace {

// The live count with what a waiter sleeps on. Reached first from the
// constructor, so it outlives every requester, static ones included.
struct ActiveCount {
  std::atomic<int> count{0};
  std::mutex mutex;
  std::condition_variable freed;
};

ActiveCount& Active() {
  static ActiveCount active;
  return active;
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// A part of a parsed URL, URL-decoded for the credentials; empty when the
// URL has none.
ZoText UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return ZoText();
  std::unique_ptr<char, CurlTextDeleter> text(raw);
  return ZoText(text.get());
}

// libcurl reads "http:///x" as the host "x"; a URL whose authority holds
// no host is refused before it gets there.
bool HasHostPart(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return true;  // the parser refuses it
  const size_t start = schemeEnd + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return !authority.empty() && authority[0] != ':';
}

}  // namespace

HttpRequester::HttpRequester(net::UrlFetchHost* host, int limit) : fetchHost_(host), limit_(limit < 0 ? 0 : limit) {
  IncrementActiveCount();
}

HttpRequester::~HttpRequester() {
  // The connection goes before the count does, so that a waiter let in by the freed slot does not
  // find it still open.
  Close();
  DecrementActiveCount();
}

bool HttpRequester::CompilePatterns() { return http::CompilePatterns(); }

void HttpRequester::FreePatterns() { http::FreePatterns(); }

std::string HttpRequester::GetCertificateAuthorities() const {
  return fetchHost_ != nullptr ? fetchHost_->GetCertificateAuthorities() : std::string();
}

size_t HttpRequester::GetAnswerCeiling() const {
  return fetchHost_ != nullptr ? fetchHost_->GetAnswerCeiling() : net::kDefaultAnswerCeiling;
}

void HttpRequester::IncrementActiveCount() { Active().count.fetch_add(1); }

void HttpRequester::DecrementActiveCount() {
  ActiveCount& active = Active();
  active.count.fetch_sub(1);
  // Taken so that a waiter between its test and its sleep cannot miss this.
  std::lock_guard<std::mutex> lock(active.mutex);
  // Waiters test the count against their own limit_, so waking just one could pick a requester
  // that must go on sleeping while another could run.
  active.freed.notify_all();
}

int HttpRequester::GetActiveCount() { return Active().count.load(); }

// Counted are the requesters that exist, not the requests under way: Close frees no slot,
// destruction does. False means that the count did not fall below limit_ within kSlotWaitMs;
// SendRequest then returns kNoFreeSlot with nothing sent.
bool HttpRequester::WaitForSlot() const {
  if (limit_ == 0 || fetchHost_ == nullptr || !fetchHost_->LimitUrlThreads()) return true;
  ActiveCount& active = Active();
  std::unique_lock<std::mutex> lock(active.mutex);
  return active.freed.wait_for(lock, std::chrono::milliseconds(kSlotWaitMs),
                               [&] { return active.count.load() < limit_; });
}

HttpRequester::UrlCheck HttpRequester::SplitUrl(const char* url) {
  if (url == nullptr || *url == 0) return UrlCheck::Malformed;
  if (!HasHostPart(url)) return UrlCheck::NoHost;
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return UrlCheck::Malformed;
  // The path goes out as written; a blank or a control character is refused.
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url,
                                    CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (rc == CURLUE_NO_HOST) return UrlCheck::NoHost;
  if (rc != CURLUE_OK) return UrlCheck::Malformed;
  const ZoText scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
  if (scheme.Compare("http") != 0 && scheme.Compare("https") != 0) return UrlCheck::Malformed;
  const ZoText host = UrlPart(parsed.get(), CURLUPART_HOST);
  if (host.GetSize() == 0) return UrlCheck::NoHost;

  // The members are set only from here on, after the last check: a refused URL leaves the parts of
  // the earlier one in place.
  scheme_ = scheme;
  userName_ = UrlPart(parsed.get(), CURLUPART_USER, CURLU_URLDECODE);
  password_ = UrlPart(parsed.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  host_ = host;
  // Empty when the URL names no port; the Host field then has none either, and SendRequest
  // connects to 80 for http.
  port_ = UrlPart(parsed.get(), CURLUPART_PORT);
  path_ = UrlPart(parsed.get(), CURLUPART_PATH);
  if (path_.GetSize() == 0) path_ = "/";
  const ZoText query = UrlPart(parsed.get(), CURLUPART_QUERY);
  if (query.GetSize() > 0) {
    path_ += "?";
    path_ += query;
  }
  url_ = url;
  return UrlCheck::Usable;
}

bool HttpRequester::SetUrl(const char* url) { return SplitUrl(url) == UrlCheck::Usable; }

bool HttpRequester::IsHttps() const { return scheme_.Compare("https") == 0; }

// Fills only what is empty, so a second call changes nothing. SendRequest calls it as well,
// because its https branch does not go through BuildRequestText.
void HttpRequester::ApplyDefaults() {
  if (httpVersion_.GetSize() == 0) httpVersion_ = "HTTP/1.1";
  if (path_.GetSize() == 0) path_ = "/";
  if (method_.GetSize() == 0) method_ = "GET";
}

void HttpRequester::BuildRequestText(std::string& out) {
  ApplyDefaults();
  const auto add = [&out](const char* name, const ZoText& value) {
    if (value.GetSize() == 0) return;
    out += name;
    out += ": ";
    out.append(value.GetTextEx(), value.GetSize());
    out += "\r\n";
  };
  out.clear();
  out.append(method_.GetTextEx()).append(" ").append(path_.GetTextEx()).append(" ");
  out.append(httpVersion_.GetTextEx()).append("\r\n");
  out.append("Host: ").append(host_.GetTextEx());
  if (port_.GetSize() > 0) out.append(":").append(port_.GetTextEx());
  out += "\r\nConnection: close\r\n";
  add("Accept", accept_);
  add("User-Agent", userAgent_);
  add("From", from_);
  if (userName_.GetSize() > 0 && password_.GetSize() > 0) {
    // Exactly the credentials, as one line: no terminator byte encoded and
    // none of the line breaks the mail form of Base64 puts in.
    ZoText credentials(userName_);
    credentials += ":";
    credentials += password_;
    ZoData encoded;
    codec::Base64Encode(credentials, static_cast<int>(credentials.GetSize()), encoded);
    out += "Authorization: Basic ";
    for (size_t i = 0; i < encoded.GetDataSize(); ++i) {
      const char c = *encoded[i];
      if (c != '\r' && c != '\n' && c != 0) out += c;
    }
    out += "\r\n";
  }
  add("Cookie", cookie_);
  if (extraHeaders_.GetSize() > 0) {
    out.append(extraHeaders_.GetTextEx(), extraHeaders_.GetSize());
    // The extra lines have CR LF only between them, so the last one gets its line end here.
    out += "\r\n";
  }
  if (method_.Compare("POST") == 0) {
    out += "Content-Type: ";
    out += contentType_.GetSize() > 0 ? contentType_.GetTextEx() : "text/html; charset=ISO-8859-1";
    out += "\r\nContent-Length: ";
    out += std::to_string(body_.GetSize());
    out += "\r\n";
  }
  out += "\r\n";
  out.append(body_.GetTextEx(), body_.GetSize());
}

namespace {

// A zero byte counts as well, because BuildRequestText appends several parts as C strings, which
// would stop there.
bool HoldsLineBreak(const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == 0) return true;
  }
  return false;
}

bool HoldsLineBreak(const ZoText& text) { return HoldsLineBreak(text.GetTextEx(), text.GetSize()); }

}  // namespace

// Returns the name of the first part that would break up the request head, or null when there is
// none: a CR LF inside a value would start a header field of its own. User name and password are
// not looked at; BuildRequestText writes them as Base64.
const char* HttpRequester::FindLineBreak() const {
  const std::pair<const char*, const ZoText*> parts[] = {
      {"method", &method_},         {"path", &path_},          {"host", &host_},
      {"port", &port_},             {"HTTP version", &httpVersion_}, {"User-Agent", &userAgent_},
      {"From", &from_},             {"Cookie", &cookie_},      {"Accept", &accept_},
      {"Content-Type", &contentType_}};
  for (const auto& [name, value] : parts) {
    if (HoldsLineBreak(*value)) return name;
  }
  for (const ZoText& line : headerLines_) {
    if (HoldsLineBreak(line)) return "header field";
  }
  // The extra lines are joined by CR LF, and by nothing else.
  const std::string extra(extraHeaders_.GetTextEx(), extraHeaders_.GetSize());
  // Each piece between two CR LF pairs is tested alone, so a single CR or LF inside it is found.
  // For "A: 1\r\nB: 2" the pieces run from 0 to 4 and from 6 to 10; start then becomes 12, past
  // the size of 10, and the loop ends.
  for (size_t start = 0; start <= extra.size();) {
    size_t end = extra.find("\r\n", start);
    if (end == std::string::npos) end = extra.size();
    if (HoldsLineBreak(extra.data() + start, end - start)) return "header field";
    start = end + 2;
  }
  for (const FormField& field : formFields_) {
    if (HoldsLineBreak(field.first)) return "form field name";
  }
  return nullptr;
}

int HttpRequester::SendRequest() {
  if (host_.GetSize() == 0 || FindLineBreak() != nullptr) return kFailed;
  ApplyDefaults();
  // Dropped first, so that a failed request does not leave an earlier https reply to be taken for
  // its own.
  tlsReplyPending_ = false;
  tlsHead_.clear();
  tlsBody_.clear();

  if (IsHttps()) {
    if (!WaitForSlot()) return kNoFreeSlot;
    WinInetSession session;
    session.keepBody = true;
    const int sent = SendWinInetRequest(session, *this);
    if (sent == kWinInetSent) {
      // Head and body are taken over before the session is closed, which happens whether or not
      // the sending worked.
      tlsHead_ = std::move(session.head);
      tlsBody_ = std::move(session.body);
      tlsReplyPending_ = true;
    }
    CloseWinInetSession(session);
    return sent == kWinInetSent ? kSuccess : kFailed;
  }

  std::string text;
  BuildRequestText(text);
  if (!WaitForSlot()) return kNoFreeSlot;

  ZoText address;
  if (net::Socket::castToIP(host_.GetTextEx(), address, false) == nullptr) return kFailed;
  // A connection left from an earlier exchange cannot connect again.
  if (socket_.GetDescriptor() != -1) socket_.DestroySocket();
  if (!socket_.CreateSocket(AF_INET, "", "")) return kFailed;
  const unsigned long port = port_.GetSize() > 0 ? std::strtoul(port_.GetTextEx(), nullptr, 10) : 80;
  // The range is checked before the cast, which keeps only 16 bits: 65616 would otherwise become
  // port 80. Text without digits reads as 0 and is refused too.
  if (port == 0 || port > 65535 || !socket_.Connect(address.GetTextEx(), static_cast<unsigned short>(port), 0)) {
    socket_.DestroySocket();
    return kFailed;
  }
  // A send that falls short counts as failed. The socket then stays open until Close, the
  // destructor or the next SendRequest destroys it.
  if (socket_.SendNum(text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
    return kFailed;
  return kSuccess;
}

// Can be called again at no cost, as a descriptor of -1 means that there is no socket to destroy.
int HttpRequester::Close() {
  tlsReplyPending_ = false;
  if (socket_.GetDescriptor() != -1) socket_.DestroySocket();
  return 0;
}

}  // namespace quorvel
