#pragma once
// What the server side of a request needs of the worker's request object:
// the operations that the request core supplies and the adapter calls.
#include "server/request_paths.h"
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::server {

class RequestHost {
 public:
  virtual ~RequestHost() = default;

  // Request attribute index (0 to 26) := length bytes of characters.
  virtual void SetRequestAttribute(int index, const char* characters, unsigned long length) = 0;
  virtual void SetHeadRequest(bool head) = 0;
  virtual bool IsHeadRequest() const = 0;
  virtual bool IsHeadSent() const = 0;
  virtual void SetHeadSent(bool sent) = 0;
  // Values of the connector's cookies "quorvel_CGIIP" and "QuorvelClient".
  virtual void SetRoutingPrefix(const ZoText& prefix) = 0;
  virtual void SetClientName(const ZoText& name) = 0;
  // The URL root is to be left as it is when paths.hasUrlRoot is false.
  virtual void SetRequestPaths(const RequestPaths& paths) = 0;
  // The HTTP response head (the httpHeader template evaluated).
  virtual void GetResponseHead(ZoText& head) = 0;
  // The response body built so far.
  virtual const ZoData& GetOutput() = 0;
  virtual int GetDebugLevel() = 0;
  virtual void WriteDebugLog(const ZoText& line, int level, bool forced) = 0;
};

}  // namespace quorvel::server
