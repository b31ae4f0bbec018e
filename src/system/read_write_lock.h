#pragma once
// Many readers or one writer, writers first: a writer registers before it
// waits, so readers that arrive after it wait even while earlier readers
// still hold the lock. All waits are without limit.
#include "system/event.h"
#include "system/mutex.h"

namespace quorvel {

class ReadWriteLock {
 public:
  ReadWriteLock();
  ~ReadWriteLock();
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  bool CreateRWLock();  // true when both events exist
  bool WaitForRead();
  bool ReleaseReadLock();   // false when no reader was counted
  bool WaitForWrite();
  bool ReleaseWriteLock();  // false when no writer was counted
  bool DestroyRWLock();

  int GetReaderCount();
  int GetWriterCount();  // holding or waiting

 private:
  Mutex guard_;
  int readers_ = 0;
  int writers_ = 0;
  Event noWriter_;  // manual, signalled while no writer is registered
  Event noReader_;  // automatic; each successful wait admits one writer
};

// Holds a ReadWriteLock for reading or writing for one scope.
class ReadLockHolder {
 public:
  explicit ReadLockHolder(ReadWriteLock& lock) : lock_(lock), held_(lock.WaitForRead()) {}
  ~ReadLockHolder() {
    if (held_) lock_.ReleaseReadLock();
  }
  ReadLockHolder(const ReadLockHolder&) = delete;
  ReadLockHolder& operator=(const ReadLockHolder&) = delete;
  bool IsHeld() const { return held_; }

 private:
  ReadWriteLock& lock_;
  bool held_;
};

class WriteLockHolder {
 public:
  explicit WriteLockHolder(ReadWriteLock& lock) : lock_(lock), held_(lock.WaitForWrite()) {}
  ~WriteLockHolder() {
    if (held_) lock_.ReleaseWriteLock();
  }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;
  bool IsHeld() const { return held_; }

 private:
  ReadWriteLock& lock_;
  bool held_;
};

}  // namespace quorvel
