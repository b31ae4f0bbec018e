#pragma once
// A request stand-in with an action run bound, as the server's requests
// have one: it runs application files and class methods.
#include <utility>

#include "zaf/action_run.h"

namespace quorvel::test {

template <class Base>
class WithActionRun : public Base {
 public:
  template <class... Args>
  explicit WithActionRun(Args&&... args) : Base(std::forward<Args>(args)...) {
    this->BindActionRun(&run_);
  }
  zaf::ActionRun& ActionLoop() { return run_; }

 private:
  zaf::ActionRun run_{*this};
};

}  // namespace quorvel::test
