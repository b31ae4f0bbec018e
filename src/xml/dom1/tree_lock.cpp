/*
 * Finds the lock of a node's document once, in the constructor, and keeps the pointer so that the
 * destructor releases the very lock that was taken. A null pointer stands for no locking.
 */
#include "xml/dom1/tree_lock.h"

#include <functional>

#include "xml/dom1/document.h"

namespace quorvel::xml::dom1 {

RWLock* LockOf(const Node* node) {
  if (node == nullptr) return nullptr;
  Document* document = node->fOwnerDocument;
  if (document == nullptr || document->isNoLock()) return nullptr;
  return &document->fLock;
}

TreeReadLock::TreeReadLock(const Node* node) : fLock(LockOf(node)) {
  if (fLock) fLock->lockRead();
}

TreeReadLock::~TreeReadLock() {
  if (fLock) fLock->unlockRead();
}

TreeWriteLock::TreeWriteLock(const Node* node) : fLock(LockOf(node)) {
  if (fLock) fLock->lockWrite();
}

TreeWriteLock::~TreeWriteLock() {
  if (fLock) fLock->unlockWrite();
}

TreeWriteLockPair::TreeWriteLockPair(const Document* a, const Document* b) {
  RWLock* la = LockOf(a);
  RWLock* lb = LockOf(b);
  // Both arguments may share one document; its lock is then taken once and released once.
  if (la == lb) lb = nullptr;
  if (la && lb && std::less<RWLock*>()(lb, la)) std::swap(la, lb);
  // When just the second document has a lock, it moves into fFirst, so fSecond is set only beside
  // a set fFirst.
  fFirst = la ? la : lb;
  fSecond = la ? lb : nullptr;
  if (fFirst) fFirst->lockWrite();
  if (fSecond) fSecond->lockWrite();
}

TreeWriteLockPair::~TreeWriteLockPair() {
  if (fSecond) fSecond->unlockWrite();
  if (fFirst) fFirst->unlockWrite();
}

}  // namespace quorvel::xml::dom1
