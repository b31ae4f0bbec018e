#pragma once
// A web service's WSDL file read into what the call machinery uses: the
// service name, its ports, each port's operations with their input, output
// and fault messages, and the schema elements of those messages, whose child
// elements become the operation's parameters. Read once, then shared
// read-only by every call of the service (and kept in the resource
// service's web-service cache).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>

#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::web_service {

struct WebServiceMessage {
  enum Kind : int { kInput = 0, kOutput = 1, kFault = 2 };
  std::string messageName;
  std::string partElementName;
  int kind = kInput;
};

struct WebServiceParameter {
  enum Kind : int { kIn = 0, kOut = 1, kInOut = 2, kFault = 3 };
  std::string name;
  int kind = kIn;
  bool isArray = false;
  int minOccurs = 0;
  int maxOccurs = 0;
  bool nillable = false;
  // The value the called method returns, not one of its parameters.
  bool methodResult = false;
};

struct WebServiceOperation {
  std::string name;
  std::vector<WebServiceMessage> messages;
  std::vector<WebServiceParameter> parameters;

  // The first message of a kind; null when there is none.
  const WebServiceMessage* FirstMessage(int kind) const;
  // Adds a parameter of a message of the given kind; a name that the input
  // and the output message share becomes one in-and-out parameter.
  void AddParameter(int messageKind, const std::string& name, bool isArray, bool nillable, int minOccurs,
                    int maxOccurs, bool methodResult);
};

struct WebServicePort {
  std::string name;
  std::string bindingName;
  std::string portTypeName;
  std::vector<WebServiceOperation> operations;
};

class WebServiceContext {
 public:
  WebServiceContext(const ZoText& className, const ZoText& path);

  // Reads the WSDL file through the request's file access; on failure
  // error -2802 is on the request (the file's path goes to the log only).
  bool ReadWsdlFile(Request* request);
  // Reads a WSDL text; false with the reason in failure (without the path).
  bool ReadWsdlText(const char* text, size_t length, std::string& failure);
  // Reads a parsed WSDL document; false when its content is not usable.
  bool ReadWsdl(const xercesc::DOMDocument* document);

  // The first operation, over all ports in order, whose first input
  // message has that part element (exact comparison); null when none.
  const WebServiceOperation* FindOperationByInputElement(const std::string& localName) const;

  const std::string& GetServiceName() const { return serviceName_; }
  const ZoText& GetClassName() const { return className_; }
  const ZoText& GetPath() const { return path_; }
  const std::vector<WebServicePort>& GetPorts() const { return ports_; }
  std::uint64_t GetFileLength() const { return fileLength_; }
  // What the description counts for in the web-service cache.
  std::uint64_t GetSizeFigure() const { return fileLength_ + sizeof(*this); }

 private:
  bool ReadPort(const xercesc::DOMElement* root, const xercesc::DOMElement* schema,
                const xercesc::DOMElement* portElement, WebServicePort& port);
  bool ReadMessages(const xercesc::DOMElement* root, const xercesc::DOMElement* schema,
                    const xercesc::DOMElement* operationElement, WebServiceOperation& operation);

  std::string serviceName_;
  ZoText className_;
  std::vector<WebServicePort> ports_;
  std::uint64_t fileLength_ = 0;
  ZoText path_;
};

}  // namespace quorvel::web_service
