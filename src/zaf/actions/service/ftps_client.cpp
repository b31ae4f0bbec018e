// FTP over TLS through libcurl's easy interface: each command and each
// transfer is one request on one handle, which keeps the control
// connection between them. TLS covers control and data connections, and
// the server's certificate chain and host name are verified.
#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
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
// Batches from this size go over command channels, one more for each such
// share: below it, a further log-in costs more than the rounds it saves.
constexpr size_t kPipelinedFrom = 128;
// Commands sent ahead of their replies on a command channel.
constexpr size_t kWindow = 64;
// Command channels a session opens at most: a server answers the commands
// of each channel in a process or thread of its own.
constexpr size_t kChannels = 4;
constexpr long kTimeoutSeconds = net::Socket::kDefaultTimeout / 1000;
// The longest wait of a transfer between two looks at its progress.
constexpr int kDrivenWaitMs = 10;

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

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The end of the line that starts at from in text (the position of its
// line feed, or of the CR of a CR LF) and the position after it; false
// while the line is not complete.
bool FindLineEnd(const std::string& text, size_t from, size_t& end, size_t& next) {
  const size_t feed = text.find('\n', from);
  if (feed == std::string::npos) return false;
  end = feed > from && text[feed - 1] == '\r' ? feed - 1 : feed;
  next = feed + 1;
  return true;
}

// Takes one complete reply off the front of text, its lines joined as
// ReadReply joins them; false (text unchanged) while it is not complete.
bool TakeReply(std::string& text, std::string& reply) {
  size_t end = 0, next = 0;
  if (!FindLineEnd(text, 0, end, next)) return false;
  std::string joined = text.substr(0, end);
  if (joined.size() >= 4 && joined[3] == '-') {
    const std::string terminator = joined.substr(0, 3) + " ";
    for (;;) {
      const size_t start = next;
      if (!FindLineEnd(text, start, end, next)) return false;
      joined.append(text, start, end - start);
      if (end - start >= 4 && strncasecmp(text.c_str() + start, terminator.c_str(), 4) == 0) break;
    }
  }
  text.erase(0, next);
  reply.swap(joined);
  return true;
}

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
  fMulti = curl_multi_init();
  if (fMulti == nullptr) {
    Disconnect();
    return false;
  }
  CURL* h = Handle(fHandle);
  CURLcode rc = curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CollectResponse);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(this));
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectContent);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(this));
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadUpload);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_READDATA, static_cast<void*>(this));
  if (rc == CURLE_OK) rc = static_cast<CURLcode>(ApplyConnectionOptions(h));
  if (rc != CURLE_OK) {
    RecordFailure(rc);
    Disconnect();
    return false;
  }
  return true;
}

int FileAction::FtpsFileClient::ApplyConnectionOptions(void* handle) {
  CURL* h = Handle(handle);
  CURLcode rc = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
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
  return rc;
}

void FileAction::FtpsFileClient::Disconnect() {
  CloseCommandChannels();
  fChannelRefused = false;
  if (fMulti != nullptr && fHandle != nullptr) curl_multi_remove_handle(static_cast<CURLM*>(fMulti), Handle(fHandle));
  // The multi handle holds the session's connections: it goes first.
  if (fMulti != nullptr) curl_multi_cleanup(static_cast<CURLM*>(fMulti));
  fMulti = nullptr;
  if (fHandle != nullptr) curl_easy_cleanup(Handle(fHandle));
  fHandle = nullptr;
}

bool FileAction::FtpsFileClient::OpenCommandChannel() {
  if (fChannelRefused || fBroken) return false;
  CURL* h = curl_easy_init();
  if (h == nullptr) return false;
  // The log-in and TLS are libcurl's; the commands after it are this
  // client's, sent and read through libcurl on the same TLS session.
  CURLcode rc = curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Discard);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
  if (rc == CURLE_OK) rc = static_cast<CURLcode>(ApplyConnectionOptions(h));
  // A connection the server refuses (a limit of connections per client,
  // say) costs nothing but speed: the session asks for no further one.
  if (rc == CURLE_OK) rc = static_cast<CURLcode>(Perform(h, fBaseUrl + "/"));
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (rc == CURLE_OK) rc = curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket);
  if (rc == CURLE_OK && socket != CURL_SOCKET_BAD) {
    fChannels.push_back(h);
    return true;
  }
  curl_easy_cleanup(h);
  fChannelRefused = true;
  return false;
}

void FileAction::FtpsFileClient::CloseCommandChannels() {
  for (void* channel : fChannels) curl_easy_cleanup(Handle(channel));
  fChannels.clear();
}

void FileAction::FtpsFileClient::ExchangeAll(std::vector<Exchanged>& batch) {
  if (batch.size() >= kPipelinedFrom) {
    const size_t wanted = std::min(kChannels, batch.size() / kPipelinedFrom);
    while (fChannels.size() < wanted && OpenCommandChannel()) {
    }
  }
  if (batch.size() < kPipelinedFrom || fChannels.empty()) {
    BaseFtpFileClient::ExchangeAll(batch);
    return;
  }
  std::vector<size_t> unanswered;
  Pipeline(batch, unanswered);
  // What a broken channel left unanswered goes the usual way.
  for (const size_t i : unanswered) {
    if (!ExchangeOne(batch[i])) return;
  }
}

namespace {

// One command channel's share of a batch: the commands from next to end,
// a window of them sent ahead of their replies.
struct Share {
  CURL* handle = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
  size_t next = 0, sent = 0, end = 0;
  std::string out, in;
  size_t written = 0;
  bool broken = false;
  bool Done() const { return broken || next == end; }
};

}  // namespace

void FileAction::FtpsFileClient::Pipeline(std::vector<Exchanged>& batch, std::vector<size_t>& unanswered) {
  // The batch in contiguous shares, one a channel.
  std::vector<Share> shares(fChannels.size());
  for (size_t c = 0; c < shares.size(); ++c) {
    Share& share = shares[c];
    share.handle = Handle(fChannels[c]);
    share.next = share.sent = batch.size() * c / shares.size();
    share.end = batch.size() * (c + 1) / shares.size();
    if (curl_easy_getinfo(share.handle, CURLINFO_ACTIVESOCKET, &share.socket) != CURLE_OK ||
        share.socket == CURL_SOCKET_BAD)
      share.broken = true;
  }
  std::string reply;
  char buffer[16384];
  std::vector<pollfd> ready;
  for (;;) {
    bool moved = false, open = false;
    for (Share& share : shares) {
      if (share.Done()) continue;
      open = true;
      if (share.written == share.out.size()) {
        share.out.clear();
        share.written = 0;
        for (; share.sent < share.end && share.sent - share.next < kWindow; ++share.sent) {
          share.out.append(batch[share.sent].command.GetTextEx(), batch[share.sent].command.GetSize());
          share.out += "\r\n";
        }
      }
      if (share.written < share.out.size()) {
        size_t n = 0;
        const CURLcode rc =
            curl_easy_send(share.handle, share.out.data() + share.written, share.out.size() - share.written, &n);
        if (rc != CURLE_OK && rc != CURLE_AGAIN) {
          share.broken = true;
          continue;
        }
        share.written += n;
        moved = moved || n > 0;
      }
      size_t n = 0;
      const CURLcode rc = curl_easy_recv(share.handle, buffer, sizeof buffer, &n);
      // No bytes without CURLE_AGAIN: the server closed the channel.
      if ((rc == CURLE_OK && n == 0) || (rc != CURLE_OK && rc != CURLE_AGAIN)) {
        share.broken = true;
        continue;
      }
      if (n == 0) continue;
      moved = true;
      share.in.append(buffer, n);
      while (share.next < share.sent && TakeReply(share.in, reply)) {
        Exchanged& exchanged = batch[share.next++];
        const char first = reply.empty() ? '4' : reply[0];
        exchanged.answer = first == '1' || first == '2' || first == '3' ? first : '4';
        exchanged.reply = ZoText(reply.data(), reply.size());
      }
    }
    if (!open) break;
    if (moved) continue;
    // Nothing to do until a socket is ready, within what is left of the
    // request's time (which, spent, leaves the rest unanswered).
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(NetworkDeadline(fRequest) -
                                                                               std::chrono::steady_clock::now())
                               .count();
    if (left <= 0) break;
    ready.clear();
    for (const Share& share : shares) {
      if (share.Done()) continue;
      const short events = POLLIN | (share.written < share.out.size() ? POLLOUT : 0);
      ready.push_back(pollfd{share.socket, events, 0});
    }
    const int wait = static_cast<int>(std::min<long long>(left, kTimeoutSeconds * 1000));
    const int polled = ::poll(ready.data(), ready.size(), wait);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0 && wait == left) break;
    // Silent past the server time-out, or a poll failure: the channels
    // still waiting are given up.
    if (polled <= 0) {
      for (Share& share : shares) share.broken = true;
    }
  }
  bool lost = false;
  for (const Share& share : shares) {
    lost = lost || share.next != share.end;
    if (!share.broken) continue;
    for (size_t i = share.next; i < share.end; ++i) unanswered.push_back(i);
  }
  // A channel with replies outstanding is not used again: they would
  // answer later commands.
  if (lost) CloseCommandChannels();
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

int FileAction::FtpsFileClient::Perform(void* handle, const std::string& url) {
  if (fBroken) return CURLE_SEND_ERROR;
  CURL* h = Handle(handle);
  CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Each request ends within what is left of the request's time.
  const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          NetworkDeadline(fRequest) - std::chrono::steady_clock::now())
                                          .count());
  const long limit = left < 1 ? 1 : left;
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limit);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(limit, kTimeoutSeconds * 1000));
  if (rc != CURLE_OK) return rc;
  if (handle != fHandle) return curl_easy_perform(h);
  return PerformDriven();
}

int FileAction::FtpsFileClient::PerformDriven() {
  auto* multi = static_cast<CURLM*>(fMulti);
  CURL* h = Handle(fHandle);
  if (curl_multi_add_handle(multi, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (int running = 1;;) {
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc == CURLM_OK && running == 0) break;
    // libcurl does not always wake for a data connection that is being
    // opened: a wait of its own would last a second for each transfer.
    if (mc == CURLM_OK) mc = curl_multi_poll(multi, nullptr, 0, kDrivenWaitMs, nullptr);
    if (mc != CURLM_OK) {
      result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
  }
  curl_multi_remove_handle(multi, h);
  return result;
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
  if (rc == CURLE_OK) rc = static_cast<CURLcode>(Perform(fHandle, fBaseUrl + "/"));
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
    const int rc = Perform(fHandle, UrlOf(path, false));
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
  if (rc == CURLE_OK) rc = static_cast<CURLcode>(Perform(fHandle, UrlOf(path, false)));
  fUpload = nullptr;
  if (rc != CURLE_OK) {
    RecordFailure(rc);
    return false;
  }
  return true;
}

bool FileAction::FtpsFileClient::ListNames(const ZoText& path, std::vector<ZoText>& names, bool mlsd) {
  // Each refused MLSD costs a data connection and its TLS handshake.
  if (mlsd && fNoMachineListing) return false;
  if (!ResetOptions()) return false;
  CURL* h = Handle(fHandle);
  CURLcode rc = curl_easy_setopt(h, CURLOPT_DIRLISTONLY, 1L);
  if (rc == CURLE_OK && mlsd) rc = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "MLSD");
  if (rc == CURLE_OK) rc = static_cast<CURLcode>(Perform(fHandle, UrlOf(path, true)));
  if (rc != CURLE_OK) {
    // A server without machine listings refuses MLSD; the name listing
    // that follows is no failure of the action.
    if (!mlsd || BreaksSession(rc)) RecordFailure(rc);
    long code = 0;
    if (mlsd && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK &&
        (code == 500 || code == 502 || code == 504))
      fNoMachineListing = true;
    return false;
  }
  if (ReadReply(nullptr) != '2') return false;
  std::string line;
  while (TakeLine(fReceived, line) && !line.empty()) names.emplace_back(line.data(), line.size());
  fReceived.clear();
  return true;
}

}  // namespace quorvel::zaf::actions
