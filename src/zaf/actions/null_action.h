#pragma once
// The result action, and what an unknown element becomes: it does nothing
// but give its output text.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class NullAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeNull> {
   public:
  };
};

}  // namespace quorvel::zaf::actions
