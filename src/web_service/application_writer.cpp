/*
 * Turns the state of one SOAP call into an application document held in memory. BuildApplication
 * stores the description in the call state, has the SOAP request read and passes on to
 * CreateApplicationDocument, which owns the new document while WriteApplication fills it. Actions
 * are defined under one element and referenced from the program element by the same ID, first the
 * creation of the object, then one method call per entry. Writer turns a node that could not be
 * made into a DOMException; WriteApplication catches it and returns false, which
 * CreateApplicationDocument reports as an error on the request.
 */
#include "web_service/application_writer.h"

#include <cstdio>
#include <string>

#include "request/request.h"
#include "web_service/web_service_call.h"
#include "web_service/web_service_errors.h"
#include "xml/dom1/character_data.h"
#include "xml/dom1/document_type.h"
#include "xml/dom1/dom_exception.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "xml/dom1/tree_alloc.h"

namespace quorvel::web_service {

using xml::dom1::Document;
using xml::dom1::Element;
using xml::dom1::Node;

namespace {

// Adds nodes to one document and throws when a node is missing, so the writing code can chain its
// calls without checking each result. It holds only a reference: the document must outlive it.
class Writer {
 public:
  explicit Writer(Document& document) : document_(document) {}

  // A new node belongs to us until the tree has taken it.
  template <class T>
  T* Append(Node* parent, T* child) {
    if (child == nullptr) throw xml::dom1::DOMException(xml::dom1::DOMException::NO_MEMORY_ERR);
    std::unique_ptr<Node> owned(child);
    // This may throw. Ownership is given up only afterwards, so a node the tree refuses is
    // deleted, while one it took is not deleted twice.
    parent->appendChild(child);
    owned.release();
    return child;
  }
  Element* AppendElement(Node* parent, const char* name) { return Append(parent, document_.createElement(name)); }
  // An element with one text node; none for an empty text.
  Element* AppendText(Node* parent, const char* name, const std::string& text) {
    Element* element = AppendElement(parent, name);
    // With an empty text the element itself is still added and returned, just without a child.
    if (!text.empty()) Append(element, document_.createTextNode(ZoText(text.data(), text.size())));
    return element;
  }
  // An element through the tree's text-element operation.
  void AppendTextElement(Node* parent, const char* name, const std::string& text) {
    ZoData value;
    value.SetEqualTo(text.data(), text.size());
    // A null result becomes the same exception as in Append, so both ways of adding text fail
    // alike for the caller.
    if (xml::dom1::AppendTextElement(&document_, parent, name, value) == nullptr) {
      throw xml::dom1::DOMException(xml::dom1::DOMException::NO_MEMORY_ERR);
    }
  }
  void AppendComment(Node* parent, const char* text) { Append(parent, document_.createComment(text)); }
  Document& Doc() { return document_; }

 private:
  Document& document_;
};

// The three attributes describe one type and must change together: an array gives Void, Array and
// _ARR, anything else String, Text and _STR.
void SetTypeAttributes(Element* element, bool isArray) {
  element->setAttribute("Type", isArray ? "Void" : "String");
  element->setAttribute("Description", isArray ? "Array" : "Text");
  element->setAttribute("NativeType", isArray ? "_ARR" : "_STR");
}

const char* DirectionText(int kind) {
  switch (kind) {
    case WebServiceParameter::kOut: return "OutBound";
    case WebServiceParameter::kInOut: return "InOutBound";
    default: return "InBound";
  }
}

// Writes the definition under actions and its reference under program. The instance name must be
// the one given to the create action, since that is how the method call finds its object.
void WriteCallMethod(Writer& w, Element* actions, Element* program, const WebServiceCallEntry& entry,
                     const std::string& identity, const std::string& instance) {
  const WebServiceOperation& operation = *entry.operation;
  const std::string id = entry.ActionId();
  Element* call = w.AppendElement(actions, "CallMethodAction");
  call->setAttribute("MethodID", operation.name.c_str());
  call->setAttribute("ID", id.c_str());
  w.AppendElement(program, "ActionRef")->setAttribute("Ref", id.c_str());

  w.AppendText(call, "ObjectIdentity", identity);
  w.AppendText(call, "ObjectName", operation.name);
  Element* object = w.AppendElement(call, "ObjectInstance");
  w.AppendTextElement(object, "Name", instance);
  w.AppendTextElement(object, "Scope", "request");

  Element* result = w.AppendElement(call, "MethodResult");
  for (const WebServiceParameter& parameter : operation.parameters) {
    // Only the first output parameter marked as method result is written here. When an operation
    // has none, MethodResult stays an empty element without type attributes.
    if (parameter.kind != WebServiceParameter::kOut || !parameter.methodResult) continue;
    SetTypeAttributes(result, parameter.isArray);
    w.AppendTextElement(result, "Name", entry.ResultVariable(parameter));
    w.AppendTextElement(result, "Scope", "request");
    break;
  }

  Element* list = w.AppendElement(call, "CallParameterList");
  for (const WebServiceParameter& parameter : operation.parameters) {
    // Faults are not passed to the method, and the method result has its own element above, so
    // neither gets a list item.
    if (parameter.kind == WebServiceParameter::kFault || parameter.methodResult) continue;
    Element* item = w.AppendElement(list, "CallParameterItem");
    SetTypeAttributes(item, parameter.isArray);
    w.AppendTextElement(item, "Name", parameter.name);
    w.AppendTextElement(item, "Direction", DirectionText(parameter.kind));
    Element* variable = w.AppendElement(item, "CallParameterVariable");
    // The item's own name is the parameter's; this one names the request variable that carries its
    // value.
    w.AppendTextElement(variable, "Name", entry.ParameterVariable(parameter));
    w.AppendTextElement(variable, "Scope", "request");
  }
}

}  // namespace

bool WriteApplication(const WebServiceCall& call, Document& document) {
  const WebServiceContext* description = call.GetDescription();
  // The service and class names below come from the description, so without one nothing is written
  // and the document stays untouched.
  if (description == nullptr) return false;
  const std::string service = description->GetServiceName();
  const std::string identity = std::string("ZCF://") + description->GetClassName().GetTextEx();
  // For a service named Orders the object is Orders_obj and the creating action Create_Orders.
  const std::string instance = service + "_obj";
  const std::string createId = "Create_" + service;
  Writer w(document);
  try {
    // The declaration is the one the tree's file writer puts first.
    w.Append(&document, xml::dom1::NewNode<xml::dom1::DocumentType>(&document, ZoText("ZAF SYSTEM \"zelto.dtd\"")));
    Element* root = w.AppendElement(&document, "ZAF");
    char version[16];
    // The width of 10 counts the 0x prefix, so the seven digits get one leading zero: 0x02000002.
    // With its terminator that takes 11 of the 16 bytes.
    std::snprintf(version, sizeof version, "%0#10x", 0x2000002);
    root->setAttribute("Version", version);
    root->setAttribute("Cache", "False");
    Element* program = w.AppendElement(root, "Program");
    w.AppendComment(root, "Program actions");
    Element* actions = w.AppendElement(root, "Actions");
    w.AppendComment(root, "Data sources");
    w.AppendElement(root, "DataSources");
    w.AppendComment(root, "Output blocks");
    w.AppendElement(root, "Outputs");

    Element* create = w.AppendElement(actions, "CreateObjectAction");
    create->setAttribute("ID", createId.c_str());
    w.AppendText(create, "ObjectIdentity", identity);
    w.AppendText(create, "ObjectName", service);
    Element* object = w.AppendElement(create, "ObjectInstance");
    object->setAttribute("ConnectToExisting", "False");
    w.AppendText(object, "Name", instance);
    w.AppendText(object, "Scope", "request");
    Element* user = w.AppendElement(create, "UserInfo");
    user->setAttribute("Encrypted", "True");
    w.AppendElement(user, "UserName");
    w.AppendElement(user, "Password");
    // This reference goes in before the loop adds the method calls, so the object's creation is
    // listed ahead of every call that uses it.
    w.AppendElement(program, "ActionRef")->setAttribute("Ref", createId.c_str());

    for (const WebServiceCallEntry& entry : call.GetEntries()) {
      WriteCallMethod(w, actions, program, entry, identity, instance);
    }
  } catch (const xml::dom1::DOMException&) {
    // Nodes added before the failure stay in the document, so a caller must discard it on false,
    // as CreateApplicationDocument does.
    return false;
  }
  return true;
}

std::unique_ptr<Document> CreateApplicationDocument(const WebServiceCall& call, Request* request) {
  auto document = std::make_unique<Document>();
  if (WriteApplication(call, *document)) return document;
  request->AddError(kErrBuildApplication, nullptr);
  return nullptr;
}

std::unique_ptr<Document> BuildApplication(WebServiceCall& call, std::shared_ptr<const WebServiceContext> description,
                                           Request* request) {
  if (!description) return nullptr;
  // Must come before the writing step, which gets the description back from the call state; the
  // local pointer is empty after the move.
  call.SetDescription(std::move(description));
  // The envelope's variables stay; its document is not needed any more.
  if (!call.ReadSoapRequest(request)) return nullptr;
  return CreateApplicationDocument(call, request);
}

}  // namespace quorvel::web_service
