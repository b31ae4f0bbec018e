/*
 * Declares what the plug-in needs to treat one Java object as a host object. BeanHandler keeps the
 * object, its class and a numeric id; creation or BindObject supplies the object, and validity is
 * judged by object_ alone. Method calls read that object through GetJavaObject, and a Java object
 * that comes back from a call is wrapped by binding a new BeanHandler to it. JCollection
 * separately holds a collection, its iterator and the method IDs needed to walk it. The int
 * results of the handler's calls use the status codes below.
 */
#pragma once
// The object handler of one Java object (a bean): creation by class name
// or binding to a returned object, introspection into the host's cache,
// method calls and the walk of Java collections.
#include <jni.h>

#include <cstdint>
#include <list>

#include "meta_object/handler.h"
#include "plugin/javabean/bean_introspector.h"
#include "string/zo_text.h"

namespace quorvel::meta_object::handlers::bean {

// Status codes of this handler.
enum BeanStatus : int {
  // Success is 0, and the code that binds returned objects compares with exactly this value.
  kBeanOk = 0,
  // The numbers are written out and have gaps, so a new code needs its own free number and must
  // not shift the others.
  kBeanBadIdentity = 1,
  kBeanNotCreated = 3,
  kBeanNothingToBind = 4,
  kBeanIntrospection = 5,
  // CBeanMethodInvoke::InvokeMethod gives this one code for every failure: arguments that cannot
  // be converted, a method that is not found, or a Java exception.
  kBeanNoCall = 7,
  kBeanNoMemory = 8,
  kBeanNoDescription = 10,
  kBeanTypeNotSupported = 12,
  kBeanCollection = 13,
  kBeanSecurity = 14,
  kBeanReleased = 0xFFE0,
};

// The iterator over a Java collection (an object with iterator() and size()).
class JCollection {
 public:
  JCollection() = default;
  // The members are raw JNI references, so a copy would lead to the same reference being deleted
  // twice.
  JCollection(const JCollection&) = delete;
  JCollection& operator=(const JCollection&) = delete;
  virtual ~JCollection() { CloseCollection(); }

  bool SetCollection(jobject collection, JNIEnv* env);
  bool getIterator();
  bool cleanIterator();
  void ResetMethodIDs();
  bool Reset();
  bool IsCollection() const;
  int GetSize();
  // The next items, at most count of them, as global references with their
  // class names; the caller deletes the references.
  bool Next(int count, std::list<jobject>& items, std::list<ZoText>& types);
  bool Skip(int count);
  // Static, so the type of an item can be asked without a collection; the caller lends the
  // introspector.
  static bool GetObjectType(JNIEnv* env, jobject item, ZoText& type, BeanIntrospector& introspector);
  bool CloseCollection();
  JNIEnv* Env() const { return env_; }

 private:
  BeanIntrospector introspector_;
  jobject collection_ = nullptr;
  jobject iterator_ = nullptr;
  // A JNIEnv is valid only on its own thread, so the object has to be used and destroyed on the
  // thread whose environment it stores.
  JNIEnv* env_ = nullptr;
  // Method IDs belong to the class they were looked up in and do not carry over to a collection of
  // an unrelated class.
  jmethodID iteratorMethod_ = nullptr;
  jmethodID sizeMethod_ = nullptr;
  jmethodID hasNextMethod_ = nullptr;
  jmethodID nextMethod_ = nullptr;
};

class BeanHandler : public Handler {
 public:
  BeanHandler() = default;
  ~BeanHandler() override = default;

  int CreateObjectImp(const char* identity, context::CreateObjectContext* context) override;
  int ReleaseObjectImp() override;
  // Tests only that a reference is held; the VM is not asked.
  bool IsValidObjectImp() override { return object_ != nullptr; }
  void Release(info::ObjectInfo* record) override { delete record; }
  void Release(info::ParamInfo* record) override { delete record; }
  void Release(type::Object* value) override { delete value; }
  void Release(info::MethodInfo* record) override { delete record; }
  // The list overloads delete the list alone. Its elements stay alive and have to be released one
  // by one through the overloads above.
  void Release(std::list<info::ParamInfo*>* records) override { delete records; }
  void Release(std::list<type::Object*>* values) override { delete values; }
  void Release(std::list<info::MethodInfo*>* records) override { delete records; }
  void Release(std::list<WideString>* ids) override { delete ids; }
  // Declaring the other overloads hides the base class's Release(), so it is repeated here to stay
  // callable through a BeanHandler.
  int Release() override { return Handler::Release(); }
  bool IsHandlerAvailable(const char* identity) const override;
  // The object's id (never the raw Java reference), as an opaque value.
  const void* GetObjectRef() const override;
  void* GetObjectRef() override;
  int OpenIntrospect(const char* identity) override;
  int CloseIntrospect() override;
  int GetMethodIDs(std::list<WideString>*& ids) override;
  int GetMethodCount() override;
  int GetMethodInfo(const WideString& methodId, unsigned long mask, info::MethodInfo*& record,
                    unsigned long tag) override;
  int GetParamInfo(const WideString& methodId, unsigned int position, unsigned long mask, info::ParamInfo*& record,
                   unsigned long tag) override;
  int GetObjectInfo(info::ObjectInfo*& record, const char* identity, bool withCounts) override;
  int ParseMethodID(const WideString& methodId, WideString& name, MethodType& kind, bool flag) const override;
  int BuildMethodID(WideString& methodId, const WideString& name, MethodType& kind,
                    std::list<TypeDesc*>* argumentTypes, bool flag) override;
  int BuildNativeType(WideString& native, WideString& typeName, bool flag) const override;
  int OpenMethodCall(context::MethodCallContext& call, const WideString& methodId) override;
  int PrepareMethodCall(context::MethodCallContext& call, std::list<type::Object*>& arguments) override;
  // The JNI signature is built from the arguments and the return type together, so the type must
  // be set before InvokeMethod.
  int SetReturnDataType(context::MethodCallContext& call, const TypeDesc& type) override;
  int InvokeMethod(context::MethodCallContext& call, MethodInvokeStatus& status, type::Object** result) override;
  int CloseMethodCall(context::MethodCallContext& call) override;
  int CancelMethodCall(context::MethodCallContext& call) override;
  int OpenCollection(context::CollectionContext& collection) override;
  int ResetCollection(context::CollectionContext& collection) override;
  int GetNextItems(context::CollectionContext& collection, int count, std::list<type::Object*>& items,
                   int* delivered) override;
  int SkipItems(context::CollectionContext& collection, int count) override;
  int GetCollectionSize(context::CollectionContext& collection, int& size) override;
  int CloseCollection(context::CollectionContext& collection) override;
  WideString GetErrorText() const override { return errorText_; }
  const info::HandlerInfo* GetHandlerInfo() const override;

  // Takes over a global reference to a Java object; 4 for a null one.
  virtual int BindObject(void* object, const char* identity);
  // Forgets the object without deleting its references.
  virtual void UnbindObject();

  bool CheckSecurity(const char* identity, context::CreateObjectContext* context);
  bool IsHandlerClassAvailable();
  // Lends the reference without making a new one. A caller that needs its own, as the argument
  // set-up does, calls NewLocalRef and deletes only that.
  jobject GetJavaObject() const { return object_; }

 private:
  const info::cache::CachedMethodInfo* GetMethodCacheEntry(const WideString& id);
  int InitIntrospectionCache(JNIEnv* env, const char* className);
  bool LoadAccessors(JNIEnv* env, BeanIntrospector& introspector);
  bool AddAccessorMethod(int kind, const wchar_t* property, const wchar_t* type);
  bool LoadMethods(JNIEnv* env, BeanIntrospector& introspector);
  void ForgetObject();

  // Null means that the handler has no object.
  jobject object_ = nullptr;
  jclass class_ = nullptr;
  // The number handed out in place of the reference.
  uint64_t objectId_ = 0;
  WideString errorText_;
};

}  // namespace quorvel::meta_object::handlers::bean
