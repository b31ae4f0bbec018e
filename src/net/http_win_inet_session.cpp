/*
 * Runs one https exchange through libcurl and leaves status code, head and body in the session.
 * SendWinInetRequest resets the session, sets up a fresh handle from the requester's fields and
 * lets PerformFollowingRedirects drive the hops, while two callbacks collect the reply. The result
 * code tells the stage that failed: connection set-up, request set-up or the transfer. The session
 * owns the handle and header list until the next send, a close or its destruction.
 */
#include "net/http_win_inet_session.h"

#include <cstdio>
#include <string>

#include "net/curl_redirects.h"
#include "net/http_requester.h"

namespace quorvel {

namespace {

// libcurl passes one whole header line per call, so a status line can be told by its first five
// bytes. Returning anything but n would abort the transfer.
size_t KeepHeader(char* data, size_t size, size_t count, void* user) {
  auto* session = static_cast<WinInetSession*>(user);
  const size_t n = size * count;
  // Each response after a redirection starts a new header block.
  if (n >= 5 && std::string(data, 5) == "HTTP/") session->head.clear();
  session->head.append(data, n);
  return n;
}

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
  auto* session = static_cast<WinInetSession*>(user);
  const size_t n = size * count;
  // Unwanted bytes are still reported as taken, so the transfer runs on to its end without storing
  // them.
  if (session->keepBody) session->body.append(data, n);
  return n;
}

bool AddHeader(WinInetSession& session, const std::string& line) {
  // On failure curl_slist_append leaves the old list intact, so the session still owns it and
  // frees it later.
  curl_slist* grown = curl_slist_append(session.headers, line.c_str());
  if (grown == nullptr) return false;
  session.headers = grown;
  return true;
}

bool AddHeader(WinInetSession& session, const char* name, const ZoText& value) {
  // An empty field adds no line, because libcurl reads a name with nothing after the colon as an
  // order to drop that header.
  if (value.GetSize() == 0) return true;
  return AddHeader(session, std::string(name) + ": " + value.GetTextEx());
}

// The extra header text, one list entry per non-empty line.
bool AddExtraHeaders(WinInetSession& session, const ZoText& text, bool& hasContentType) {
  const std::string all(text.GetTextEx(), text.GetSize());
  size_t start = 0;
  while (start < all.size()) {
    // CR and LF each end a line: "A: 1\r\nB: 2" yields "A: 1", an empty piece between CR and LF
    // that is skipped, then "B: 2".
    size_t end = all.find_first_of("\r\n", start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (ZoText(line.c_str()).CiEquals("Content-Type:")) hasContentType = true;
    if (!AddHeader(session, line)) return false;
  }
  return true;
}

// The header list of a hop (a fresh one each time): the caller's own fields
// (cookie, extra lines) only for the first server.
bool ListHeaders(WinInetSession& session, const HttpRequester& requester, bool ownFields, bool withBody) {
  // libcurl keeps only a pointer to the list, so after this the handle must be given the new list
  // before its next transfer.
  if (session.headers != nullptr) {
    curl_slist_free_all(session.headers);
    session.headers = nullptr;
  }
  bool hasContentType = false;
  if (!AddHeader(session, "Accept", requester.GetAccept()) || !AddHeader(session, "From", requester.GetFrom()))
    return false;
  if (ownFields && (!AddHeader(session, "Cookie", requester.GetCookie()) ||
                    !AddExtraHeaders(session, requester.GetExtraHeaders(), hasContentType)))
    return false;
  // No content type of our own: a body goes out as the caller's headers say.
  return !(withBody && !hasContentType && !AddHeader(session, "Content-Type:"));
}

}  // namespace

WinInetSession::~WinInetSession() { CloseWinInetSession(*this); }

CURLcode ApplyServerCertificateChecks(CURL* handle, const std::string& authorities) {
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes libcurl also require that the certificate names the host. Without an
  // authorities file its default store stays in force.
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc == CURLE_OK && !authorities.empty()) rc = curl_easy_setopt(handle, CURLOPT_CAINFO, authorities.c_str());
  return rc;
}

int SendWinInetRequest(WinInetSession& session, HttpRequester& requester) {
  // A session can be sent again: the handle and list of an earlier exchange go first, then its
  // results.
  CloseWinInetSession(session);
  session.statusCode = 0;
  session.head.clear();
  session.body.clear();
  session.error[0] = 0;

  session.handle = curl_easy_init();
  if (session.handle == nullptr) return kWinInetNoConnection;
  CURL* h = session.handle;

  std::string url = "https://";
  url += requester.GetHost().GetTextEx();
  if (requester.GetPort().GetSize() > 0) url += std::string(":") + requester.GetPort().GetTextEx();
  url += requester.GetPath().GetSize() > 0 ? requester.GetPath().GetTextEx() : "/";

  const unsigned timeout = requester.GetSocket().GetReadWriteTimeout();
  CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, session.error);
  if (rc == CURLE_OK) rc = ApplyServerCertificateChecks(h, requester.GetCertificateAuthorities());
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(net::Socket::kConnectTimeout));
  // This bounds a whole transfer, connecting included, not one read; libcurl takes 0 as no limit.
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
  if (rc == CURLE_OK && requester.GetUserAgent().GetSize() > 0)
    rc = curl_easy_setopt(h, CURLOPT_USERAGENT, requester.GetUserAgent().GetTextEx());
  if (rc == CURLE_OK && requester.GetUserName().GetSize() > 0)
    rc = curl_easy_setopt(h, CURLOPT_USERNAME, requester.GetUserName().GetTextEx());
  if (rc == CURLE_OK && requester.GetPassword().GetSize() > 0)
    rc = curl_easy_setopt(h, CURLOPT_PASSWORD, requester.GetPassword().GetTextEx());
  if (rc != CURLE_OK) return kWinInetNoConnection;

  // The request: HTTP/1.0, the method as given, redirections followed but
  // never away from https (curl_redirects.h).
  const ZoText& method = requester.GetMethod();
  const ZoText& body = requester.GetBody();
  rc = curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  // libcurl must not follow redirections itself, since PerformFollowingRedirects handles each hop
  // and rebuilds the headers for it.
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  const bool head = method.Compare("HEAD") == 0;
  const bool sendsBody = !head && body.GetSize() > 0;
  if (rc == CURLE_OK && head) {
    rc = curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (rc == CURLE_OK) {
    if (sendsBody) {
      // The explicit size lets a body contain NUL bytes. libcurl does not copy the body, so the
      // requester must keep it unchanged until the transfer ends.
      rc = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.GetSize()));
      if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.GetTextEx());
    }
    // Setting post fields turns the request into a POST; CURLOPT_CUSTOMREQUEST changes only the
    // method word, which is why a GET with a body needs it too.
    if (rc == CURLE_OK && method.GetSize() > 0 && method.Compare("GET") != 0 && method.Compare("POST") != 0)
      rc = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.GetTextEx());
    else if (rc == CURLE_OK && body.GetSize() > 0 && method.Compare("GET") == 0)
      rc = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  }
  if (rc == CURLE_OK && !ListHeaders(session, requester, true, sendsBody)) return kWinInetNoRequest;
  if (rc == CURLE_OK && session.headers != nullptr) rc = curl_easy_setopt(h, CURLOPT_HTTPHEADER, session.headers);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, KeepHeader);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HEADERDATA, &session);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, KeepBody);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, &session);
  if (rc != CURLE_OK) return kWinInetNoRequest;

  net::RedirectRoad road;
  // An empty method with a body counts as POST, because that is what libcurl sends once post
  // fields are set.
  road.post = sendsBody && (method.GetSize() == 0 || method.Compare("POST") == 0);
  road.head = head;
  road.body = sendsBody;
  road.prepareHop = [&](const net::RedirectHop& hop) {
    // On a hop to another server the cookie and extra lines stay behind, while Accept and From
    // still go along.
    if (!ListHeaders(session, requester, !hop.anotherServer, hop.keepsBody)) return CURLE_OUT_OF_MEMORY;
    return curl_easy_setopt(h, CURLOPT_HTTPHEADER, session.headers);
  };
  // Only the body needs dropping here, as KeepHeader clears the head when the next status line
  // arrives.
  road.forgetReply = [&session] { session.body.clear(); };
  std::string detail;
  if (net::PerformFollowingRedirects(h, url, road, detail) != CURLE_OK) {
    // A detail from the redirect code replaces libcurl's own text in the buffer, cut to fit if too
    // long.
    if (!detail.empty()) snprintf(session.error, sizeof session.error, "%s", detail.c_str());
    return kWinInetSendFailed;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &session.statusCode);
  return kWinInetSent;
}

void CloseWinInetSession(WinInetSession& session) {
  // The handle goes before the list it points to. Nulling both makes a repeated close harmless,
  // and the collected reply stays readable.
  if (session.handle != nullptr) {
    curl_easy_cleanup(session.handle);
    session.handle = nullptr;
  }
  if (session.headers != nullptr) {
    curl_slist_free_all(session.headers);
    session.headers = nullptr;
  }
}

}  // namespace quorvel
