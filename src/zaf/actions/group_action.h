#pragma once
// A group of actions that a Break can leave; never run itself.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class GroupAction {
 public:
  class Specification : public Action::Specification {
   public:
    Specification() = default;
    Specification(const Specification&) = default;

    std::unique_ptr<Action::Specification> Clone() const override {
      return std::make_unique<Specification>(*this);
    }
    size_t GetObjectSize() const override { return sizeof(*this); }
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    bool ValidateStructure(ActionFile& file) override;
    bool IsGroup() const override { return true; }
    TypeCode GetTypeCode() const override { return kTypeGroup; }
  };
};

}  // namespace quorvel::zaf::actions
