/*
 * Guards one tree with a mutex over three fields: the writing thread, its nesting depth and the
 * number of read holds. Lock calls sleep until these fields admit them, and a release that may
 * free the lock wakes the sleepers to test again.
 */
#include "xml/dom1/rw_lock.h"

#include "xml/dom1/contract.h"

namespace quorvel::xml::dom1 {

RWLock::~RWLock() {
  std::lock_guard<std::mutex> guard(fGuard);
  if (fReadCount != 0 || fWriteCount != 0) ContractBroken("a document lock destroyed while held");
}

void RWLock::lockRead() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(fGuard);
  fWaiters.wait(guard, [&] { return fWriter == std::thread::id() || fWriter == self; });
  ++fReadCount;
}

void RWLock::unlockRead() {
  std::lock_guard<std::mutex> guard(fGuard);
  if (fReadCount == 0) return;
  // Reads the writer takes inside its own write hold admit nobody when they end, so the wake-up is
  // then left to unlockWrite.
  if (--fReadCount == 0 && fWriter == std::thread::id()) fWaiters.notify_all();
}

void RWLock::lockWrite() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(fGuard);
  if (fWriter == self) {
    ++fWriteCount;
    return;
  }
  // A thread that holds just a read lock must release it first: its own read keeps fReadCount
  // above zero, and this wait would not end.
  fWaiters.wait(guard, [&] { return fWriter == std::thread::id() && fReadCount == 0; });
  fWriter = self;
  fWriteCount = 1;
}

void RWLock::unlockWrite() {
  std::lock_guard<std::mutex> guard(fGuard);
  if (fWriter != std::this_thread::get_id() || fWriteCount == 0) return;
  if (--fWriteCount == 0) {
    fWriter = std::thread::id();
    fWaiters.notify_all();
  }
}

bool RWLock::hasReaders() const {
  std::lock_guard<std::mutex> guard(fGuard);
  return fReadCount > 0;
}

bool RWLock::hasWriters() const {
  std::lock_guard<std::mutex> guard(fGuard);
  return fWriteCount > 0;
}

bool RWLock::isWriter() const {
  std::lock_guard<std::mutex> guard(fGuard);
  return fWriteCount > 0 && fWriter == std::this_thread::get_id();
}

}  // namespace quorvel::xml::dom1
