#include "system/java_vm.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/file_path.h"
#include "system/mutex.h"
#include "system/shared_library.h"

namespace quorvel {

namespace {

using CreateJavaVMFunction = jint(JNICALL*)(JavaVM**, void**, void*);

constexpr jint kCreateVersion = 0x10006;  // JNI 1.6
constexpr jint kThreadVersion = 0x10004;  // JNI 1.4
constexpr char kClassPathSeparator = ':';

// Lives to process exit: the VM's code must stay mapped as long as any of
// its threads or thread-exit handlers may run.
SharedLibrary& JvmLibrary() {
  static SharedLibrary library;
  return library;
}

// Serialises creating and destroying; attach, detach and the conversions
// only read the pointer.
Mutex& LoadLock() {
  static Mutex lock(Mutex::Private);
  return lock;
}

std::atomic<JavaVM*> g_javaVM{nullptr};

// The VM writes its console messages through this hook; the server has no
// console, so they are dropped.
jint JNICALL DiscardVMOutput(FILE*, const char*, va_list) { return 0; }

// HotSpot calls these hooks on its way out and then ends the process itself
// (exit after the exit hook, abort after the abort hook): they cannot keep
// the server alive, only run before it ends. They do nothing here.
void JNICALL IgnoreVMExit(jint) {}
void JNICALL IgnoreVMAbort() {}

void TrimClassPathEntry(ZoText& entry) {
  const char* chars = entry.GetTextEx();
  size_t begin = 0;
  size_t end = entry.GetSize();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (begin < end && blank(chars[begin])) ++begin;
  while (end > begin && blank(chars[end - 1])) --end;
  entry = ZoText(chars + begin, end - begin);
}

}  // namespace

ZoText BuildJavaClassPath(collect::ObjectPtrArray<ZoText>* extraClassPath) {
  const ZoText dir = system::ProgramDirectory();
  ZoText classPath;
  classPath.Format("%s/zbn7.jar%c%s/zjdbc7.jar%c%s/zxpath2.jar", dir.GetTextEx(), kClassPathSeparator,
                   dir.GetTextEx(), kClassPathSeparator, dir.GetTextEx());
  if (extraClassPath != nullptr) {
    for (size_t i = 0, n = extraClassPath->GetCount(); i < n; ++i) {
      ZoText* entry = extraClassPath->GetAt(i);
      if (entry == nullptr) continue;
      TrimClassPathEntry(*entry);
      // An empty element would put the working directory on the class path.
      if (entry->GetSize() != 0) {
        classPath += kClassPathSeparator;
        classPath += *entry;
      }
      entry->Clear();
    }
  }
  const char* env = std::getenv("CLASSPATH");
  if (env != nullptr && env[0] != 0) {
    classPath += kClassPathSeparator;
    classPath += env;
  }
  return classPath;
}

JNIEnv* LoadJavaVM(const char* jvmLibraryPath, collect::ObjectPtrArray<ZoText>* extraClassPath,
                   ZoText& messages) {
  MutexLock guard(LoadLock());
  if (g_javaVM.load() != nullptr) {
    messages += "JVM has been already loaded.  ";
    return nullptr;
  }
  SharedLibrary& library = JvmLibrary();
  // The VM resolves its own libraries (libjava, libnet ...) against the
  // symbols of libjvm, so they must be global.
  if (!library.IsLoaded() && !library.Load(jvmLibraryPath, true)) {
    messages += "Unable To Load any JVM shared library.  ";
    return nullptr;
  }
  auto create = reinterpret_cast<CreateJavaVMFunction>(library.GetProcAddress("JNI_CreateJavaVM"));
  if (create == nullptr) {
    messages += "JVM does not support JNI.  ";
    library.Unload();
    return nullptr;
  }

  ZoText classPathOption;
  classPathOption.Format("-Djava.class.path=%s", BuildJavaClassPath(extraClassPath).GetTextEx());
  JavaVMOption options[6];
  std::memset(options, 0, sizeof options);
  options[0].optionString = const_cast<char*>(classPathOption.GetTextEx());
  options[1].optionString = const_cast<char*>("-Xrs");
  options[2].optionString = const_cast<char*>("-Xmixed");
  options[3].optionString = const_cast<char*>("vfprintf");
  options[3].extraInfo = reinterpret_cast<void*>(&DiscardVMOutput);
  options[4].optionString = const_cast<char*>("exit");
  options[4].extraInfo = reinterpret_cast<void*>(&IgnoreVMExit);
  options[5].optionString = const_cast<char*>("abort");
  options[5].extraInfo = reinterpret_cast<void*>(&IgnoreVMAbort);

  JavaVMInitArgs args;
  std::memset(&args, 0, sizeof args);
  args.version = kCreateVersion;
  args.nOptions = 6;
  args.options = options;
  args.ignoreUnrecognized = JNI_TRUE;

  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  const jint rc = create(&vm, reinterpret_cast<void**>(&env), &args);
  if (rc != JNI_OK || vm == nullptr || env == nullptr) {
    messages.AppendFormat("JVM could not be created (JNI error %d).  ", static_cast<int>(rc));
    return nullptr;
  }
  g_javaVM.store(vm);
  return env;
}

bool StartJavaVM(const char* jvmLibraryPath, collect::ObjectPtrArray<ZoText>* extraClassPath,
                 ZoText& messages) {
  return LoadJavaVM(jvmLibraryPath, extraClassPath, messages) != nullptr;
}

void UnloadJavaVM() {
  MutexLock guard(LoadLock());
  JavaVM* vm = g_javaVM.exchange(nullptr);
  if (vm != nullptr) vm->DestroyJavaVM();
  // HotSpot cannot be created twice in one process and leaves thread-exit
  // handlers in its library, so the library stays mapped to process exit.
}

bool IsJavaVMLoaded() { return g_javaVM.load() != nullptr; }

JavaVM* GetJavaVM() { return g_javaVM.load(); }

JNIEnv* AttachCurrentThreadToJavaVM(bool asDaemon, bool* attachedNow) {
  if (attachedNow != nullptr) *attachedNow = false;
  JavaVM* vm = g_javaVM.load();
  if (vm == nullptr) return nullptr;
  JNIEnv* env = nullptr;
  const jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), kThreadVersion);
  if (rc == JNI_OK) return env;
  if (rc != JNI_EDETACHED) return nullptr;
  void** out = reinterpret_cast<void**>(&env);
  if ((asDaemon ? vm->AttachCurrentThreadAsDaemon(out, nullptr) : vm->AttachCurrentThread(out, nullptr)) != JNI_OK)
    return nullptr;
  if (attachedNow != nullptr) *attachedNow = true;
  return env;
}

void DetachCurrentThreadFromJavaVM() {
  JavaVM* vm = g_javaVM.load();
  if (vm == nullptr) return;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), kThreadVersion) == JNI_OK)
    vm->DetachCurrentThread();
}

ZoText JavaStringToText(JNIEnv* env, jstring string) {
  ZoText text;
  if (env == nullptr || string == nullptr) return text;
  const jsize n = env->GetStringLength(string);
  if (n <= 0) return text;
  std::vector<jchar> chars(static_cast<size_t>(n));
  env->GetStringRegion(string, 0, n, chars.data());
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return text;
  }
  // ISO-8859-1 as Java's encoder writes it: one byte per character, '?'
  // for a character outside it (a surrogate pair is one character).
  std::string bytes;
  bytes.reserve(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const jchar c = chars[i];
    if (c <= 0xFF) {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) ++i;
    bytes.push_back('?');
  }
  text.SetEqualTo(bytes.data(), bytes.size());
  return text;
}

jstring TextToJavaString(JNIEnv* env, const ZoText& text) {
  if (env == nullptr) return nullptr;
  const size_t n = text.GetSize();
  if (n > static_cast<size_t>(INT32_MAX)) return nullptr;
  // Each byte is the ISO-8859-1 character of the same number.
  std::vector<jchar> chars(n);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.GetTextEx());
  for (size_t i = 0; i < n; ++i) chars[i] = bytes[i];
  jstring result = env->NewString(chars.data(), static_cast<jsize>(n));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    result = nullptr;
  }
  return result;
}

}  // namespace quorvel
