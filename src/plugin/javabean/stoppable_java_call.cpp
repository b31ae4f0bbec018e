#include "plugin/javabean/stoppable_java_call.h"

#include <chrono>

#include "plugin/javabean/bean_module.h"

namespace quorvel::meta_object::handlers::bean {

namespace {

// How long a call may go on after an interrupt, and between two stops.
constexpr std::chrono::milliseconds kGrace{500};

struct ThreadMethods {
  jclass cls = nullptr;
  jmethodID current = nullptr;
  jmethodID interrupt = nullptr;
  jmethodID stop = nullptr;
  jmethodID interrupted = nullptr;
};

// java.lang.Thread's methods, looked up once.
const ThreadMethods& Methods(JNIEnv* env) {
  static const ThreadMethods methods = [env] {
    ThreadMethods found;
    jclass cls = env->FindClass("java/lang/Thread");
    if (cls == nullptr) {
      env->ExceptionClear();
      return found;
    }
    found.cls = static_cast<jclass>(env->NewGlobalRef(cls));
    env->DeleteLocalRef(cls);
    found.current = env->GetStaticMethodID(found.cls, "currentThread", "()Ljava/lang/Thread;");
    found.interrupt = env->GetMethodID(found.cls, "interrupt", "()V");
    found.stop = env->GetMethodID(found.cls, "stop", "()V");
    found.interrupted = env->GetStaticMethodID(found.cls, "interrupted", "()Z");
    env->ExceptionClear();
    return found;
  }();
  return methods;
}

}  // namespace

StoppableJavaCall::~StoppableJavaCall() {
  if (thread_ != nullptr && env_ != nullptr) env_->DeleteGlobalRef(thread_);
}

void StoppableJavaCall::Enter(JNIEnv* env) {
  const ThreadMethods& methods = Methods(env);
  jobject self = methods.current != nullptr ? env->CallStaticObjectMethod(methods.cls, methods.current) : nullptr;
  env->ExceptionClear();
  std::lock_guard<std::mutex> hold(mutex_);
  if (thread_ == nullptr && self != nullptr) thread_ = env->NewGlobalRef(self);
  if (self != nullptr) env->DeleteLocalRef(self);
  env_ = env;
  running_ = true;
  stopped_ = false;
}

bool StoppableJavaCall::Leave() {
  bool stopped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    running_ = false;
    stopped = stopped_;
  }
  returned_.notify_all();
  return stopped;
}

void StoppableJavaCall::ClearStopTraces() {
  if (env_ == nullptr) return;
  const ThreadMethods& methods = Methods(env_);
  if (methods.interrupted == nullptr) return;
  // Running Java code takes delivery of a stop that was still on its way;
  // Thread.interrupted() clears the flag the interrupt set.
  for (int round = 0; round < 2; ++round) {
    env_->CallStaticBooleanMethod(methods.cls, methods.interrupted);
    env_->ExceptionClear();
  }
}

void StoppableJavaCall::Stop() {
  ThreadAttachment attachment;
  JNIEnv* env = attachment.Env();
  if (env == nullptr) return;
  const ThreadMethods& methods = Methods(env);
  std::unique_lock<std::mutex> hold(mutex_);
  if (!running_ || thread_ == nullptr) return;
  stopped_ = true;
  // First the polite way: a bean that sleeps or waits ends at once.
  if (methods.interrupt != nullptr) env->CallVoidMethod(thread_, methods.interrupt);
  env->ExceptionClear();
  // A bean that computes on, or catches the interrupt, is stopped; one that
  // catches the ThreadDeath as well is stopped again.
  while (!returned_.wait_for(hold, kGrace, [this] { return !running_; })) {
    if (methods.stop == nullptr) {
      returned_.wait(hold, [this] { return !running_; });
      break;
    }
    env->CallVoidMethod(thread_, methods.stop);
    env->ExceptionClear();
  }
}

}  // namespace quorvel::meta_object::handlers::bean
