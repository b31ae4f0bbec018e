/*
 * Drives the walk of one tree: Print pushes a bottom scope, the tree's Accept fills it through
 * Enter and Leave, and the texts left there are joined into the result. The macro at the end gives
 * each scope kind the Enter that pushes its empty scope.
 */
#include "cppq/dialect.h"

#include <utility>

namespace quorvel::cppq {

Dialect::~Dialect() = default;

std::string Dialect::Print(const sql99::Construct& construct) {
  // Whatever the walk leaves (also when a check throws), the stack is empty
  // afterwards.
  struct Clear {
    ScopeStack& stack;
    ~Clear() {
      while (!stack.empty()) stack.pop();
    }
  } clear{stack_};
  stack_.push(Scope());
  construct.Accept(*this);
  return Join(stack_.top());
}

std::string Dialect::Join(const Scope& scope, const std::string& separator) {
  if (scope.size() == 1) return scope.front();
  std::string joined;
  for (const std::string& text : scope) {
    if (!joined.empty()) joined += separator;
    joined += text;
  }
  return joined;
}

void Dialect::Append(std::string text) {
  QUORVEL_CPPQ_CHECK(!stack_.empty());
  stack_.top().push_back(std::move(text));
}

Dialect::Scope Dialect::TakeScope() {
  // The node's own scope and an enclosing one must both be there, since the node's text goes to
  // the latter.
  QUORVEL_CPPQ_CHECK(stack_.size() >= 2);
  Scope scope = std::move(stack_.top());
  stack_.pop();
  return scope;
}

#define QUORVEL_CPPQ_DEFINE_ENTER(T)     \
  bool Dialect::Enter(const sql99::T&) { \
    stack_.push(Scope());                \
    return true;                         \
  }
QUORVEL_CPPQ_SCOPE_KINDS(QUORVEL_CPPQ_DEFINE_ENTER)
#undef QUORVEL_CPPQ_DEFINE_ENTER

}  // namespace quorvel::cppq
