#pragma once
// The built-in object handler of class files (handler type "ZCF"): an
// identity such as ZCF://lib/cart.zcf?Class=Cart names a class; creating
// the object finds the file along the class search path, gives the
// instance its own variable scope and runs the class's On_Create method;
// the release of the last reference runs On_Destroy and purges the scope.
// Method calls are run by the calling thread's request.
#include <memory>
#include <string>
#include <vector>

#include "meta_object/handler.h"
#include "meta_object/server.h"
#include "request/method_call_view.h"
#include "string/wide_string.h"
#include "string/zo_text.h"
#include "zaf/action_file.h"

namespace quorvel {
class Request;
}

namespace quorvel::zcf {

// The call data of one method call: the method record, one argument value
// (not owned) and one direction per parameter.
class MethodCallArguments : public MethodCallView {
 public:
  explicit MethodCallArguments(const zaf::ActionFile::ClassMethod& method);

  const zaf::ActionFile::ClassMethod& GetMethod() const { return *method_; }
  uint32_t GetCount() const { return static_cast<uint32_t>(arguments_.size()); }
  // Argument n, or null when n is not below the count or not prepared.
  meta_object::type::Object* GetArgument(unsigned n) const;
  void SetArgument(unsigned n, meta_object::type::Object* value);
  // 0 in, 1 out, 2 in and out.
  int GetDirection(unsigned n) const { return n < directions_.size() ? directions_[n] : 0; }
  bool IsReadableArgument(const ZoText& name) const override;
  bool IsWritableArgument(const ZoText& name) const override;

 private:
  const zaf::ActionFile::ClassMethod* method_;
  std::vector<meta_object::type::Object*> arguments_;
  std::vector<int32_t> directions_;
};

// What every class-file object answers to GetHandlerInfo.
class TZCFHandlerInfo : public meta_object::info::HandlerInfo {
 public:
  TZCFHandlerInfo() : HandlerInfo(WideString(), WideString(), WideString(), WideString("."), WideString(".")) {}
};

class ZCFObject : public meta_object::Handler {
 public:
  ZCFObject() = default;
  ~ZCFObject() override = default;

  int CreateObjectImp(const char* identity, meta_object::context::CreateObjectContext* context) override;
  int ReleaseObjectImp() override;
  int OnConstructObject(const char* identity, meta_object::context::CreateObjectContext* context) override;
  int OnDestructObject() override;
  bool IsValidObjectImp() override { return class_ != nullptr; }
  void Release(meta_object::info::ObjectInfo* record) override { delete record; }
  void Release(meta_object::info::ParamInfo* record) override { delete record; }
  void Release(meta_object::type::Object* value) override { delete value; }
  void Release(meta_object::info::MethodInfo* record) override { delete record; }
  void Release(std::list<meta_object::info::ParamInfo*>* records) override { delete records; }
  void Release(std::list<meta_object::type::Object*>* values) override { delete values; }
  void Release(std::list<meta_object::info::MethodInfo*>* records) override { delete records; }
  void Release(std::list<WideString>* ids) override { delete ids; }
  int Release() override { return Handler::Release(); }
  bool IsHandlerAvailable(const char* identity) const override;
  const void* GetObjectRef() const override { return this; }
  void* GetObjectRef() override { return this; }
  int OpenIntrospect(const char* identity) override;
  int CloseIntrospect() override;
  int GetMethodIDs(std::list<WideString>*& ids) override;
  int GetMethodCount() override;
  int GetMethodInfo(const WideString& methodId, unsigned long flags, meta_object::info::MethodInfo*& record,
                    unsigned long callerValue) override;
  int GetParamInfo(const WideString& methodId, unsigned int index, unsigned long flags,
                   meta_object::info::ParamInfo*& record, unsigned long callerValue) override;
  int GetObjectInfo(meta_object::info::ObjectInfo*& record, const char* identity, bool withProperties) override;
  int ParseMethodID(const WideString& methodId, WideString& name, meta_object::MethodType& kind,
                    bool flag) const override;
  int BuildMethodID(WideString& methodId, const WideString& name, meta_object::MethodType& kind,
                    std::list<meta_object::TypeDesc*>* argumentTypes, bool flag) override;
  int BuildNativeType(WideString& native, WideString& typeName, bool flag) const override;
  int OpenMethodCall(meta_object::context::MethodCallContext& call, const WideString& methodId) override;
  int PrepareMethodCall(meta_object::context::MethodCallContext& call,
                        std::list<meta_object::type::Object*>& arguments) override;
  int SetReturnDataType(meta_object::context::MethodCallContext& call, const meta_object::TypeDesc& type) override;
  int InvokeMethod(meta_object::context::MethodCallContext& call, meta_object::MethodInvokeStatus& status,
                   meta_object::type::Object** result) override;
  int CloseMethodCall(meta_object::context::MethodCallContext& call) override;
  int OpenCollection(meta_object::context::CollectionContext& collection) override;
  int ResetCollection(meta_object::context::CollectionContext& collection) override;
  int GetNextItems(meta_object::context::CollectionContext& collection, int count,
                   std::list<meta_object::type::Object*>& items, int* delivered) override;
  int SkipItems(meta_object::context::CollectionContext& collection, int count) override;
  int GetCollectionSize(meta_object::context::CollectionContext& collection, int& size) override;
  int CloseCollection(meta_object::context::CollectionContext& collection) override;
  WideString GetErrorText() const override { return errorText_; }
  const meta_object::info::HandlerInfo* GetHandlerInfo() const override;

  // What the request's method call reads.
  const std::shared_ptr<zaf::ActionFile>& GetClassFile() const { return file_; }
  const ZoText& GetFilePath() const { return lastPath_; }
  const ZoText& GetFileDirectory() const { return fileDirectory_; }
  const ZoText& GetInstanceKey() const { return instanceKey_; }
  const ZoText& GetClassName() const { return className_; }
  const zaf::ActionFile::Class* GetClass() const { return class_; }

  // Finds and loads the class the identity names; false (nothing loaded)
  // when no entry of the search path holds it.
  bool FindClass(const meta_object::Identity& identity, Request* request);

 private:
  void ReleaseClass();
  // Whether a name that the object rules list (a class file, as an
  // identity would name it) leads to the file this object's class came from.
  bool NamesClassFile(const std::string& listed, Request* request) const;
  // Keeps the file and its class when the file holds the class (the first
  // class when none is named).
  bool TakeClass(std::shared_ptr<zaf::ActionFile> file, const ZoText& resolved, const ZoText& directory);
  // The class's method of that name: its creation or destruction record for
  // "On_Create" and "On_Destroy".
  const zaf::ActionFile::ClassMethod* LookupMethod(const WideString& methodId) const;
  // Opens, runs and closes a method without arguments; false when the
  // class has no such method.
  bool RunOwnMethod(const char* name);

  ZoText className_;
  ZoText fileName_;
  ZoText devPath_;
  ZoText lastPath_;
  ZoText fileDirectory_;
  // The file the class came from, one text however it was named: its real
  // path ("file:" first) or its canonical path below the web root.
  ZoText fileIdentity_;
  std::shared_ptr<zaf::ActionFile> file_;
  WideString errorText_;
  const zaf::ActionFile::Class* class_ = nullptr;
  ZoText instanceKey_;
};

// Registers the class-file handler with the object service's registry; the
// server calls it once the service has loaded the plug-ins, so that a
// plug-in of the type "ZCF" is found first. False when the registry refuses
// it.
bool RegisterZCFHandler(meta_object::Server& server);

// Runs a class method in the calling thread's request: the method gets its
// own scope with the arguments and "this", the caller's state is saved and
// put back, out-arguments are written back and the return value is handed
// over as a text value. False after an error recorded on the request.
bool CallClassMethod(Request& request, ZCFObject* object, MethodCallArguments* call,
                     meta_object::type::Object** result);

}  // namespace quorvel::zcf
