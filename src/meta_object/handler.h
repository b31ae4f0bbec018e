#pragma once
// One object that scripts created through an object handler: the handler
// object owns exactly one native object (a class-file instance, a COM
// object, a JavaBean) and offers creation, reference counting,
// introspection, method calls and collections over it. Plug-ins derive
// their handler classes from it; the server calls handler objects only
// through these virtual operations, whose order is the plug-in interface.
//
// Records that a handler hands out (descriptions, lists, values) go back
// to the same handler object's Release overloads, so each module frees
// what it allocated.
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "config_file/config_file.h"
#include "meta_object/identity.h"
#include "meta_object/info.h"
#include "meta_object/object_errors.h"
#include "meta_object/type_desc.h"
#include "meta_object/types.h"
#include "string/wide_string.h"
#include "string/zo_text.h"
#include "system/mutex.h"

namespace quorvel::meta_object {

class Handler {
 public:
  // One key of a handlers.ini stanza that the loader does not read itself,
  // published to the plug-ins through the environment block.
  class Attribute {
   public:
    Attribute(const ZoText& handlerType, const ZoText& attributeKey, const ZoText& attributeValue)
        : key(attributeKey), value(attributeValue), type(handlerType) {}
    virtual ~Attribute() = default;
    ZoText key;
    ZoText value;
    ZoText type;
  };

  // One stanza of handlers.ini.
  class EnumInfo {
   public:
    EnumInfo() = default;
    EnumInfo(const EnumInfo& other);
    EnumInfo& operator=(const EnumInfo&) = delete;
    virtual ~EnumInfo() = default;
    void ReadStanza(config_file::ConfigFile::Stanza* stanza);
    // Appends an attribute; nothing when key or value is null.
    void AddHandlerAttribute(const char* handlerType, const char* key, const char* value);

    ZoText shortName;
    ZoText type;
    ZoText description;
    ZoText serverPath;
    bool supportsScanning = false;
    bool loadHandler = false;
    std::vector<std::unique_ptr<Attribute>> attributes;
  };

  // The stanzas of handlers.ini in the configuration directory.
  class Enum {
   public:
    Enum();
    Enum(const Enum&) = delete;
    Enum& operator=(const Enum&) = delete;
    virtual ~Enum();
    // Loads the list when it is empty; the first record or null.
    virtual EnumInfo* GetFirst(bool reload);
    // The record after the cursor, or null after the last.
    virtual EnumInfo* GetNext();
    // The file's path can be built and the file exists.
    virtual bool IsRegistryAvailable() const;
    virtual const char* GetRegistryName() const { return "handlers.ini"; }

    // Reads the file again; false only when the configuration directory is
    // not known (a missing or unreadable file gives an empty list).
    bool LoadRegistryEntries();

   private:
    std::unique_ptr<config_file::ConfigFile> file_;
    std::vector<std::unique_ptr<EnumInfo>> records_;
    size_t cursor_ = 0;
  };

  Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // ---- the protocol, in slot order ----
  virtual int CreateObjectImp(const char* identity, context::CreateObjectContext* context) = 0;
  virtual int ReleaseObjectImp() = 0;
  virtual int OnConstructObject(const char* identity, context::CreateObjectContext* context);
  virtual int OnDestructObject();
  virtual bool IsValidObjectImp() = 0;
  virtual ~Handler();
  virtual void SetObjectIdentity(const Identity& identity);
  virtual bool IsValidObject();
  virtual int CreateObject(const char* identity, context::CreateObjectContext* context);
  virtual int AddRef();
  virtual void Release(info::ObjectInfo* record) = 0;
  virtual void Release(info::ParamInfo* record) = 0;
  virtual void Release(type::Object* value) = 0;
  virtual void Release(info::MethodInfo* record) = 0;
  virtual void Release(std::list<info::ParamInfo*>* records) = 0;
  virtual void Release(std::list<type::Object*>* values) = 0;
  virtual void Release(std::list<info::MethodInfo*>* records) = 0;
  virtual void Release(std::list<WideString>* ids) = 0;
  // Gives one reference back: 0 while others remain; when the last goes,
  // OnDestructObject, then ReleaseObjectImp, and 0xFFE0; 9 when none is
  // left. The handler object itself stays until its owner frees it.
  virtual int Release();
  virtual int GetReferenceCount();
  virtual bool IsHandlerAvailable(const char* identity) const = 0;
  virtual const void* GetObjectRef() const = 0;
  virtual void* GetObjectRef() = 0;
  virtual int OpenIntrospect(const char* identity) = 0;
  virtual int CloseIntrospect() = 0;
  virtual int GetMethodIDs(std::list<WideString>*& ids) = 0;
  virtual int GetMethodCount() = 0;
  virtual int GetMethodInfo(const WideString& methodId, unsigned long flags, info::MethodInfo*& record,
                            unsigned long callerValue) = 0;
  virtual int GetParamInfo(const WideString& methodId, unsigned int index, unsigned long flags,
                           info::ParamInfo*& record, unsigned long callerValue) = 0;
  virtual int GetObjectInfo(info::ObjectInfo*& record, const char* identity, bool withProperties) = 0;
  virtual int ParseMethodID(const WideString& methodId, WideString& name, MethodType& kind, bool flag) const = 0;
  virtual int BuildMethodID(WideString& methodId, const WideString& name, MethodType& kind,
                            std::list<TypeDesc*>* argumentTypes, bool flag) = 0;
  virtual int BuildNativeType(WideString& native, WideString& typeName, bool flag) const = 0;
  virtual int OpenMethodCall(context::MethodCallContext& call, const WideString& methodId) = 0;
  virtual int PrepareMethodCall(context::MethodCallContext& call, std::list<type::Object*>& arguments) = 0;
  virtual int SetReturnDataType(context::MethodCallContext& call, const TypeDesc& type) = 0;
  virtual int InvokeMethod(context::MethodCallContext& call, MethodInvokeStatus& status,
                           type::Object** result) = 0;
  virtual int CloseMethodCall(context::MethodCallContext& call) = 0;
  virtual int OpenCollection(context::CollectionContext& collection) = 0;
  virtual int ResetCollection(context::CollectionContext& collection) = 0;
  virtual int GetNextItems(context::CollectionContext& collection, int count, std::list<type::Object*>& items,
                           int* delivered) = 0;
  virtual int SkipItems(context::CollectionContext& collection, int count) = 0;
  virtual int GetCollectionSize(context::CollectionContext& collection, int& size) = 0;
  virtual int CloseCollection(context::CollectionContext& collection) = 0;
  virtual WideString GetErrorText() const = 0;
  virtual const info::HandlerInfo* GetHandlerInfo() const = 0;
  // Ends a call that InvokeMethod runs on another thread (the request's
  // time limit or the server's stop): called from a thread of its own
  // while the call is open; returns once the call returned or at once when
  // the handler cannot end calls (0xFFF0, the default).
  virtual int CancelMethodCall(context::MethodCallContext& call);

  const Identity& GetIdentity() const { return identity_; }

  // One call at a time. An object that several requests share (one kept in
  // a domain or application variable) is called by one of them at a time:
  // the caller holds this lock from the start of a call (its introspection,
  // the call itself, one step of a collection) to its end, as components
  // written for one caller expect. The thread that holds it may take it
  // again (a class method that calls its own object). False when another
  // thread keeps it for the milliseconds given.
  bool TryLockCalls(unsigned milliseconds) { return callLock_.try_lock_for(std::chrono::milliseconds(milliseconds)); }
  void UnlockCalls() { callLock_.unlock(); }

 protected:
  Identity& MutableIdentity() { return identity_; }

 private:
  int32_t referenceCount_ = 1;
  Mutex lock_{Mutex::Private};
  Identity identity_;
  std::recursive_timed_mutex callLock_;
};

// A yes/no value of a stanza: true when its first character is one of
// "1TtYy"; false for a null stanza or key, or an absent key.
bool IsStanzaValueTrue(config_file::ConfigFile::Stanza* stanza, const char* key);

}  // namespace quorvel::meta_object
