#pragma once
// The server's own HTTP/1.x client: the parts of one outgoing request, the
// request text written over a net::Socket for http URLs, and the reading and
// recasting of the reply. https URLs go through the TLS road
// (http_win_inet_session.h); the socket never carries them in clear text.
// Nothing here logs: results are codes and the callers word the messages.
#include <string>
#include <utility>
#include <vector>

#include "net/socket.h"
#include "net/url_fetch_host.h"
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel {

class HttpRequester {
 public:
  // Results of SendRequest and ReadResponse.
  enum : int {
    kSuccess = 0,
    kFailed = -1,
    kNothingToRead = -2,
    kNoFreeSlot = -1000,
    kBadChunkedBody = -1003,
  };
  // Results of SplitUrl.
  enum class UrlCheck { Usable, Malformed, NoHost };

  using FormField = std::pair<ZoText, ZoText>;

  static constexpr unsigned kSlotWaitMs = 10000;

  // host: whether to wait for a slot and the authorities HTTPS peers are
  // checked against (none: no wait, the system's authorities); it must
  // outlive the requester. limit: the number of live requesters this one
  // waits for while the host limits URL threads (0: no cap).
  explicit HttpRequester(net::UrlFetchHost* host = nullptr, int limit = 0);
  virtual ~HttpRequester();
  HttpRequester(const HttpRequester&) = delete;
  HttpRequester& operator=(const HttpRequester&) = delete;

  // Process-wide set-up, once before the workers start and after they end.
  static bool CompilePatterns();
  static void FreePatterns();
  // The host's PEM file of authorities; empty for the system's store.
  std::string GetCertificateAuthorities() const;
  // The host's ceiling of answers without a size limit of their own.
  size_t GetAnswerCeiling() const;

  // The live-requester count. Owners that keep an idle requester for long
  // decrement it once after construction and bracket each use.
  static void IncrementActiveCount();
  static void DecrementActiveCount();
  static int GetActiveCount();

  // Splits and stores the URL; false for anything but an http or https URL
  // with a host (fields set before stay set then).
  bool SetUrl(const char* url);
  // The same, telling a URL without a host from one that does not parse.
  UrlCheck SplitUrl(const char* url);
  bool IsHttps() const;
  // Version "HTTP/1.1", path "/", method "GET" where empty.
  void ApplyDefaults();

  // http: writes the request over the socket. https: the whole exchange
  // runs on the TLS road and its reply waits for ReadResponse.
  int SendRequest();
  // The reply of the last send: the head (with keepHead) and the body, a
  // chunked body decoded. timeout > 0 waits that long for the first byte.
  int ReadResponse(ZoData& output, int timeout, bool keepHead, int maxSize);
  // Recasts a complete reply into its body or, with xml, an XML document
  // of status, headers and body; false (reply emptied) without a status line.
  bool FormatResponse(bool xml, ZoText& baseUrl, ZoText& statusCode, ZoText& reasonPhrase,
                      ZoData& reply);
  int Close();

  // The request text SendRequest writes (defaults applied).
  void BuildRequestText(std::string& out);
  // The name of the first part of the request line or headers that holds a
  // CR, an LF or a NUL (which would end its line and start another, a
  // second request even); null when none does. Nothing with one is sent.
  const char* FindLineBreak() const;

  // The fields of the request.
  const ZoText& GetPort() const { return port_; }
  void SetPort(const char* value) { port_ = value; }
  const ZoText& GetScheme() const { return scheme_; }
  void SetScheme(const char* value) { scheme_ = value; }
  const ZoText& GetPath() const { return path_; }
  void SetPath(const char* value) { path_ = value; }
  const ZoText& GetUserAgent() const { return userAgent_; }
  void SetUserAgent(const char* value) { userAgent_ = value; }
  const ZoText& GetFrom() const { return from_; }
  void SetFrom(const char* value) { from_ = value; }
  const ZoText& GetUserName() const { return userName_; }
  void SetUserName(const char* value) { userName_ = value; }
  const ZoText& GetPassword() const { return password_; }
  void SetPassword(const char* value) { password_ = value; }
  const ZoText& GetBody() const { return body_; }
  void SetBody(const ZoText& value) { body_ = value; }
  void SetBody(const char* bytes, size_t length) { body_ = ZoText(); body_.Append(bytes, length); }
  const ZoText& GetMethod() const { return method_; }
  void SetMethod(const char* value) { method_ = value; }
  const ZoText& GetHost() const { return host_; }
  void SetHost(const char* value) { host_ = value; }
  // Ready-made header lines joined by CR LF, sent as they are.
  const ZoText& GetExtraHeaders() const { return extraHeaders_; }
  void SetExtraHeaders(const char* value) { extraHeaders_ = value; }
  const ZoText& GetCookie() const { return cookie_; }
  void SetCookie(const char* value) { cookie_ = value; }
  const ZoText& GetHttpVersion() const { return httpVersion_; }
  void SetHttpVersion(const char* value) { httpVersion_ = value; }
  const ZoText& GetAccept() const { return accept_; }
  void SetAccept(const char* value) { accept_ = value; }
  const ZoText& GetContentType() const { return contentType_; }
  void SetContentType(const char* value) { contentType_ = value; }
  // Kept for callers; the requester's own operations do not read it.
  const ZoText& GetTimeout() const { return timeout_; }
  void SetTimeout(const char* value) { timeout_ = value; }

  // Used only by the libcurl road of URL fetches.
  std::vector<FormField>& GetFormFields() { return formFields_; }
  const std::vector<FormField>& GetFormFields() const { return formFields_; }
  const ZoText& GetClientCertificate() const { return clientCertificate_; }
  void SetClientCertificate(const char* pem) { clientCertificate_ = pem; }
  const ZoText& GetClientKey() const { return clientKey_; }
  void SetClientKey(const char* pem) { clientKey_ = pem; }
  const ZoText& GetKeyPassPhrase() const { return keyPassPhrase_; }
  void SetKeyPassPhrase(const char* value) { keyPassPhrase_ = value; }
  const ZoText& GetServerCertificate() const { return serverCertificate_; }
  void SetServerCertificate(const char* pem) { serverCertificate_ = pem; }
  std::vector<ZoText>& GetHeaderLines() { return headerLines_; }
  const std::vector<ZoText>& GetHeaderLines() const { return headerLines_; }

  // The URL exactly as handed to SetUrl.
  const ZoText& GetUrl() const { return url_; }
  int GetLimit() const { return limit_; }
  net::Socket& GetSocket() { return socket_; }

 private:
  // Waits (sleeping) for a free slot; false after kSlotWaitMs.
  bool WaitForSlot() const;
  int ReadTlsReply(ZoData& output, bool keepHead, int maxSize);
  // Receives the rest of the reply until the peer closes; false on failure.
  bool ReceiveBody(ZoData& body, int maxSize);

  ZoText port_;
  ZoText scheme_;
  ZoText path_;
  ZoText userAgent_;
  ZoText from_;
  ZoText userName_;
  ZoText password_;
  ZoText body_;
  ZoText method_;
  ZoText host_;
  ZoText extraHeaders_;
  ZoText cookie_;
  ZoText httpVersion_;
  ZoText accept_;
  ZoText contentType_;
  ZoText timeout_;
  std::vector<FormField> formFields_;
  ZoText clientCertificate_;
  ZoText clientKey_;
  ZoText keyPassPhrase_;
  ZoText serverCertificate_;
  std::vector<ZoText> headerLines_;
  ZoText url_;
  net::UrlFetchHost* fetchHost_;
  int limit_;
  net::Socket socket_;

  // An https exchange made by SendRequest, waiting to be read.
  bool tlsReplyPending_ = false;
  std::string tlsHead_;
  std::string tlsBody_;
};

}  // namespace quorvel
