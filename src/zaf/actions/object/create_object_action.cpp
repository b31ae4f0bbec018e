/*
 * Loads a create-object action into a specification, then on each run asks the request's object
 * store to build the object and put it in a script variable. ReadElement fills the fields and
 * deciphers marked credentials there, so Execute finds them ready to use. Execute expands metatags
 * in its own copies of the variable name and scope, packs the other settings into a request
 * record, and turns a null object into a recorded error.
 */
#include "zaf/actions/object/create_object_action.h"

#include "meta_object/object_errors.h"
#include "meta_object/handler.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/request_objects.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "system/event_log.h"
#include "zaf/protect/protection.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using xml::dom1::Element;

std::unique_ptr<Action::Generator> CreateObjectAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource*) const {
  return std::make_unique<Generator>(request, this);
}

void CreateObjectAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Create Object Action] ";
  detail.Clear();
}

int CreateObjectAction::Specification::ReadElement(xml::dom1::Document* document, Element* action,
                                                   Element* outputs, Element* dataSources,
                                                   const Action::NameMangler& mangler) {
  // A missing action or ObjectInstance element refuses the load. The texts read below are
  // optional: their read results are ignored here.
  if (action == nullptr) return kErrCorrupt;
  ReadObjectPart(action);
  Element* instance = xml::dom1::FindChildElement(action, "ObjectInstance");
  if (instance == nullptr) return kErrCorrupt;
  xml::dom1::GetChildElementText(instance, "Name", fInstanceName);
  xml::dom1::GetChildElementText(instance, "Scope", fInstanceScope);
  if (Element* user = xml::dom1::FindChildElement(action, "UserInfo")) {
    xml::dom1::GetChildElementText(user, "UserName", fUserName);
    xml::dom1::GetChildElementText(user, "Password", fPassword);
    // Deciphering happens in place and only when the attribute is True; a failure stops the load,
    // so no run starts with enciphered credentials.
    if (user->getAttribute("Encrypted", "True") && !DecodeUserInfo()) return kErrCorrupt;
  }
  xml::dom1::GetChildElementText(instance, "Expiry", fExpiryUrl);
  xml::dom1::GetChildElementText(instance, "InitString", fInitString);
  ZoText connect;
  instance->getAttributeValue("ConnectToExisting", connect);
  // A missing attribute leaves connect empty and therefore gives false.
  fConnectToExisting = connect == "True";
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

bool CreateObjectAction::Specification::DecodeUserInfo() {
  return protect::DecodeEncipheredObjectValues("A CreateObjectAction", {&fUserName, &fPassword});
}

// The generator keeps a plain pointer to the specification, which must outlive it.
CreateObjectAction::Generator::Generator(Request* request, const Specification* specification)
    : Action::Generator(request, specification, nullptr, nullptr), fCreateSpecification(specification) {}

int CreateObjectAction::Generator::Execute() {
  const Specification& spec = *fCreateSpecification;
  // Work on copies: the specification is const and its metatags must be expanded afresh by each
  // run.
  ZoText name(spec.GetInstanceName());
  ZoText scope(spec.GetInstanceScope());
  SubstituteMetaTags(fRequest, name);
  SubstituteMetaTags(fRequest, scope);
  // Tested after substitution, because a metatag can expand to nothing even when the stored name
  // is not empty.
  if (name.GetUsableDataSize() == 0) {
    RecordError(fRequest, kErrBadVariableName, nullptr);
    return kErrBadVariableName;
  }
  CreateObjectRequest record;
  record.identity = spec.GetIdentity().GetIdentity().c_str();
  record.initString = spec.GetInitString();
  record.expiryUrl = spec.GetExpiryUrl();
  record.userName = spec.GetUserName();
  record.password = spec.GetPassword();
  record.connectToExisting = spec.GetConnectToExisting() ? 1 : 0;
  // Without a request there is no object store; the null falls through to the same error as a
  // failed creation.
  RequestObjects* objects = fRequest != nullptr ? fRequest->GetApplication().GetObjects() : nullptr;
  meta_object::Handler* object =
      objects != nullptr ? objects->CreateObjectInstance(name, scope, record, fRequest) : nullptr;
  if (object == nullptr) {
    RecordError(fRequest, meta_object::kErrInstanceNotCreated, name.GetTextEx());
    return meta_object::kErrInstanceNotCreated;
  }
  // The variable holds its own reference.
  object->Release();
  return 0;
}

// Shows the stored texts with metatags unexpanded, and leaves out the user name and password.
void CreateObjectAction::Generator::Describe(ZoText& out) const {
  const Specification& spec = *fCreateSpecification;
  out = "(object creation of object ";
  out += spec.GetIdentity().GetIdentity().c_str();
  out += ":";
  out += spec.GetInstanceScope();
  out += "$";
  out += spec.GetInstanceName();
}

}  // namespace quorvel::zaf::actions
