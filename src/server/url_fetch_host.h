#pragma once
// What URL fetches and the cron scheduler need of the running server: its
// HTTP identity, worker count, application log and a request's query
// time-out. The application installs its own at start-up; until then the
// defaults below apply (no log, no identity, no limit).
#include "string/zo_text.h"

namespace quorvel {

class Request;

namespace server {

class UrlFetchHost {
 public:
  virtual ~UrlFetchHost() = default;
  // User-Agent and From for outgoing requests (either may stay empty).
  virtual void GetHttpIdentity(Request* request, ZoText& userAgent, ZoText& from);
  // The number of worker threads: the cap on concurrent fetch requesters.
  virtual int GetWorkerCount();
  // The application log's level, 0 (off) to 4.
  virtual int GetLoggingLevel();
  // One entry of the application log.
  virtual void WriteLog(const ZoText& line, Request* request);
  // The request's query time-out in seconds (0: none).
  virtual int GetQueryTimeout(Request* request);
};

// The host in use; a default one until SetUrlFetchHost installs another.
// The installed host must outlive every fetch and the scheduler.
UrlFetchHost& GetUrlFetchHost();
void SetUrlFetchHost(UrlFetchHost* host);

// The running application as the host, and the reader of LIMITURLTHREADS
// for every HttpRequester; installed at start-up, removed at shutdown.
void InstallApplicationFetchHost();
void RemoveApplicationFetchHost();

}  // namespace server
}  // namespace quorvel
