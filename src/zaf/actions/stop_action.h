#pragma once
// The Return action: ends the current frame of the execution stack.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class StopAction {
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
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    TypeCode GetTypeCode() const override { return kTypeStop; }
  };
};

}  // namespace quorvel::zaf::actions
