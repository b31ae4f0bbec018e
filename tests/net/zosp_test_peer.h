#pragma once
// A ZOSP server for client tests: listens on a free port of 127.0.0.1 and
// answers every connection on its own thread with the server end of the
// protocol. By default it asks the connector for the file named in the
// request's "file" query argument (when there is one), then answers with a
// head, a body that echoes some of the request, and the end message.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "net/socket_zosp_server.h"
#include "support/wait_until.h"

namespace quorvel::test {

class ZospTestPeer {
 public:
  // What the peer saw of one request.
  struct Seen {
    std::string queryString;
    std::string cookie;
    std::string pathInfo;
    std::string pathTranslated;
    std::string method;
    std::string fullHeader;
    std::string body;
    std::string contentLength;
    bool fileFound = false;
    std::string fileContents;
    uint64_t fileTime = 0;
  };
  using Handler = std::function<void(net::ZospServer& server, Seen& seen)>;

  explicit ZospTestPeer(Handler handler = DefaultAnswer) : handler_(std::move(handler)) {
    if (!listener_.CreateSocket(AF_INET, "127.0.0.1", "0") || listen(listener_.GetDescriptor(), 64) != 0) {
      throw std::runtime_error("the test ZOSP peer cannot listen on 127.0.0.1");
    }
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(listener_.GetDescriptor(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ZospTestPeer() {
    stop_ = true;
    thread_.join();
  }
  ZospTestPeer(const ZospTestPeer&) = delete;
  ZospTestPeer& operator=(const ZospTestPeer&) = delete;

  // Whether a connection carries further requests after an answer (else
  // each connection closes after its first, as a server did before
  // connections were kept).
  void KeepConnections(bool keep) { keep_ = keep; }
  // Connections accepted so far.
  size_t Connections() const { return connections_.load(); }
  unsigned short Port() const { return port_; }
  std::string Entry() const { return "127.0.0.1," + std::to_string(port_); }
  size_t Count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_.size();
  }
  // How long a test waits for what a peer sees: long enough for a slow,
  // loaded machine.
  static constexpr int kWaitMs = 30000;
  // Waits for the n-th request to be answered.
  bool WaitFor(size_t n) const {
    return WaitUntil([&] { return Count() >= n; }, kWaitMs);
  }
  Seen Last() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_.empty() ? Seen() : seen_.back();
  }

  static std::string Param(const net::ZospServer& server, net::ZospReqParamID id) {
    const char* value = nullptr;
    int length = 0;
    return server.GetRequestParam(id, value, length) ? std::string(value, static_cast<size_t>(length)) : "";
  }

  static void Send(net::ZospServer& server, unsigned type, const std::string& text) {
    ZoData data;
    data.SetEqualTo(text.data(), text.size());
    server.WriteZospMessage(type, data);
  }

  static void DefaultAnswer(net::ZospServer& server, Seen& seen) {
    const std::string query = seen.queryString;
    const size_t at = query.find("file=");
    if (at != std::string::npos) {
      ZoText path(query.substr(at + 5, query.find('&', at) - at - 5).c_str());
      ZoData contents;
      seen.fileFound = server.GetNetworkFile(path, contents);
      if (seen.fileFound) seen.fileContents.assign(contents.GetData(), contents.GetDataSize());
    }
    Send(server, net::ZOSP_HEADER,
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
         "Set-Cookie: Quorvel_UserReference=0123456789abcdef0123ABCD; path=/\r\n\r\n");
    if (seen.method != "HEAD") {
      Send(server, net::ZOSP_BODY, "<p>path " + seen.pathInfo + " query " + query + "</p>");
      if (seen.fileFound) Send(server, net::ZOSP_BODY, "<p>file " + seen.fileContents + "</p>");
    }
    server.EndZospRequest();
  }

 private:
  void Run() {
    std::vector<std::thread> workers;
    while (!stop_) {
      if (!listener_.IsSocketReadable(50)) continue;
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      const int fd = accept(listener_.GetDescriptor(), reinterpret_cast<sockaddr*>(&peer), &size);
      if (fd < 0) continue;
      workers.emplace_back([this, fd, peer, size]() mutable {
        net::Socket accepted(fd, reinterpret_cast<sockaddr*>(&peer), size);
        auto server = std::make_unique<net::SocketZospServer>(&accepted);
        accepted.ResetSocket();
        server->SetReadWriteTimeout(kWaitMs);
        connections_.fetch_add(1);
        for (bool first = true; first || keep_; first = false) {
        if (!first) server->PrepareNextRequest();
        uint64_t fileTime = 0;
        if (!server->ReadZospRequest(fileTime)) return;
        Seen seen;
        seen.fileTime = fileTime;
        seen.queryString = Param(*server, net::ZOSP_QUERY_STRING);
        seen.cookie = Param(*server, net::ZOSP_HTTP_COOKIE);
        seen.pathInfo = Param(*server, net::ZOSP_PATH_INFO);
        seen.pathTranslated = Param(*server, net::ZOSP_PATH_TRANSLATED);
        seen.method = Param(*server, net::ZOSP_REQUEST_METHOD);
        seen.fullHeader = Param(*server, net::ZOSP_FULLHEADER);
        seen.contentLength = Param(*server, net::ZOSP_CONTENT_LENGTH);
        const char* body = nullptr;
        int length = 0;
        server->GetPostData(body, length);
        if (length > 0) seen.body.assign(body, static_cast<size_t>(length));
        handler_(*server, seen);
        // As the server does before the next request or the close: the
        // answer's messages went out without waiting for these.
        server->CollectAcknowledgements();
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back(seen);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  }

  Handler handler_;
  net::Socket listener_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> keep_{false};
  std::atomic<size_t> connections_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

// A port of 127.0.0.1 that nothing listens on.
inline unsigned short DeadPort() {
  net::Socket probe;
  if (!probe.CreateSocket(AF_INET, "127.0.0.1", "0")) throw std::runtime_error("cannot bind a probe socket");
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(probe.GetDescriptor(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);  // closed again when the probe goes
}

}  // namespace quorvel::test
