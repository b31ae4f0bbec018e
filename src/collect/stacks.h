#pragma once

#include <cstddef>

#include "collect/lists.h"

namespace quorvel::collect {

// Stack whose top is the list's head.
template <class T>
class Stacks : public Lists<T> {
public:
  class EmptyError {
  public:
    virtual ~EmptyError() = default;
  };

  Stacks() = default;
  Stacks(const Stacks&) = default;
  Stacks& operator=(const Stacks&) = default;

  ~Stacks() override = default;
  virtual bool isEmpty() const { return this->m_head == nullptr; }
  virtual size_t count() const { return Lists<T>::count(); }
  // An empty stack raises the list's EmptyError here, the stack's in pop.
  virtual T& top() { return Lists<T>::first(); }
  virtual void removeAll() { Lists<T>::removeAll(); }
  virtual void pop(T& out) {
    if (this->m_head == nullptr) throw EmptyError();
    out = this->m_head->value;
    this->RemoveHead();
  }
  virtual void pop() {
    if (this->m_head == nullptr) throw EmptyError();
    this->RemoveHead();
  }
  virtual void push(const T& value) { Lists<T>::prepend(value); }
};

}  // namespace quorvel::collect
