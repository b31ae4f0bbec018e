#pragma once
// Stands in for the server's service base class until that lands: the
// two-step life and a maintenance hook that at most one thread runs at a time.

#include "system/semaphore.h"

namespace quorvel::variable {

class ServiceSeam {
public:
  ServiceSeam() : guard_(1, 1) {}
  ServiceSeam(const ServiceSeam&) = delete;
  ServiceSeam& operator=(const ServiceSeam&) = delete;
  virtual ~ServiceSeam() = default;

  // Makes the maintenance guard; false when it exists already or cannot be made.
  virtual bool Initialize() { return guard_.CreateSemaphore(); }
  virtual bool Deinitialize() {
    guard_.DestroySemaphore();
    return true;
  }
  // Runs DoMaintenance unless another thread is inside it (then false at once).
  bool Maintenance() {
    if (guard_.WaitForSemaphore(0) != 0) return false;
    const bool result = DoMaintenance();
    guard_.Release(1);
    return result;
  }
  virtual bool DoMaintenance() { return false; }

private:
  Semaphore guard_;
};

}  // namespace quorvel::variable
