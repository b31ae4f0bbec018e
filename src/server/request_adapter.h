#pragma once
// The server side of a worker's request: takes the next queued ZOSP
// connection, reads the request into the request's attributes, sends the
// response head, body and end message back, and fetches files from the
// connector. One object serves many requests in turn; when the request is
// released, a connection whose answer ended cleanly goes back to the
// source for the connector's next request, any other is closed.
#include <cstdint>
#include <memory>
#include <string>

#include "net/zosp_server.h"
#include "server/connection_source.h"
#include "server/request_host.h"
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel {
class ServerStatistics;
}

namespace quorvel::server {

// The connector's own cookie, appended to the cookie header it forwards.
constexpr char kClientCookie[] = "QuorvelClient";

class RequestAdapter {
 public:
  // source and statistics may be null (no connections, no counting).
  RequestAdapter(RequestHost& host, ConnectionSource* source, ServerStatistics* statistics);
  ~RequestAdapter();
  RequestAdapter(const RequestAdapter&) = delete;
  RequestAdapter& operator=(const RequestAdapter&) = delete;

  void SetConnectionSource(ConnectionSource* source) { m_source = source; }
  void SetStatistics(ServerStatistics* statistics) { m_statistics = statistics; }

  // Takes the next queued connection (waiting at most timeout ms) and reads
  // its request. A request that does not arrive or does not parse is
  // counted as a bad connection and dropped; false then, and when none came.
  // One whose posted body is more than the server takes is answered with
  // 413 here (false too).
  bool NextConnection(unsigned timeout);
  // NextConnection for a connection obtained elsewhere.
  bool AttachConnection(std::unique_ptr<net::ZospServer> connection);

  // Fills the request's attributes, cookie values and path texts from the
  // connection; nothing without one.
  void ReadAttributes();
  // Sends the response head once (unless it is empty), then, except for a
  // HEAD request, body as a body message, at once (pushed results).
  bool ReturnResults(const ZoData& body);
  // Sends the request's output and the end message, in one write when they
  // fit the buffer; true once they went out (their acknowledgements are
  // read when the connection is released).
  bool FinishResults();
  // Asks the connector for a file; false without a connection.
  bool GetNetworkFile(const ZoText& path, ZoData& contents);
  // Hands a connection whose answer ended cleanly and was acknowledged back
  // to the source for the connector's next request; closes any other
  // (after the request's own reset).
  void ReleaseConnection();

  bool HasConnection() const { return m_connection != nullptr; }
  // The file time sent with the request; 0 without a connection.
  uint64_t GetFileTime() const { return m_connection != nullptr ? m_fileTime : 0; }
  net::ZospServer* GetConnection() const { return m_connection.get(); }

 private:
  void CountBadConnection();
  // Answers a request whose body was beyond the limits with 413, and lets
  // the connection go.
  void RefuseLargeBody();
  // An event-log line for a body the connector did not take.
  void ReportBrokenAnswer(size_t bytes);
  void ReportUnacknowledgedAnswer();
  // The request's PATH_INFO, for log lines; empty without one.
  std::string RequestPath() const;
  // ReturnResults; with hold, the messages wait in the buffer for the end.
  bool SendResults(const ZoData& body, bool hold);
  void SplitCookies(const char* cookies, int length);

  RequestHost& m_host;
  ConnectionSource* m_source;
  ServerStatistics* m_statistics;
  std::unique_ptr<net::ZospServer> m_connection;
  uint64_t m_fileTime = 0;
  bool m_ended = false;     // the end message went out
  bool m_reusable = false;  // and nothing followed it
};

// The cookie header without the connector's own cookies: empty when it
// begins with "QuorvelClient", the text before it less the two separator
// characters when it holds it later, else the whole text.
ZoText CookiesWithoutConnectorCookies(const ZoText& cookies);

}  // namespace quorvel::server
