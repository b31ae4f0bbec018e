#pragma once
// The embedded HTTP and HTTPS listener. It runs the HTTP library's server;
// every request for one of the server's documents becomes a ZOSP request
// sent through the flat client API (client name "internal") to the
// server's own ZOSP listener, exactly as a connector inside a web server
// would send it. Other files of the document root are sent as they are.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

struct mg_context;
struct mg_connection;

namespace quorvel::server {

class HttpListener {
 public:
  using Options = std::vector<std::pair<std::string, std::string>>;

  static constexpr const char* kClientName = "internal";
  // ms: the longest wait for a request's head, and for each read or write of
  // the browser's connection (the server's own connections wait as long).
  static constexpr unsigned kRequestTimeout = 15000;
  // ms: how long an idle kept-alive connection holds a listener thread.
  static constexpr unsigned kKeepAliveTimeout = 500;

  // Copies the options and sets up the client API for the client "internal"
  // of clients.ini, with its reload thread.
  explicit HttpListener(const Options& options);
  // Stops, then cleans up the client API.
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Documents with these extensions (the web-service documents) go to the
  // server as well, though no file of theirs exists; set before Start.
  void ForwardExtensions(std::vector<std::string> extensions) { m_forwardedExtensions = std::move(extensions); }
  // Starts the library's server; false (logged) when it does not start.
  bool Start();
  void Stop();
  bool IsRunning() const { return m_context != nullptr; }

  // The ports listened on, in the order of "listening_ports" (a port of 0
  // there gives the one the system chose).
  std::vector<int> GetListeningPorts() const;

  const std::string& GetOption(const std::string& name) const;
  const std::string& GetDocumentRoot() const { return GetOption("document_root"); }
  const std::vector<std::string>& GetIndexFiles() const { return m_indexFiles; }

  // Called by the library's worker threads.
  static int OnBeginRequest(mg_connection* connection);
  static int OnLogMessage(const mg_connection* connection, const char* message);
  static int OnConnectionTaken(const mg_connection* connection, void** connectionData);
  static void OnConnectionClosed(const mg_connection* connection);

  // Whether an answer may leave the browser's connection open: each one
  // holds a listener thread while it lasts, so not while all of them are
  // held and further connections may be waiting for one.
  bool KeepsConnectionsAlive() const { return m_heldConnections.load(std::memory_order_relaxed) < m_threads; }

  // The whole request road for one request: a status code for the access log.
  int HandleRequest(mg_connection* connection);
  bool IsForwardedDocument(const std::string& filePath) const;

  // What the browser gets for the server's response head: the status line
  // with the reason phrase of its code, the header fields (a user-reference
  // cookie gets the routing prefix, when there is one, before its digits)
  // and the empty line. False for a head that does not parse.
  static bool BuildResponseHead(const char* serverHead, const char* routingPrefix, std::string& head,
                                int& status);
  // A Set-Cookie value with the routing prefix put before the digits of the
  // user reference it sets; any other value unchanged.
  static std::string RouteUserReferenceCookie(const std::string& value, const char* routingPrefix);

 private:
  int ForwardToServer(mg_connection* connection, const std::string& filePath, const std::string& pathInfo);

  std::vector<std::string> m_optionText;       // name, value, name, value, ...
  std::vector<const char*> m_optionList;       // the same, then a null
  std::vector<std::string> m_indexFiles;
  std::vector<std::string> m_forwardedExtensions;
  mg_context* m_context = nullptr;
  int m_threads = 1;                          // "num_threads"
  std::atomic<int> m_heldConnections{0};      // connections a thread serves now
};

}  // namespace quorvel::server
