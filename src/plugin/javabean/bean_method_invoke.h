#pragma once
// One open method call on one Java object: the object model's values become
// JNI arguments and a method signature, the method is found and called,
// and its result and changed array arguments come back as values.
#include <jni.h>

#include <list>
#include <string>
#include <vector>

#include "meta_object/info.h"
#include "meta_object/type_desc.h"
#include "meta_object/types.h"
#include "plugin/javabean/stoppable_java_call.h"
#include "string/wide_string.h"

namespace quorvel::meta_object::handlers::bean {

class CBeanMethodInvoke {
 public:
  CBeanMethodInvoke(const WideString& methodId, JNIEnv* env, jobject object, bool parse);
  CBeanMethodInvoke(const CBeanMethodInvoke&) = delete;
  CBeanMethodInvoke& operator=(const CBeanMethodInvoke&) = delete;
  virtual ~CBeanMethodInvoke() = default;

  // Appends the arguments (borrowed, not owned); 0.
  virtual int PrepareMethodCall(std::list<type::Object*>& arguments);
  virtual int SetReturnDataType(const TypeDesc& type);
  // 0, or 7 with the failure in the status once the method was looked for.
  virtual int InvokeMethod(MethodInvokeStatus& status, type::Object** result);
  // From another thread while InvokeMethod runs: ends the Java call (see
  // StoppableJavaCall); the call then fails with what the stop threw.
  void Cancel() { javaCall_.Stop(); }

  bool TranslateJavaResult(jvalue value, type::Object** result, int kind);
  jobject ClassToReference(const std::string& className, jvalue value, TypeDesc** type, std::wstring& text);
  type::Object* CreateItem(const TypeDesc& type, jobject reference) const;
  bool TranslateOutParams(std::vector<jvalue>& slots);
  bool JavaArray2Native(jarray array, const std::string& elementType, type::Object** target);
  bool Java2Array2NativeArray(jarray outer, const std::string& elementType, type::Object** target);

  const std::string& GetSignature() const { return signature_; }
  int GetCallKind() const { return callKind_; }

 private:
  // Builds every argument's slot and the signature; false on any failure.
  bool SetUpParamArray(std::vector<jvalue>& slots, std::vector<bool>& references);
  bool NativeType2ClassType(const std::string& typeName, const std::string* value, jvalue* slot, bool& reference,
                            std::string& signature, int& kind);
  jobject CreateObject(const std::string& className, const std::string& value, type::Object* argument);
  bool ProcessArray(type::Object* argument, const TypeDesc* returnType, jvalue* slot, std::string& signature,
                    int& kind);
  bool Process2DArray(type::Array* argument, const std::string& elementType, jvalue* slot, std::string& signature);
  jarray MakeJavaArray(type::Array* array, const std::string& elementType, int count);

  std::list<type::Object*> arguments_;
  TypeDesc returnType_;
  MethodType methodType_ = kMethodCall;
  WideString methodName_;
  JNIEnv* env_;
  jobject object_;
  std::string signature_;
  int callKind_ = 0;
  StoppableJavaCall javaCall_;
};

}  // namespace quorvel::meta_object::handlers::bean
