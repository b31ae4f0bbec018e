#pragma once
// Scoped holds on the lock of a node's document; nothing is taken for a
// document made without a lock. Callers that walk a tree while another
// thread may change it hold one of these around the whole walk.
#include "xml/dom1/rw_lock.h"

namespace quorvel::xml::dom1 {

class Document;
class Node;

class TreeReadLock {
 public:
  explicit TreeReadLock(const Node* node);
  ~TreeReadLock();
  TreeReadLock(const TreeReadLock&) = delete;
  TreeReadLock& operator=(const TreeReadLock&) = delete;

 private:
  RWLock* fLock;
};

class TreeWriteLock {
 public:
  explicit TreeWriteLock(const Node* node);
  ~TreeWriteLock();
  TreeWriteLock(const TreeWriteLock&) = delete;
  TreeWriteLock& operator=(const TreeWriteLock&) = delete;

 private:
  RWLock* fLock;
};

// The write locks of two documents, always taken in the same order (by
// address) so that two copies in opposite directions cannot deadlock.
class TreeWriteLockPair {
 public:
  TreeWriteLockPair(const Document* a, const Document* b);
  ~TreeWriteLockPair();
  TreeWriteLockPair(const TreeWriteLockPair&) = delete;
  TreeWriteLockPair& operator=(const TreeWriteLockPair&) = delete;

 private:
  RWLock* fFirst = nullptr;
  RWLock* fSecond = nullptr;
};

// The lock that guards the node's document, or null when it takes none.
RWLock* LockOf(const Node* node);

}  // namespace quorvel::xml::dom1
