#pragma once
// The reader/writer lock of one XML tree document. Unlike the core's
// ReadWriteLock it is re-entrant for its writer, lets the writer take read
// locks too, and admits readers while writers wait.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quorvel::xml::dom1 {

class RWLock {
 public:
  RWLock() = default;
  ~RWLock();  // the lock must be free: stops the process otherwise
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  void lockRead();
  void unlockRead();
  void lockWrite();
  void unlockWrite();  // only the writer's own call counts

  bool hasReaders() const;
  bool hasWriters() const;
  // True when the calling thread holds the write lock.
  bool isWriter() const;

 private:
  mutable std::mutex fGuard;
  std::condition_variable fWaiters;  // woken whenever a release may admit one
  std::thread::id fWriter;           // default id: no writer
  uint32_t fReadCount = 0;
  uint32_t fWriteCount = 0;
};

}  // namespace quorvel::xml::dom1
