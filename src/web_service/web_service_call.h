#pragma once
// The state of one SOAP call, lent to a request by the web service: the
// service's description, the operations the request's body calls, and the
// envelope's namespace. It takes the request envelope apart into request
// variables and writes the response envelope or a fault from them.
#include <memory>
#include <string>
#include <vector>

#include "string/zo_data.h"
#include "request/soap_endpoint.h"
#include "web_service/web_service_context.h"
#include "xml/dom3/dom_document.h"

namespace quorvel {
class Request;
}

namespace quorvel::web_service {

// The SOAP 1.1 envelope namespace, for faults of requests without one.
inline constexpr const char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";

struct WebServiceCallEntry {
  std::string elementName;
  std::string namespaceUri;
  std::string prefix;
  const WebServiceOperation* operation = nullptr;  // in the call's description
  // Told apart from the body's other calls: empty for the first, "#n" for
  // the nth (no XML name holds "#"), so that each call keeps its own values.
  std::string suffix;

  // The ID of the action that makes this call.
  std::string ActionId() const { return operation->name + suffix; }
  // The request variable of a parameter's value, and of the method's result.
  std::string ParameterVariable(const WebServiceParameter& parameter) const {
    return parameter.name + "_param" + suffix;
  }
  std::string ResultVariable(const WebServiceParameter& parameter) const { return parameter.name + suffix; }
};

class WebServiceCall : public SoapCall {
 public:
  WebServiceCall() = default;
  WebServiceCall(const WebServiceCall&) = delete;
  WebServiceCall& operator=(const WebServiceCall&) = delete;

  void SetDescription(std::shared_ptr<const WebServiceContext> description) { description_ = std::move(description); }
  const WebServiceContext* GetDescription() const { return description_.get(); }
  const std::vector<WebServiceCallEntry>& GetEntries() const { return entries_; }
  // A body element that calls an operation of the description, in body order.
  void AddEntry(WebServiceCallEntry entry) { entries_.push_back(std::move(entry)); }
  const std::string& GetEnvelopeNamespace() const { return envelopeNamespace_; }
  const std::string& GetEnvelopePrefix() const { return envelopePrefix_; }
  // Entries deleted, description released: ready for the next request.
  void Clear();

  // Parses the request's posted data and takes the envelope apart; null
  // with error -2801 or -2803 on the request.
  std::unique_ptr<xml::dom3::DOMDocument> ReadSoapRequest(Request* request);
  bool TakeApartEnvelope(const xml::dom3::DOMDocument& document, Request* request);

  // The response envelope from the output variables; on failure the fault
  // "An error occured when building web service response".
  void WriteResponse(ZoData& output, Request* request) override;
  // output holds the fault text on entry and the fault envelope on return;
  // operation is the ID of the action that failed (may be null).
  void WriteFault(ZoData& output, const char* operation) override;
  // The fixed fault of a request without a call state.
  static void WriteUnknownFault(ZoData& output);

 private:
  // problem, when not empty, says why a parameter was refused.
  bool StoreInputParameters(const xercesc::DOMElement* call, const WebServiceCallEntry& entry, Request* request,
                            std::string& problem);
  bool BuildResponse(ZoData& output, Request* request);

  std::shared_ptr<const WebServiceContext> description_;
  std::vector<WebServiceCallEntry> entries_;
  std::string envelopeNamespace_;
  std::string envelopePrefix_;
};

}  // namespace quorvel::web_service
