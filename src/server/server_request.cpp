#include "server/server_request.h"

namespace quorvel::server {

Request::Request(RequestApplication& application, ConnectionSource* source,
                 ServerStatistics* statistics)
    : quorvel::Request(application), adapter_(*this, source, statistics) {
  BindActionRun(&run_);
}

Request::Request(std::unique_ptr<RequestApplication> application, ConnectionSource* source,
                 ServerStatistics* statistics)
    : quorvel::Request(*application),
      ownedApplication_(std::move(application)),
      adapter_(*this, source, statistics) {
  BindActionRun(&run_);
}

// The connection closes with the adapter.
Request::~Request() = default;

void Request::ReadRequest() { adapter_.ReadAttributes(); }

bool Request::SendData(const ZoData& data) { return adapter_.ReturnResults(data); }

bool Request::FinishResponse() { return adapter_.FinishResults(); }

void Request::Reset() {
  quorvel::Request::Reset();
  adapter_.ReleaseConnection();
}

bool Request::WaitForConnection(unsigned ms) { return adapter_.NextConnection(ms); }

bool Request::AttachConnection(std::unique_ptr<net::ZospServer> connection) {
  return adapter_.AttachConnection(std::move(connection));
}

bool Request::GetNetworkFile(const ZoText& path, ZoData& contents) {
  return adapter_.GetNetworkFile(path, contents);
}

bool Request::HasConnection() { return adapter_.HasConnection(); }

void Request::SetRequestAttribute(int index, const char* characters, unsigned long length) {
  quorvel::Request::SetRequestAttribute(index, characters, length);
}

void Request::SetRequestPaths(const RequestPaths& paths) {
  SetPathText(0, paths.documentRoot);
  SetPathText(1, paths.fileDirBelowRoot);
  SetPathText(2, paths.fileDirectory);
  SetPathText(3, paths.urlDirectory);
  if (paths.hasUrlRoot) SetPathText(4, paths.urlRoot);
}

}  // namespace quorvel::server
