#pragma once
// The JavaBean plug-in's module state: the host's environment block and Java
// VM (kept once, never replaced), the handler description, the per-thread
// attachment to the VM, and the table of ids under which Java objects that
// the plug-in hands out are known outside it.
#include <jni.h>

#include <cstdint>

#include "meta_object/environment.h"
#include "meta_object/handler.h"
#include "meta_object/info.h"

namespace quorvel::meta_object::handlers::bean {

class BeanHandlerInfo : public info::HandlerInfo {
 public:
  BeanHandlerInfo() = default;
  ~BeanHandlerInfo() override = default;
  // Fills the texts from the plug-in's own strings and file name; a null
  // module empties them.
  void Initialize(void* module);
  void* GetModule() const { return module_; }

 private:
  void* module_ = nullptr;
};

// The handler type text of security checks and handler lists.
inline constexpr const char* kHandlerType = "JAVABEAN";

Environment* GetEnvironment();
JavaVM* GetJavaVMPointer();
BeanHandlerInfo& GetBeanHandlerInfo();

// The calling thread's JNI environment, counting nested attachments; null
// without a VM (a caller that gets null does not detach). Only the
// outermost detach of a thread that this plug-in attached leaves the VM:
// threads that others attached (the server's own, the JDBC bridge's) stay.
JNIEnv* AttachNativeThread();
void DetachNativeThread();
// How many attachments the calling thread holds (for the tests).
unsigned long GetAttachCount();

// Attaches for one scope.
class ThreadAttachment {
 public:
  ThreadAttachment() : env_(AttachNativeThread()) {}
  ~ThreadAttachment() {
    if (env_ != nullptr) DetachNativeThread();
  }
  ThreadAttachment(const ThreadAttachment&) = delete;
  ThreadAttachment& operator=(const ThreadAttachment&) = delete;
  JNIEnv* Env() const { return env_; }

 private:
  JNIEnv* env_;
};

// A new bean handler registered with the host's collector; null when none
// can be made.
Handler* AllocHandlerObject();

// Java objects travel outside the plug-in as ids, never as raw references:
// each bound handler registers its global reference under a fresh id and
// removes it when it lets the object go. An id that is not in the table
// (never handed out, or already released) finds nothing.
uint64_t RegisterObjectId(jobject globalReference);
void UnregisterObjectId(uint64_t id);
jobject FindObjectById(uint64_t id);

}  // namespace quorvel::meta_object::handlers::bean
