// The embedded HTTP listener's request road: map the path, send the
// server's documents through the client API, and write the answer back.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/regex.hpp>
#include <civetweb.h>

#include "net/client_api.h"
#include "net/client_http_response_parser.h"
#include "net/zosp_client_error.h"
#include "server/http_listener.h"
#include "server/http_listener_paths.h"
#include "string/ascii_compare.h"

namespace quorvel::server {

namespace {

using ClientError = net::ZospClientError;

constexpr size_t kReadPiece = 4096;
// The most the server takes in one field of a request.
constexpr long long kMaxBody = net::ZospLimits::kDefaultField;

// One request's exchange with the browser.
struct Exchange {
  mg_connection* connection;
  bool wroteHead = false;
  bool wroteAnything = false;
  int status = 200;
  // The browser may take a chunked body (HTTP/1.1, not HEAD).
  bool mayChunk = false;
  // The body goes out in chunks and ends with the last chunk.
  bool chunked = false;
};

bool HasField(const std::string& head, const char* name) {
  const size_t length = std::strlen(name);
  for (size_t line = head.find("\r\n"); line != std::string::npos; line = head.find("\r\n", line + 2)) {
    if (head.size() >= line + 2 + length && strncasecmp(head.c_str() + line + 2, name, length) == 0) return true;
  }
  return false;
}

// The server's head says nothing of how its body ends: the listener closes
// the connection after each answer, and an HTTP/1.1 body goes out in chunks,
// so that clients see where it ends without waiting for the close.
void AddFraming(Exchange& exchange, std::string& head) {
  std::string fields;
  if (exchange.mayChunk && !HasField(head, "Content-Length:") && !HasField(head, "Transfer-Encoding:")) {
    fields += "Transfer-Encoding: chunked\r\n";
    exchange.chunked = true;
  }
  if (!HasField(head, "Connection:")) fields += "Connection: close\r\n";
  head.insert(head.size() - 2, fields);
}

void WriteBody(Exchange& exchange, const char* text, size_t length) {
  if (!exchange.chunked) {
    mg_write(exchange.connection, text, length);
    return;
  }
  char size[32];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", length);
  mg_write(exchange.connection, size, static_cast<size_t>(n));
  mg_write(exchange.connection, text, length);
  mg_write(exchange.connection, "\r\n", 2);
}

// The client handles of one request, freed in every case.
struct ClientHandles {
  net::zo_hclient_t* client = nullptr;
  net::zo_hrequest_t* request = nullptr;
  ~ClientHandles() {
    if (request != nullptr) net::ZoClientFreeRequest(client, request);
    if (client != nullptr) net::ZoClientDestroyConnection(client);
  }
};

int SendErrorPage(Exchange& exchange, net::zo_hclient_t* client, unsigned code) {
  // A response already begun cannot turn into an error page; the browser
  // sees the connection close.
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

bool SetAttribute(net::zo_hrequest_t* request, net::ZospReqParamID id, const char* value) {
  return net::ZoRequestSetAttribute(request, id, value != nullptr ? value : "");
}

bool WriteResponse(net::zo_hclient_t*, net::zo_hrequest_t* request, net::ZospReqType type, const char* text,
                   unsigned length, void* userData) {
  auto* exchange = static_cast<Exchange*>(userData);
  if (type == net::ZOSP_HEADER) {
    std::string head;
    if (!HttpListener::BuildResponseHead(text, net::ZoRequestGetPrivateAttribute(request, net::ZOSP_HTTP_COOKIE_PREPEND),
                                         head, exchange->status)) {
      return false;
    }
    AddFraming(*exchange, head);
    mg_write(exchange->connection, head.data(), head.size());
    exchange->wroteHead = exchange->wroteAnything = true;
  } else if (type == net::ZOSP_BODY && length > 0) {
    if (!exchange->wroteHead) {
      // A body without a head still needs a status line to be HTTP.
      std::string head = "HTTP/1.1 200 OK\r\n\r\n";
      AddFraming(*exchange, head);
      mg_write(exchange->connection, head.data(), head.size());
      exchange->wroteHead = true;
    }
    WriteBody(*exchange, text, length);
    exchange->wroteAnything = true;
  }
  return true;
}

}  // namespace

std::string HttpListener::RouteUserReferenceCookie(const std::string& value, const char* routingPrefix) {
  static const boost::regex kUserReference("Quorvel_UserReference=([0-9A-Fa-f]{24});(.*)", boost::regex::icase);
  boost::smatch match;
  if (routingPrefix == nullptr || *routingPrefix == 0 || !boost::regex_match(value, match, kUserReference)) {
    return value;
  }
  return "Quorvel_UserReference=" + std::string(routingPrefix) + match[1].str() + ";" + match[2].str();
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

int HttpListener::HandleRequest(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  const char* uri = info->local_uri_raw != nullptr ? info->local_uri_raw : info->local_uri;
  std::string raw = uri != nullptr ? uri : "";
  raw = raw.substr(0, raw.find('?'));

  const HttpTarget target = MapRequest(GetDocumentRoot(), m_indexFiles, raw.c_str(), &net::IsQuorvelExtns);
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
  Exchange exchange{connection};
  exchange.mayChunk = info->http_version != nullptr && std::strcmp(info->http_version, "1.1") == 0 &&
                      std::strcmp(info->request_method, "HEAD") != 0;
  ClientHandles handles;
  handles.client = net::ZoClientCreateConnection(0);
  if (handles.client == nullptr) return SendErrorPage(exchange, nullptr, ClientError::kAllocate);
  // Files the server asks this connector for must lie below its document root.
  net::ZoClientSetDocumentRoot(handles.client, GetDocumentRoot().c_str());
  handles.request = net::ZoClientAllocRequest(handles.client);
  if (handles.request == nullptr) return SendErrorPage(exchange, handles.client, ClientError::kPrepare);

  const char* contentLength = mg_get_header(connection, "Content-Length");
  const long long declared = contentLength != nullptr ? std::strtoll(contentLength, nullptr, 10) : 0;
  if (declared > kMaxBody) {
    return SendPlainError(connection, 413, "The posted data is larger than the server accepts.");
  }
  if (declared > 0) {
    size_t total = 0;
    for (;;) {
      char* buffer = net::ZoRequestGetPostArgBuffer(handles.request, static_cast<unsigned>(total + kReadPiece));
      if (buffer == nullptr) return SendErrorPage(exchange, handles.client, ClientError::kPrepare);
      const int got = mg_read(connection, buffer + total, kReadPiece);
      if (got == 0) break;
      if (got < 0) return SendErrorPage(exchange, handles.client, ClientError::kPrepare);
      total += static_cast<size_t>(got);
      if (total > static_cast<size_t>(kMaxBody)) {
        return SendPlainError(connection, 413, "The posted data is larger than the server accepts.");
      }
    }
    net::ZoRequestSetPostArgDataSize(handles.request, static_cast<unsigned>(total));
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
  SetAttribute(request, net::ZOSP_CONTENT_LENGTH, contentLength);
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
  // A body cut short gets no last chunk, so the browser sees it as broken.
  if (dispatched && exchange.chunked && exchange.wroteHead) mg_write(connection, "0\r\n\r\n", 5);
  if (!dispatched || !exchange.wroteAnything) {
    return SendErrorPage(exchange, handles.client, ClientError::kDispatch);
  }
  return exchange.status;
}

}  // namespace quorvel::server
