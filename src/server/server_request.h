#pragma once
// The request of a worker on the server: the request core with the ZOSP
// connection that it serves and the action run of its requests. It takes the next queued connection, reads the
// request into the request's attributes, sends the header block, body and
// end message, and fetches files from the connector.
#include <memory>

#include "request/request.h"
#include "request/request_application.h"
#include "server/connection_source.h"
#include "server/request_adapter.h"
#include "server/request_host.h"
#include "zaf/action_run.h"

namespace quorvel {
class ServerStatistics;
}

namespace quorvel::server {

class Request : public quorvel::Request, public RequestHost {
 public:
  // source and statistics may be null (no connections, no counting).
  Request(RequestApplication& application, ConnectionSource* source,
          ServerStatistics* statistics);
  // The request owns the application interface it is given.
  Request(std::unique_ptr<RequestApplication> application, ConnectionSource* source,
          ServerStatistics* statistics);
  ~Request() override;

  void ReadRequest() override;
  bool SendData(const ZoData& data) override;
  bool FinishResponse() override;
  void Reset() override;
  bool WaitForConnection(unsigned ms) override;
  bool GetNetworkFile(const ZoText& path, ZoData& contents) override;
  bool HasConnection() override;
  // The request record read from the connection; null without one.
  net::ZospServer* GetProtocolRequest() const { return adapter_.GetConnection(); }
  uint64_t GetFileTime() const { return adapter_.GetFileTime(); }
  // Attaches a connection obtained elsewhere and reads its request message.
  bool AttachConnection(std::unique_ptr<net::ZospServer> connection);
  void SetConnectionSource(ConnectionSource* source) { adapter_.SetConnectionSource(source); }

  // RequestHost.
  void SetRequestAttribute(int index, const char* characters, unsigned long length) override;
  void SetHeadRequest(bool head) override { quorvel::Request::SetHeadRequest(head); }
  bool IsHeadRequest() const override { return quorvel::Request::IsHeadRequest(); }
  bool IsHeadSent() const override { return quorvel::Request::IsHeadSent(); }
  void SetHeadSent(bool sent) override { quorvel::Request::SetHeadSent(sent); }
  void SetRoutingPrefix(const ZoText& prefix) override { SetClientAddressCookie(prefix); }
  void SetClientName(const ZoText& name) override { SetClientNameCookie(name); }
  void SetRequestPaths(const RequestPaths& paths) override;
  void GetResponseHead(ZoText& head) override { GetHeaderBlock(head); }
  ZoData& GetOutput() override { return quorvel::Request::GetOutput(); }
  int GetDebugLevel() override { return quorvel::Request::GetDebugLevel(); }
  void WriteDebugLog(const ZoText& line, int level, bool forced) override {
    quorvel::Request::WriteDebugLog(line, level, forced);
  }

 private:
  std::unique_ptr<RequestApplication> ownedApplication_;
  RequestAdapter adapter_;
  // Bound for the request's life and reused by every request it serves.
  zaf::ActionRun run_{*this};
};

}  // namespace quorvel::server
