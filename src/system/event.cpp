/*
 * Records an event's reset mode and initial state for its later creation.
 */
#include "system/event.h"

namespace quorvel {

Event::Event(bool manualReset, bool initiallySignalled) {
  InitEventData();
  data_.signalled = initiallySignalled;
  data_.manualReset = manualReset;
}

Event::~Event() { CleanUpEventData(); }

}  // namespace quorvel
