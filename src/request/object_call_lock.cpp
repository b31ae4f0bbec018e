#include "request/object_call_lock.h"

#include <algorithm>
#include <cstdint>

#include "meta_object/handler.h"
#include "meta_object/object_errors.h"
#include "request/request.h"
#include "request/time_limit.h"

namespace quorvel {

namespace {

// How long one wait lasts before the request's limits are looked at again.
constexpr uint32_t kWaitSlice = 100;

}  // namespace

ObjectCallLock::ObjectCallLock(Request* request, meta_object::Handler* object) {
  if (object == nullptr) return;
  if (object->TryLockCalls(0)) {
    object_ = object;
    return;
  }
  if (request == nullptr) {
    // A thread of the server's own (no request, no limit) waits its turn.
    while (!object->TryLockCalls(kWaitSlice)) {
    }
    object_ = object;
    return;
  }
  TimeLimit limit(*request);
  for (;;) {
    const uint32_t left = limit.Left();
    if (left == 0 || request->IsStopRequested() || request->GetTimeoutState() != kTimeoutRunning) break;
    if (object->TryLockCalls(std::min(left, kWaitSlice))) {
      object_ = object;
      return;
    }
  }
  limit.Stop();
  request->AddError(meta_object::kErrHandlerAccess, "The object was busy with a call of another request");
}

ObjectCallLock::~ObjectCallLock() {
  if (object_ != nullptr) object_->UnlockCalls();
}

}  // namespace quorvel
