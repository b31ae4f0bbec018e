#include "plugin/javabean/bean_module.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "plugin/javabean/bean_handler.h"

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
  if (vm != nullptr) g_javaVM.compare_exchange_strong(expected, vm);
}

BEAN_EXPORT const info::HandlerInfo* GetHandlerInfo() { return &GetBeanHandlerInfo(); }

BEAN_EXPORT Handler* GetHandlerObject() { return AllocHandlerObject(); }

BEAN_EXPORT void FreeHandlerObject(Handler* handler) { delete handler; }

BEAN_EXPORT void ProcessIdle() {}

BEAN_EXPORT void CleanUpHandler() {}

// For the plug-in's own tests: the calling thread's attachment count.
BEAN_EXPORT unsigned long BeanAttachCount() { return GetAttachCount(); }
