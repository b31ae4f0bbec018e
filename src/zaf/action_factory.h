#pragma once
// Turns an action element into an empty specification of the right class:
// the tag name gives the type code, the type code gives the class.
#include <memory>

#include "zaf/action.h"

namespace quorvel::zaf {

class ActionFactory {
 public:
  virtual ~ActionFactory() = default;
  // Null only when memory runs out.
  virtual std::unique_ptr<Action::Specification> CreateByType(TypeCode code, Request* request);
  virtual std::unique_ptr<Action::Specification> CreateByElement(xml::dom1::Element* element,
                                                                 Request* request);

  // The type code of an action element's tag name ('null' for any unknown).
  static TypeCode TypeCodeOfElementName(const ZoText& name);
};

}  // namespace quorvel::zaf
