/*
 * Forwards native calls to one Java helper object. CreateIntrospector finds its class, resolves
 * the method IDs into methods_ and keeps a new instance as a global reference; the other calls
 * need that instance and give an empty answer without it. The enum and the table below share one
 * order, which ties each wrapper to its Java method. IntResult and StringResult turn the raw JNI
 * answers into return values. DestroyIntrospector drops the instance, after which a new one can be
 * created.
 */
#include "plugin/javabean/bean_introspector.h"

#include <string>

#include "plugin/javabean/jar_paths.h"
#include "plugin/javabean/java_types.h"

namespace quorvel::meta_object::handlers::bean {

namespace {

// A Java method's name with its JNI signature, the pair GetMethodID needs.
struct Member {
  const char* name;
  const char* signature;
};

// These are indexes into both the table and methods_, from kInit at 0 to kClassName at 11. A new
// member has to be added at the same place in the enum and the table, and kMemberCount raised with
// them.
enum : int { kInit, kEnum, kBeanCount, kBeanName, kBeanIndex, kPropertyCount, kPropertyInfo, kMethodCount,
             kMethodInfo, kParameterCount, kParameterInfo, kClassName };

// In a signature the parameter types stand in the brackets and the return type follows:
// "(I)Ljava/lang/String;" takes an int and returns a String. A changed Java method must be changed
// here too, or LoadVTable fails for the whole class.
constexpr Member BeanHandlerTable[BeanIntrospector::kMemberCount] = {
    {"<init>", "()V"},
    {"enumJavaBeans", "(Ljava/lang/String;)Z"},
    {"getBeanCount", "()I"},
    {"getBeanName", "(I)Ljava/lang/String;"},
    {"getBeanIndex", "(Ljava/lang/String;)I"},
    {"getPropertyCount", "(Ljava/lang/Class;)I"},
    {"getPropertyInfo", "(Ljava/lang/Class;I[Ljava/lang/String;[Ljava/lang/String;[I)I"},
    {"getMethodCount", "(Ljava/lang/Class;)I"},
    {"getMethodInfo", "(Ljava/lang/Class;I[Ljava/lang/String;[Ljava/lang/String;[I)I"},
    {"getParameterCount", "(Ljava/lang/Class;I)I"},
    {"getParameterInfo", "(Ljava/lang/Class;II[Ljava/lang/String;[Ljava/lang/String;)I"},
    {"getClassName", "(Ljava/lang/Class;)Ljava/lang/String;"},
};

}  // namespace

// All members must resolve; the first one missing ends the loading with false, so no partly usable
// introspector is created.
bool BeanIntrospector::LoadVTable(JNIEnv* env, jclass cls) {
  if (env == nullptr || cls == nullptr) return false;
  for (int i = 0; i < kMemberCount; ++i) {
    methods_[i] = env->GetMethodID(cls, BeanHandlerTable[i].name, BeanHandlerTable[i].signature);
    if (methods_[i] == nullptr) {
      // GetMethodID leaves a NoSuchMethodError pending, which has to be cleared before further JNI
      // calls.
      IsJavaExceptionHappened(env, nullptr);
      return false;
    }
  }
  return true;
}

// Refuses to run while an instance exists, since overwriting instance_ would lose its global
// reference. The method IDs stay valid after the local class reference is gone because the
// instance keeps its class loaded.
bool BeanIntrospector::CreateIntrospector(JNIEnv* env) {
  if (env == nullptr || instance_ != nullptr) return false;
  jclass cls = env->FindClass("BeanHandler");
  if (IsJavaExceptionHappened(env, nullptr) || cls == nullptr) {
    if (cls != nullptr) env->DeleteLocalRef(cls);
    return false;
  }
  bool created = false;
  if (LoadVTable(env, cls)) {
    jobject object = env->NewObject(cls, methods_[kInit]);
    // ExceptionCheck only looks, so that NewGlobalRef is not called with an exception pending; the
    // next line clears it.
    if (!env->ExceptionCheck() && object != nullptr) instance_ = env->NewGlobalRef(object);
    created = !IsJavaExceptionHappened(env, nullptr) && instance_ != nullptr;
    if (object != nullptr) env->DeleteLocalRef(object);
  }
  env->DeleteLocalRef(cls);
  return created;
}

// Succeeds as well when there is no instance, so it can be repeated. The class has no destructor,
// so its owner has to call this to give the global reference back.
bool BeanIntrospector::DestroyIntrospector(JNIEnv* env) {
  if (env == nullptr) return false;
  if (instance_ != nullptr) {
    env->DeleteGlobalRef(instance_);
    instance_ = nullptr;
  }
  return true;
}

int BeanIntrospector::IntResult(JNIEnv* env, jint value, int empty) {
  if (value != empty && IsJavaExceptionHappened(env, nullptr)) return empty;
  return value;
}

// Passes the local reference on to the caller, who then owns it. After an exception the reference
// is dropped and null returned.
jstring BeanIntrospector::StringResult(JNIEnv* env, jobject value) {
  if (IsJavaExceptionHappened(env, nullptr)) {
    if (value != nullptr) env->DeleteLocalRef(value);
    return nullptr;
  }
  return static_cast<jstring>(value);
}

bool BeanIntrospector::enumJavaBeans(JNIEnv* env, const char* path) {
  if (env == nullptr || instance_ == nullptr || path == nullptr) return false;
  // A key of the jar-path registry stands for its archive.
  std::string jar = path;
  const std::string mapped = GetJarPathRegistry().getJarPath(jar);
  // An unregistered path gives an empty mapping and is used as it stands.
  if (!mapped.empty()) jar = mapped;
  jstring text = Utf8ToJava(env, jar.c_str());
  if (IsJavaExceptionHappened(env, nullptr) || text == nullptr) return false;
  const jboolean listed = env->CallBooleanMethod(instance_, methods_[kEnum], text);
  const bool result = listed && !IsJavaExceptionHappened(env, nullptr);
  // When listed is false the check above is short-circuited, so this second call clears an
  // exception that would otherwise stay pending.
  IsJavaExceptionHappened(env, nullptr);
  env->DeleteLocalRef(text);
  return result;
}

int BeanIntrospector::getBeanCount(JNIEnv* env) {
  // The answer -1 means that nothing could be asked, which keeps it apart from a count of 0 or a
  // first index of 0.
  if (env == nullptr || instance_ == nullptr) return -1;
  return IntResult(env, env->CallIntMethod(instance_, methods_[kBeanCount]), -1);
}

// The name is a local reference that the caller deletes.
jstring BeanIntrospector::getBeanName(JNIEnv* env, int index) {
  if (env == nullptr || instance_ == nullptr) return nullptr;
  return StringResult(env, env->CallObjectMethod(instance_, methods_[kBeanName], static_cast<jint>(index)));
}

int BeanIntrospector::getBeanIndex(JNIEnv* env, const jstring& name) {
  if (env == nullptr || instance_ == nullptr) return -1;
  return IntResult(env, env->CallIntMethod(instance_, methods_[kBeanIndex], name), -1);
}

int BeanIntrospector::getPropertyCount(JNIEnv* env, jclass cls) {
  if (env == nullptr || instance_ == nullptr || cls == nullptr) return 0;
  return IntResult(env, env->CallIntMethod(instance_, methods_[kPropertyCount], cls), 0);
}

// Here types come before names, while getMethodInfo takes names first. Both are String arrays, so
// neither the compiler nor JNI notices a swap.
int BeanIntrospector::getPropertyInfo(JNIEnv* env, jclass cls, int count, jarray& types, jarray& names,
                                      jintArray& flags) {
  if (env == nullptr || instance_ == nullptr) return 0;
  return IntResult(env,
                   env->CallIntMethod(instance_, methods_[kPropertyInfo], cls, static_cast<jint>(count), types,
                                      names, flags),
                   0);
}

int BeanIntrospector::getMethodCount(JNIEnv* env, jclass cls) {
  if (env == nullptr || instance_ == nullptr || cls == nullptr) return 0;
  return IntResult(env, env->CallIntMethod(instance_, methods_[kMethodCount], cls), 0);
}

// The caller supplies the arrays and their references are passed through; the int is the Java
// method's own result.
int BeanIntrospector::getMethodInfo(JNIEnv* env, jclass cls, int count, jarray& names, jarray& types,
                                    jintArray& ids) {
  if (env == nullptr || instance_ == nullptr || cls == nullptr) return 0;
  return IntResult(env,
                   env->CallIntMethod(instance_, methods_[kMethodInfo], cls, static_cast<jint>(count), names, types,
                                      ids),
                   0);
}

int BeanIntrospector::getParameterCount(JNIEnv* env, jclass cls, int method) {
  if (env == nullptr || instance_ == nullptr || cls == nullptr) return 0;
  return IntResult(env, env->CallIntMethod(instance_, methods_[kParameterCount], cls, static_cast<jint>(method)),
                   0);
}

int BeanIntrospector::getParameterInfo(JNIEnv* env, jclass cls, int method, int count, jarray& names,
                                       jarray& types) {
  if (env == nullptr || instance_ == nullptr || cls == nullptr) return 0;
  return IntResult(env,
                   env->CallIntMethod(instance_, methods_[kParameterInfo], cls, static_cast<jint>(method),
                                      static_cast<jint>(count), names, types),
                   0);
}

// The result is a local reference for the caller to delete, or null.
jstring BeanIntrospector::getClassName(JNIEnv* env, jclass cls) {
  if (env == nullptr || instance_ == nullptr || cls == nullptr) return nullptr;
  return StringResult(env, env->CallObjectMethod(instance_, methods_[kClassName], cls));
}

}  // namespace quorvel::meta_object::handlers::bean
