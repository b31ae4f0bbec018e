/*
 * Sends a prepared HTTP request by one of three roads and reports failures as text. FetchUrlText
 * turns plain arguments into an HttpRequester and hands it to FetchUrl, which picks libcurl, the
 * TLS session for https or the requester's own socket. The code FetchUrl returns is dropped on
 * that path, so callers of FetchUrlText have only the texts to go by. FetchUrlWithQueryTimeout
 * differs only in where the time-out comes from.
 */
#include "net/url_fetch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "net/http_win_inet_session.h"
#include "net/url_fetch_curl.h"

namespace quorvel::net {

namespace {

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU form: the text may live in buffer or be a static string.
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

int FetchUrl(FetchCaller& caller, HttpRequester& requester, bool useCurl, bool xmlResponse, ZoText& baseUrl,
             int maxSize, int timeoutSeconds, ZoText& statusCode, ZoText& reasonPhrase, ZoText& result) {
  // A value that would end its line in the request (a second request of
  // the caller's choosing, even) is refused before anything is sent.
  if (const char* part = requester.FindLineBreak()) {
    result.Format("The %s of the request holds a line break or NUL character; the request was not sent.", part);
    return kFetchFailed;
  }
  if (useCurl) {
    return FetchWithCurl(caller, requester, xmlResponse, baseUrl, maxSize, timeoutSeconds, statusCode, reasonPhrase,
                         result);
  }
  // On the two roads below success leaves this empty: result carries only the reason of a failure.
  result = "";
  const std::string url = requester.GetUrl().GetTextEx();
  if (requester.IsHttps()) {
    WinInetSession session;
    const int sent = SendWinInetRequest(session, requester);
    CloseWinInetSession(session);
    if (sent < 0) {
      // libcurl's reason (a refused certificate or redirection) follows.
      std::string text = url + ": An SSL Connection could not be established.";
      if (session.error[0] != 0) text += std::string(" ") + session.error;
      result = text.c_str();
      return kFetchFailed;
    }
    return kFetchDone;
  }
  // Zeroed first and copied straight after the call, since a stale value, or one changed while the
  // text is built, would name the wrong reason.
  errno = 0;
  const int sent = requester.SendRequest();
  const int error = errno;
  if (sent < 0) {
    std::string text = url + ": There was a problem sending data. ";
    text += sent == HttpRequester::kNoFreeSlot ? "URL threads exceeds limit." : ErrnoText(error);
    result = text.c_str();
    return kFetchFailed;
  }
  return kFetchDone;
}

void FetchUrlText(UrlFetchHost& host, FetchCaller& caller, ZoText& result, const char* url, ZoText& baseUrl,
                  const char* userAgent, const char* from, const char* userName, const char* password, bool get,
                  const ZoText& body, bool useCurl, bool xmlResponse, const char* timeoutText, int maxSize) {
  HttpRequester requester(&host, host.GetWorkerCount());
  if (!requester.SetUrl(url)) {
    // A null url is replaced by an empty text first, as a std::string must not be built from a
    // null pointer.
    result = (std::string(url != nullptr ? url : "") + ": malformed URL").c_str();
    return;
  }
  ZoText agent(userAgent);
  ZoText sender(from);
  // The caller's identity is asked for only when needed, and each value is replaced on its own: a
  // given agent stays even when the sender is empty.
  if (agent.GetSize() == 0 || sender.GetSize() == 0) {
    ZoText defaultAgent;
    ZoText defaultSender;
    caller.GetHttpIdentity(defaultAgent, defaultSender);
    if (agent.GetSize() == 0) agent = defaultAgent;
    if (sender.GetSize() == 0) sender = defaultSender;
  }
  requester.SetUserAgent(agent.GetTextEx());
  requester.SetFrom(sender.GetTextEx());
  requester.SetBody(body);
  requester.SetMethod(get ? "GET" : "POST");
  if (userName != nullptr && *userName != 0) requester.SetUserName(userName);
  if (password != nullptr && *password != 0) requester.SetPassword(password);

  // A missing or non-numeric text gives 0, which leaves the socket's own time-out as it is.
  // Seconds are held to 2147483 before the conversion below, so the largest result is 2147483000
  // ms and the product cannot overflow.
  const int timeout = timeoutText != nullptr ? std::atoi(timeoutText) : 0;
  // A send that does not wait for the reply is bounded by the time-out too.
  if (timeout > 0)
    requester.GetSocket().SetReadWriteTimeout(static_cast<unsigned>(std::min(timeout, INT_MAX / 1000)) * 1000u);
  ZoText statusCode;
  ZoText reasonPhrase;
  FetchUrl(caller, requester, useCurl, xmlResponse, baseUrl, maxSize, timeout < 0 ? 0 : timeout, statusCode,
           reasonPhrase, result);
}

void FetchUrlWithQueryTimeout(UrlFetchHost& host, FetchCaller& caller, ZoText& result, const char* url, ZoText& baseUrl,
                              const char* userAgent, const char* from, const char* userName, const char* password,
                              bool get, const ZoText& body, bool useCurl, bool xmlResponse, int maxSize) {
  // Passed on as decimal text because FetchUrlText parses it: 30 becomes "30" and is read back as
  // 30.
  const std::string timeout = std::to_string(caller.GetQueryTimeout());
  FetchUrlText(host, caller, result, url, baseUrl, userAgent, from, userName, password, get, body, useCurl, xmlResponse,
               timeout.c_str(), maxSize);
}

}  // namespace quorvel::net
