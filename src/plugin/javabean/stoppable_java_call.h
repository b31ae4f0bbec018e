#pragma once
// A Java call that a server thread runs and another thread may end: at the
// request's time limit (or the server's stop) the calling thread is
// interrupted, and stopped (a ThreadDeath thrown into it) while the call
// still runs, so that a bean that never returns gives its worker back.
#include <jni.h>

#include <condition_variable>
#include <mutex>

namespace quorvel::meta_object::handlers::bean {

class StoppableJavaCall {
 public:
  StoppableJavaCall() = default;
  ~StoppableJavaCall();
  StoppableJavaCall(const StoppableJavaCall&) = delete;
  StoppableJavaCall& operator=(const StoppableJavaCall&) = delete;

  // On the calling thread, right before the call.
  void Enter(JNIEnv* env);
  // On the calling thread once the call returned; true when it was
  // stopped. The call's own exception stays pending for the caller.
  bool Leave();
  // On the calling thread, after the call's exception was taken: what a
  // stop leaves on the thread (its interrupt flag, a ThreadDeath still on
  // its way) goes, so that the next call on the thread starts clean.
  void ClearStopTraces();
  // From any other thread: ends the running call and returns once it
  // returned (at once when none runs). A call that sits in native code
  // (a blocking read) returns only when that code does.
  void Stop();

 private:
  std::mutex mutex_;
  std::condition_variable returned_;
  jobject thread_ = nullptr;  // global reference to the calling java.lang.Thread
  JNIEnv* env_ = nullptr;
  bool running_ = false;
  bool stopped_ = false;
};

}  // namespace quorvel::meta_object::handlers::bean
