/*
 * Reads a WSDL document into ports, operations, messages and parameters by following the names
 * that its elements use to refer to each other. ReadWsdlFile fetches the bytes, ReadWsdlText
 * parses them, and ReadWsdl finds the service and the schema, then hands each port to ReadPort,
 * which calls ReadMessages for each operation. The first element that cannot be resolved ends the
 * read with false. Results are appended to ports_ and never cleared, so a context takes one read,
 * and after a failure what it holds is partial.
 */
#include "web_service/web_service_context.h"

#include <cstdlib>
#include <cstring>

#include <xercesc/dom/DOMElement.hpp>

#include "request/request.h"
#include "system/event_log.h"
#include "web_service/web_service_errors.h"
#include "web_service/xml_input.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/dom_node_functions.h"
#include "xml/dom3/transcode.h"

namespace quorvel::web_service {

namespace dom3 = xml::dom3;
using xercesc::DOMElement;

namespace {

std::string Attribute(const xercesc::DOMNode* node, const char* name) {
  std::string value;
  return dom3::GetAttributeValue(node, value, name);
}

// An attribute used as a name: without its namespace prefix.
std::string NameAttribute(const xercesc::DOMNode* node, const char* name) {
  // Stripping lets a reference match its declaration: binding="tns:OrderSoap" has to find the
  // element declared with name="OrderSoap".
  const std::string value = Attribute(node, name);
  std::string stripped;
  return dom3::StripNamespacePrefix(stripped, value.c_str());
}

std::string LocalName(const xercesc::DOMNode* node) {
  std::string name;
  return dom3::GetLocalName(node, name);
}

// A decimal count; anything else (missing, "unbounded") is 0.
int Occurrences(const xercesc::DOMNode* node, const char* name) {
  const std::string value = Attribute(node, name);
  if (value.empty()) return 0;
  // The end pointer exposes text without digits and trailing characters: "12" gives 12, while
  // "12x", "-1" and "unbounded" give 0. Callers therefore cannot tell a missing attribute from a
  // written 0.
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != 0 || number < 0 || number > 0x7FFFFFFF) return 0;
  return static_cast<int>(number);
}

// An output element that receives the method's return value. XML Schema
// allows attributes of its own on a schema element only from another
// namespace: elementType="MethodResult" in the namespace
// "urn:quorvel:webservice" (as q:elementType), or, as older files write
// it, without a namespace.
bool IsMethodResult(const DOMElement* parameter) {
  if (Attribute(parameter, "elementType") == "MethodResult") return true;
  // Xerces answers an absent attribute with an empty string, which fails the comparison like any
  // other value.
  const XMLCh* qualified = parameter->getAttributeNS(u"urn:quorvel:webservice", u"elementType");
  return qualified != nullptr && dom3::Utf16ToUtf8(qualified) == "MethodResult";
}

// An empty name gives null without a search, so a missing reference attribute ends like a
// reference to nothing: the callers refuse the document.
const DOMElement* ChildNamed(const xercesc::DOMNode* parent, const char* localName, const std::string& name) {
  return name.empty() ? nullptr : dom3::FindChildElementWithAttribute(parent, localName, "name", name.c_str());
}

}  // namespace

// The result points into messages, so it holds only until that vector changes.
const WebServiceMessage* WebServiceOperation::FirstMessage(int kind) const {
  for (const WebServiceMessage& message : messages) {
    if (message.kind == kind) return &message;
  }
  return nullptr;
}

// A fault parameter is added as it comes, without occurrence limits and without merging. For the
// others, a name already present from the opposite direction only changes that entry's kind: input
// "Id" followed by output "Id" leaves one kInOut entry, which keeps the array, nillable and
// occurrence values of the first.
void WebServiceOperation::AddParameter(int messageKind, const std::string& name, bool isArray, bool nillable,
                                       int minOccurs, int maxOccurs, bool methodResult) {
  WebServiceParameter parameter;
  parameter.name = name;
  parameter.isArray = isArray;
  parameter.nillable = nillable;
  if (messageKind == WebServiceMessage::kFault) {
    parameter.kind = WebServiceParameter::kFault;
    parameters.push_back(parameter);
    return;
  }
  // The direction to merge with is the opposite of this message's. An entry that is already kInOut
  // no longer matches, so a further parameter of that name gets an entry of its own.
  const int other = messageKind == WebServiceMessage::kOutput ? WebServiceParameter::kIn : WebServiceParameter::kOut;
  for (WebServiceParameter& existing : parameters) {
    if (existing.kind == other && existing.name == name) {
      existing.kind = WebServiceParameter::kInOut;
      return;
    }
  }
  parameter.minOccurs = minOccurs;
  parameter.maxOccurs = maxOccurs;
  if (messageKind == WebServiceMessage::kOutput) {
    parameter.kind = WebServiceParameter::kOut;
    parameter.methodResult = methodResult;
  } else {
    parameter.kind = WebServiceParameter::kIn;
  }
  parameters.push_back(parameter);
}

WebServiceContext::WebServiceContext(const ZoText& className, const ZoText& path)
    : className_(className), path_(path) {}

bool WebServiceContext::ReadWsdlFile(Request* request) {
  if (request == nullptr) return false;
  ZoData contents;
  bool read = false;
  // With a connection the file comes through the request and can fail outright. The local branch
  // sets read without a check, because a file that yields no data is caught by the size test
  // below.
  if (request->HasConnection()) {
    read = request->GetNetworkFile(path_, contents);
  } else {
    ZoText text;
    ReadFileText(text, path_);
    contents.SetEqualTo(text.GetTextEx(), text.GetUsableDataSize());
    read = true;
  }
  std::string failure;
  // Only a complete read returns from this chain; both kinds of failure fall through to the shared
  // log entry and request error.
  if (!read || contents.GetUsableDataSize() == 0) {
    failure = "The file is missing or empty";
  } else if (ReadWsdlText(contents.GetData(), contents.GetUsableDataSize(), failure)) {
    return true;
  }
  // The caller sees what is wrong; where the file lies stays in the log.
  ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Web Service: WSDL file %s: %s", path_.GetTextEx(),
                    failure.c_str());
  // The log gets the whole text, the request only its first line, so the parser's message after
  // "corrupt xml structure." is left out. Without a line break find gives npos and substr keeps
  // everything.
  const size_t line = failure.find('\n');
  request->AddError(kErrWsdlFile, failure.substr(0, line).c_str());
  return false;
}

bool WebServiceContext::ReadWsdlText(const char* text, size_t length, std::string& failure) {
  if (length == 0 || length > 0x7FFFFFFF) {
    failure = "The file is missing or empty";
    return false;
  }
  std::string message;
  // The parsed document lives only for this call. The read copies names into strings, so nothing
  // in ports_ points into it afterwards.
  std::unique_ptr<dom3::DOMDocument> document = ParseRefusingDocumentType(text, length, message);
  if (!document) {
    failure = "The file has corrupt xml structure.\n";
    failure += message;
    return false;
  }
  if (!ReadWsdl(document->GetDocument())) {
    failure = "The file has incorrect content.\n";
    return false;
  }
  // Set only after a full success, so the length and the size figure built on it count no bytes of
  // a refused text.
  fileLength_ = length;
  return true;
}

bool WebServiceContext::ReadWsdl(const xercesc::DOMDocument* document) {
  const DOMElement* root = document != nullptr ? document->getDocumentElement() : nullptr;
  if (root == nullptr) return false;
  const DOMElement* service = dom3::FindSingleChildElement(root, "service");
  if (service == nullptr) return false;
  serviceName_ = NameAttribute(service, "name");
  if (serviceName_.empty()) return false;
  // A service without ports is refused, and so is a document without a schema below, since
  // parameters can only be read from schema elements.
  std::vector<DOMElement*> portElements;
  if (dom3::GetChildElementsByLocalName(service, "port", portElements) == 0) return false;
  const DOMElement* types = dom3::FindSingleChildElement(root, "types");
  const DOMElement* schema = types != nullptr ? dom3::FindSingleChildElement(types, "schema") : nullptr;
  if (schema == nullptr) return false;
  for (const DOMElement* portElement : portElements) {
    // The port is created in place and then filled. The reference stays valid because ReadPort
    // never adds to ports_.
    ports_.emplace_back();
    if (!ReadPort(root, schema, portElement, ports_.back())) return false;
  }
  return true;
}

// Follows the chain from port to binding to portType, each looked up by name under the root. A
// missing link, a port type without operations or an unnamed operation refuses the port.
bool WebServiceContext::ReadPort(const DOMElement* root, const DOMElement* schema, const DOMElement* portElement,
                                 WebServicePort& port) {
  port.name = NameAttribute(portElement, "name");
  if (port.name.empty()) return false;
  const DOMElement* binding = ChildNamed(root, "binding", NameAttribute(portElement, "binding"));
  if (binding == nullptr) return false;
  port.bindingName = NameAttribute(binding, "name");
  const DOMElement* portType = ChildNamed(root, "portType", NameAttribute(binding, "type"));
  if (portType == nullptr) return false;
  port.portTypeName = NameAttribute(portType, "name");
  std::vector<DOMElement*> operations;
  if (dom3::GetChildElementsByLocalName(portType, "operation", operations) == 0) return false;
  for (const DOMElement* operationElement : operations) {
    port.operations.emplace_back();
    WebServiceOperation& operation = port.operations.back();
    operation.name = NameAttribute(operationElement, "name");
    if (operation.name.empty()) return false;
    if (!ReadMessages(root, schema, operationElement, operation)) return false;
  }
  return true;
}

// Resolves each message in three steps: message="tns:AddIn" finds the message AddIn, its part's
// element="s0:Add" names Add, and the schema element Add supplies the parameters. A child element
// other than input, output or fault refuses the document; an operation without children is
// accepted with no messages.
bool WebServiceContext::ReadMessages(const DOMElement* root, const DOMElement* schema,
                                     const DOMElement* operationElement, WebServiceOperation& operation) {
  std::vector<DOMElement*> children;
  dom3::GetChildElements(operationElement, children);
  for (const DOMElement* child : children) {
    WebServiceMessage message;
    const std::string kind = LocalName(child);
    if (kind == "input") {
      message.kind = WebServiceMessage::kInput;
    } else if (kind == "output") {
      message.kind = WebServiceMessage::kOutput;
    } else if (kind == "fault") {
      message.kind = WebServiceMessage::kFault;
    } else {
      return false;
    }
    message.messageName = NameAttribute(child, "message");
    const DOMElement* messageElement = ChildNamed(root, "message", message.messageName);
    const DOMElement* part = messageElement != nullptr ? dom3::FindSingleChildElement(messageElement, "part") : nullptr;
    if (part == nullptr) return false;
    message.partElementName = NameAttribute(part, "element");
    const DOMElement* element = ChildNamed(schema, "element", message.partElementName);
    if (element == nullptr) return false;
    operation.messages.push_back(message);

    // Searching in the schema element's own namespace finds the parameters whatever prefix the
    // file gives that namespace.
    std::string namespaceUri;
    dom3::GetNamespaceURI(element, namespaceUri);
    std::vector<DOMElement*> parameters;
    dom3::GetElementsByTagNameNS(element, "element", namespaceUri.c_str(), parameters);
    for (const DOMElement* parameter : parameters) {
      const std::string name = Attribute(parameter, "name");
      if (name.empty()) return false;
      // Only two types are accepted, compared without prefix: "s:string" is a single value,
      // "s0:ArrayOfString" an array. Any other type fails the whole read.
      const std::string type = NameAttribute(parameter, "type");
      bool isArray;
      if (type == "string") {
        isArray = false;
      } else if (type == "ArrayOfString") {
        isArray = true;
      } else {
        return false;
      }
      // The mark counts on output messages only; on an input element it is ignored and the
      // parameter stays an ordinary one.
      const bool methodResult =
          message.kind == WebServiceMessage::kOutput && IsMethodResult(parameter);
      operation.AddParameter(message.kind, name, isArray, Attribute(parameter, "nillable") == "true",
                             Occurrences(parameter, "minOccurs"), Occurrences(parameter, "maxOccurs"),
                             methodResult);
    }
  }
  return true;
}

// When several operations share an input element, the one in the earliest port wins. The pointer
// refers into ports_ and is valid only while this context lives.
const WebServiceOperation* WebServiceContext::FindOperationByInputElement(const std::string& localName) const {
  for (const WebServicePort& port : ports_) {
    for (const WebServiceOperation& operation : port.operations) {
      const WebServiceMessage* input = operation.FirstMessage(WebServiceMessage::kInput);
      if (input != nullptr && input->partElementName == localName) return &operation;
    }
  }
  return nullptr;
}

}  // namespace quorvel::web_service
