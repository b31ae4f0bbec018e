#pragma once
// What a request needs of the service that answers SOAP calls: whether a
// document path names a web service, the application written for the call,
// and a call state lent for the request that takes the envelope apart and
// writes the response or a fault. The web service implements it above the
// request layer; a request reaches it through its RequestApplication.
#include <memory>

#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel {

class ApplicationFile;
class Request;
class SoapEndpoint;

// The state of one SOAP call, lent to a request by its endpoint.
class SoapCall {
 public:
  virtual ~SoapCall() = default;
  // The response envelope from the request's output variables.
  virtual void WriteResponse(ZoData& output, Request* request) = 0;
  // output holds the fault text on entry and the fault envelope on return;
  // operation is the ID of the action that failed (may be null).
  virtual void WriteFault(ZoData& output, const char* operation) = 0;
};

// Gives a call back to the pool of the endpoint that lent it.
struct SoapCallReturn {
  SoapEndpoint* endpoint = nullptr;
  inline void operator()(SoapCall* call) const;
};
using SoapCallHandle = std::unique_ptr<SoapCall, SoapCallReturn>;

class SoapEndpoint {
 public:
  virtual ~SoapEndpoint() = default;
  // Whether a document path names a web service; the path then becomes the
  // service's name.
  virtual bool IsWebServiceRequest(ZoText& path) = 0;
  // The application for the request's call of the named service; null after
  // the error was put on the request (none for an unknown service).
  virtual std::shared_ptr<ApplicationFile> GetActionFile(const ZoText& serviceName, Request* request) = 0;
  // A call state from the pool, or a new one; given back by its handle.
  virtual SoapCallHandle AcquireCall() = 0;
  virtual void ReleaseCall(SoapCall* call) = 0;
  // The fixed fault of a request without a call state.
  virtual void WriteUnknownFault(ZoData& output) = 0;
};

inline void SoapCallReturn::operator()(SoapCall* call) const {
  if (endpoint != nullptr) {
    endpoint->ReleaseCall(call);
  } else {
    delete call;
  }
}

}  // namespace quorvel
