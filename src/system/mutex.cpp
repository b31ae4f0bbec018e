#include "system/mutex.h"

namespace quorvel {

Mutex::Mutex() : mode_(Private) { InitMutexData(); }

Mutex::Mutex(MutexMode mode) : mode_(mode) {
  InitMutexData();
  Make();
}

Mutex::~Mutex() {
  // What the owner did not destroy goes now. A lock this thread still holds
  // is left first; one that another thread holds is kept, since freeing it
  // would pull it from under that thread.
  while (UnLock() == Success) {
  }
  Destroy();
  CleanUpMutexData();
}

int Mutex::Make() { return mode_ == Shared ? Make_S() : Make_P(); }

bool Mutex::CreateMutex(MutexMode mode) {
  if (IsMade()) return false;
  mode_ = mode;
  return Make() == Success;
}

int Mutex::Lock() { return mode_ == Shared ? Lock_S() : Lock_P(); }
int Mutex::TryLock() { return mode_ == Shared ? TryLock_S() : TryLock_P(); }
int Mutex::UnLock() { return mode_ == Shared ? UnLock_S() : UnLock_P(); }
int Mutex::Destroy() { return mode_ == Shared ? Destroy_S() : Destroy_P(); }
int Mutex::Release() { return Success; }

bool Mutex::DestroyMutex() {
  Destroy();
  Release();
  return true;
}

}  // namespace quorvel
