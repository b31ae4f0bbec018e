#include "connector/apache/request_forwarding.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <httpd.h>

#include <apr_buckets.h>
#include <apr_strings.h>
#include <http_core.h>
#include <http_log.h>
#include <http_protocol.h>
#include <http_request.h>
#include <util_filter.h>

#include "connector/apache/forwarding_rules.h"
#include "connector/common/request_body.h"
#include "net/client_api.h"
#include "net/client_http_response_parser.h"
#include "net/zosp_client_error.h"
#include "system/exceptions.h"

extern "C" __attribute__((visibility("default"))) module AP_MODULE_DECLARE_DATA QuorvelModule;
// Log lines of this file carry the module's name (APLOG_MARK reads it).
static int* const aplog_module_index = &QuorvelModule.module_index;

namespace quorvel::connector::apache {

namespace {

using ClientError = net::ZospClientError;

// What is asked of Apache's input filters at a time.
constexpr apr_off_t kReadPiece = 65536;
// How long a connection no server took is tried again.
constexpr apr_interval_time_t kConnectRetryWindow = apr_time_from_sec(5);

// One request's exchange with the server.
struct Exchange {
  explicit Exchange(request_rec* request) : r(request) {}

  request_rec* r;
  net::ClientHandles handles;
  bool answered = false;     // a head or body message of the server's answer arrived
  bool headApplied = false;
  bool bodyWritten = false;  // part of the answer's body went to Apache
};

int AnswerWithErrorPage(Exchange& exchange, unsigned code) {
  request_rec* r = exchange.r;
  // The details (server list, addresses) are for the administrator.
  const std::string detail = net::ZoClientTakeErrorMessage();
  if (r->connection->aborted) {
    ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r, "Quorvel: the browser went away during the answer (client error %u)",
                  code);
    return OK;
  }
  ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "Quorvel: client error %u: %s%s%s", code,
                ClientError::GetErrorText(code), detail.empty() ? "" : " ", detail.c_str());
  if (exchange.bodyWritten) {
    // Part of the answer may have left: the browser must see it broken off,
    // not complete. Apache answers 502 instead when nothing has left yet.
    conn_rec* c = r->connection;
    apr_bucket_brigade* brigade = apr_brigade_create(r->pool, c->bucket_alloc);
    APR_BRIGADE_INSERT_TAIL(brigade, ap_bucket_error_create(HTTP_BAD_GATEWAY, nullptr, r->pool, c->bucket_alloc));
    APR_BRIGADE_INSERT_TAIL(brigade, apr_bucket_eos_create(c->bucket_alloc));
    ap_pass_brigade(r->output_filters, brigade);
    return OK;
  }
  // A head already applied belongs to the answer that failed.
  apr_table_clear(r->headers_out);
  r->status = ErrorPageStatus(code, exchange.answered);
  ap_set_content_type(r, "text/html");
  const char* page = net::ZoClientGetErrorHtml(exchange.handles.client, code);
  ap_rwrite(page, static_cast<int>(std::strlen(page)), r);
  return OK;
}

// The server's response head into the response: status, content type and
// fields.
bool ApplyHead(Exchange& exchange, const char* text, const char* routingPrefix) {
  request_rec* r = exchange.r;
  void* response = net::ZoHttpParseResponse(text, true);
  if (response == nullptr) {
    ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "Quorvel: the server's response head does not parse");
    return false;
  }
  const unsigned status = net::ZoHttpGetStatusCode(response);
  if (!IsFinalStatus(status)) {
    net::ZoHttpReleaseResponse(response);
    ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "Quorvel: the server answered with status %u", status);
    return false;
  }
  r->status = static_cast<int>(status);
  const unsigned count = net::ZoHttpGetFieldCount(response);
  for (unsigned i = 0; i < count; ++i) {
    if (!net::ZoHttpGetFieldInfo(response, i)) {
      net::ZoHttpReleaseResponse(response);
      return false;
    }
    unsigned nameLength = 0, valueLength = 0;
    const char* name = net::ZoHttpGetFieldName(response, &nameLength);
    const char* value = net::ZoHttpGetFieldValue(response, &valueLength);
    RoutedField field = RouteResponseField({name, nameLength}, {value, valueLength}, routingPrefix);
    switch (field.route) {
      case FieldRoute::kContentType:
        ap_set_content_type(r, apr_pstrmemdup(r->pool, field.value.data(), field.value.size()));
        break;
      case FieldRoute::kHeader:
        apr_table_add(r->headers_out, name, field.value.c_str());
        break;
      case FieldRoute::kApacheOwned:
        break;
      case FieldRoute::kInvalid:
        ap_log_rerror(APLOG_MARK, APLOG_WARNING, 0, r,
                      "Quorvel: left out a field of the server's response head that HTTP cannot carry: %s",
                      ap_escape_logitem(r->pool, name));
        break;
    }
  }
  net::ZoHttpReleaseResponse(response);
  return true;
}

bool OnServerMessage(net::zo_hclient_t*, net::zo_hrequest_t* request, net::ZospReqType type, const char* text,
                     unsigned length, void* userData) {
  auto* exchange = static_cast<Exchange*>(userData);
  // A file request is no answer: a server that dies after one answered
  // nothing.
  if (type == net::ZOSP_HEADER || type == net::ZOSP_BODY) exchange->answered = true;
  switch (type) {
    case net::ZOSP_BODY:
      if (length == 0) return true;
      // A browser that went away ends the exchange with the server too.
      if (ap_rwrite(text, static_cast<int>(length), exchange->r) < 0) return false;
      exchange->bodyWritten = true;
      return true;
    case net::ZOSP_HEADER:
      // A second head cannot be applied to the same response.
      if (exchange->headApplied || exchange->bodyWritten) return false;
      exchange->headApplied = true;
      return ApplyHead(*exchange, text, net::ZoRequestGetPrivateAttribute(request, net::ZOSP_HTTP_COOKIE_PREPEND));
    default:
      // The end of the answer (Apache ends the response when the handler
      // returns), or a file request the client API answered itself.
      return true;
  }
}

struct BodyRead {
  bool present = false;  // the request declares a body (a length, or chunks)
  uint64_t bytes = 0;    // read, after Apache took the chunks apart
};

int RefuseTooLarge(request_rec* r, uint64_t limit) {
  // Apache's formatter knows its own 64-bit conversion, not the C one.
  ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r,
                "Quorvel: refused a request body of more than %" APR_UINT64_T_FMT " bytes (QuorvelRequestBodyLimit)",
                static_cast<apr_uint64_t>(limit));
  return HTTP_REQUEST_ENTITY_TOO_LARGE;
}

// Reads the browser's request body into the request. OK, or the status to
// answer with: 413 beyond the limit, and Apache's own status for a body it
// cannot read (broken chunks, a time-out, its LimitRequestBody).
int ReadRequestBody(request_rec* r, net::zo_hrequest_t* request, uint64_t limit, BodyRead& read) {
  const char* declared = apr_table_get(r->headers_in, "Content-Length");
  const bool chunked = apr_table_get(r->headers_in, "Transfer-Encoding") != nullptr;
  if (declared == nullptr && !chunked) return OK;
  read.present = true;
  RequestBody body(request, limit);
  uint64_t expected = std::min(limit, RequestBody::kFirstChunkedBuffer);
  if (!chunked) {
    apr_off_t length = 0;
    char* end = nullptr;
    if (apr_strtoff(&length, declared, &end, 10) != APR_SUCCESS || end == declared || *end != 0 || length < 0) {
      return HTTP_BAD_REQUEST;
    }
    expected = static_cast<uint64_t>(length);
  }
  if (!body.Expect(expected)) return body.TooLarge() ? RefuseTooLarge(r, limit) : HTTP_INTERNAL_SERVER_ERROR;

  apr_bucket_brigade* brigade = apr_brigade_create(r->pool, r->connection->bucket_alloc);
  for (bool ended = false; !ended;) {
    apr_status_t rv = ap_get_brigade(r->input_filters, brigade, AP_MODE_READBYTES, APR_BLOCK_READ, kReadPiece);
    if (rv != APR_SUCCESS) {
      ap_log_rerror(APLOG_MARK, APLOG_INFO, rv, r, "Quorvel: cannot read the request body");
      return ap_map_http_request_error(rv, HTTP_BAD_REQUEST);
    }
    for (apr_bucket* bucket = APR_BRIGADE_FIRST(brigade); bucket != APR_BRIGADE_SENTINEL(brigade);
         bucket = APR_BUCKET_NEXT(bucket)) {
      if (APR_BUCKET_IS_EOS(bucket)) {
        ended = true;
        break;
      }
      if (APR_BUCKET_IS_METADATA(bucket)) continue;
      const char* data = nullptr;
      apr_size_t n = 0;
      rv = apr_bucket_read(bucket, &data, &n, APR_BLOCK_READ);
      if (rv != APR_SUCCESS) {
        ap_log_rerror(APLOG_MARK, APLOG_INFO, rv, r, "Quorvel: cannot read the request body");
        return ap_map_http_request_error(rv, HTTP_BAD_REQUEST);
      }
      char* room = body.Room(n);
      if (room == nullptr) return body.TooLarge() ? RefuseTooLarge(r, limit) : HTTP_INTERNAL_SERVER_ERROR;
      std::memcpy(room, data, n);
      body.Commit(n);
    }
    apr_brigade_cleanup(brigade);
  }
  apr_brigade_destroy(brigade);
  if (!body.Finish()) return HTTP_INTERNAL_SERVER_ERROR;
  read.bytes = body.Size();
  return OK;
}

struct FullHeader {
  std::string text;
  bool forwardCredentials = false;
};

int AppendHeaderLine(void* data, const char* name, const char* value) {
  auto* header = static_cast<FullHeader*>(data);
  if (net::ForwardsRequestField(name, header->forwardCredentials)) {
    header->text += name;
    header->text += ':';
    header->text += value != nullptr ? value : "";
    header->text += "\r\n";
  }
  return 1;
}

// The browser's password, when the location asks for Basic log-in and the
// client configuration forwards credentials; empty otherwise.
const char* BasicPassword(request_rec* r, bool forwardCredentials) {
  const char* type = ap_auth_type(r);
  const char* user = nullptr;
  const char* password = nullptr;
  if (!forwardCredentials || type == nullptr || ap_cstr_casecmp(type, "Basic") != 0 ||
      ap_get_basic_auth_components(r, &user, &password) != APR_SUCCESS) {
    return "";
  }
  return password;
}

void SetAttributes(request_rec* r, net::zo_hrequest_t* request, const BodyRead& body) {
  using namespace net;
  const bool forwardCredentials = ForwardCredentials();
  const char* logname = ap_get_remote_logname(r);
  ZoRequestSetAttribute(request, ZOSP_QUERY_STRING, r->args);
  ZoRequestSetAttribute(request, ZOSP_PATH_INFO, r->uri);
  ZoRequestSetAttribute(request, ZOSP_PATH_TRANSLATED, r->filename);
  // Apache looked at the file when it mapped the URL: its time goes to the
  // server without a second look.
  if (r->finfo.filetype == APR_REG && (r->finfo.valid & APR_FINFO_MTIME) != 0) {
    ZoRequestSetFileTime(request, static_cast<uint64_t>(apr_time_sec(r->finfo.mtime)));
  }
  ZoRequestSetAttribute(request, ZOSP_REQUEST_METHOD, r->method);
  ZoRequestSetAttribute(request, ZOSP_REMOTE_HOST,
                        ap_get_remote_host(r->connection, r->per_dir_config, REMOTE_NAME, nullptr));
  ZoRequestSetAttribute(request, ZOSP_REMOTE_IDENT, logname);
  ZoRequestSetAttribute(request, ZOSP_REMOTE_USER, r->user);
  ZoRequestSetAttribute(request, ZOSP_REMOTE_PASSWD, BasicPassword(r, forwardCredentials));
  ZoRequestSetAttribute(request, ZOSP_REMOTE_NAME, logname);
  ZoRequestSetAttribute(request, ZOSP_SERVER_NAME, ap_get_server_name(r));
  ZoRequestSetAttribute(request, ZOSP_SCRIPT_NAME, "");
  ZoRequestSetAttribute(request, ZOSP_HTTP_REFERER, apr_table_get(r->headers_in, "Referer"));
  ZoRequestSetAttribute(request, ZOSP_HTTP_USER_AGENT, apr_table_get(r->headers_in, "User-Agent"));
  ZoRequestSetAttribute(request, ZOSP_CONTENT_TYPE, apr_table_get(r->headers_in, "Content-Type"));
  ZoRequestSetAttribute(request, ZOSP_REMOTE_ADDR, r->useragent_ip);
  // Apache joined several Cookie fields with ", ", which would hide the
  // cookies after the first.
  const char* cookies = apr_table_get(r->headers_in, "Cookie");
  std::string joined;
  if (cookies != nullptr && JoinCookieFields(cookies, joined)) cookies = joined.c_str();
  ZoRequestSetPrivateAttribute(request, ZOSP_HTTP_COOKIE_INCOMING, cookies);
  ZoRequestSetAttribute(request, ZOSP_COMMANDLINE, "");
  ZoRequestSetAttribute(request, ZOSP_PLUGIN, "Plugin");
  const std::string remotePort = std::to_string(r->useragent_addr != nullptr ? r->useragent_addr->port : 0);
  ZoRequestSetAttribute(request, ZOSP_REMOTE_PORT, remotePort.c_str());
  const std::string serverPort = std::to_string(ap_get_server_port(r));
  ZoRequestSetAttribute(request, ZOSP_SERVER_PORT, serverPort.c_str());
  // The bytes that reach the server, also when they came in chunks.
  const std::string bodyLength = std::to_string(body.bytes);
  ZoRequestSetAttribute(request, ZOSP_CONTENT_LENGTH, body.present ? bodyLength.c_str() : nullptr);
  ZoRequestSetAttribute(request, ZOSP_HTTP_ACCEPT, apr_table_get(r->headers_in, "Accept"));
  ZoRequestSetAttribute(request, ZOSP_SOAPACTION, "");
  FullHeader header;
  header.forwardCredentials = forwardCredentials;
  if (IsFullHeaderSupport()) apr_table_do(&AppendHeaderLine, &header, r->headers_in, nullptr);
  ZoRequestSetAttribute(request, ZOSP_FULLHEADER, header.text.c_str());
}

// No server of the list took the connection: after a server closed its
// idle connections, a burst of new ones can find its backlog full for a
// moment, and a restarted server listens again within seconds. The
// connection is tried again, with growing pauses, for up to
// kConnectRetryWindow (at most Apache's Timeout) before the browser gets
// 502.
bool ConnectAgain(Exchange& exchange) {
  request_rec* r = exchange.r;
  const apr_interval_time_t window = std::min<apr_interval_time_t>(kConnectRetryWindow, r->server->timeout);
  const apr_time_t end = apr_time_now() + window;
  ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r,
                "Quorvel: no server of the client's list took the connection; trying again for up to %d ms",
                static_cast<int>(apr_time_as_msec(window)));
  for (apr_interval_time_t pause = apr_time_from_msec(50); apr_time_now() < end && !r->connection->aborted;
       pause = std::min<apr_interval_time_t>(pause * 2, apr_time_from_msec(500))) {
    apr_sleep(std::min<apr_interval_time_t>(pause, std::max<apr_interval_time_t>(end - apr_time_now(), 0)));
    if (net::ZoClientConnectToServer(exchange.handles.client, exchange.handles.request)) return true;
  }
  return false;
}

int Forward(Exchange& exchange, const ForwardSettings& settings) {
  request_rec* r = exchange.r;
  if (!settings.enabled) return AnswerWithErrorPage(exchange, ClientError::kInit);
  net::ClientHandles& handles = exchange.handles;
  handles.client = net::ZoClientCreateConnection(0);
  if (handles.client == nullptr) return AnswerWithErrorPage(exchange, ClientError::kAllocate);
  // Files the server asks for come from below the document root of this
  // request, unless clients.ini names one for the connector.
  if (*net::GetDocumentPath() == 0) net::ZoClientSetDocumentRoot(handles.client, ap_context_document_root(r));
  handles.request = net::ZoClientAllocRequest(handles.client);
  if (handles.request == nullptr) return AnswerWithErrorPage(exchange, ClientError::kPrepare);

  BodyRead body;
  const int bodyStatus = ReadRequestBody(r, handles.request, settings.bodyLimit, body);
  if (bodyStatus != OK) return bodyStatus;
  SetAttributes(r, handles.request, body);

  if (!net::ZoClientConnectToServer(handles.client, handles.request) && !ConnectAgain(exchange)) {
    return AnswerWithErrorPage(exchange, ClientError::kConnect);
  }
  if (!net::ZoClientSendRequest(handles.client, handles.request)) {
    return AnswerWithErrorPage(exchange, ClientError::kSend);
  }
  if (!net::ZoClientDispatchRequests(handles.client, handles.request, &OnServerMessage, &exchange)) {
    return AnswerWithErrorPage(exchange, ClientError::kDispatch);
  }
  return OK;
}

}  // namespace

int ForwardRequest(request_rec* r, const ForwardSettings& settings) {
  Exchange exchange(r);
  // Nothing may leave the module into Apache's C code as an exception.
  try {
    return Forward(exchange, settings);
  } catch (ExError* error) {
    ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "Quorvel: %s", error->GetMessage().GetTextEx());
    delete error;
  } catch (const std::exception& error) {
    ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "Quorvel: %s", error.what());
  }
  return AnswerWithErrorPage(exchange, ClientError::kUnhandled);
}

}  // namespace quorvel::connector::apache
