#pragma once
// The embedded HTTP and HTTPS listener. An event-driven HTTP server (Boost
// Beast over Asio): a connection costs no thread while its request arrives
// or its answer drains. Every request for one of the server's documents
// becomes a ZOSP request sent through the flat client API (client name
// "internal") to the server's own ZOSP listener, exactly as a connector
// inside a web server would send it; a pool of forwarding threads runs those
// exchanges. When that server is this process's own (the client's list
// names only its ZOSP port on a local address), a request goes to a worker
// through the server's queue instead, with the same attributes, and the
// worker's answer goes straight into the browser's connection. Other files
// of the document root are sent by the listener.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/zosp_refusal.h"

namespace quorvel::net {
class ZospServer;
}

namespace quorvel::server {

// This process's server, as the listener reaches it without a connection.
class OwnServer {
 public:
  virtual ~OwnServer() = default;
  // Whether a ZOSP connection to address (dotted IPv4) and port would reach
  // this process's server.
  virtual bool IsReachedAt(const std::string& address, unsigned short port) const = 0;
  // Queues the connection for a worker; false, the connection left with
  // the caller, with the refusal the server gives when it takes no request
  // now (queue full, stopping).
  virtual bool Queue(std::unique_ptr<net::ZospServer>& connection, net::RefusalKind& refusal) = 0;
  // How long a queued request may wait for a worker, in milliseconds (the
  // requests' time limit); 0: as long as it takes.
  virtual unsigned WaitLimit() const = 0;
};

namespace http_listener {
class Core;
}

class HttpListener {
 public:
  using Options = std::vector<std::pair<std::string, std::string>>;

  static constexpr const char* kClientName = "internal";

  // Limits that hold for every connection (seconds, bytes).
  // The request line, and the whole head with its fields.
  static constexpr unsigned kMaxRequestLine = 8192;
  static constexpr unsigned kMaxHead = 16384;
  // A new connection's first request head (and TLS handshake) must arrive
  // within this; so must every head from its first byte on.
  static constexpr unsigned kHeadSeconds = 10;
  // How long a kept-alive connection may wait for its next request.
  static constexpr unsigned kKeepAliveSeconds = 15;
  // A request body or an answer that moves no byte for this long ends; after
  // the grace period it must also keep at least the minimum rate over each
  // further stretch of as many seconds (the recent rate, not the average
  // since its start).
  static constexpr unsigned kStallSeconds = 10;
  static constexpr unsigned kRateGraceSeconds = 10;
  static constexpr unsigned kMinBytesPerSecond = 512;
  // What a forwarded answer may hold in memory while the browser reads; the
  // rest waits in an unnamed temporary file, so that the forwarding thread
  // and the server's worker are free as soon as the server has answered.
  static constexpr unsigned kAnswerBuffer = 1u << 20;
  // What the request bodies in progress may hold in memory together; a body
  // beyond it is answered 503 with Retry-After.
  static constexpr std::uint64_t kBodiesInMemory = std::uint64_t{256} << 20;

  // Copies the options and sets up the client API for the client "internal"
  // of clients.ini, with its reload thread. Options: "document_root",
  // "index_files", "num_threads" (forwarding threads), "listening_ports"
  // ("[address:]port" entries, an "s" after the port for HTTPS, separated by
  // ","), "ssl_certificate" (a PEM file with the key and its certificate),
  // "access_control_list" (HTTPSUBNETS), "enable_keep_alive" ("no" closes
  // after every answer), "authentication_domain" (SERVER_NAME).
  explicit HttpListener(const Options& options);
  // Stops, then cleans up the client API.
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Documents with these extensions (the web-service documents) go to the
  // server as well, though no file of theirs exists; set before Start.
  void ForwardExtensions(std::vector<std::string> extensions) { m_forwardedExtensions = std::move(extensions); }
  // The process's own server, reached without ZOSP when the client's list
  // names it alone; set before Start. It must outlive the listener.
  void UseOwnServer(OwnServer* own) { m_ownServer = own; }
  // Listens on every port that can be used; one that cannot is logged with
  // the setting at fault and the others still serve. False when none does.
  bool Start();
  void Stop();
  bool IsRunning() const { return m_core != nullptr; }

  // The ports listened on, in the order of "listening_ports" (a port of 0
  // there gives the one the system chose); ports that failed are left out.
  std::vector<int> GetListeningPorts() const;

  const std::string& GetOption(const std::string& name) const;
  const std::string& GetDocumentRoot() const { return GetOption("document_root"); }
  const std::vector<std::string>& GetIndexFiles() const { return m_indexFiles; }
  bool IsForwardedDocument(const std::string& filePath) const;

  // What the browser gets for the server's response head: the status line
  // with the reason phrase of its code, the header fields (a user-reference
  // cookie gets the routing prefix, when there is one, before its digits; a
  // field holding CR or LF is never written; fields of the connection and
  // the framing are left to the listener), a Date field when the server
  // gave none, and the empty line. serverCloses, when given, is set when
  // the server's Connection field asks for the close. False for a head that
  // does not parse.
  static bool BuildResponseHead(const char* serverHead, const char* routingPrefix, std::string& head,
                                int& status, bool* serverCloses = nullptr);
  // A Set-Cookie value with the routing prefix put before the digits of the
  // user reference it sets; any other value unchanged.
  static std::string RouteUserReferenceCookie(const std::string& value, const char* routingPrefix);

 private:
  Options m_options;
  std::vector<std::string> m_indexFiles;
  std::vector<std::string> m_forwardedExtensions;
  OwnServer* m_ownServer = nullptr;
  std::unique_ptr<http_listener::Core> m_core;
};

}  // namespace quorvel::server
