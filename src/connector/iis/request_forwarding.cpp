#include "connector/iis/request_forwarding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connector/common/request_body.h"
#include "connector/common/response_fields.h"
#include "net/client_api.h"
#include "net/client_http_response_parser.h"
#include "net/zosp_client.h"
#include "net/zosp_client_error.h"
#include "string/ascii_compare.h"
#include "system/event_log.h"
#include "system/exceptions.h"

namespace quorvel::connector::iis {

namespace {

using ClientError = net::ZospClientError;

// What is asked of ReadClient at a time for a body of unknown length.
constexpr uint32_t kReadPiece = 65536;
// Server variables longer than this are not read: the client's scratch
// buffer grows no further while it is idle.
constexpr uint32_t kLargestServerVariable = net::ZospClient::kScratchIdleMaximum;

// One request's exchange with the server.
struct Exchange {
  explicit Exchange(EXTENSION_CONTROL_BLOCK& controlBlock) : block(controlBlock) {}

  EXTENSION_CONTROL_BLOCK& block;
  net::ClientHandles handles;
  bool headSent = false;  // a header block went to the web server
};

std::string WithoutTrailingLineEnds(const char* text, size_t length) {
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  return std::string(text, length);
}

// ---- the request -------------------------------------------------------------

// The largest body forwarded: REQUESTBODYLIMIT of the client's stanza, read
// for each request so that a changed stanza applies at once.
uint64_t BodyLimit() {
  uint64_t limit = kDefaultBodyLimit;
  const std::string configured = net::ClientStanzaValue("REQUESTBODYLIMIT");
  if (!configured.empty()) ParseBodyLimit(configured.c_str(), limit);
  return limit;
}

// Reads the request body into the request: the bytes the web server read
// already, then the rest from ReadClient. A declared length must arrive
// whole; a body of unknown length is read in pieces until its end. Either
// fails beyond the body limit. The number of bytes read, or -1.
int64_t ReadBody(EXTENSION_CONTROL_BLOCK& block, net::zo_hrequest_t* request) {
  const uint32_t total = block.cbTotalBytes;
  if (total == 0) return net::ZoRequestSetPostArgDataSize(request, 0) ? 0 : -1;
  const bool unknown = total == HSE_BODY_LENGTH_UNKNOWN;
  RequestBody body(request, BodyLimit());
  if (!body.Expect(unknown ? std::min(body.Limit(), RequestBody::kFirstChunkedBuffer) : total)) return -1;

  uint32_t preloaded = block.lpbData != nullptr ? block.cbAvailable : 0;
  if (!unknown) preloaded = std::min(preloaded, total);
  if (preloaded > 0) {
    char* room = body.Room(preloaded);
    if (room == nullptr) return -1;
    std::memcpy(room, block.lpbData, preloaded);
    body.Commit(preloaded);
  }
  for (;;) {
    const uint64_t left = unknown ? body.Limit() - body.Size() : total - body.Size();
    if (!unknown && left == 0) break;
    // At the limit one more byte tells whether the body goes on beyond it.
    const bool atLimit = left == 0;
    char probe = 0;
    const uint32_t wanted = atLimit ? 1 : static_cast<uint32_t>(std::min<uint64_t>(left, unknown ? kReadPiece : left));
    char* room = atLimit ? &probe : body.Room(wanted);
    if (room == nullptr) return -1;
    uint32_t got = wanted;
    if (!block.ReadClient(block.ConnID, room, &got) || got > wanted) return -1;
    if (got == 0) break;
    if (atLimit) return -1;
    body.Commit(got);
  }
  if (!unknown && body.Size() != total) return -1;
  return body.Finish() ? static_cast<int64_t>(body.Size()) : -1;
}

// Reads server variables into the client's scratch buffer; each value is
// valid until the next read.
class ServerVariables {
 public:
  ServerVariables(EXTENSION_CONTROL_BLOCK& block, net::zo_hclient_t* client) : m_block(block), m_client(client) {}

  // Null when the variable is unknown or too long.
  const char* Read(const char* name) {
    unsigned allocated = 0;
    char* buffer = net::ZoClientGetScratchBuffer(m_client, 0, &allocated);
    if (buffer == nullptr || allocated == 0) return nullptr;
    uint32_t size = allocated;
    if (!m_block.GetServerVariable(m_block.ConnID, name, buffer, &size)) {
      // A value longer than the buffer gets a buffer of its size once.
      if (size <= allocated || size > kLargestServerVariable) return nullptr;
      buffer = net::ZoClientGetScratchBuffer(m_client, size, &allocated);
      if (buffer == nullptr || allocated < size) return nullptr;
      size = allocated;
      if (!m_block.GetServerVariable(m_block.ConnID, name, buffer, &size)) return nullptr;
    }
    buffer[std::min<size_t>(size, allocated - 1)] = 0;
    return buffer;
  }

 private:
  EXTENSION_CONTROL_BLOCK& m_block;
  net::zo_hclient_t* m_client;
};

bool EndsWithDll(const char* name) {
  const size_t length = std::strlen(name);
  return length >= 4 && _stricmp(name + length - 4, ".dll") == 0;
}

void SetAttributes(EXTENSION_CONTROL_BLOCK& block, net::zo_hclient_t* client, net::zo_hrequest_t* request,
                   int64_t bodyBytes) {
  using namespace net;
  ServerVariables variables(block, client);
  const auto fromVariable = [&](ZospReqParamID id, const char* name) {
    ZoRequestSetAttribute(request, id, variables.Read(name));
  };
  const bool forwardCredentials = ForwardCredentials();
  ZoRequestSetAttribute(request, ZOSP_QUERY_STRING, block.lpszQueryString);
  ZoRequestSetAttribute(request, ZOSP_PATH_INFO, block.lpszPathInfo);
  ZoRequestSetAttribute(request, ZOSP_PATH_TRANSLATED, block.lpszPathTranslated);
  ZoRequestSetAttribute(request, ZOSP_REQUEST_METHOD, block.lpszMethod);
  fromVariable(ZOSP_REMOTE_HOST, "REMOTE_HOST");
  fromVariable(ZOSP_REMOTE_IDENT, "REMOTE_IDENT");
  fromVariable(ZOSP_REMOTE_USER, "REMOTE_USER");
  // The web server's log-in password stays with it unless the client
  // configuration forwards credentials.
  if (forwardCredentials) fromVariable(ZOSP_REMOTE_PASSWD, "AUTH_PASSWORD");
  fromVariable(ZOSP_REMOTE_NAME, "REMOTE_NAME");
  fromVariable(ZOSP_REMOTE_PORT, "REMOTE_PORT");
  fromVariable(ZOSP_SERVER_NAME, "SERVER_NAME");
  fromVariable(ZOSP_SERVER_PORT, "SERVER_PORT");
  fromVariable(ZOSP_HTTP_REFERER, "HTTP_REFERER");
  fromVariable(ZOSP_HTTP_USER_AGENT, "HTTP_USER_AGENT");
  ZoRequestSetAttribute(request, ZOSP_CONTENT_TYPE, block.lpszContentType);
  ZoRequestSetAttribute(request, ZOSP_COMMANDLINE, "");
  ZoRequestSetAttribute(request, ZOSP_PLUGIN, "Plugin");
  // The client API makes the public cookie from this one when it sends.
  ZoRequestSetPrivateAttribute(request, ZOSP_HTTP_COOKIE_INCOMING, variables.Read("HTTP_COOKIE"));
  fromVariable(ZOSP_REMOTE_ADDR, "REMOTE_ADDR");
  // The bytes that reach the server, also when their length was not declared.
  const std::string contentLength = std::to_string(bodyBytes);
  ZoRequestSetAttribute(request, ZOSP_CONTENT_LENGTH, contentLength.c_str());
  if (const char* script = variables.Read("SCRIPT_NAME")) {
    // Only a request for the extension itself names a script.
    ZoRequestSetAttribute(request, ZOSP_SCRIPT_NAME, EndsWithDll(script) ? script : "");
  }
  fromVariable(ZOSP_HTTP_ACCEPT, "HTTP_ACCEPT");
  ZoRequestSetAttribute(request, ZOSP_SOAPACTION, "");
  if (IsFullHeaderSupport()) {
    if (const char* allHttp = variables.Read("ALL_HTTP")) {
      ZoRequestSetAttribute(request, ZOSP_FULLHEADER, RequestFieldsToForward(allHttp, forwardCredentials).c_str());
    }
  } else {
    ZoRequestSetAttribute(request, ZOSP_FULLHEADER, "");
  }
}

bool BuildRequest(Exchange& exchange) {
  net::ClientHandles& handles = exchange.handles;
  // Files the server asks for come from below the application's folder,
  // unless clients.ini names one for the connector.
  if (*net::GetDocumentPath() == 0) {
    ServerVariables variables(exchange.block, handles.client);
    if (const char* root = variables.Read("APPL_PHYSICAL_PATH")) net::ZoClientSetDocumentRoot(handles.client, root);
  }
  handles.request = net::ZoClientAllocRequest(handles.client);
  if (handles.request == nullptr) return false;
  const int64_t bodyBytes = ReadBody(exchange.block, handles.request);
  if (bodyBytes < 0) {
    net::ZoClientFreeRequest(handles.client, handles.request);
    handles.request = nullptr;
    return false;
  }
  SetAttributes(exchange.block, handles.client, handles.request, bodyBytes);
  return true;
}

// ---- the answer --------------------------------------------------------------

struct ResponseRelease {
  void operator()(void* response) const { net::ZoHttpReleaseResponse(response); }
};

bool SendHead(Exchange& exchange, const char* text, const char* routingPrefix) {
  const std::unique_ptr<void, ResponseRelease> response(net::ZoHttpParseResponse(text, false));
  if (response == nullptr) return false;
  const unsigned status = net::ZoHttpGetStatusCode(response.get());
  unsigned reasonLength = 0;
  const char* reason = net::ZoHttpGetReasonPhrase(response.get(), &reasonLength);
  const std::string statusText =
      std::to_string(status) + " " + (reason != nullptr ? WithoutTrailingLineEnds(reason, reasonLength) : "");

  const char* first = net::ZoHttpFirstResponseHeader(response.get());
  std::string block = first != nullptr ? WithoutTrailingLineEnds(first, std::strlen(first)) : "";
  if (routingPrefix != nullptr) {
    block = RouteUserReferenceInHeaders(
        block, WithoutTrailingLineEnds(routingPrefix, std::strlen(routingPrefix)).c_str());
  }
  // No field whose value would start a line of its own reaches IIS.
  if (!block.empty()) block += "\r\n";
  std::vector<std::string> dropped;
  // IIS frames the answer: the page's own length or coding could make
  // the browser read part of the body as a further answer.
  block = WithoutConnectionFields(SoundHeaderLines(block, dropped));
  for (const std::string& name : dropped) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "Quorvel: left out a field of the server's response head that HTTP cannot carry: %s", name.c_str());
  }
  // The header lines, each ended, and the empty line that ends the block.
  block += "\r\n";

  exchange.headSent = true;
  exchange.block.dwHttpStatusCode = status;
  uint32_t size = static_cast<uint32_t>(block.size());
  return exchange.block.ServerSupportFunction(exchange.block.ConnID, HSE_REQ_SEND_RESPONSE_HEADER,
                                              statusText.c_str(), &size, block.c_str()) != 0;
}

bool OnServerMessage(net::zo_hclient_t*, net::zo_hrequest_t* request, net::ZospReqType type, const char* text,
                     unsigned length, void* userData) {
  auto* exchange = static_cast<Exchange*>(userData);
  EXTENSION_CONTROL_BLOCK& block = exchange->block;
  switch (type) {
    case net::ZOSP_BODY: {
      if (length == 0) return true;
      // A browser that went away ends the exchange with the server too.
      uint32_t written = length;
      return block.WriteClient(block.ConnID, text, &written, HSE_IO_SYNC) != 0;
    }
    case net::ZOSP_HEADER:
      // An answer has one header block.
      if (exchange->headSent) return false;
      return SendHead(*exchange, text, net::ZoRequestGetPrivateAttribute(request, net::ZOSP_HTTP_COOKIE_PREPEND));
    default:
      // The end of the answer, or a file request the client API answered itself.
      return true;
  }
}

// The client error code of the step that failed, or 0.
unsigned Forward(Exchange& exchange) {
  net::ClientHandles& handles = exchange.handles;
  exchange.block.dwHttpStatusCode = 200;
  handles.client = net::ZoClientCreateConnection(0);
  if (handles.client == nullptr) return ClientError::kAllocate;
  if (!BuildRequest(exchange)) return ClientError::kPrepare;
  if (!net::ZoClientConnectToServer(handles.client, handles.request)) return ClientError::kConnect;
  if (!net::ZoClientSendRequest(handles.client, handles.request)) return ClientError::kSend;
  if (!net::ZoClientDispatchRequests(handles.client, handles.request, &OnServerMessage, &exchange)) {
    return ClientError::kDispatch;
  }
  net::zo_hrequest_t* request = handles.request;
  handles.request = nullptr;
  if (!net::ZoClientFreeRequest(handles.client, request)) return ClientError::kDestroyRequest;
  // A connection that cannot be destroyed is tried once more on the way out.
  if (!net::ZoClientDestroyConnection(handles.client)) return ClientError::kDestroyConnection;
  handles.client = nullptr;
  return 0;
}

uint32_t AnswerWithErrorPage(Exchange& exchange, unsigned code) {
  EXTENSION_CONTROL_BLOCK& block = exchange.block;
  if (exchange.headSent) {
    // The answer's own header block left: a second one cannot follow. An
    // answer that was complete stays so; one broken off ends the browser's
    // connection.
    return code == ClientError::kDestroyRequest || code == ClientError::kDestroyConnection ? HSE_STATUS_SUCCESS
                                                                                          : HSE_STATUS_ERROR;
  }
  block.dwHttpStatusCode = 500;
  static constexpr char kErrorHead[] = "Content-Type: text/html\r\n\r\n";
  uint32_t size = sizeof kErrorHead - 1;
  block.ServerSupportFunction(block.ConnID, HSE_REQ_SEND_RESPONSE_HEADER, kErrorStatus, &size, kErrorHead);
  if (const char* page = net::ZoClientGetErrorHtml(exchange.handles.client, code)) {
    uint32_t length = static_cast<uint32_t>(std::strlen(page));
    block.WriteClient(block.ConnID, page, &length, HSE_IO_SYNC);
  }
  return HSE_STATUS_SUCCESS;
}

}  // namespace

std::string RouteUserReferenceInHeaders(const std::string& headers, const char* routingPrefix) {
  if (routingPrefix == nullptr || *routingPrefix == 0) return headers;
  static constexpr char kSetCookie[] = "set-cookie:";
  std::string routed;
  routed.reserve(headers.size() + std::strlen(routingPrefix));
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    end = end == std::string::npos ? headers.size() : end + 2;
    const std::string_view line(headers.data() + start, end - start);
    if (line.size() >= sizeof kSetCookie - 1 && _strnicmp(line.data(), kSetCookie, sizeof kSetCookie - 1) == 0) {
      routed += net::RouteUserReferenceCookie(line, routingPrefix);
    } else {
      routed += line;
    }
    start = end;
  }
  return routed;
}

std::string RequestFieldsToForward(const char* allHttp, bool forwardCredentials) {
  if (forwardCredentials) return allHttp;
  std::string kept;
  for (const char* line = allHttp; *line != 0;) {
    const char* end = std::strchr(line, '\n');
    end = end != nullptr ? end + 1 : line + std::strlen(line);
    const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(end - line)));
    const std::string name(line, colon != nullptr ? colon : end);
    if (net::ForwardsRequestField(name, false)) kept.append(line, end);
    line = end;
  }
  return kept;
}

uint32_t ForwardRequest(EXTENSION_CONTROL_BLOCK& block, bool ready) {
  Exchange exchange(block);
  if (!ready) return AnswerWithErrorPage(exchange, ClientError::kInit);
  unsigned code = ClientError::kUnhandled;
  // Nothing may leave the extension into the web server as an exception.
  try {
    code = Forward(exchange);
  } catch (ExError* error) {
    delete error;
  } catch (...) {
    // Any other exception ends the same way: the error page of its code
    // tells what failed (the connector keeps no log).
  }
  return code == 0 ? HSE_STATUS_SUCCESS : AnswerWithErrorPage(exchange, code);
}

}  // namespace quorvel::connector::iis
