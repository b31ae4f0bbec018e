#pragma once
// The native proxy of one instance of the Java class "BeanHandler" (the
// plug-in's Java side): finds the class, makes an instance kept as a global
// reference, and offers one call per member. Every call clears a pending
// Java exception and then gives its empty result.
#include <jni.h>

namespace quorvel::meta_object::handlers::bean {

class BeanIntrospector {
 public:
  static constexpr int kMemberCount = 12;

  bool LoadVTable(JNIEnv* env, jclass cls);
  bool CreateIntrospector(JNIEnv* env);
  bool DestroyIntrospector(JNIEnv* env);
  bool enumJavaBeans(JNIEnv* env, const char* path);
  int getBeanCount(JNIEnv* env);
  jstring getBeanName(JNIEnv* env, int index);
  int getBeanIndex(JNIEnv* env, const jstring& name);
  int getPropertyCount(JNIEnv* env, jclass cls);
  int getPropertyInfo(JNIEnv* env, jclass cls, int count, jarray& types, jarray& names, jintArray& flags);
  int getMethodCount(JNIEnv* env, jclass cls);
  int getMethodInfo(JNIEnv* env, jclass cls, int count, jarray& names, jarray& types, jintArray& ids);
  int getParameterCount(JNIEnv* env, jclass cls, int method);
  int getParameterInfo(JNIEnv* env, jclass cls, int method, int count, jarray& names, jarray& types);
  jstring getClassName(JNIEnv* env, jclass cls);

  bool HasInstance() const { return instance_ != nullptr; }

 private:
  int IntResult(JNIEnv* env, jint value, int empty);
  jstring StringResult(JNIEnv* env, jobject value);

  jmethodID methods_[kMemberCount] = {};
  jobject instance_ = nullptr;
};

}  // namespace quorvel::meta_object::handlers::bean
