// The embedded HTTP listener's road to the server: one ZOSP exchange per
// forwarded request, run on a forwarding thread, whose answer goes to the
// browser's connection through its channel.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/client_api.h"
#include "net/client_http_response_parser.h"
#include "net/zosp_client_error.h"
#include "server/http_listener.h"
#include "server/http_listener_core.h"
#include "server/http_listener_exchange.h"
#include "server/http_listener_framing.h"
#include "string/ascii_compare.h"

namespace quorvel::server {

namespace http_listener {

namespace {

using ClientError = net::ZospClientError;

// The most of an answer held back while more of it has arrived.
constexpr size_t kHeldBody = 64 * 1024;

bool SetAttribute(net::zo_hrequest_t* request, net::ZospReqParamID id, const std::string& value) {
  return net::ZoRequestSetAttribute(request, id, value.c_str());
}

// The client library calls this back for each message of the answer while ZoClientDispatchRequests
// runs; userData is the Exchange that RunForward passed there. Only a body piece asks whether more
// has arrived, because a head is held back in any case.
bool WriteResponse(net::zo_hclient_t* client, net::zo_hrequest_t* request, net::ZospReqType type, const char* text,
                   unsigned length, void* userData) {
  return static_cast<Exchange*>(userData)->Message(
      type, text, length, net::ZoRequestGetPrivateAttribute(request, net::ZOSP_HTTP_COOKIE_PREPEND),
      type == net::ZOSP_BODY && net::ZoClientHasMoreAnswer(client));
}

}  // namespace

Exchange::Exchange(const ForwardRequest& forward, AnswerChannel& channel, const std::function<void()>& notify,
                   const std::atomic<bool>& stopping)
    : Exchange(channel, notify, stopping) {
  // connectionField points into the forwarded request instead of copying it, so that request has
  // to outlive the exchange. Null tells a request without the field from one that sent it empty.
  request.httpVersion = forward.httpVersion.c_str();
  request.connectionField = forward.hasConnectionField ? forward.connectionField.c_str() : nullptr;
  request.headRequest = forward.headRequest;
  request.listenerKeepsAlive = forward.keepAliveAllowed;
}

// Takes the server's messages in order: the head is rebuilt and kept, body pieces go on to
// WriteBody, and a message of another type or an empty body piece is accepted without effect.
bool Exchange::Message(unsigned type, const char* text, size_t length, const char* routingPrefix, bool more) {
  if (type == net::ZOSP_HEADER) {
    // composedHead is also set by the substitute head below, so a real head that follows body
    // bytes ends the exchange too.
    if (composedHead) return false;  // a second head cannot be sent
    std::string head;
    bool serverCloses = false;
    // On failure composedHead stays false, which RunForward later takes as a failed dispatch.
    if (!HttpListener::BuildResponseHead(text, routingPrefix, head, status, &serverCloses)) return false;
    ComposeHead(std::move(head), serverCloses);
  } else if (type == net::ZOSP_BODY && length > 0) {
    // A body without a head still needs a status line to be HTTP.
    if (!composedHead) ComposeHead("HTTP/1.1 200 OK\r\nDate: " + CurrentHttpDate() + "\r\n\r\n");
    // A browser that went away ends the exchange with the server too.
    return WriteBody(text, length, more);
  }
  return true;
}

// Needs status set beforehand, since it decides here whether the answer may have a body. WriteBody
// asks for that before Frame has run.
void Exchange::ComposeHead(std::string head, bool serverCloses) {
  m_head = std::move(head);
  m_serverCloses = serverCloses;
  framing.bodyless = IsBodyless(request, status);
  composedHead = true;
}

void Exchange::Frame(long long bodyLength) {
  framing = FrameResponse(request, status, m_serverCloses, bodyLength, m_head);
  m_framed = true;
  // What was held so far is raw body. With chunks it must follow the head as a chunk of its own,
  // so it is moved aside, the head becomes m_out and AppendBody wraps the held bytes. An empty
  // body is kept out of this, as a chunk of size zero would end the answer.
  if (framing.chunked && !m_out.empty()) {
    std::string held;
    held.swap(m_out);
    m_out.swap(m_head);
    AppendBody(held.data(), held.size());
  } else {
    m_head += m_out;
    m_out.swap(m_head);
  }
  // After the plain branch m_head holds the old raw body. Swapping with a temporary frees that
  // memory, where clear() could keep the buffer.
  std::string().swap(m_head);
}

void Exchange::AppendBody(const char* text, size_t length) {
  if (framing.chunked) {
    // The size line is in hex: 26 bytes give "1a" and a line break, and snprintf returns 4, the
    // count to append. Sixteen digits, the line break and the terminator need 19 of the 24 bytes.
    char size[24];
    m_out.append(size, static_cast<size_t>(std::snprintf(size, sizeof size, "%zx\r\n", length)));
  }
  m_out.append(text, length);
  if (framing.chunked) m_out += "\r\n";
}

bool Exchange::WriteBody(const char* text, size_t length, bool more) {
  if (framing.bodyless) return !m_failed;  // a body here would be read as the next answer
  if (m_framed) {
    AppendBody(text, length);
  } else {
    m_out.append(text, length);
  }
  // With 40 KB held and a piece of 30 KB coming, the 70 KB pass the bound and go out even though
  // more has arrived. Without more, even a tiny piece goes out at once, so a slow answer reaches
  // the browser as it is produced.
  if (more && m_out.size() < kHeldBody) return !m_failed;
  // The body goes on beyond what is held: its length is not known yet.
  if (!m_framed) Frame(-1);
  return Push();
}

void Exchange::Finish() {
  if (!m_framed) {
    // The whole body is in hand: its length frames it.
    Frame(framing.bodyless ? -1 : static_cast<long long>(m_out.size()));
  } else if (framing.chunked) {
    m_out += "0\r\n\r\n";
  }
  End(framing.keepAlive, false);
}

void Exchange::Fail(net::zo_hclient_t* client, unsigned code) {
  // Bytes held only in m_out do not count as written, so an answer that fails while still held
  // back can be replaced whole by the error page.
  if (m_wroteAnything) {
    End(false, true);
    return;
  }
  const std::string page = net::ZoClientGetErrorHtml(client, code);
  m_out = "HTTP/1.1 500 Internal Server Error\r\nDate: " + CurrentHttpDate() +
          "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
          "\r\nConnection: close\r\n\r\n";
  // For a HEAD request the length field still tells the page's size, but the page itself stays
  // out.
  if (!request.headRequest) m_out += page;
  status = 500;
  End(false, false);
}

bool Exchange::Push() {
  if (m_out.empty()) return !m_failed;
  std::unique_lock<std::mutex> lock(m_channel.mutex);
  // Only when no spill file can be had does the thread wait.
  while (!m_channel.broken && !m_stopping.load() && !m_channel.Add(m_out)) {
    m_channel.drained.wait_for(lock, std::chrono::milliseconds(100));
  }
  if (m_channel.broken || m_stopping.load()) {
    m_failed = true;
    return false;
  }
  // One queued take serves all bytes added before it runs, so further pushes do not queue another.
  // The flag is read and set under the mutex, and notify is called after unlocking so that it may
  // lock the channel itself.
  const bool queue = !m_channel.drainQueued;
  m_channel.drainQueued = true;
  lock.unlock();
  m_out.clear();
  // From here the bytes belong to the channel and cannot be called back, so Fail can only break
  // the answer off.
  m_wroteAnything = true;
  if (queue) m_notify();
  return true;
}

// Unlike Push, this marks the channel finished even when the browser is gone or the listener
// stops. The last bytes and the flags are set under one lock, so the connection's thread does not
// find the answer finished with its last bytes still missing.
void Exchange::End(bool keepAlive, bool cutShort) {
  bool queue = false;
  {
    std::unique_lock<std::mutex> lock(m_channel.mutex);
    while (!m_channel.broken && !m_stopping.load() && !m_channel.Add(m_out)) {
      m_channel.drained.wait_for(lock, std::chrono::milliseconds(100));
    }
    m_channel.finished = true;
    m_channel.keepAlive = keepAlive;
    m_channel.cutShort = cutShort;
    queue = !m_channel.drainQueued;
    m_channel.drainQueued = true;
  }
  m_out.clear();
  if (queue) m_notify();
}

AnswerChannel::~AnswerChannel() {
  if (spill >= 0) close(spill);
}

// The caller holds the channel's mutex. Once a spill file exists, later bytes go there even if
// memory has room again; Take empties memory first, so this keeps the answer in order.
bool AnswerChannel::Add(const std::string& bytes) {
  if (bytes.empty()) return true;
  // Bytes being written count as well, so the limit covers all of the answer that memory holds.
  if (spill < 0 && pending.size() + inFlight + bytes.size() <= HttpListener::kAnswerBuffer) {
    pending += bytes;
    return true;
  }
  if (spill < 0) {
    // Unnamed: it vanishes with the descriptor, whatever happens.
    const char* directory = std::getenv("TMPDIR");
    // O_TMPFILE takes a directory, not a file name, and fails where the file system does not
    // support it. The descriptor then stays negative and a later call tries again.
    spill = open(directory != nullptr && *directory != 0 ? directory : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spill < 0) {
      // Without a file, memory takes the piece once the browser has the rest.
      if (!pending.empty() || inFlight > 0) return false;
      pending = bytes;
      return true;
    }
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = pwrite(spill, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(spillWritten + done));
    if (wrote <= 0) return false;  // a full disk: wait for the browser instead
    done += static_cast<size_t>(wrote);
  }
  // Advanced only once the whole piece is on disk. If spillWritten is 1000 and a piece of 500
  // fails after 200 bytes, it stays 1000, and the retry overwrites those 200 from the same offset.
  spillWritten += bytes.size();
  return true;
}

// The caller holds the mutex and has finished writing the previous piece, since inFlight is
// replaced here, not added to. Nothing left to take gives an empty out and sets inFlight to zero.
void AnswerChannel::Take(std::string& out) {
  out.clear();
  if (!pending.empty()) {
    out.swap(pending);
  } else if (spillRead < spillWritten) {
    constexpr std::uint64_t kPiece = 256u << 10;
    // The file is read in pieces of at most 256 KiB: 600 KiB waiting leave in takes of 256, 256
    // and 88. A short read is fine, as spillRead moves only by what came.
    out.resize(static_cast<size_t>(std::min(kPiece, spillWritten - spillRead)));
    const ssize_t got = pread(spill, out.data(), out.size(), static_cast<off_t>(spillRead));
    if (got <= 0) {
      // The rest is lost: the answer breaks off and the connection closes.
      out.clear();
      spillRead = spillWritten;
      finished = cutShort = true;
    } else {
      out.resize(static_cast<size_t>(got));
      spillRead += out.size();
    }
  }
  inFlight = out.size();
}

bool FillRequest(net::zo_hrequest_t* request, ForwardRequest& forward) {
  if (!forward.body.empty()) {
    char* buffer = net::ZoRequestGetPostArgBuffer(request, static_cast<unsigned>(forward.body.size()));
    if (buffer == nullptr) return false;
    std::memcpy(buffer, forward.body.data(), forward.body.size());
    net::ZoRequestSetPostArgDataSize(request, static_cast<unsigned>(forward.body.size()));
    // Frees the copy before the exchange blocks on the server. The forwarded request has no body
    // afterwards, so it can fill only one request.
    std::string().swap(forward.body);
  }
  SetAttribute(request, net::ZOSP_COMMANDLINE, "");
  SetAttribute(request, net::ZOSP_SCRIPT_NAME, "");
  SetAttribute(request, net::ZOSP_SOAPACTION, "");
  SetAttribute(request, net::ZOSP_CONTENT_LENGTH, forward.contentLength);
  SetAttribute(request, net::ZOSP_CONTENT_TYPE, forward.contentType);
  SetAttribute(request, net::ZOSP_FULLHEADER, forward.fullHeader);
  SetAttribute(request, net::ZOSP_HTTP_ACCEPT, forward.accept);
  net::ZoRequestSetPrivateAttribute(request, net::ZOSP_HTTP_COOKIE_INCOMING, forward.cookie.c_str());
  SetAttribute(request, net::ZOSP_HTTP_REFERER, forward.referer);
  SetAttribute(request, net::ZOSP_HTTP_USER_AGENT, forward.userAgent);
  SetAttribute(request, net::ZOSP_PATH_INFO, forward.pathInfo);
  SetAttribute(request, net::ZOSP_PATH_TRANSLATED, forward.filePath);
  // A negative time means the mapping gave none, and the request is then left without one.
  if (forward.fileTime >= 0) net::ZoRequestSetFileTime(request, static_cast<uint64_t>(forward.fileTime));
  SetAttribute(request, net::ZOSP_PLUGIN, "Plugin");
  SetAttribute(request, net::ZOSP_QUERY_STRING, forward.query);
  SetAttribute(request, net::ZOSP_REMOTE_ADDR, forward.remoteAddress);
  // The name is the address again; no reverse lookup is made.
  SetAttribute(request, net::ZOSP_REMOTE_NAME, forward.remoteAddress);
  SetAttribute(request, net::ZOSP_REMOTE_PORT, forward.remotePort);
  SetAttribute(request, net::ZOSP_REMOTE_USER, "");
  SetAttribute(request, net::ZOSP_REQUEST_METHOD, forward.method);
  SetAttribute(request, net::ZOSP_SERVER_NAME, forward.serverName);
  SetAttribute(request, net::ZOSP_SERVER_PORT, forward.serverPort);
  return true;
}

// Each step needs the one before it, and a failure goes to Fail with the code of its step. The
// thread stays in the dispatch call until the answer is through, while WriteResponse feeds the
// exchange.
void RunForward(const Settings& settings, ForwardRequest& forward, AnswerChannel& channel,
                const std::function<void()>& notify, const std::atomic<bool>& stopping) {
  Exchange exchange(forward, channel, notify, stopping);
  net::ClientHandles handles;
  handles.client = net::ZoClientCreateConnection(0);
  if (handles.client == nullptr) return exchange.Fail(nullptr, ClientError::kAllocate);
  // Files the server asks this connector for must lie below its document root.
  net::ZoClientSetDocumentRoot(handles.client, settings.documentRoot.c_str());
  handles.request = net::ZoClientAllocRequest(handles.client);
  if (handles.request == nullptr) return exchange.Fail(handles.client, ClientError::kPrepare);
  net::zo_hrequest_t* request = handles.request;
  if (!FillRequest(request, forward)) return exchange.Fail(handles.client, ClientError::kPrepare);

  if (!net::ZoClientConnectToServer(handles.client, request)) return exchange.Fail(handles.client, ClientError::kConnect);
  if (!net::ZoClientSendRequest(handles.client, request)) return exchange.Fail(handles.client, ClientError::kSend);
  const bool dispatched = net::ZoClientDispatchRequests(handles.client, request, &WriteResponse, &exchange);
  // A dispatch can succeed without any head or body having come; that is answered as a failure
  // too, since there is nothing to frame.
  if (!dispatched || !exchange.composedHead) return exchange.Fail(handles.client, ClientError::kDispatch);
  exchange.Finish();
}

}  // namespace http_listener

std::string HttpListener::RouteUserReferenceCookie(const std::string& value, const char* routingPrefix) {
  // The qualifier selects the free function; without it the method would call itself.
  return net::RouteUserReferenceCookie(value, routingPrefix);
}

// Builds a new head instead of passing the server's on: the status line is the listener's own, and
// fields are copied one by one. serverCloses may be null and is only ever set to true, so the
// caller initialises it.
bool HttpListener::BuildResponseHead(const char* serverHead, const char* routingPrefix, std::string& head,
                                     int& status, bool* serverCloses) {
  void* response = net::ZoHttpParseResponse(serverHead, true);
  if (response == nullptr) return false;
  status = static_cast<int>(net::ZoHttpGetStatusCode(response));
  head = "HTTP/1.1 " + std::to_string(status) + " " + http_listener::ReasonPhrase(status) + "\r\n";
  bool dated = false;
  const unsigned count = net::ZoHttpGetFieldCount(response);
  for (unsigned i = 0; i < count; ++i) {
    if (!net::ZoHttpGetFieldInfo(response, i)) continue;
    unsigned nameLength = 0, valueLength = 0;
    const char* name = net::ZoHttpGetFieldName(response, &nameLength);
    const char* value = net::ZoHttpGetFieldValue(response, &valueLength);
    // Names and values come as pointer and length, so they are copied by length.
    const std::string fieldName(name, nameLength);
    std::string written(value, valueLength);
    // A line break would start a field of its own.
    if (fieldName.find_first_of("\r\n") != std::string::npos || written.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    // The listener frames the body and keeps or closes the connection; the
    // server can only ask for the close.
    if (net::IsConnectionOwnedField(fieldName)) {
      if (serverCloses != nullptr && _stricmp(fieldName.c_str(), "connection") == 0 &&
          HasFieldOption(written.c_str(), written.size(), "close")) {
        *serverCloses = true;
      }
      continue;
    }
    if (_stricmp(fieldName.c_str(), "set-cookie") == 0) written = RouteUserReferenceCookie(written, routingPrefix);
    if (_stricmp(fieldName.c_str(), "date") == 0) dated = true;
    head += fieldName;
    head += ": ";
    head += written;
    head += "\r\n";
  }
  // Added only when no Date field was copied, so the browser does not get two. A Date dropped
  // above for a line break counts as absent.
  if (!dated) head += "Date: " + http_listener::CurrentHttpDate() + "\r\n";
  head += "\r\n";
  net::ZoHttpReleaseResponse(response);
  return true;
}

}  // namespace quorvel::server
