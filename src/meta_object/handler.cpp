/*
 * Carries the shared part of a handler object's life: creation, reference counting and the last
 * release, with the native work left to the derived class's Imp methods. The count starts at 1 for
 * the creator, so CreateObject adds none. The count and the native object's state are handled
 * under lock_, while the construct and destruct hooks run outside it.
 */
#include "meta_object/handler.h"

namespace quorvel::meta_object {

int StatusToError(int status) {
  switch (status) {
    case kStatusOk: return 0;
    case kStatusParameters: return kErrPrepareParameters;
    case kStatusAccess: return kErrHandlerAccess;
    case kStatusCreate: return kErrCreateNative;
    case kStatusBind: return kErrBindNative;
    case kStatusIntrospection: return kErrIntrospection;
    case kStatusBuffer: return kErrBufferSmall;
    case kStatusMethodCall: return kErrMethodCall;
    case kStatusMemory: return kErrMemory;
    case kStatusBadState: return kErrBadState;
    case kStatusIdentity: return kErrBadIdentity;
    case kStatusLocate: return kErrLocateObject;
    case kStatusNoData: return kErrNoData;
    case kStatusNoCollections: return kErrCollectionsUnsupported;
    case kStatusSecurity: return kErrSecurity;
    case kStatusNoCollection: return kErrNoCollection;
    case kStatusReleased: return kErrReleased;
    case kStatusNotImplemented: return kErrFeature;
    case kStatusUnspecified: return kErrUnspecified;
    // A status without a case of its own becomes the general invocation error.
    default: return kErrInvokeMethod;
  }
}

Handler::Handler() = default;

// The derived part is already gone here, so ReleaseObjectImp cannot be reached; the native object
// has to be let go earlier.
Handler::~Handler() { lock_.Destroy(); }

int Handler::OnConstructObject(const char*, context::CreateObjectContext*) { return 0; }

int Handler::OnDestructObject() { return 0; }

int Handler::CancelMethodCall(context::MethodCallContext&) { return kStatusNotImplemented; }

void Handler::SetObjectIdentity(const Identity& identity) { identity_.SetIdentity(identity.GetIdentity()); }

bool Handler::IsValidObject() {
  MutexLock lock(lock_);
  return IsValidObjectImp();
}

int Handler::CreateObject(const char* identity, context::CreateObjectContext* context) {
  int status = 0;
  {
    MutexLock lock(lock_);
    // An object that is already valid is kept, so a repeated call creates nothing, yet
    // OnConstructObject below runs again.
    if (!IsValidObjectImp()) status = CreateObjectImp(identity, context);
  }
  if (status != 0) return status;
  return OnConstructObject(identity, context);
}

int Handler::AddRef() {
  MutexLock lock(lock_);
  ++referenceCount_;
  return 0;
}

int Handler::Release() {
  {
    MutexLock lock(lock_);
    if (referenceCount_ == 0) return kStatusBadState;
    if (referenceCount_ > 1) {
      --referenceCount_;
      return 0;
    }
  }
  // The destroy hook may run scripts: it runs outside the lock.
  OnDestructObject();
  // The count is still 1 and the native object still exists while the hook runs; both go only now.
  // The hook's result does not stop the release.
  MutexLock lock(lock_);
  ReleaseObjectImp();
  referenceCount_ = 0;
  return kStatusReleased;
}

int Handler::GetReferenceCount() {
  MutexLock lock(lock_);
  return referenceCount_;
}

}  // namespace quorvel::meta_object
