#pragma once
// Base of the server's long-lived services. A service is constructed, then
// made ready with Initialize; at shutdown Deinitialize undoes that before the
// object is destroyed. Idle workers call Maintenance; the guard lets at most
// one thread at a time into a service's DoMaintenance, and a thread that
// finds it taken skips the service instead of waiting.
//
// Header only, in the base library, so that a service of any layer derives
// from it.
#include "system/semaphore.h"

namespace quorvel {

class Service {
 public:
  Service() : guard_(1, 1) {}
  // Leaves the guard's OS object alone: Deinitialize closes it.
  virtual ~Service() = default;

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Creates the guard; false when it exists already (a service is
  // initialised once) or cannot be made.
  virtual bool Initialize() { return guard_.CreateSemaphore(); }
  // Closes the guard; from then on Maintenance does nothing.
  virtual bool Deinitialize() {
    guard_.DestroySemaphore();
    return true;
  }
  // False at once when another thread is inside this service's maintenance
  // or the service is not initialised; otherwise DoMaintenance's result.
  virtual bool Maintenance() {
    if (guard_.WaitForSemaphore(0) != 0) return false;
    // Released also when the maintenance throws, or the service would never
    // be maintained again.
    struct Release {
      Semaphore& guard;
      ~Release() { guard.Release(1); }
    } release{guard_};
    return DoMaintenance();
  }
  // The periodic work of a service; only Maintenance calls it.
  virtual bool DoMaintenance() { return false; }

 private:
  Semaphore guard_;
};

}  // namespace quorvel
