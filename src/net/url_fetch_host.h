#pragma once
// What URL fetches need of the process that makes them (the host) and of
// the one that asks for a fetch (the caller, a request as a rule). The
// server hands its host to what fetches; the defaults below stand for no
// host and no caller: no limit, no log, no identity, the system's
// authorities.
#include <cstddef>
#include <string>

#include "string/zo_text.h"

namespace quorvel::net {

class UrlFetchHost {
 public:
  virtual ~UrlFetchHost() = default;
  // The number of worker threads: the cap on concurrent fetch requesters.
  virtual int GetWorkerCount();
  // The application log's level, 0 (off) to 4.
  virtual int GetLoggingLevel();
  // One entry of the application log, made for no request.
  virtual void WriteLog(const ZoText& line);
  // Whether requesters wait for a free slot below their cap.
  virtual bool LimitUrlThreads();
  // A PEM file of the authorities HTTPS peers are checked against; empty
  // means libcurl's default store (the system's certificate bundle).
  virtual std::string GetCertificateAuthorities();
  // The most bytes of body a fetch without a size limit of its own keeps
  // (kDefaultAnswerCeiling); past it the fetch fails instead of holding
  // the whole answer in memory.
  virtual size_t GetAnswerCeiling();
};

// 64 MiB.
inline constexpr size_t kDefaultAnswerCeiling = size_t{64} << 20;

class FetchCaller {
 public:
  virtual ~FetchCaller() = default;
  // User-Agent and From for outgoing requests (either may stay empty).
  virtual void GetHttpIdentity(ZoText& userAgent, ZoText& from);
  // One entry of the application log, with the caller's columns.
  virtual void WriteLog(const ZoText& line);
  // The caller's query time-out in seconds (0: none).
  virtual int GetQueryTimeout();
};

}  // namespace quorvel::net
