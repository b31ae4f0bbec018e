#pragma once
// The implicit node that holds the body of a compound action, and the root
// of every tree.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class ContainerAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeContainer> {
   public:
    // The child after previous when previous is one of its children, else
    // the first child; when none is left, the parent (the end marker for
    // the root).
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    bool ValidateStructure(ActionFile&) override { return true; }
    bool IsContainer() const override { return true; }
  };
};

}  // namespace quorvel::zaf::actions
