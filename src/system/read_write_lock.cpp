#include "system/read_write_lock.h"

namespace quorvel {

ReadWriteLock::ReadWriteLock()
    : guard_(Mutex::Private), noWriter_(true, true), noReader_(false, true) {}

ReadWriteLock::~ReadWriteLock() = default;

bool ReadWriteLock::CreateRWLock() {
  noReader_.CreateEvent();
  noWriter_.CreateEvent();
  return noReader_.IsCreated() && noWriter_.IsCreated();
}

bool ReadWriteLock::WaitForRead() {
  for (;;) {
    {
      MutexLock hold(guard_);
      if (!hold.IsLocked()) return false;
      if (writers_ == 0) {
        // The first reader closes the door for writers; when that fails a
        // writer could enter beside it, so the read is refused.
        if (readers_ == 0 && !noReader_.ResetEvent()) return false;
        ++readers_;
        return true;
      }
    }
    if (noWriter_.WaitForEvent(INFINITE) != Event::Signalled) return false;
  }
}

bool ReadWriteLock::ReleaseReadLock() {
  MutexLock hold(guard_);
  if (!hold.IsLocked() || readers_ <= 0) return false;
  if (--readers_ == 0) noReader_.SetEvent();
  return true;
}

bool ReadWriteLock::WaitForWrite() {
  {
    MutexLock hold(guard_);
    if (!hold.IsLocked()) return false;
    if (++writers_ == 1) noWriter_.ResetEvent();
  }
  if (noReader_.WaitForEvent(INFINITE) == Event::Signalled) return true;
  // A writer that is not admitted must not stay registered: readers would
  // wait for it forever.
  MutexLock hold(guard_);
  if (--writers_ == 0) noWriter_.SetEvent();
  return false;
}

bool ReadWriteLock::ReleaseWriteLock() {
  MutexLock hold(guard_);
  if (!hold.IsLocked() || writers_ <= 0) return false;
  if (--writers_ == 0) noWriter_.SetEvent();
  noReader_.SetEvent();  // admits the next writer, or stays set for readers
  return true;
}

bool ReadWriteLock::DestroyRWLock() {
  guard_.DestroyMutex();
  noReader_.DestroyEvent();
  noWriter_.DestroyEvent();
  readers_ = 0;
  writers_ = 0;
  return true;
}

int ReadWriteLock::GetReaderCount() {
  MutexLock hold(guard_);
  return readers_;
}

int ReadWriteLock::GetWriterCount() {
  MutexLock hold(guard_);
  return writers_;
}

}  // namespace quorvel
