#pragma once
// The result action, and what an unknown element becomes: it does nothing
// but give its output text.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class NullAction {
 public:
  class Specification : public Action::Specification {
   public:
    Specification() = default;
    Specification(const Specification&) = default;

    std::unique_ptr<Action::Specification> Clone() const override {
      return std::make_unique<Specification>(*this);
    }
    size_t GetObjectSize() const override { return sizeof(*this); }
    TypeCode GetTypeCode() const override { return kTypeNull; }
  };
};

}  // namespace quorvel::zaf::actions
