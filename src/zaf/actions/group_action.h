#pragma once
// A group of actions that a Break can leave; never run itself.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class GroupAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeGroup> {
   public:
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    bool ValidateStructure(ActionFile& file) override;
    bool IsGroup() const override { return true; }
  };
};

}  // namespace quorvel::zaf::actions
