#pragma once
// The one way into the variables of every scope: resolves a name and a scope
// to a store and a key, reads, assigns and purges variables, turns values
// that are not text into reference texts and back, and applies the rules of
// the configuration variables.

#include <cstdint>
#include <set>
#include <string>

#include "collect/object_ptr_array.h"
#include "core/service.h"
#include "string/zo_text.h"
#include "system/mutex.h"
#include "variable/native_objects.h"
#include "variable/request_context.h"
#include "variable/scope.h"
#include "variable/variable.h"
#include "variable/variable_heap_store.h"

namespace quorvel {

namespace variable {
class DOMVariable;
}

class VariableStoreService : public Service {
public:
  using Request = variable::RequestContext;
  using Variable = variable::Variable;
  using VariableStore = variable::VariableStore;

  template <class F>
  struct TCallbackDesc {
    void* userData;
    F* function;
  };
  using KeyExpiredFunction = void(const char* key, void* userData);
  using StoredFunction = void(Request*, const ZoText& name, const ZoText& key, ScopeID, Variable*,
                              VariableStore*, void* userData);
  using CheckFunction = bool(Request*, ScopeID, const ZoText& name, ZoText& value, void* userData);

  static constexpr int kStripeCount = 16;
  static constexpr int kSharedStoreTimeout = 1800;
  // The shared store holds a key per user: a short bucket list per key.
  static constexpr int kSharedStoreKeyBuckets = 4099;

  VariableStoreService();
  ~VariableStoreService() override;

  // Life: once at start-up with the number of workers; once at shutdown.
  bool Initialize(unsigned workerCount);
  bool Deinitialize() override;
  // Expires the timed-out keys of the shared store; false.
  bool DoMaintenance() override;

  VariableStore* GetWorkerStore(unsigned workerIndex);
  variable::VariableHeapStore& GetSharedStore() { return *sharedStore_; }
  variable::VariableHeapStore& GetSystemStore() { return *systemStore_; }
  size_t GetWorkerStoreCount() const { return workerStores_.GetCount(); }

  // Scopes.
  VariableStore* SelectStore(Request* request, const ZoText& name, ZoText& scope, unsigned* scopeId);
  VariableStore* FindInDefaultScopes(Request* request, ZoText& name, ZoText& key, unsigned* scopeId,
                                     Variable** variable);
  VariableStore* GetDefaultScopeStore(Request* request, ZoText& scope, unsigned* scopeId);
  int CheckCustomScopeAllowed(Request* request, ZoText& scope, ZoText& name);

  // Reading. Name and scope texts are changed in place (the scope becomes
  // the key); the const forms work on copies.
  int LookupVariable(Request* request, ZoText& name, ZoText& scope, Variable** variable,
                     VariableStore** store, unsigned* scopeId);
  int LookupVariable(Request* request, ZoText& name, ZoText& scope, Variable** variable,
                     VariableStore** store);
  int GetVariableText(Request* request, ZoText& name, ZoText& scope, ZoText& out, unsigned* scopeId,
                      uint32_t* flags = nullptr, int* kind = nullptr);
  int GetVariableText(Request* request, const ZoText& name, const ZoText& scope, ZoText& out);
  int GetProtectedVariableText(Request* request, ZoText& name, ZoText& scope, ZoText& out,
                               unsigned* scopeId, uint32_t* flags = nullptr, int* kind = nullptr);
  int GetProtectedVariableText(Request* request, const ZoText& name, const ZoText& scope,
                               ZoText& out);
  // By name and scope, or by reference text; the caller releases it.
  Variable* FindVariable(const ZoText& nameOrReference, const ZoText& scope, Request* request);
  int GetDocument(Request* request, const ZoText& name, const ZoText& scope,
                  xml::dom3::DOMDocument** document, Variable** variable = nullptr);
  int GetEmailMessage(Request* request, const ZoText& name, const ZoText& scope,
                      email::EmailMessage** message, Variable** variable = nullptr);
  int GetObject(Request* request, const ZoText& name, const ZoText& scope,
                meta_object::Handler** object, Variable** variable = nullptr);

  // References.
  static void MakeReference(const Variable* variable, ZoText& out);
  static bool IsReference(const ZoText& text);
  Variable* ResolveReference(const ZoText& text, Request* request);
  static int ReferenceToKeyName(ZoText& text);

  int ForEachVariable(Request* request, const ZoText& scope, variable::VariableVisitor visitor,
                      void* data);
  bool GetActionResultValue(Request* request, const ZoText& actionName, int column, ZoText& out);

  // Writing.
  int StoreVariable(Request* request, ZoText& name, ZoText& scope, Variable* variable,
                    Variable** stored = nullptr, const uint32_t* flags = nullptr);
  int StoreVariable(Request* request, const ZoText& name, const ZoText& scope, Variable* variable);
  int AssignFromText(Request* request, ZoText& name, ZoText& scope, const ZoText& text,
                     const variable::VariableAttributes* attributes = nullptr,
                     const uint32_t* flags = nullptr,
                     variable::ReleaseCallback callback = nullptr);
  int AssignFromText(Request* request, const ZoText& name, const ZoText& scope, const ZoText& text);
  int SetDocumentVariable(Request* request, ZoText& name, ZoText& scope,
                          xml::dom3::DOMDocument* document, Variable** stored,
                          const variable::VariableAttributes* attributes, uint32_t flags);
  int SetEmailVariable(Request* request, ZoText& name, ZoText& scope, email::EmailMessage* message,
                       Variable** stored, const variable::VariableAttributes* attributes,
                       variable::ReleaseCallback callback, uint32_t flags);
  int SetObjectVariable(Request* request, ZoText& name, ZoText& scope, meta_object::Handler* object,
                        const variable::VariableAttributes* attributes,
                        variable::ReleaseCallback callback, uint32_t flags);
  int CopyDocumentByReference(Request* request, const Variable& source, const ZoText& reference,
                              variable::DOMVariable& target);
  int PurgeVariable(Request* request, ZoText name, ZoText scope);
  void PurgeWorkerKey(const ZoText& key, unsigned workerIndex);
  void TouchSharedKey(const ZoText& key);
  int StoreStatusToError(Request* request, int status, const ZoText& name,
                         const Variable* other = nullptr);

  // Configuration variables.
  static bool IsScopeAllowed(const char* name, int scopeId);
  bool IsSystemOnlyName(const ZoText& name);
  void SetSystemOnlyName(const ZoText& name, bool add);
  bool HasConfigPassword(Request* request);
  // Registered during start-up, read without locks afterwards.
  void AddKeyExpiredCallback(KeyExpiredFunction* function, void* userData);
  void AddStoredCallback(StoredFunction* function, void* userData);
  void AddCheckCallback(CheckFunction* function, void* userData);
  void NotifyKeyExpired(const char* key);

  // The striped lock of a shared native object; null before Initialize.
  Mutex* GetStripedLock(const void* object);

private:
  static void OnNewKey(void* userData, const char* key, VariableStore* store);
  static bool OnKeyExpired(void* userData, const char* key, VariableStore* store);
  variable::VariableHeapStore* NewWorkerStore();
  bool IsSetting(const ZoText& name);
  bool RunCheckCallbacks(Request* request, ScopeID scopeId, const ZoText& name, Variable& variable);
  void RunStoredCallbacks(Request* request, const ZoText& name, const ZoText& key, ScopeID scopeId,
                          Variable* variable, VariableStore* store);
  bool MayReachKey(Request* request, const ZoText& key);

  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  variable::VariableHeapStore* sharedStore_;
  variable::VariableHeapStore* systemStore_;
  collect::ObjectPtrArray<VariableStore> workerStores_;
  collect::ObjectPtrArray<TCallbackDesc<KeyExpiredFunction>> keyExpiredCallbacks_;
  collect::ObjectPtrArray<TCallbackDesc<StoredFunction>> storedCallbacks_;
  collect::ObjectPtrArray<TCallbackDesc<CheckFunction>> checkCallbacks_;
  std::set<std::string, NoCaseLess> systemOnlyNames_;
  Mutex systemOnlyMutex_;
  Mutex stripes_[kStripeCount];
};

// Guards a native object that several requests may share through copies of
// one instance variable, and gives the variable back on Release.
class VariableLock {
public:
  explicit VariableLock(VariableStoreService& service, bool lockShared = true)
      : service_(service), lockShared(lockShared) {}
  ~VariableLock() { Release(); }
  VariableLock(const VariableLock&) = delete;
  VariableLock& operator=(const VariableLock&) = delete;

  bool Acquire(variable::Variable* variable);
  void Release();

private:
  VariableStoreService& service_;
  Mutex* locked_ = nullptr;

public:
  bool lockShared;
  variable::Variable* variable = nullptr;
};

}  // namespace quorvel
