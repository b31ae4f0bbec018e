#pragma once
// One call of a request on an object: holds the object's call lock (see
// meta_object::Handler::TryLockCalls) for the call's length. While another
// request calls the same shared object, the request waits, within its time
// limit and until its worker is asked to stop.
namespace quorvel {

class Request;
namespace meta_object {
class Handler;
}

class ObjectCallLock {
 public:
  // On failure the request has error -807 with the reason (and -28 when its
  // time limit ended the wait).
  ObjectCallLock(Request* request, meta_object::Handler* object);
  ~ObjectCallLock();
  ObjectCallLock(const ObjectCallLock&) = delete;
  ObjectCallLock& operator=(const ObjectCallLock&) = delete;

  bool Held() const { return object_ != nullptr; }

 private:
  meta_object::Handler* object_ = nullptr;
};

}  // namespace quorvel
