/*
 * Provides a singly linked list template and a cursor that walks it. Each node is allocated on its
 * own with a copy of the value and belongs to the list, which deletes it on removal, assignment or
 * destruction. Range-for iterators and ListIterators hold bare node pointers: adding nodes leaves
 * them good, while deleting the node they stand on does not. Derived classes work through m_head
 * and RemoveHead.
 */
#pragma once

#include <cstddef>

namespace quorvel::collect {

// Declared ahead because Lists names it as a friend.
template <class T>
class ListIterators;

// Singly linked list with a head only: appending walks to the tail and there
// is no stored count.
template <class T>
class Lists {
public:
  // Nested in the template, so each element type has its own error class and a handler for one
  // does not catch another's.
  class EmptyError {
  public:
    virtual ~EmptyError() = default;
  };

  Lists() = default;
  Lists(const Lists& other) { AppendAll(other); }
  Lists& operator=(const Lists& other) {
    // Without this test, self-assignment would delete the nodes it is about to copy.
    if (this != &other) {
      removeAll();
      AppendAll(other);
    }
    return *this;
  }
  virtual ~Lists() { DeleteNodes(); }

  void removeAll() { DeleteNodes(); }

  void append(const T& value) {
    // Built before any link changes, so a copy constructor that throws leaves the list as it was.
    Node* node = new Node{nullptr, value};
    if (m_head == nullptr) {
      m_head = node;
      return;
    }
    Node* last = m_head;
    while (last->next != nullptr) last = last->next;
    last->next = node;
  }

  void prepend(const T& value) { m_head = new Node{m_head, value}; }

  size_t count() const {
    size_t n = 0;
    for (const Node* node = m_head; node != nullptr; node = node->next) ++n;
    return n;
  }

  bool isEmpty() const { return m_head == nullptr; }

  T& first() {
    if (m_head == nullptr) throw EmptyError();
    return m_head->value;
  }
  const T& first() const {
    if (m_head == nullptr) throw EmptyError();
    return m_head->value;
  }

  // Standard forward iteration, so range-for works over a list.
  template <class V, class N>
  class Iter {
  public:
    explicit Iter(N* node) : m_node(node) {}
    V& operator*() const { return m_node->value; }
    V* operator->() const { return &m_node->value; }
    Iter& operator++() {
      m_node = m_node->next;
      return *this;
    }
    bool operator==(const Iter& o) const { return m_node == o.m_node; }
    bool operator!=(const Iter& o) const { return m_node != o.m_node; }

  private:
    N* m_node;
  };

protected:
  struct Node {
    Node* next;
    T value;
  };

public:
  using iterator = Iter<T, Node>;
  using const_iterator = Iter<const T, const Node>;
  iterator begin() { return iterator(m_head); }
  iterator end() { return iterator(nullptr); }
  const_iterator begin() const { return const_iterator(m_head); }
  const_iterator end() const { return const_iterator(nullptr); }

protected:
  void RemoveHead() {
    // The caller must know that the list is not empty, as the head is read unchecked. The head
    // moves on before the delete, so the list does not point at a node being destroyed.
    Node* node = m_head;
    m_head = node->next;
    delete node;
  }

  Node* m_head = nullptr;

private:
  friend class ListIterators<T>;

  void AppendAll(const Lists& other) {
    // Points at the link to fill next, so an empty list needs no special case and copying does not
    // walk to the tail for each value, as append would. The source must be another list, or the
    // walk would keep meeting its own new nodes.
    Node** tail = &m_head;
    while (*tail != nullptr) tail = &(*tail)->next;
    for (const Node* node = other.m_head; node != nullptr; node = node->next) {
      *tail = new Node{nullptr, node->value};
      tail = &(*tail)->next;
    }
  }

  void DeleteNodes() {
    while (m_head != nullptr) RemoveHead();
  }
};

// Walks a list from its head; stepping past the last node throws.
template <class T>
class ListIterators {
public:
  class EndOfListError {
  public:
    virtual ~EndOfListError() = default;
  };

  explicit ListIterators(Lists<T>& list) : m_list(&list), m_current(list.m_head) {}
  virtual ~ListIterators() = default;

  // The current value, or null once past the last node.
  T* current() const { return m_current != nullptr ? &m_current->value : nullptr; }
  bool atEnd() const { return m_current == nullptr; }
  void next() {
    // Leaving the last node does not throw yet: on a one-node list the first call makes atEnd()
    // true and the second one throws.
    if (m_current == nullptr) throw EndOfListError();
    m_current = m_current->next;
  }
  void reset() { m_current = m_list->m_head; }

private:
  Lists<T>* m_list;
  typename Lists<T>::Node* m_current;
};

}  // namespace quorvel::collect
