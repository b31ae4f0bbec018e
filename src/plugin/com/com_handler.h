#pragma once
// The COM object handler: one instance stands for one automation object
// (an IDispatch pointer). Interface pointers never leave the plug-in as
// numbers: what the host sees of them are ids of the handler's own table.
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

#include "com_runtime/automation.h"
#include "meta_object/handler.h"
#include "meta_object/types.h"

namespace quorvel::meta_object::type {

// A VARIANT type number, or the id of an interface pointer kept in the
// handler's table, that has no better representation.
class Unknown : public Object {
 public:
  explicit Unknown(uint64_t number = 0);
  Unknown(const Unknown& other) = default;
  ~Unknown() override = default;
  Object* Clone() const override { return new Unknown(*this); }
  // The low 32 bits in upper-case hexadecimal.
  void GetDesc(WideString& out) const override;
  // Hexadecimal; an empty text gives 0.
  void SetDesc(const WideString& text) override;
  uint64_t GetValue() const { return number_; }
  void SetValue(uint64_t number) { number_ = number; }

 private:
  uint64_t number_;
};

}  // namespace quorvel::meta_object::type

namespace quorvel::meta_object::handlers::com {

class COMMethodInvoke;

class COMHandler : public Handler {
 public:
  COMHandler();
  ~COMHandler() override;

  int CreateObjectImp(const char* identity, context::CreateObjectContext* context) override;
  int ReleaseObjectImp() override;
  bool IsValidObjectImp() override { return dispatch_ != nullptr; }
  void Release(info::ObjectInfo* record) override { delete record; }
  void Release(info::ParamInfo* record) override { delete record; }
  void Release(type::Object* value) override { delete value; }
  void Release(info::MethodInfo* record) override { delete record; }
  void Release(std::list<info::ParamInfo*>* records) override { delete records; }
  void Release(std::list<type::Object*>* values) override { delete values; }
  void Release(std::list<info::MethodInfo*>* records) override { delete records; }
  void Release(std::list<WideString>* ids) override { delete ids; }
  int Release() override { return Handler::Release(); }
  bool IsHandlerAvailable(const char* identity) const override;
  // The object's id (not its address), for the host's display.
  const void* GetObjectRef() const override;
  void* GetObjectRef() override;
  int OpenIntrospect(const char* identity) override;
  int CloseIntrospect() override;
  int GetMethodIDs(std::list<WideString>*& ids) override;
  int GetMethodCount() override;
  int GetMethodInfo(const WideString& methodId, unsigned long flags, info::MethodInfo*& record,
                    unsigned long callerValue) override;
  int GetParamInfo(const WideString& methodId, unsigned int index, unsigned long flags, info::ParamInfo*& record,
                   unsigned long callerValue) override;
  int GetObjectInfo(info::ObjectInfo*& record, const char* identity, bool withProperties) override;
  int ParseMethodID(const WideString& methodId, WideString& name, MethodType& kind, bool flag) const override;
  int BuildMethodID(WideString& methodId, const WideString& name, MethodType& kind,
                    std::list<TypeDesc*>* argumentTypes, bool flag) override;
  int BuildNativeType(WideString& native, WideString& typeName, bool flag) const override;
  int OpenMethodCall(context::MethodCallContext& call, const WideString& methodId) override;
  int PrepareMethodCall(context::MethodCallContext& call, std::list<type::Object*>& arguments) override;
  int SetReturnDataType(context::MethodCallContext& call, const TypeDesc& type) override;
  int InvokeMethod(context::MethodCallContext& call, MethodInvokeStatus& status, type::Object** result) override;
  int CloseMethodCall(context::MethodCallContext& call) override;
  int OpenCollection(context::CollectionContext& collection) override;
  int ResetCollection(context::CollectionContext& collection) override;
  int GetNextItems(context::CollectionContext& collection, int count, std::list<type::Object*>& items,
                   int* delivered) override;
  int SkipItems(context::CollectionContext& collection, int count) override;
  int GetCollectionSize(context::CollectionContext& collection, int& size) override;
  int CloseCollection(context::CollectionContext& collection) override;
  WideString GetErrorText() const override;
  const info::HandlerInfo* GetHandlerInfo() const override;

  // Takes over one reference of the object; 4 for null.
  int BindObject(void* object, const char* identity);
  void UnbindObject();
  ::quorvel::com::IDispatch* Dispatch() const { return dispatch_; }

  // The id table: an interface pointer gets an id (the table holds a
  // reference); a forged or stale id finds nothing.
  uint64_t KeepInterface(::quorvel::com::IUnknown* object);
  ::quorvel::com::IUnknown* FindInterface(uint64_t id) const;

 private:
  int CreateFromClass(const class COMIdentity& identity, context::CreateObjectContext* context,
                      ::quorvel::com::IDispatch** out);
  bool SecurityAllows(const class COMIdentity& identity) const;
  void ReleaseInterfaces();

  bool dcom_ = false;
  ::quorvel::com::IDispatch* dispatch_ = nullptr;
  uint64_t objectId_ = 0;
  mutable std::mutex tableLock_;
  std::map<uint64_t, ::quorvel::com::IUnknown*> interfaces_;
};

// Reads the DCOM switch of the registry stand-in.
bool ReadDcomFlag();

}  // namespace quorvel::meta_object::handlers::com
