#pragma once
// The base of every node of an SQL statement tree, and the templates from
// which most node classes are made.
//
// A tree is immutable: a constructor stores clones of its children, held by
// shared pointers to const nodes, and nothing changes afterwards, so trees
// and sub-trees may be shared freely, also between threads. Clone is shallow:
// it copies one node and shares everything below it.
//
// Include "cppq/sql99/sql99.h" to use the node classes: the templates' Accept
// operations are defined in visitor.h, after the Visitor.
#include <memory>
#include <utility>
#include <vector>

#include "cppq/sql99/check.h"

namespace quorvel::cppq::sql99 {

class Visitor;
template <class Base, class Self, int Kind>
class Node;

// A shared, immutable child.
template <class T>
using Ptr = std::shared_ptr<const T>;

class Construct {
 public:
  virtual ~Construct() = default;

  // Walks the node and its sub-tree: Enter, the node's sequence of children
  // and keywords, Leave; when Enter answers false, the sequence and Leave
  // are skipped.
  virtual void Accept(Visitor& visitor) const = 0;
  // A heap copy of this node that shares its children.
  virtual std::unique_ptr<Construct> Clone() const = 0;
  // The number fixed for the node's class.
  virtual int GetKindId() const = 0;

  template <class Child, class Category, class Tag, int Kind>
  class From;
  // An alternative of Category that holds nothing or defines its own Accept.
  template <class Category, class Self, int Kind>
  using Alternative = Node<Category, Self, Kind>;
  template <class Category, class Left, class Right, class Tag, int Kind>
  class BinaryExpression;

 protected:
  Construct() = default;
  Construct(const Construct&) = default;
  Construct& operator=(const Construct&) = delete;
};

// A clone of node, typed as the class the caller holds it by.
template <class T>
Ptr<T> CloneOf(const T& node) {
  // Clone copies the node's own class, which is a T or derived from it; the
  // shared pointer deletes the copy itself should its own allocation fail.
  return Ptr<T>(static_cast<const T*>(node.Clone().release()));
}

// A clone of an optional node, or nothing.
template <class T>
Ptr<T> CloneOf(const T* node) {
  return node ? CloneOf(*node) : Ptr<T>();
}

// The concrete class Self, derived from Base, with its kind id: Clone and
// GetKindId for every node class. Base's constructors are inherited.
template <class Base, class Self, int Kind>
class Node : public Base {
 public:
  static constexpr int kKindId = Kind;

  std::unique_ptr<Construct> Clone() const override { return std::make_unique<Self>(static_cast<const Self&>(*this)); }
  int GetKindId() const override { return Kind; }

 protected:
  using Base::Base;
};

// An alternative of Category that holds exactly one child; Tag is the
// class derived from this one, whose Enter and Leave frame the child.
template <class Child, class Category, class Tag, int Kind>
class Construct::From : public Node<Category, Tag, Kind> {
 public:
  explicit From(const Child& child) : child_(CloneOf(child)) {}

  const Ptr<Child>& GetChild() const { return child_; }

  void Accept(Visitor& visitor) const override;

 private:
  Ptr<Child> child_;
};

// An operator of Category with a left and a right operand; Tag defines
// Accept (Enter, left, the operator's keyword or token, right, Leave).
template <class Category, class Left, class Right, class Tag, int Kind>
class Construct::BinaryExpression : public Node<Category, Tag, Kind> {
 public:
  BinaryExpression(const Left& left, const Right& right) : left_(CloneOf(left)), right_(CloneOf(right)) {}

  const Ptr<Left>& GetLeft() const { return left_; }
  const Ptr<Right>& GetRight() const { return right_; }

 private:
  Ptr<Left> left_;
  Ptr<Right> right_;
};

// An ordered list of children with no separators; each Kind is a class of
// its own.
template <class Element, int Kind>
class ConstructList : public Node<Construct, ConstructList<Element, Kind>, Kind> {
 public:
  using Elements = std::vector<Ptr<Element>>;

  // One element, stored as its clone.
  explicit ConstructList(const Element& element) : elements_{CloneOf(element)} {}
  // The given elements, shared, in order; none may be null.
  explicit ConstructList(const Elements& elements) : elements_(elements) { CheckElements(); }
  // The elements of first followed by those of second, shared.
  ConstructList(const ConstructList& first, const ConstructList& second) : elements_(first.elements_) {
    elements_.insert(elements_.end(), second.elements_.begin(), second.elements_.end());
  }
  ConstructList(const ConstructList&) = default;

  const Elements& GetElements() const { return elements_; }

  void Accept(Visitor& visitor) const override;

 private:
  void CheckElements() const {
    for (const Ptr<Element>& element : elements_) QUORVEL_CPPQ_CHECK(element != nullptr);
  }

  Elements elements_;
};

}  // namespace quorvel::cppq::sql99
