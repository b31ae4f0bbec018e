/*
 * Gives the object actions their shared loading and dependency reporting. ReadObjectPart fills the
 * identity and object name, which MakeDependency later turns into an object dependency, so reading
 * must come before either dependency method is called.
 */
#include "zaf/actions/object/meta_object_action.h"

#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"

namespace quorvel::zaf::actions {

bool MetaObjectAction::Specification::MatchesDataSource(data_source::DataSource* connection, Request*) const {
  return connection == nullptr;
}

TDependency* MetaObjectAction::Specification::MakeDependency() const {
  const std::string& identity = fIdentity.GetIdentity();
  // Both parts are needed: an identity without an ObjectName, or the reverse, reports no
  // dependency.
  if (identity.empty() || fObjectName.GetUsableDataSize() == 0) return nullptr;
  return new TObjectDependency(ZoText(identity.c_str()), fObjectName);
}

bool MetaObjectAction::Specification::CollectDependencies(TDependencySet& set) const {
  // Each call builds a new dependency, so the set and the list never share one.
  return CollectDependency(set, MakeDependency());
}

int MetaObjectAction::Specification::AddDependencies(TDependencyList& list) const {
  return AddDependency(list, MakeDependency());
}

void MetaObjectAction::Specification::ReadObjectPart(xml::dom1::Element* action) {
  ZoText text;
  if (xml::dom1::GetChildElementText(action, "ObjectIdentity", text)) {
    fIdentity.SetIdentity(text.GetTextEx());
  }
  xml::dom1::GetChildElementText(action, "ObjectName", fObjectName);
}

}  // namespace quorvel::zaf::actions
