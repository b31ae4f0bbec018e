#pragma once
// Holds a variable that a store handed out and gives it back when it goes,
// however the holder's scope ends.

#include "variable/array.h"
#include "variable/variable.h"
#include "variable/variable_store.h"

namespace quorvel::variable {

class HeldVariable {
public:
  explicit HeldVariable(Variable* held = nullptr) : variable_(held) {}
  ~HeldVariable() { ReleaseVariable(variable_); }
  HeldVariable(const HeldVariable&) = delete;
  HeldVariable& operator=(const HeldVariable&) = delete;

  Variable* get() const { return variable_; }
  Variable* operator->() const { return variable_; }
  explicit operator bool() const { return variable_ != nullptr; }
  // Hands the variable on without giving it back.
  Variable* release() {
    Variable* held = variable_;
    variable_ = nullptr;
    return held;
  }
  // Gives back the variable held so far and holds another (or none).
  void reset(Variable* held = nullptr) {
    ReleaseVariable(variable_);
    variable_ = held;
  }
  // The held variable as an array; null for none or another kind.
  Array* AsArray() const {
    return variable_ != nullptr && variable_->GetType() == kKindArray
               ? static_cast<Array*>(variable_)
               : nullptr;
  }

private:
  Variable* variable_;
};

}  // namespace quorvel::variable
