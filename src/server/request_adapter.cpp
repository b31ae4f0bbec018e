#include "server/request_adapter.h"

#include <cstring>
#include <string>
#include <utility>

#include "resource/string_catalogue.h"
#include "system/event_log.h"
#include "system/server_statistics.h"
#include "system/tick_clock.h"

namespace quorvel::server {

namespace {

// The request attributes that are plain copies of ZOSP attributes.
struct AttributeSource {
  int attribute;
  net::ZospReqParamID source;
};

constexpr AttributeSource kCopied[] = {
    {0, net::ZOSP_QUERY_STRING},   {1, net::ZOSP_PATH_INFO},      {3, net::ZOSP_REQUEST_METHOD},
    {4, net::ZOSP_REMOTE_HOST},    {5, net::ZOSP_HTTP_FROM},      {6, net::ZOSP_REMOTE_USER},
    {7, net::ZOSP_REMOTE_PASSWD},  {8, net::ZOSP_SERVER_NAME},    {9, net::ZOSP_SERVER_PORT},
    {10, net::ZOSP_SCRIPT_NAME},   {11, net::ZOSP_HTTP_REFERER},  {12, net::ZOSP_HTTP_USER_AGENT},
    {13, net::ZOSP_CONTENT_TYPE},  {14, net::ZOSP_CONTENT_LENGTH}, {17, net::ZOSP_REMOTE_ADDR},
    {22, net::ZOSP_PLUGIN},        {24, net::ZOSP_HTTP_ACCEPT},   {25, net::ZOSP_SOAPACTION},
    {26, net::ZOSP_FULLHEADER},
};

// Attributes that this side always empties.
constexpr int kEmptied[] = {15, 16, 18};

constexpr int kPostArgs = 2;
constexpr int kHttpCookie = 19;
constexpr int kClientName = 23;

// The catalogue row of the routing cookie's name.
constexpr unsigned kKeywordGroup = 12900;
constexpr int kRoutingCookieOrdinal = 194;

constexpr int kFileDebugLevel = 2;
constexpr int kResultsDebugLevel = 3;

// Where the connector's client cookie begins: the last cookie of that name,
// since the connector appends its own after the browser's; npos without one.
size_t ConnectorCookieAt(const ZoText& cookies) {
  const std::string text(cookies.GetTextEx(), cookies.GetSize());
  const size_t nameLength = std::strlen(kClientCookie);
  for (size_t at = text.rfind(kClientCookie); at != std::string::npos;
       at = at == 0 ? std::string::npos : text.rfind(kClientCookie, at - 1)) {
    const size_t after = text.find_first_not_of(' ', at + nameLength);
    const bool starts = at == 0 || text[at - 1] == ' ' || text[at - 1] == ';';
    if (starts && after != std::string::npos && text[after] == '=') return at;
  }
  return std::string::npos;
}

}  // namespace

ZoText CookiesWithoutConnectorCookies(const ZoText& cookies) {
  const size_t at = ConnectorCookieAt(cookies);
  if (at == std::string::npos) return cookies;
  // The connector joins its cookie with "; ".
  const size_t keep = at >= 2 ? at - 2 : 0;
  return ZoText(cookies.GetTextEx(), keep);
}

RequestAdapter::RequestAdapter(RequestHost& host, ConnectionSource* source, ServerStatistics* statistics)
    : m_host(host), m_source(source), m_statistics(statistics) {}

RequestAdapter::~RequestAdapter() = default;

void RequestAdapter::CountBadConnection() {
  if (m_statistics != nullptr) m_statistics->Increment(stats::NumZospBadConn);
}

bool RequestAdapter::NextConnection(unsigned timeout) {
  if (m_source == nullptr) return false;
  std::unique_ptr<net::ZospServer> connection = m_source->GetNextConnection(timeout);
  if (connection == nullptr) return false;
  return AttachConnection(std::move(connection));
}

bool RequestAdapter::AttachConnection(std::unique_ptr<net::ZospServer> connection) {
  if (connection == nullptr) return false;
  m_connection = std::move(connection);
  m_fileTime = 0;
  m_ended = false;
  m_reusable = false;
  if (m_connection->ReadZospRequest(m_fileTime)) {
    if (m_connection->GetRefusedBodyLength() == 0) return true;
    RefuseLargeBody();
    return false;
  }
  CountBadConnection();
  m_connection.reset();
  return false;
}

void RequestAdapter::RefuseLargeBody() {
  const uint64_t length = m_connection->GetRefusedBodyLength();
  const net::ZospLimits& limits = m_connection->GetLimits();
  ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                    "Request: The posted data of %s (%llu bytes) is more than the server takes (ZOSPMAXFIELDSIZE "
                    "%u, ZOSPMAXMESSAGESIZE %llu bytes); it was refused with 413",
                    RequestPath().c_str(), static_cast<unsigned long long>(length), limits.field,
                    static_cast<unsigned long long>(limits.message));
  ZoText head("HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n");
  ZoText page;
  page.Format("<h2>Request Entity Too Large</h2><hr />The posted data (%llu bytes) is more than this server takes "
              "(%u bytes).",
              static_cast<unsigned long long>(length), limits.field);
  // Nothing of the request ran: the answer ends it, and the connection may
  // carry the next one.
  m_reusable = m_connection->WriteZospMessage(net::ZOSP_HEADER, head, true) &&
               m_connection->WriteZospMessage(net::ZOSP_BODY, page, true) && m_connection->EndZospRequest() &&
               m_connection->IsValid() && !m_connection->HasUnreadBytes();
  m_ended = true;
  ReleaseConnection();
}

void RequestAdapter::ReadAttributes() {
  if (m_connection == nullptr) return;
  const char* value = nullptr;
  int length = 0;
  for (const AttributeSource& copied : kCopied) {
    if (m_connection->GetRequestParam(copied.source, value, length)) {
      m_host.SetRequestAttribute(copied.attribute, value, static_cast<unsigned long>(length));
    }
  }
  if (m_connection->GetRequestParam(net::ZOSP_REQUEST_METHOD, value, length)) {
    m_host.SetHeadRequest(ZoText(value, static_cast<size_t>(length)) == "HEAD");
  }
  // The body may hold any bytes; the request keeps it as one terminated text.
  m_connection->GetPostData(value, length);
  m_host.SetRequestAttribute(kPostArgs, value != nullptr ? value : "", static_cast<unsigned long>(length));
  for (const int emptied : kEmptied) m_host.SetRequestAttribute(emptied, "", 0);

  if (m_connection->GetRequestParam(net::ZOSP_HTTP_COOKIE, value, length)) SplitCookies(value, length);

  const char* urlPath = nullptr;
  const char* filePath = nullptr;
  int ignored = 0;
  m_connection->GetRequestParam(net::ZOSP_PATH_INFO, urlPath, ignored);
  m_connection->GetRequestParam(net::ZOSP_PATH_TRANSLATED, filePath, ignored);
  RequestPaths paths;
  DeriveRequestPaths(urlPath, filePath, paths);
  m_host.SetRequestPaths(paths);
}

void RequestAdapter::SplitCookies(const char* cookies, int length) {
  const ZoText header(cookies, static_cast<size_t>(length));
  ZoText routing;
  const char* routingName = GetStringResource(kKeywordGroup, kRoutingCookieOrdinal);
  if (routingName != nullptr) ScanGetPostCookie(header, ZoText(routingName), routing, ';');
  m_host.SetRoutingPrefix(routing);

  ZoText client;
  const size_t at = ConnectorCookieAt(header);
  if (at != std::string::npos) ScanGetPostCookie(ZoText(header.GetTextEx() + at), ZoText(kClientCookie), client, ';');
  m_host.SetClientName(client);
  if (client.GetSize() > 0) m_host.SetRequestAttribute(kClientName, client.GetTextEx(), client.GetSize());

  const ZoText own = CookiesWithoutConnectorCookies(header);
  m_host.SetRequestAttribute(kHttpCookie, own.GetTextEx(), own.GetSize());
}

bool RequestAdapter::ReturnResults(const ZoData& body) { return SendResults(body, false); }

bool RequestAdapter::SendResults(const ZoData& body, bool hold) {
  if (m_connection == nullptr) return false;
  // Anything after the end message would be read as the next answer.
  m_reusable = false;
  if (m_ended) return false;
  if (!m_host.IsHeadSent()) {
    ZoText head;
    m_host.GetResponseHead(head);
    // The head waits for the body's first piece: they leave together.
    if (head.GetSize() > 0 && !m_connection->WriteZospMessage(net::ZOSP_HEADER, head, true)) {
      ReportBrokenAnswer(head.GetSize());
      return false;
    }
    m_host.SetHeadSent(true);
  }
  if (m_host.IsHeadRequest()) return hold || m_connection->FlushWrites();
  if (m_host.GetDebugLevel() >= kResultsDebugLevel) {
    m_host.WriteDebugLog(ZoText("[Thread] Returning results"), kResultsDebugLevel, false);
  }
  if (m_connection->WriteZospMessage(net::ZOSP_BODY, body, hold)) return true;
  ReportBrokenAnswer(body.GetUsableDataSize());
  return false;
}

std::string RequestAdapter::RequestPath() const {
  const char* path = nullptr;
  int length = 0;
  if (m_connection == nullptr || !m_connection->GetRequestParam(net::ZOSP_PATH_INFO, path, length)) return "";
  return std::string(path, static_cast<size_t>(length));
}

void RequestAdapter::ReportBrokenAnswer(size_t bytes) {
  // The connector shows its error page and sends the administrator here.
  ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME,
                    "Request: The answer to %s (a message of %zu bytes) did not reach the connector: it closed "
                    "the connection or stopped reading",
                    RequestPath().c_str(), bytes);
}

void RequestAdapter::ReportUnacknowledgedAnswer() {
  ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME,
                    "Request: The connector sent something other than the acknowledgements of the answer to %s "
                    "(it does not follow the ZOSP protocol); the connection is closed",
                    RequestPath().c_str());
}

bool RequestAdapter::FinishResults() {
  const ZoData& output = m_host.GetOutput();
  if (m_connection == nullptr) return false;
  // Head, body and end leave in one write when they fit the buffer.
  if (!SendResults(output, true)) return false;
  m_ended = true;
  // Nothing answers the end message; a connection it reached whole may
  // carry the connector's next request once the acknowledgements are in.
  m_reusable = m_connection->EndZospRequest() && m_connection->IsValid() && !m_connection->HasUnreadBytes();
  return true;
}

bool RequestAdapter::GetNetworkFile(const ZoText& path, ZoData& contents) {
  if (m_connection == nullptr || m_ended) return false;
  const bool debug = m_host.GetDebugLevel() >= kFileDebugLevel;
  if (debug) {
    ZoText line;
    line.Format("[Thread] Getting network file %s", path.GetTextEx());
    m_host.WriteDebugLog(line, kFileDebugLevel, false);
  }
  const unsigned start = GetTickCountEx();
  const bool got = m_connection->GetNetworkFile(path, contents);
  if (got) {
    if (debug) m_host.WriteDebugLog(ZoText("[Thread] Got file"), kFileDebugLevel, false);
    if (m_statistics != nullptr) {
      m_statistics->RecordNetworkFile(static_cast<uint32_t>(contents.GetUsableDataSize()),
                                      GetTickCountEx() - start);
    }
    return true;
  }
  if (debug) m_host.WriteDebugLog(ZoText("[Thread] Error requesting file"), kFileDebugLevel, false);
  if (m_connection->ExceededLimit()) {
    // A reply over the limits leaves the stream unusable: drop it as the
    // request read would.
    CountBadConnection();
    m_connection.reset();
  }
  return false;
}

void RequestAdapter::ReleaseConnection() {
  // The acknowledgements of the answer are read only now, after the
  // request's own clean-up, when they have usually arrived; those still on
  // their way are read by the source before the connection's next request,
  // so no worker waits for them. Bytes that are no acknowledgement cost the
  // connection, not the answer, which went out whole.
  if (m_connection != nullptr && m_reusable && m_source != nullptr) {
    if (m_connection->CollectArrivedAcknowledgements()) {
      m_source->KeepConnection(std::move(m_connection));
    } else {
      ReportUnacknowledgedAnswer();
    }
  }
  m_connection.reset();
  m_ended = false;
  m_reusable = false;
}

}  // namespace quorvel::server
