#pragma once
// The one way into the variables of every scope: resolves a name and a scope
// to a store and a key, reads, assigns and purges variables, turns values
// that are not text into reference texts and back, and applies the rules of
// the configuration variables.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "collect/object_ptr_array.h"
#include "string/zo_text.h"
#include "system/mutex.h"
#include "system/service.h"
#include "variable/native_objects.h"
#include "variable/request_context.h"
#include "variable/scope.h"
#include "variable/setting_memo.h"
#include "variable/variable.h"
#include "variable/variable_heap_store.h"

namespace quorvel::meta_object {
class Handler;
}

namespace quorvel {

class ApplicationLog;
namespace net {
class UrlFetchHost;
}

namespace variable {
class DOMVariable;
class ExpiryTriggerSender;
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

  // The application log receives a line for every key that expires; none
  // without it. The fetch host (when given, it outlives the service) says
  // whether expiry triggers wait for a free requester and which
  // authorities HTTPS triggers are checked against. natives: the bridges
  // of document and mail variables, handed to every store.
  explicit VariableStoreService(ApplicationLog* log = nullptr, net::UrlFetchHost* fetchHost = nullptr,
                                const variable::NativeObjects& natives = variable::NativeObjects::BuiltIn());
  ~VariableStoreService() override;

  // How long the shutdown waits for queued expiry triggers to go out.
  static constexpr unsigned kTriggerStopWaitMs = 10000;

  // Life: once at start-up with the number of workers (which also starts
  // the expiry-trigger thread); once at shutdown, which removes every key
  // without calling trigger URLs: the keys were saved and come back.
  bool Initialize(unsigned workerCount);
  // As a plain service: keeps the worker stores it has.
  bool Initialize() override { return Initialize(0); }
  bool Deinitialize() override;
  // Expires the timed-out keys of the shared store, and reports the user
  // keys the bound removed early (at most once per kLimitReportSeconds);
  // false.
  bool DoMaintenance() override;

  // Bounds the user keys of the shared store (0: no bound): beyond it the
  // longest idle ones expire first. A client that sends no cookie makes a
  // key per request, which would otherwise stay for VARIABLETIMEOUT.
  static constexpr size_t kDefaultUserKeyLimit = 20000;
  static constexpr unsigned kLimitReportSeconds = 900;
  void SetUserKeyLimit(size_t limit);

  // The variable dump file "<directory>/<name>.dump" of the shared store.
  // Saving writes a temporary file beside it and renames it over the old
  // one only when it was written whole. A dump that cannot be read is
  // moved aside as "<file>.bad" (a number added when that exists) and the
  // store starts empty. Each failure is logged; false then, and false when
  // there is no dump.
  bool SaveDump(const char* directory, const char* name);
  bool RestoreDump(const char* directory, const char* name);
  // The pass phrase that keys the dump's cipher (the default phrase until
  // set; it obscures the file, it does not keep it secret).
  void SetDumpPassPhrase(const ZoText& passPhrase);
  static void GetDumpPath(ZoText& out, const char* directory, const char* name);

  // Expiry triggers: the URL of a removed key's own variableTimeoutTrigger
  // (taken out of the key), and one request of it.
  bool TakeExpiryTriggerUrl(const char* key, VariableStore* store, ZoText& url);
  bool RequestExpiryTrigger(const ZoText& url, const char* userReference);
  // Queues one request of url for the trigger thread; false when it does
  // not run.
  bool QueueTriggerRequest(const ZoText& url, const ZoText& userReference);
  size_t GetQueuedTriggerCount();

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
  // The text of a name without scope, as GetVariableText finds it, from
  // the memo while the setting is sure to be unchanged.
  int ReadSetting(Request* request, const char* name, ZoText& out, variable::SettingMemo& memo);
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
  // A read that wants a variable's text only: a text variable is copied out
  // of its store instead of handed out as a reader copy.
  struct TextRead {
    explicit TextRead(ZoText& text) : out(text) {}
    ZoText& out;
    uint32_t flags = 0;
    bool done = false;
  };
  // Reads into text when that is not null; else as the public forms.
  VariableStore* FindInDefaultScopes(Request* request, ZoText& name, ZoText& key, unsigned* scopeId,
                                     Variable** variable, TextRead* text);
  int LookupVariable(Request* request, ZoText& name, ZoText& scope, Variable** variable,
                     VariableStore** store, unsigned* scopeId, TextRead* text);
  // Store, name and key of a look-up; a text read is tried first. kStoreDone
  // when text was read or variable handed out.
  static int LookupIn(VariableStore& store, const char* name, const char* key, Variable** variable,
                      TextRead* text);
  static void OnNewKey(void* userData, const char* key, VariableStore* store);
  static bool OnKeyExpired(void* userData, const char* key, VariableStore* store);
  // Stores a copy of a non-empty text setting of the system scope under
  // key; value receives the text.
  bool CopySystemSetting(const char* name, const char* key, VariableStore* store, ZoText* value);
  // Makes the copied key of a user and queues the request.
  void QueueExpiryTrigger(const char* key, VariableStore* store, const ZoText& url);
  void WriteExpiredLine(const char* key);
  // Removes every ordinary key of the store without trigger requests.
  void PurgeQuietly(VariableStore& store);
  void StopTriggers();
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
  // Read by every unscoped look-up, written only by configuration changes.
  std::shared_mutex systemOnlyMutex_;
  Mutex stripes_[kStripeCount];
  ApplicationLog* log_;
  net::UrlFetchHost* fetchHost_;
  const variable::NativeObjects natives_;
  std::unique_ptr<variable::ExpiryTriggerSender> triggers_;
  // Set while keys go without their trigger requests.
  std::atomic<bool> quietRemoval_{false};
  ZoText dumpPassPhrase_;
  // One save or restore at a time: they share the temporary file.
  Mutex dumpMutex_;
  // The user keys the bound removed and not yet reported, and when the
  // last report went out (tick milliseconds); under reportMutex_.
  std::mutex reportMutex_;
  size_t userKeyLimit_ = 0;
  size_t unreportedRemovals_ = 0;
  unsigned lastLimitReport_ = 0;
  bool limitReported_ = false;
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
