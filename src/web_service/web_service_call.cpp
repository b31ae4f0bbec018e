/*
 * Takes a posted SOAP envelope apart into request variables and builds the response envelope or a
 * fault from them. ReadSoapRequest parses the post, TakeApartEnvelope matches each element in the
 * body to an operation and stores its inputs, and WriteResponse later walks the same entries to
 * gather the outputs. The description must be set before reading, and the entries point into it
 * until Clear. Writing falls back in steps: a response that cannot be built becomes a fault, and a
 * fault that cannot be built stays plain text.
 */
#include "web_service/web_service_call.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "request/request.h"
#include "variable/array.h"
#include "variable/held_variable.h"
#include "variable/variable.h"
#include "variable/variable_store_service.h"
#include "web_service/web_service.h"
#include "web_service/web_service_errors.h"
#include "web_service/xml_input.h"
#include "xml/dom3/dom_node_functions.h"
#include "xml/dom3/transcode.h"

namespace quorvel::web_service {

namespace dom3 = xml::dom3;
using xercesc::DOMElement;

namespace {

constexpr const char kRequestScope[] = "request";
// One name for both directions: array items are read from and written to elements called this.
constexpr const char kArrayItem[] = "quorvelstring";
constexpr const char kResponseFailure[] = "An error occured when building web service response";

// The text (UTF-8, whatever the envelope's encoding) of a string
// parameter: all of the element's text, its CDATA sections included, with
// comments and processing instructions left out. An element without text
// is a missing parameter; one holding an element is refused, since a string
// holds no markup (problem says so).
bool ElementText(const xercesc::DOMNode* element, std::string& out, std::string& problem) {
  out.clear();
  bool text = false;
  for (const xercesc::DOMNode* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    switch (child->getNodeType()) {
      case xercesc::DOMNode::TEXT_NODE:
      case xercesc::DOMNode::CDATA_SECTION_NODE:
        out += dom3::Utf16ToUtf8(child->getNodeValue());
        text = true;
        break;
      case xercesc::DOMNode::COMMENT_NODE:
      case xercesc::DOMNode::PROCESSING_INSTRUCTION_NODE:
        break;
      default: {
        std::string name;
        dom3::GetLocalName(child, name);
        problem = "the parameter " + dom3::Utf16ToUtf8(element->getNodeName()) + " holds the element <" + name +
                  ">: a string parameter holds text only";
        out.clear();
        return false;
      }
    }
  }
  // False with problem still empty means no text was found, as in an empty element; whitespace
  // alone counts as text.
  return text;
}

// The text must not point into output, which is cleared before the copy.
void SetOutput(ZoData& output, const char* text, size_t length) {
  output.Clear();
  output.SetEqualTo(text, length);
}

// A variable's text (UTF-8, as the envelope's values were stored) as the
// DOM's UTF-16; a text that is not UTF-8 is taken as ISO-8859-1, which maps
// every byte.
std::u16string Widen(const std::string& text) {
  if (text.empty()) return std::u16string();
  try {
    // The transcoder throws on bytes that are not UTF-8, which leads to the fallback. A lone byte
    // E9 fails here and becomes U+00E9 below.
    xercesc::TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "UTF-8");
    if (wide.str() != nullptr) return std::u16string(wide.str(), wide.length());
  } catch (const xercesc::XMLException&) {
    // Falls back below.
  }
  std::u16string latin1;
  // Through unsigned char first: where char is signed, E9 would otherwise widen to FFE9.
  for (const char c : text) latin1 += static_cast<char16_t>(static_cast<unsigned char>(c));
  return latin1;
}

// The text goes in unescaped; the serializer turns characters such as the less-than sign into
// entities. createTextNode takes a null-terminated string, so a text with a zero character ends
// there.
xercesc::DOMNode* AppendText(xercesc::DOMNode* parent, const std::string& text) {
  xercesc::DOMDocument* document = parent->getOwnerDocument();
  if (document == nullptr) return nullptr;
  const std::u16string wide = Widen(text);
  return parent->appendChild(document->createTextNode(wide.c_str()));
}

// The whole document in UTF-8, with the declaration that says so: every
// text of any request fits.
bool Serialize(dom3::DOMDocument& document, ZoData& output) {
  xercesc::DOMImplementation* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
  if (impl == nullptr || document.GetDocument() == nullptr) return false;
  try {
    std::unique_ptr<xercesc::DOMLSSerializer, dom3::XercesRelease> serializer(
        static_cast<xercesc::DOMImplementationLS*>(impl)->createLSSerializer());
    xercesc::DOMConfiguration* config = serializer->getDomConfig();
    if (config->canSetParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, true)) {
      config->setParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, true);
    }
    std::unique_ptr<xercesc::DOMLSOutput, dom3::XercesRelease> target(
        static_cast<xercesc::DOMImplementationLS*>(impl)->createLSOutput());
    target->setEncoding(u"UTF-8");
    xercesc::MemBufFormatTarget buffer;
    target->setByteStream(&buffer);
    if (!serializer->write(document.GetDocument(), target.get())) return false;
    // Output changes after a complete write, so on false it still holds what the caller put there,
    // which the fault writers rely on. A DOMException is not caught here but by the public
    // writers.
    SetOutput(output, reinterpret_cast<const char*>(buffer.getRawBuffer()), buffer.getLen());
    return true;
  } catch (const xercesc::XMLException&) {
    return false;
  }
}

VariableStoreService* Variables(Request* request) { return request != nullptr ? request->GetVariableService() : nullptr; }

}  // namespace

void WebServiceCall::Clear() {
  // Entries go before the description because their operation pointers lead into it.
  entries_.clear();
  description_.reset();
  envelopeNamespace_.clear();
  envelopePrefix_.clear();
}

// ---- the request envelope ----

std::unique_ptr<dom3::DOMDocument> WebServiceCall::ReadSoapRequest(Request* request) {
  ZoText posted;
  request->GetRequestAttribute(kAttrPostArgs, posted);
  if (posted.GetUsableDataSize() == 0) {
    request->AddError(kErrSoapRequest, "No soap request");
    return nullptr;
  }
  std::string message;
  std::unique_ptr<dom3::DOMDocument> document =
      ParseRefusingDocumentType(posted.GetTextEx(), posted.GetUsableDataSize(), message);
  if (!document) {
    request->AddError(kErrSoapRequest, ("The soap request has corrupt xml structure.\n" + message).c_str());
    return nullptr;
  }
  const size_t errors = request->GetErrorCount();
  if (!TakeApartEnvelope(*document, request)) {
    // An operation's own error says more than the general one.
    if (request->GetErrorCount() == errors) request->AddError(kErrSoapRequest, "The soap request is incorrect");
    return nullptr;
  }
  // Entries hold copied strings and pointers into the description, none into this document, so
  // they do not depend on how long the caller keeps it.
  return document;
}

// SetDescription must have run, since element names are matched against the description. On
// failure, entries and variables stored for earlier calls in the body remain.
bool WebServiceCall::TakeApartEnvelope(const dom3::DOMDocument& document, Request* request) {
  const DOMElement* envelope = document.GetDocument()->getDocumentElement();
  if (envelope == nullptr || description_ == nullptr) return false;
  // Taken before the body is checked, so that a fault for a refused envelope still answers in its
  // namespace and prefix.
  dom3::GetNamespaceURI(envelope, envelopeNamespace_);
  dom3::GetPrefix(envelope, envelopePrefix_);
  const DOMElement* body = dom3::FindSingleChildElement(envelope, "Body");
  std::vector<DOMElement*> calls;
  if (body == nullptr || dom3::GetChildElements(body, calls) == 0) return false;

  VariableStoreService* variables = Variables(request);
  if (variables == nullptr) return false;
  // Stores a subtree as a document of its own. The copy stays owned here until the store reports
  // 0: releasing it earlier would leak it on failure, and not releasing it afterwards would
  // destroy what the store now owns.
  const auto keepCopy = [&](const DOMElement* element, const char* name) {
    int code = 0;
    std::unique_ptr<dom3::DOMDocument> copy = dom3::DOMDocument::FromNode(element, code);
    if (!copy) return false;
    ZoText variable(name);
    ZoText scope(kRequestScope);
    if (variables->SetDocumentVariable(request, variable, scope, copy.get(), nullptr, nullptr, 0) != 0) return false;
    copy.release();  // the store took it
    return true;
  };
  if (!keepCopy(body, "SoapBody")) return false;
  if (const DOMElement* header = dom3::FindSingleChildElement(envelope, "Header")) {
    if (!keepCopy(header, "SoapHeader")) return false;
  }

  for (const DOMElement* call : calls) {
    WebServiceCallEntry entry;
    dom3::GetLocalName(call, entry.elementName);
    entry.operation = description_->FindOperationByInputElement(entry.elementName);
    if (entry.operation == nullptr) {
      request->AddError(kErrSoapMethod, (entry.elementName + ": Not defined in WSDL file.").c_str());
      return false;
    }
    // The number is the place in the body, not a count per operation. With two calls of getPrice,
    // the second sees one entry and gets "#2": its action is getPrice#2 and its input sku is
    // stored in sku_param#2. The suffix must be set before StoreInputParameters, which builds its
    // variable names from it.
    if (!entries_.empty()) entry.suffix = "#" + std::to_string(entries_.size() + 1);
    std::string problem;
    if (!StoreInputParameters(call, entry, request, problem)) {
      std::string message = entry.elementName + ": Incorrect input parameters";
      if (!problem.empty()) message += " (" + problem + ")";
      request->AddError(kErrSoapMethod, message.c_str());
      return false;
    }
    dom3::GetNamespaceURI(call, entry.namespaceUri);
    dom3::GetPrefix(call, entry.prefix);
    AddEntry(std::move(entry));
  }
  return true;
}

// On false, problem is filled when markup inside a string parameter was the cause and stays empty
// for a missing input, an empty array or a refused store. The variable service is not tested for
// null because TakeApartEnvelope has done so.
bool WebServiceCall::StoreInputParameters(const DOMElement* call, const WebServiceCallEntry& entry,
                                          Request* request, std::string& problem) {
  VariableStoreService* variables = Variables(request);
  for (const WebServiceParameter& parameter : entry.operation->parameters) {
    if (parameter.kind != WebServiceParameter::kIn && parameter.kind != WebServiceParameter::kInOut) continue;
    // Every input is required, whatever the schema's occurrence counts say.
    const DOMElement* element = dom3::FindSingleChildElement(call, parameter.name.c_str());
    if (element == nullptr) return false;
    const ZoText name(entry.ParameterVariable(parameter).c_str());
    const ZoText scope(kRequestScope);
    if (!parameter.isArray) {
      std::string text;
      if (!ElementText(element, text, problem)) return false;
      if (variables->AssignFromText(request, name, scope, ZoText(text.data(), text.size())) != 0) return false;
      continue;
    }
    std::vector<DOMElement*> items;
    // An array needs at least one item; an empty one counts as a missing input.
    if (dom3::GetChildElementsByLocalName(element, kArrayItem, items) == 0) return false;
    // One row per item in a single column. Cells count from 1, so items[0] goes to row 1 and three
    // items fill rows 1 to 3.
    auto* array = new variable::Array(name.GetTextEx(), "", nullptr, items.size(), 1);
    variable::HeldVariable held(array);
    for (size_t row = 0; row < items.size(); ++row) {
      std::string text;
      if (!ElementText(items[row], text, problem)) return false;
      array->SetCell(row + 1, 1, text.c_str());
    }
    if (variables->StoreVariable(request, name, scope, array) != 0) return false;
  }
  return true;
}

// ---- the response ----

void WebServiceCall::WriteResponse(ZoData& output, Request* request) {
  output.Clear();
  bool written = false;
  try {
    written = BuildResponse(output, request);
  } catch (const xercesc::DOMException&) {
    written = false;  // a name the DOM refuses: the fault below
  }
  if (written) return;
  // WriteFault reads its text from output, so the failure text is put there first, without the
  // closing null that sizeof counts. No action is named, so the fault carries no elements of an
  // operation.
  SetOutput(output, kResponseFailure, sizeof kResponseFailure - 1);
  WriteFault(output, nullptr);
}

// The envelope is built in memory and serialized at the end, so a failure halfway leaves no
// partial answer in output. It repeats the request's namespace and prefix and holds one answer
// element per call, in body order.
bool WebServiceCall::BuildResponse(ZoData& output, Request* request) {
  VariableStoreService* variables = Variables(request);
  if (entries_.empty() || variables == nullptr) return false;
  int code = 0;
  std::unique_ptr<dom3::DOMDocument> document = dom3::DOMDocument::Create(code);
  if (!document || document->GetDocument() == nullptr) return false;
  const char* prefix = envelopePrefix_.c_str();
  DOMElement* envelope =
      dom3::AppendElementNS(document->GetDocument(), "Envelope", envelopeNamespace_.c_str(), prefix);
  DOMElement* body = envelope != nullptr ? dom3::AppendElementNS(envelope, "Body", envelopeNamespace_.c_str(), prefix)
                                         : nullptr;
  if (body == nullptr) return false;
  for (const WebServiceCallEntry& entry : entries_) {
    // Inside this loop output names the WSDL message and hides the parameter; Serialize below
    // writes to the parameter again. One entry without a named output message fails the response
    // for the whole body.
    const WebServiceMessage* output = entry.operation->FirstMessage(WebServiceMessage::kOutput);
    if (output == nullptr || output->partElementName.empty()) return false;
    DOMElement* answer = dom3::AppendElementNS(body, output->partElementName.c_str(), entry.namespaceUri.c_str(),
                                               entry.prefix.c_str());
    if (answer == nullptr) return false;
    for (const WebServiceParameter& parameter : entry.operation->parameters) {
      if (parameter.kind != WebServiceParameter::kOut && parameter.kind != WebServiceParameter::kInOut) continue;
      DOMElement* value = dom3::AppendElement(answer, parameter.name.c_str());
      if (value == nullptr) return false;
      // The method's result lives under its plain name, other outputs under the _param name that
      // inputs use. For a second call, a result total is read from total#2 and an in-out sku from
      // sku_param#2.
      const ZoText name(parameter.methodResult ? entry.ResultVariable(parameter).c_str()
                                               : entry.ParameterVariable(parameter).c_str());
      const ZoText scope(kRequestScope);
      if (!parameter.isArray) {
        ZoText text;
        if (variables->GetVariableText(request, name, scope, text) != 0) return false;
        AppendText(value, text.GetTextEx());
        continue;
      }
      // The stored value decides the form: a text is written straight into the element, an array
      // gives one item per row from its first column, and another kind leaves the element empty.
      // An absent variable fails the response.
      variable::HeldVariable held(variables->FindVariable(name, scope, request));
      if (!held) return false;
      if (held->GetType() == variable::kKindText) {
        ZoText text;
        if (variables->GetVariableText(request, name, scope, text) != 0) return false;
        AppendText(value, text.GetTextEx());
      } else if (variable::Array* array = held.AsArray()) {
        for (size_t row = 1; row <= array->GetRows(); ++row) {
          ZoText cell;
          array->GetCellText(row, 1, cell);
          DOMElement* item = dom3::AppendElement(value, kArrayItem);
          if (item == nullptr) return false;
          AppendText(item, cell.GetTextEx());
        }
      }
    }
  }
  return Serialize(*document, output);
}

// The fault text is copied out before anything is written, since output is both source and target.
// Early returns and a failed serialization leave it there as plain text.
void WebServiceCall::WriteFault(ZoData& output, const char* operation) {
  const std::string text(output.GetData() != nullptr ? output.GetData() : "", output.GetUsableDataSize());
  const std::string namespaceUri = envelopeNamespace_.empty() ? kSoapEnvelopeNamespace : envelopeNamespace_;
  // The fault code below is written as prefix:Server, so the prefix cannot be empty. An envelope
  // that used a default namespace gets SOAP-ENV bound to its own namespace.
  const std::string prefix = envelopePrefix_.empty() ? "SOAP-ENV" : envelopePrefix_;
  try {
    int code = 0;
    std::unique_ptr<dom3::DOMDocument> document = dom3::DOMDocument::Create(code);
    if (!document || document->GetDocument() == nullptr) return;  // the output keeps the text
    DOMElement* envelope =
        dom3::AppendElementNS(document->GetDocument(), "Envelope", namespaceUri.c_str(), prefix.c_str());
    DOMElement* body = envelope ? dom3::AppendElementNS(envelope, "Body", namespaceUri.c_str(), prefix.c_str()) : nullptr;
    DOMElement* fault = body ? dom3::AppendElementNS(body, "Fault", namespaceUri.c_str(), prefix.c_str()) : nullptr;
    if (fault == nullptr) return;
    const WebServiceCallEntry* failed = nullptr;
    if (operation != nullptr) {
      // Action IDs carry the suffix, so getPrice#2 finds the second call and not the first. An
      // unknown ID finds nothing and gives a fault without the operation's elements.
      for (const WebServiceCallEntry& entry : entries_) {
        if (entry.ActionId() == operation) {
          failed = &entry;
          break;
        }
      }
    }
    // SOAP 1.1 clients read an unqualified code and string.
    DOMElement* faultString = nullptr;
    if (dom3::AppendElementWithText(fault, "faultcode", (prefix + ":Server").c_str()) == nullptr ||
        (faultString = dom3::AppendElement(fault, "faultstring")) == nullptr) {
      return;
    }
    AppendText(faultString, text);
    if (failed != nullptr) {
      // The WSDL's fault message adds an empty element named after its part; the fault text goes
      // into the element of the first fault parameter, and further ones are skipped. Both use the
      // call's namespace and prefix.
      if (const WebServiceMessage* message = failed->operation->FirstMessage(WebServiceMessage::kFault)) {
        dom3::AppendElementNS(fault, message->partElementName.c_str(), failed->namespaceUri.c_str(),
                              failed->prefix.c_str());
      }
      for (const WebServiceParameter& parameter : failed->operation->parameters) {
        if (parameter.kind != WebServiceParameter::kFault) continue;
        DOMElement* holder = dom3::AppendElementNS(fault, parameter.name.c_str(), failed->namespaceUri.c_str(),
                                                   failed->prefix.c_str());
        if (holder != nullptr) AppendText(holder, text);
        break;
      }
    }
    ZoData written;
    if (Serialize(*document, written)) SetOutput(output, written.GetData(), written.GetUsableDataSize());
  } catch (const xercesc::DOMException&) {
    // A name the DOM refuses: the output keeps the fault text.
  }
}

// Needs no call state, so prefix and namespace are fixed rather than taken from a request. The
// plain text is set first, and each early return leaves it as the answer.
void WebServiceCall::WriteUnknownFault(ZoData& output) {
  static const char kText[] = "Unknown error occured when server processing the request";
  SetOutput(output, kText, sizeof kText - 1);
  try {
    int code = 0;
    std::unique_ptr<dom3::DOMDocument> document = dom3::DOMDocument::Create(code);
    if (!document || document->GetDocument() == nullptr) return;
    DOMElement* envelope =
        dom3::AppendElementNS(document->GetDocument(), "Envelope", kSoapEnvelopeNamespace, "SOAP-ENV");
    DOMElement* body = envelope ? dom3::AppendElementNS(envelope, "Body", kSoapEnvelopeNamespace, "SOAP-ENV") : nullptr;
    DOMElement* fault = body ? dom3::AppendElementNS(body, "Fault", kSoapEnvelopeNamespace, "SOAP-ENV") : nullptr;
    if (fault == nullptr || dom3::AppendElementWithText(fault, "faultcode", "SOAP-ENV:Server") == nullptr ||
        dom3::AppendElementWithText(fault, "faultstring", kText) == nullptr) {
      return;
    }
    ZoData written;
    if (Serialize(*document, written)) SetOutput(output, written.GetData(), written.GetUsableDataSize());
  } catch (const xercesc::DOMException&) {
    // The output keeps the fault text.
  }
}

}  // namespace quorvel::web_service
