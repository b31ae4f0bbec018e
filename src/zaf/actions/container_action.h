#pragma once
// The implicit node that holds the body of a compound action, and the root
// of every tree.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class ContainerAction {
 public:
  class Specification : public Action::Specification {
   public:
    Specification() = default;
    Specification(const Specification&) = default;

    std::unique_ptr<Action::Specification> Clone() const override;
    size_t GetObjectSize() const override { return sizeof(*this); }
    // The child after previous when previous is one of its children, else
    // the first child; when none is left, the parent (the end marker for
    // the root).
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    bool ValidateStructure(ActionFile&) override { return true; }
    bool IsContainer() const override { return true; }
    TypeCode GetTypeCode() const override { return kTypeContainer; }
  };
};

}  // namespace quorvel::zaf::actions
