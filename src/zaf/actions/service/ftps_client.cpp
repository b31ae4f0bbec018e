// FTP over TLS through libcurl's easy interface: each command and each
// transfer is one request on one handle, which keeps the control
// connection between them. TLS covers control and data connections, and
// the server's certificate chain and host name are verified.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "net/http_win_inet_session.h"
#include "net/socket.h"
#include "request/request_fetch.h"
#include "zaf/actions/service/file_errors.h"
#include "zaf/actions/service/ftp_file_client.h"
#include "zaf/actions/service/service_support.h"
#include "zaf/request_access.h"

namespace quorvel::zaf::actions {

namespace {

// Attempts of a download that ends short of the size the server gave.
constexpr int kDownloadAttempts = 10;
constexpr long kTimeoutSeconds = net::Socket::kDefaultTimeout / 1000;

CURL* Handle(void* handle) { return static_cast<CURL*>(handle); }

// Takes the next line out of text: up to the first CR LF, or the first LF
// when there is none; false when nothing is left.
bool TakeLine(std::string& text, std::string& line) {
  if (text.empty()) return false;
  size_t end = text.find("\r\n");
  size_t skip = 2;
  if (end == std::string::npos) {
    end = text.find('\n');
    skip = 1;
  }
  if (end == std::string::npos) {
    line.swap(text);
    text.clear();
    return true;
  }
  line = text.substr(0, end);
  text.erase(0, end + skip);
  return true;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

FileAction::FtpsFileClient::FtpsFileClient(bool explicitTls, const ZoText& path, const FileServer& server,
                                           Request* request)
    : BaseFtpFileClient(path, request), fUserName(server.userName), fPassword(server.password) {
  const std::string host(server.host.GetTextEx(), server.host.GetSize());
  const std::string port(server.port.GetTextEx(), server.port.GetSize());
  fHostUsable = !host.empty() &&
                host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_:[]") ==
                    std::string::npos &&
                port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5;
  for (char c : host) fHostShown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  for (char c : port) fPortShown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  fBaseUrl = explicitTls ? "ftp://" : "ftps://";
  fBaseUrl.append(server.host.GetTextEx(), server.host.GetSize());
  if (server.port.GetSize() != 0) {
    fBaseUrl += ":";
    fBaseUrl.append(server.port.GetTextEx(), server.port.GetSize());
  }
}

FileAction::FtpsFileClient::~FtpsFileClient() { Disconnect(); }

std::string FileAction::FtpsFileClient::UrlOf(const ZoText& path, bool directory) const {
  // "%2F" makes the path absolute on the server rather than relative to
  // the login directory; each segment is percent-encoded.
  std::string url = fBaseUrl + "/%2F";
  const std::string text(path.GetTextEx(), path.GetSize());
  size_t start = text.empty() || text[0] != '/' ? 0 : 1;
  bool first = true;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string segment = text.substr(start, end - start);
    if (!first) url += "/";
    first = false;
    char* encoded = curl_easy_escape(nullptr, segment.data(), static_cast<int>(segment.size()));
    if (encoded != nullptr) {
      url += encoded;
      curl_free(encoded);
    }
    start = end + 1;
  }
  if (directory && url.back() != '/' && url.size() > fBaseUrl.size() + 4) url += "/";
  return url;
}

size_t FileAction::FtpsFileClient::CollectResponse(char* data, size_t size, size_t count, void* self) {
  static_cast<FtpsFileClient*>(self)->fResponses.append(data, size * count);
  return size * count;
}

size_t FileAction::FtpsFileClient::CollectContent(char* data, size_t size, size_t count, void* self) {
  static_cast<FtpsFileClient*>(self)->fReceived.append(data, size * count);
  return size * count;
}

size_t FileAction::FtpsFileClient::ReadUpload(char* buffer, size_t size, size_t count, void* self) {
  auto* client = static_cast<FtpsFileClient*>(self);
  if (client->fUpload == nullptr) return 0;
  const size_t left = client->fUpload->GetSize() - client->fUploaded;
  const size_t n = std::min(left, size * count);
  std::memcpy(buffer, client->fUpload->GetTextEx() + client->fUploaded, n);
  client->fUploaded += n;
  return n;
}

bool FileAction::FtpsFileClient::Connect() {
  Disconnect();
  if (!fHostUsable) {
    // The host and port go into the server's address: nothing else may.
    ZoText detail;
    detail.Format("FTP Server: %s Port: %s is no host name and port", fHostShown.c_str(), fPortShown.c_str());
    Record(kErrFileServerConnect, detail.GetTextEx());
    return false;
  }
  if (!Sendable(fUserName) || !Sendable(fPassword)) {
    RefuseUnsendable("The user name or password");
    return false;
  }
  fHandle = curl_easy_init();
  if (fHandle == nullptr) return false;
  CURL* h = Handle(fHandle);
  CURLcode rc = curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CollectResponse);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(this));
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectContent);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(this));
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadUpload);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_READDATA, static_cast<void*>(this));
  // Credentials go through libcurl's own options, never into the URL.
  if (rc == CURLE_OK && fUserName.GetSize() != 0) rc = curl_easy_setopt(h, CURLOPT_USERNAME, fUserName.GetTextEx());
  if (rc == CURLE_OK && fUserName.GetSize() != 0 && fPassword.GetSize() != 0)
    rc = curl_easy_setopt(h, CURLOPT_PASSWORD, fPassword.GetTextEx());
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (rc == CURLE_OK) rc = ApplyServerCertificateChecks(h, GetUrlFetchHost(fRequest).GetCertificateAuthorities());
  // Data connections go to the host of the control connection, whatever
  // address a passive-mode reply names.
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kTimeoutSeconds);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
  if (rc != CURLE_OK) {
    RecordFailure(rc);
    Disconnect();
    return false;
  }
  return true;
}

void FileAction::FtpsFileClient::Disconnect() {
  if (fHandle != nullptr) curl_easy_cleanup(Handle(fHandle));
  fHandle = nullptr;
}

void FileAction::FtpsFileClient::RecordFailure(int result) {
  Record(kErrFtps, curl_easy_strerror(static_cast<CURLcode>(result)));
  // Without a connection, a TLS session or a log-in nothing further can
  // work: later commands fail at once instead of each reporting the same.
  if (BreaksSession(result)) fBroken = true;
}

bool FileAction::FtpsFileClient::BreaksSession(int result) {
  switch (static_cast<CURLcode>(result)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_LOGIN_DENIED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_CANT_GET_HOST:
      return true;
    default:
      return false;
  }
}

bool FileAction::FtpsFileClient::ResetOptions() {
  if (fHandle == nullptr) return false;
  CURL* h = Handle(fHandle);
  CURLcode rc = curl_easy_setopt(h, CURLOPT_APPEND, 0L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_DIRLISTONLY, 0L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_QUOTE, static_cast<curl_slist*>(nullptr));
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  fUpload = nullptr;
  fUploaded = 0;
  fResponses.clear();
  fReceived.clear();
  if (rc != CURLE_OK) RecordFailure(rc);
  return rc == CURLE_OK;
}

int FileAction::FtpsFileClient::Perform(const std::string& url) {
  if (fBroken) return CURLE_SEND_ERROR;
  CURL* h = Handle(fHandle);
  CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Each request ends within what is left of the request's time.
  const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          NetworkDeadline(fRequest) - std::chrono::steady_clock::now())
                                          .count());
  const long limit = left < 1 ? 1 : left;
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limit);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(limit, kTimeoutSeconds * 1000));
  if (rc != CURLE_OK) return rc;
  return curl_easy_perform(h);
}

bool FileAction::FtpsFileClient::SendCommand(const ZoText& text) {
  if (fBroken || !ResetOptions()) return false;
  // libcurl ends the command itself.
  std::string command(text.GetTextEx(), text.GetSize());
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  // "*": a refusal is an answer like any other, read by ReadReply, and
  // keeps the session instead of ending it.
  command.insert(command.begin(), '*');
  std::unique_ptr<curl_slist, SlistDeleter> quote(curl_slist_append(nullptr, command.c_str()));
  CURL* h = Handle(fHandle);
  CURLcode rc = quote ? curl_easy_setopt(h, CURLOPT_QUOTE, quote.get()) : CURLE_OUT_OF_MEMORY;
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (rc == CURLE_OK) rc = static_cast<CURLcode>(Perform(fBaseUrl + "/"));
  curl_easy_setopt(h, CURLOPT_QUOTE, static_cast<curl_slist*>(nullptr));
  if (rc == CURLE_OK || rc == CURLE_QUOTE_ERROR) return true;
  RecordFailure(rc);
  return false;
}

char FileAction::FtpsFileClient::ReadReply(ZoText* text) {
  // The collected lines hold the whole exchange of the last request (on a
  // fresh handle also the greeting and the login); the reply to the
  // command is the last one, and its class is the answer.
  std::string line;
  char answer = '4';
  bool any = false;
  while (TakeLine(fResponses, line) && !line.empty()) {
    std::string reply = line;
    if (line.size() >= 4 && line[3] == '-') {
      const std::string terminator = line.substr(0, 3) + " ";
      bool ended = false;
      while (TakeLine(fResponses, line)) {
        reply += line;
        if (line.size() >= 4 && strncasecmp(line.c_str(), terminator.c_str(), 4) == 0) {
          ended = true;
          break;
        }
      }
      if (!ended) return '4';
    }
    if (text != nullptr) *text = ZoText(reply.data(), reply.size());
    const char first = reply[0];
    answer = first == '1' || first == '2' || first == '3' ? first : '4';
    any = true;
  }
  fResponses.clear();
  return any ? answer : '4';
}

bool FileAction::FtpsFileClient::RetrieveFile(const ZoText& path, ZoText& content) {
  content.Clear();
  int32_t size = 0;
  if (!GetSize(path, size)) size = 0;
  for (int attempt = 1;; ++attempt) {
    if (!ResetOptions()) return false;
    const int rc = Perform(UrlOf(path, false));
    fResponses.clear();
    if (rc == CURLE_OK || (rc == CURLE_PARTIAL_FILE && fReceived.size() == static_cast<size_t>(size))) break;
    if (rc != CURLE_PARTIAL_FILE || attempt == kDownloadAttempts) {
      RecordFailure(rc);
      return false;
    }
    if (!Connect()) {
      Disconnect();
      return false;
    }
  }
  content.Append(fReceived.data(), fReceived.size());
  fReceived.clear();
  return true;
}

bool FileAction::FtpsFileClient::StoreFile(const ZoText& path, char rule, const ZoText& data) {
  if (rule != 'a' && rule != 'w' && rule != 'e') return false;
  if (!ResetOptions()) return false;
  CURL* h = Handle(fHandle);
  CURLcode rc = curl_easy_setopt(h, CURLOPT_APPEND, rule == 'a' ? 1L : 0L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.GetSize()));
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  fUpload = &data;
  fUploaded = 0;
  if (rc == CURLE_OK) rc = static_cast<CURLcode>(Perform(UrlOf(path, false)));
  fUpload = nullptr;
  if (rc != CURLE_OK) {
    RecordFailure(rc);
    return false;
  }
  return true;
}

bool FileAction::FtpsFileClient::ListNames(const ZoText& path, std::vector<ZoText>& names, bool mlsd) {
  if (!ResetOptions()) return false;
  CURL* h = Handle(fHandle);
  CURLcode rc = curl_easy_setopt(h, CURLOPT_DIRLISTONLY, 1L);
  if (rc == CURLE_OK && mlsd) rc = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "MLSD");
  if (rc == CURLE_OK) rc = static_cast<CURLcode>(Perform(UrlOf(path, true)));
  if (rc != CURLE_OK) {
    // A server without machine listings refuses MLSD; the name listing
    // that follows is no failure of the action.
    if (!mlsd || BreaksSession(rc)) RecordFailure(rc);
    return false;
  }
  if (ReadReply(nullptr) != '2') return false;
  std::string line;
  while (TakeLine(fReceived, line) && !line.empty()) names.emplace_back(line.data(), line.size());
  fReceived.clear();
  return true;
}

}  // namespace quorvel::zaf::actions
