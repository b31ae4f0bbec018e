#pragma once
// The HTTPS road of the HTTP client, over libcurl. The server's certificate
// is checked in full (chain to a trusted authority, host name); a failed
// check fails the request and nothing retries it with the checks off.
#include <curl/curl.h>

#include <string>

namespace quorvel {

class HttpRequester;

// The state of one HTTPS request; it serves one request only.
struct WinInetSession {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  // The reply: the status code and header block of the last response
  // (after redirections), and the body when keepBody was set.
  long statusCode = 0;
  std::string head;
  std::string body;
  bool keepBody = false;
  char error[CURL_ERROR_SIZE] = {};

  WinInetSession() = default;
  ~WinInetSession();
  WinInetSession(const WinInetSession&) = delete;
  WinInetSession& operator=(const WinInetSession&) = delete;
};

// Results of SendWinInetRequest.
enum : int {
  kWinInetSent = 0,
  kWinInetSendFailed = -2,
  kWinInetNoConnection = -4,
  kWinInetNoRequest = -5,
};

// Sends the requester's request to https://host[:port]path: 0 sent (the
// server answered, whatever its status), -2 the exchange failed (a refused
// certificate among the reasons), -4 no handle, -5 the request could not be
// set up. Callers always close the session afterwards.
int SendWinInetRequest(WinInetSession& session, HttpRequester& requester);
void CloseWinInetSession(WinInetSession& session);

// Turns on the checks of the server's certificate for a libcurl handle:
// chain and host name, against the authorities of the PEM file (the
// system's store when empty).
CURLcode ApplyServerCertificateChecks(CURL* handle, const std::string& authorities);

}  // namespace quorvel
