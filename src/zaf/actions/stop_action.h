#pragma once
// The Return action: ends the current frame of the execution stack.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class StopAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeStop> {
   public:
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
  };
};

}  // namespace quorvel::zaf::actions
