// The embedded HTTP listener's request road: map the path, send the
// server's documents through the client API, and write the answer back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <civetweb.h>

#include "net/client_api.h"
#include "net/client_http_response_parser.h"
#include "net/zosp_client_error.h"
#include "server/http_listener.h"
#include "server/http_listener_framing.h"
#include "server/http_listener_paths.h"
#include "string/ascii_compare.h"

namespace quorvel::server {

namespace {

using ClientError = net::ZospClientError;

constexpr size_t kReadPiece = 4096;
// The most the server takes in one field of a request.
constexpr long long kMaxBody = net::ZospLimits::kDefaultField;

// Bodies up to this size leave in one write with their head and chunk
// framing; larger ones are written as they came, without a copy.
constexpr size_t kCoalesceLimit = 16384;

// One request's exchange with the browser.
struct Exchange {
  explicit Exchange(mg_connection* browser) : connection(browser) {}

  mg_connection* connection;
  BrowserRequest request;
  ResponseFraming framing;
  bool composedHead = false;  // the head is in `out` or on the wire
  bool wroteAnything = false;
  bool failed = false;        // the browser's connection broke
  int status = 200;
  long long bodyBytes = 0;
  // What is still to be written: the head waits for the first piece of the
  // body, so that a small answer leaves in one write.
  std::string out;

  void ComposeHead(std::string head) {
    framing = FrameResponse(request, status, head);
    out = std::move(head);
    composedHead = true;
  }
  bool Write(const char* data, size_t length) {
    if (failed || length == 0) return !failed;
    wroteAnything = true;
    if (mg_write(connection, data, length) != static_cast<int>(length)) failed = true;
    return !failed;
  }
  bool Flush() {
    const bool ok = Write(out.data(), out.size());
    out.clear();
    return ok;
  }
  bool WriteBody(const char* text, size_t length) {
    if (framing.bodyless) return true;  // a body here would be read as the next answer
    bodyBytes += static_cast<long long>(length);
    if (framing.chunked) {
      char size[24];
      out.append(size, static_cast<size_t>(std::snprintf(size, sizeof size, "%zx\r\n", length)));
    }
    if (length > kCoalesceLimit) {
      if (!Flush() || !Write(text, length)) return false;
    } else {
      out.append(text, length);
    }
    if (framing.chunked) out += "\r\n";
    return Flush();
  }
  // After the server's last message: the last chunk, and whether the body
  // was as long as the head said.
  bool Finish() {
    if (framing.chunked) out += "0\r\n\r\n";
    if (framing.contentLength >= 0 && !framing.bodyless && bodyBytes != framing.contentLength) {
      framing.keepAlive = false;
    }
    return Flush();
  }
};

int SendErrorPage(Exchange& exchange, net::zo_hclient_t* client, unsigned code) {
  // A response already begun cannot turn into an error page; the browser
  // sees the connection close.
  mg_disable_connection_keep_alive(exchange.connection);
  if (exchange.wroteAnything) return exchange.status;
  const char* page = net::ZoClientGetErrorHtml(client, code);
  const size_t length = std::strlen(page);
  mg_printf(exchange.connection,
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: %zu\r\n"
            "Connection: close\r\n\r\n",
            length);
  mg_write(exchange.connection, page, length);
  return 500;
}

int SendPlainError(mg_connection* connection, int status, const char* text) {
  mg_send_http_error(connection, status, "%s", text);
  return status;
}

bool IsChunked(const char* transferEncoding) { return _stricmp(transferEncoding, "chunked") == 0; }

bool SetAttribute(net::zo_hrequest_t* request, net::ZospReqParamID id, const char* value) {
  return net::ZoRequestSetAttribute(request, id, value != nullptr ? value : "");
}

bool WriteResponse(net::zo_hclient_t*, net::zo_hrequest_t* request, net::ZospReqType type, const char* text,
                   unsigned length, void* userData) {
  auto* exchange = static_cast<Exchange*>(userData);
  if (type == net::ZOSP_HEADER) {
    if (exchange->composedHead) return false;  // a second head cannot be sent
    std::string head;
    if (!HttpListener::BuildResponseHead(text, net::ZoRequestGetPrivateAttribute(request, net::ZOSP_HTTP_COOKIE_PREPEND),
                                         head, exchange->status)) {
      return false;
    }
    exchange->ComposeHead(std::move(head));
  } else if (type == net::ZOSP_BODY && length > 0) {
    // A body without a head still needs a status line to be HTTP.
    if (!exchange->composedHead) exchange->ComposeHead("HTTP/1.1 200 OK\r\n\r\n");
    // A browser that went away ends the exchange with the server too.
    return exchange->WriteBody(text, length);
  }
  return true;
}

}  // namespace

std::string HttpListener::RouteUserReferenceCookie(const std::string& value, const char* routingPrefix) {
  return net::RouteUserReferenceCookie(value, routingPrefix);
}

bool HttpListener::BuildResponseHead(const char* serverHead, const char* routingPrefix, std::string& head,
                                     int& status) {
  void* response = net::ZoHttpParseResponse(serverHead, true);
  if (response == nullptr) return false;
  status = static_cast<int>(net::ZoHttpGetStatusCode(response));
  const char* reason = mg_get_response_code_text(nullptr, status);
  head = "HTTP/1.1 " + std::to_string(status) + " " + (reason != nullptr ? reason : "") + "\r\n";
  const unsigned count = net::ZoHttpGetFieldCount(response);
  for (unsigned i = 0; i < count; ++i) {
    if (!net::ZoHttpGetFieldInfo(response, i)) continue;
    unsigned nameLength = 0, valueLength = 0;
    const char* name = net::ZoHttpGetFieldName(response, &nameLength);
    const char* value = net::ZoHttpGetFieldValue(response, &valueLength);
    std::string written(value, valueLength);
    if (_stricmp(name, "set-cookie") == 0) written = RouteUserReferenceCookie(written, routingPrefix);
    head.append(name, nameLength);
    head += ": ";
    head += written;
    head += "\r\n";
  }
  head += "\r\n";
  net::ZoHttpReleaseResponse(response);
  return true;
}

bool HttpListener::IsForwardedDocument(const std::string& filePath) const {
  const size_t slash = filePath.rfind('/');
  const size_t dot = filePath.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  for (const std::string& extension : m_forwardedExtensions) {
    if (_stricmp(filePath.c_str() + dot + 1, extension.c_str()) == 0) return true;
  }
  return false;
}

int HttpListener::HandleRequest(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  const char* uri = info->local_uri_raw != nullptr ? info->local_uri_raw : info->local_uri;
  std::string raw = uri != nullptr ? uri : "";
  raw = raw.substr(0, raw.find('?'));

  HttpTarget target = MapRequest(GetDocumentRoot(), m_indexFiles, raw.c_str(), &net::IsQuorvelExtns);
  if ((target.kind == HttpTarget::kNotFound || target.kind == HttpTarget::kStaticFile) &&
      IsForwardedDocument(target.filePath)) {
    target.kind = HttpTarget::kServer;
  }
  // The library frames its own answers and keeps the connection open when the
  // request allows it; not when every thread holds a connection (others
  // wait for one), nor after a request whose body nobody reads.
  if (target.kind != HttpTarget::kServer &&
      (!KeepsConnectionsAlive() || info->content_length > 0 || mg_get_header(connection, "Transfer-Encoding"))) {
    mg_disable_connection_keep_alive(connection);
  }
  switch (target.kind) {
    case HttpTarget::kServer:
      return ForwardToServer(connection, target.filePath, target.pathInfo);
    case HttpTarget::kStaticFile:
      if (std::strcmp(info->request_method, "GET") != 0 && std::strcmp(info->request_method, "HEAD") != 0) {
        return SendPlainError(connection, 405, "Only GET and HEAD are served for this document.");
      }
      mg_send_file(connection, target.filePath.c_str());
      return 200;
    case HttpTarget::kRedirect: {
      std::string location = target.location;
      if (info->query_string != nullptr && *info->query_string != 0) location += std::string("?") + info->query_string;
      mg_send_http_redirect(connection, location.c_str(), 301);
      return 301;
    }
    case HttpTarget::kForbidden:
      return SendPlainError(connection, 403, "Access to the requested document is not allowed.");
    case HttpTarget::kNotFound:
      return SendPlainError(connection, 404, "The requested document was not found.");
    case HttpTarget::kBadRequest:
    default:
      return SendPlainError(connection, 400, "The request path is not valid.");
  }
}

int HttpListener::ForwardToServer(mg_connection* connection, const std::string& filePath,
                                  const std::string& pathInfo) {
  const mg_request_info* info = mg_get_request_info(connection);
  Exchange exchange(connection);
  exchange.request.httpVersion = info->http_version;
  exchange.request.connectionField = mg_get_header(connection, "Connection");
  exchange.request.headRequest = std::strcmp(info->request_method, "HEAD") == 0;
  // A body in chunks is read whole, but the connection still closes after
  // its answer: a trailer the library leaves unread would be taken for the
  // next request.
  const char* transferEncoding = mg_get_header(connection, "Transfer-Encoding");
  const bool chunked = transferEncoding != nullptr && IsChunked(transferEncoding);
  exchange.request.listenerKeepsAlive = KeepsConnectionsAlive() && transferEncoding == nullptr;
  net::ClientHandles handles;
  handles.client = net::ZoClientCreateConnection(0);
  if (handles.client == nullptr) return SendErrorPage(exchange, nullptr, ClientError::kAllocate);
  // Files the server asks this connector for must lie below its document root.
  net::ZoClientSetDocumentRoot(handles.client, GetDocumentRoot().c_str());
  handles.request = net::ZoClientAllocRequest(handles.client);
  if (handles.request == nullptr) return SendErrorPage(exchange, handles.client, ClientError::kPrepare);

  const char* contentLength = mg_get_header(connection, "Content-Length");
  const long long declared = contentLength != nullptr ? std::strtoll(contentLength, nullptr, 10) : 0;
  if (declared > kMaxBody) {
    mg_disable_connection_keep_alive(connection);  // the body stays unread
    return SendPlainError(connection, 413, "The posted data is larger than the server accepts.");
  }
  std::string bodyLength;
  if (declared > 0 || chunked) {
    size_t total = 0;
    for (;;) {
      char* buffer = net::ZoRequestGetPostArgBuffer(handles.request, static_cast<unsigned>(total + kReadPiece));
      if (buffer == nullptr) return SendErrorPage(exchange, handles.client, ClientError::kPrepare);
      const int got = mg_read(connection, buffer + total, kReadPiece);
      if (got == 0) break;
      if (got < 0) {
        mg_disable_connection_keep_alive(connection);
        if (chunked) return SendPlainError(connection, 400, "The request body is not valid chunked data.");
        return SendErrorPage(exchange, handles.client, ClientError::kPrepare);
      }
      total += static_cast<size_t>(got);
      if (total > static_cast<size_t>(kMaxBody)) {
        mg_disable_connection_keep_alive(connection);
        return SendPlainError(connection, 413, "The posted data is larger than the server accepts.");
      }
    }
    net::ZoRequestSetPostArgDataSize(handles.request, static_cast<unsigned>(total));
    // The server learns a chunked body's length from what arrived.
    if (chunked) bodyLength = std::to_string(total);
  }

  std::string fullHeader;
  for (int i = 0; i < info->num_headers; ++i) {
    fullHeader += info->http_headers[i].name;
    fullHeader += ":";
    fullHeader += info->http_headers[i].value;
    fullHeader += "\r\n";
  }
  const std::string remotePort = std::to_string(info->remote_port);
  const std::string serverPort = std::to_string(info->server_port);
  net::zo_hrequest_t* request = handles.request;
  SetAttribute(request, net::ZOSP_COMMANDLINE, "");
  SetAttribute(request, net::ZOSP_SCRIPT_NAME, "");
  SetAttribute(request, net::ZOSP_SOAPACTION, "");
  SetAttribute(request, net::ZOSP_CONTENT_LENGTH, chunked ? bodyLength.c_str() : contentLength);
  SetAttribute(request, net::ZOSP_CONTENT_TYPE, mg_get_header(connection, "Content-Type"));
  SetAttribute(request, net::ZOSP_FULLHEADER, fullHeader.c_str());
  SetAttribute(request, net::ZOSP_HTTP_ACCEPT, mg_get_header(connection, "Accept"));
  net::ZoRequestSetPrivateAttribute(request, net::ZOSP_HTTP_COOKIE_INCOMING, mg_get_header(connection, "Cookie"));
  SetAttribute(request, net::ZOSP_HTTP_REFERER, mg_get_header(connection, "Referer"));
  SetAttribute(request, net::ZOSP_HTTP_USER_AGENT, mg_get_header(connection, "User-Agent"));
  SetAttribute(request, net::ZOSP_PATH_INFO, pathInfo.c_str());
  SetAttribute(request, net::ZOSP_PATH_TRANSLATED, filePath.c_str());
  SetAttribute(request, net::ZOSP_PLUGIN, "Plugin");
  SetAttribute(request, net::ZOSP_QUERY_STRING, info->query_string);
  SetAttribute(request, net::ZOSP_REMOTE_ADDR, info->remote_addr);
  SetAttribute(request, net::ZOSP_REMOTE_NAME, info->remote_addr);
  SetAttribute(request, net::ZOSP_REMOTE_PORT, remotePort.c_str());
  SetAttribute(request, net::ZOSP_REMOTE_USER, info->remote_user);
  SetAttribute(request, net::ZOSP_REQUEST_METHOD, info->request_method);
  SetAttribute(request, net::ZOSP_SERVER_NAME, mg_get_option(mg_get_context(connection), "authentication_domain"));
  SetAttribute(request, net::ZOSP_SERVER_PORT, serverPort.c_str());

  if (!net::ZoClientConnectToServer(handles.client, request)) {
    return SendErrorPage(exchange, handles.client, ClientError::kConnect);
  }
  if (!net::ZoClientSendRequest(handles.client, request)) {
    return SendErrorPage(exchange, handles.client, ClientError::kSend);
  }
  const bool dispatched = net::ZoClientDispatchRequests(handles.client, request, &WriteResponse, &exchange);
  // A body cut short gets no last chunk and the connection closes, so the
  // browser sees it as broken; an answer of which nothing was written yet
  // becomes the error page.
  if (!dispatched || !exchange.composedHead || !exchange.Finish()) {
    return SendErrorPage(exchange, handles.client, ClientError::kDispatch);
  }
  if (!exchange.framing.keepAlive) mg_disable_connection_keep_alive(connection);
  return exchange.status;
}

}  // namespace quorvel::server
