#include "plugin/javabean/bean_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "plugin/javabean/bean_handler.h"
#include "plugin/javabean/java_types.h"

#define BEAN_EXPORT extern "C" __attribute__((visibility("default")))

namespace quorvel::meta_object::handlers::bean {

namespace {

constexpr int kHandlerVersion = 0x20000;
constexpr jint kThreadVersion = JNI_VERSION_1_4;

std::atomic<Environment*> g_environment{nullptr};
std::atomic<JavaVM*> g_javaVM{nullptr};

// One attachment record per thread: nested attachments, and whether the
// outermost one attached the thread (and so must detach it).
struct Attachment {
  unsigned long count = 0;
  bool attachedHere = false;
};
thread_local Attachment t_attachment;

struct ObjectIds {
  std::mutex lock;
  std::unordered_map<uint64_t, jobject> objects;
  uint64_t next = 1;
};

ObjectIds& Ids() {
  static ObjectIds ids;
  return ids;
}

// The Java class that refuses exits of the VM (ExitGuard.java, in zbn7.jar).
constexpr const char* kExitGuardClass = "ExitGuard";

void Log(int severity, const std::string& message) {
  if (Environment* environment = g_environment.load()) environment->Log(severity, message.c_str());
}

// Called by the guard on the thread whose exit it refuses.
void JNICALL ExitRefused(JNIEnv* env, jclass, jint status, jstring thread) {
  const std::string name = thread != nullptr ? JavaToUtf8(env, thread) : std::string("?");
  char line[512];
  std::snprintf(line, sizeof line,
                "JavaBean Handler: Java code on the thread \"%s\" called System.exit(%d); the exit was refused "
                "and the code got a SecurityException (an exit of the Java VM would end the server)",
                name.c_str(), static_cast<int>(status));
  Log(1, line);
}

// Sends the process's standard error nowhere for its life. The VM writes
// a deprecation warning there, not through System.err, when a security
// manager is set; the warning names the guard as code to report, which is
// nothing an administrator can act on.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && nowhere >= 0) dup2(nowhere, STDERR_FILENO);
    if (nowhere >= 0) close(nowhere);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

// Installs the exit guard in the VM once; the server stays up whatever a
// bean calls. Logged when the VM cannot take it.
void InstallExitGuard() {
  ThreadAttachment attachment;
  JNIEnv* env = attachment.Env();
  if (env == nullptr) {
    Log(2, "JavaBean Handler: cannot attach to the Java VM to guard it against System.exit");
    return;
  }
  std::string problem;
  jclass guard = env->FindClass(kExitGuardClass);
  if (guard == nullptr) {
    WideString text;
    IsJavaExceptionHappened(env, &text);
    problem = "the class ExitGuard is not on the class path (zbn7.jar beside the server program): " + Narrow(text);
  } else {
    static const JNINativeMethod kNatives[] = {
        {const_cast<char*>("exitRefused"), const_cast<char*>("(ILjava/lang/String;)V"),
         reinterpret_cast<void*>(&ExitRefused)}};
    jmethodID install = env->GetStaticMethodID(guard, "install", "()Z");
    if (env->RegisterNatives(guard, kNatives, 1) != JNI_OK || install == nullptr) {
      WideString text;
      IsJavaExceptionHappened(env, &text);
      problem = "ExitGuard does not match the plug-in: " + Narrow(text);
    } else if (QuietStandardError quiet; env->CallStaticBooleanMethod(guard, install) != JNI_TRUE) {
      WideString text;
      IsJavaExceptionHappened(env, &text);
      problem = "the VM refused its security manager " + Narrow(text);
    }
    env->DeleteLocalRef(guard);
  }
  if (!problem.empty()) {
    Log(2, "JavaBean Handler: a bean that calls System.exit would end the server: " + problem);
  } else {
    Log(0, "JavaBean Handler: System.exit and Runtime.halt are refused in the Java VM (it runs inside the server)");
  }
}

// The guard's native goes before the plug-in's code is unmapped: a later
// exit is still refused, only no longer logged.
void ForgetExitGuardNatives() {
  ThreadAttachment attachment;
  JNIEnv* env = attachment.Env();
  if (env == nullptr) return;
  if (jclass guard = env->FindClass(kExitGuardClass)) {
    env->UnregisterNatives(guard);
    env->DeleteLocalRef(guard);
  }
  IsJavaExceptionHappened(env, nullptr);
}

}  // namespace

void BeanHandlerInfo::Initialize(void* module) {
  module_ = module;
  if (module == nullptr) {
    name = WideString();
    type = WideString();
    description = WideString();
    path = WideString();
    directory = WideString();
    return;
  }
  name = WideString("Java Bean Object Handler");
  description = WideString("Meta object native object handler plugin for Java Beans.");
  type = WideString(kHandlerType);
  // The plug-in's own file, found through the loader by one of its symbols.
  Dl_info found{};
  std::string file;
  if (dladdr(reinterpret_cast<void*>(&AttachNativeThread), &found) != 0 && found.dli_fname != nullptr) {
    file = found.dli_fname;
  }
  path = WideString(file.c_str());
  size_t cut = file.find_last_of('\\');
  if (cut == std::string::npos) cut = file.find_last_of('/');
  directory = WideString(cut == std::string::npos ? file.c_str() : file.substr(0, cut).c_str());
}

Environment* GetEnvironment() { return g_environment.load(); }
JavaVM* GetJavaVMPointer() { return g_javaVM.load(); }

BeanHandlerInfo& GetBeanHandlerInfo() {
  static BeanHandlerInfo info;
  return info;
}

JNIEnv* AttachNativeThread() {
  JavaVM* vm = g_javaVM.load();
  if (vm == nullptr) return nullptr;
  Attachment& attachment = t_attachment;
  JNIEnv* env = nullptr;
  if (attachment.count > 0) {
    if (vm->GetEnv(reinterpret_cast<void**>(&env), kThreadVersion) != JNI_OK) return nullptr;
    ++attachment.count;
    return env;
  }
  const jint state = vm->GetEnv(reinterpret_cast<void**>(&env), kThreadVersion);
  bool attachedHere = false;
  if (state == JNI_EDETACHED) {
    // As a daemon thread: a worker that still holds an attachment at stop
    // must not keep the VM's end waiting for it.
    if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK || env == nullptr) {
      return nullptr;
    }
    attachedHere = true;
  } else if (state != JNI_OK) {
    return nullptr;
  }
  attachment.count = 1;
  attachment.attachedHere = attachedHere;
  return env;
}

void DetachNativeThread() {
  Attachment& attachment = t_attachment;
  if (attachment.count == 0) return;
  if (--attachment.count > 0) return;
  JavaVM* vm = g_javaVM.load();
  if (attachment.attachedHere && vm != nullptr) vm->DetachCurrentThread();
  attachment.attachedHere = false;
}

unsigned long GetAttachCount() { return t_attachment.count; }

Handler* AllocHandlerObject() {
  auto* handler = new (std::nothrow) BeanHandler();
  if (handler == nullptr) return nullptr;
  if (Environment* environment = g_environment.load()) {
    environment->GCRegHandlerObject(handler, GetBeanHandlerInfo().GetModule());
  }
  return handler;
}

uint64_t RegisterObjectId(jobject globalReference) {
  if (globalReference == nullptr) return 0;
  ObjectIds& ids = Ids();
  std::lock_guard<std::mutex> hold(ids.lock);
  const uint64_t id = ids.next++;
  ids.objects.emplace(id, globalReference);
  return id;
}

void UnregisterObjectId(uint64_t id) {
  if (id == 0) return;
  ObjectIds& ids = Ids();
  std::lock_guard<std::mutex> hold(ids.lock);
  ids.objects.erase(id);
}

jobject FindObjectById(uint64_t id) {
  ObjectIds& ids = Ids();
  std::lock_guard<std::mutex> hold(ids.lock);
  const auto found = ids.objects.find(id);
  return found != ids.objects.end() ? found->second : nullptr;
}

}  // namespace quorvel::meta_object::handlers::bean

using namespace quorvel::meta_object;
using namespace quorvel::meta_object::handlers::bean;

BEAN_EXPORT int GetHandlerVersion() { return kHandlerVersion; }

// The exports have the host's signatures (nothing is returned where the
// host reads nothing).
BEAN_EXPORT void SetEnvironment(Environment* environment) {
  Environment* expected = nullptr;
  if (environment != nullptr) g_environment.compare_exchange_strong(expected, environment);
}

BEAN_EXPORT bool InitHandler(void* module) {
  t_attachment = Attachment();
  if (g_environment.load() == nullptr || module == nullptr || g_javaVM.load() != nullptr) return false;
  GetBeanHandlerInfo().Initialize(module);
  return true;
}

BEAN_EXPORT void SetJavaVM(JavaVM* vm) {
  JavaVM* expected = nullptr;
  if (vm != nullptr && g_javaVM.compare_exchange_strong(expected, vm)) InstallExitGuard();
}

BEAN_EXPORT const info::HandlerInfo* GetHandlerInfo() { return &GetBeanHandlerInfo(); }

BEAN_EXPORT Handler* GetHandlerObject() { return AllocHandlerObject(); }

BEAN_EXPORT void FreeHandlerObject(Handler* handler) { delete handler; }

BEAN_EXPORT void ProcessIdle() {}

BEAN_EXPORT void CleanUpHandler() { ForgetExitGuardNatives(); }

// For the plug-in's own tests: the calling thread's attachment count.
BEAN_EXPORT unsigned long BeanAttachCount() { return GetAttachCount(); }
