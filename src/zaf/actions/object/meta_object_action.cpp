#include "zaf/actions/object/meta_object_action.h"

#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"

namespace quorvel::zaf::actions {

bool MetaObjectAction::Specification::MatchesDataSource(data_source::DataSource* connection, Request*) const {
  return connection == nullptr;
}

void MetaObjectAction::Specification::ReadObjectPart(xml::dom1::Element* action) {
  ZoText text;
  if (xml::dom1::GetChildElementText(action, "ObjectIdentity", text)) {
    fIdentity.SetIdentity(text.GetTextEx());
  }
  xml::dom1::GetChildElementText(action, "ObjectName", fObjectName);
}

}  // namespace quorvel::zaf::actions
