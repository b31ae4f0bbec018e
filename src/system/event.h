#pragma once
// An event that threads wait for: manual reset (stays signalled until reset)
// or automatic reset (one successful wait consumes the signal). The owner
// creates and destroys the OS object; the destructor does neither.
#include "posix/os_types.h"

namespace quorvel {

class Event {
 public:
  // Results of WaitForEvent.
  enum : int { Signalled = 0, Failed = 1, TimedOut = 2 };

  Event(bool manualReset, bool initiallySignalled);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool CreateEvent();  // false when it fails or the event already exists
  bool SetEvent();
  bool ResetEvent();
  // Waits up to ms milliseconds (INFINITE: without limit).
  int WaitForEvent(unsigned ms);
  bool DestroyEvent();

  bool IsCreated() const { return data_.created; }
  bool IsManualReset() const { return data_.manualReset; }

 private:
  void InitEventData();
  void CleanUpEventData();

  OSEVENTDATA data_;
};

}  // namespace quorvel
