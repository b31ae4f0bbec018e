/*
 * Finds, reads and writes variables for requests in three kinds of store: one per worker, one
 * shared and one for the system scope. SelectStore turns a scope and a request into a store and a
 * key; without a scope, FindInDefaultScopes searches the request's scopes in a fixed order and
 * then the system's. Reads go through LookupVariable, which copies out plain text where it can and
 * otherwise hands over a variable that must be released. Writes meet in StoreVariable, which
 * applies the rules for configuration variables before it asks the store. Names and scopes passed
 * by non-const reference are rewritten on the way.
 */
#include "variable/variable_store_service.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "crypto/same_secret.h"
#include "meta_object/handler.h"
#include "resource/error_catalogue.h"
#include "resource/error_codes.h"
#include "string/ascii_compare.h"
#include "system/event_log.h"
#include "system/tick_clock.h"
#include "variable/array.h"
#include "variable/config_variables.h"
#include "variable/dump_stream.h"
#include "variable/expiry_trigger_sender.h"
#include "variable/instance_variable.h"
#include "variable/reference_text.h"
#include "variable/scalar.h"
#include "variable/variable_errors.h"
#include "xml/dom3/result_codes.h"

namespace quorvel {

using variable::Array;
using variable::DOMVariable;
using variable::EmailVariable;
using variable::MetaObjectVariable;
using variable::ReferenceTag;
using variable::Scalar;

namespace {

constexpr const char kConfigPassword[] = "configPasswd";
constexpr const char kDebugMode[] = "debugMode";

void Record(VariableStoreService::Request* request, int code, const char* detail) {
  // Without a request there is nowhere to record the error, so the caller has only the returned
  // code to go by.
  if (request != nullptr) request->AddError(code, detail);
}

// Records a code whose catalogue row has a detail format, filled with the values.
void RecordFormat(VariableStoreService::Request* request, int code, const char* first,
                  const char* second = "") {
  if (request == nullptr) return;
  const ErrorCatalogueEntry* entry = FindErrorDescription(code);
  // A code without a usable format still gets a detail: the first value alone, which in this file
  // is the name or scope that was refused. The second value is lost then.
  if (entry == nullptr || entry->detailFormat == nullptr || *entry->detailFormat == 0) {
    request->AddError(code, first);
    return;
  }
  ZoText detail;
  detail.Format(entry->detailFormat, first != nullptr ? first : "", second != nullptr ? second : "");
  request->AddError(code, detail.GetTextEx());
}

bool IsEmpty(const ZoText& text) { return text.GetUsableDataSize() == 0; }

// Counts the services made and gone: a system store at the address of a
// gone one is another store, whose change count starts again.
std::atomic<uint64_t> serviceGeneration{0};

// The texts of the system scope that one thread read by name lately, kept
// while the system store's change count stays: the settings every request
// reads by their scope, which would otherwise take the system store's
// mutexes that every worker shares.
struct SystemTexts {
  // The list is scanned from the front on each read, so its bound also limits the cost of a miss.
  static constexpr size_t kMostEntries = 16;
  struct Entry {
    std::string name;
    std::string key;
    bool found = false;
    uint32_t flags = 0;
    ZoText value;
  };
  const void* store = nullptr;
  uint64_t generation = 0;
  uint64_t changes = 0;
  std::vector<Entry> entries;
  size_t next = 0;  // the entry a new name takes once all are used
};

// Each thread has its own texts, so reading and filling them needs no lock.
thread_local SystemTexts systemTexts;

// A system store's text read as ReadText answers it, from the thread's
// texts while the store is unchanged: kStoreDone with out and flags,
// kStoreAbsent, or kStoreNotText (never kept).
int ReadSystemText(variable::VariableStore& store, const char* name, const char* key, ZoText& out,
                   uint32_t* flags) {
  SystemTexts& texts = systemTexts;
  // Read before the store is: a change meanwhile makes what is kept stale.
  const uint64_t changes = store.GetChangeCount();
  const uint64_t generation = serviceGeneration.load(std::memory_order_acquire);
  // A different store address, generation or change count drops all entries at once. If one
  // setting is changed and the count goes from 7 to 8, the other settings are read from the store
  // again too, once per thread that asks for them.
  if (texts.store != &store || texts.generation != generation || texts.changes != changes) {
    texts.entries.clear();
    texts.next = 0;
    texts.store = &store;
    texts.generation = generation;
    texts.changes = changes;
  }
  for (const SystemTexts::Entry& entry : texts.entries) {
    // The comparison is exact although the stores ignore letter case. Another spelling of the same
    // name merely misses here and takes an entry of its own; it cannot get a wrong value.
    if (entry.name != name || entry.key != key) continue;
    // An absence is kept like a text, so asking again for a setting that is not there costs no
    // store look-up either. out and flags stay as the caller passed them.
    if (!entry.found) return variable::kStoreAbsent;
    out = entry.value;
    *flags = entry.flags;
    return variable::kStoreDone;
  }
  const int status = store.ReadText(name, key, out, flags);
  // Any other status means that the caller has to go on to Lookup, and out holds nothing worth
  // keeping.
  if (status != variable::kStoreDone && status != variable::kStoreAbsent) return status;
  SystemTexts::Entry* entry = nullptr;
  if (texts.entries.size() < SystemTexts::kMostEntries) {
    entry = &texts.entries.emplace_back();
  } else {
    // With all 16 entries in use, names take them over in turn: the 17th name goes to entry 0 and
    // next becomes 1, and after entry 15 next wraps to 0. The lines below set each field of the
    // entry, so nothing of the name it held before can show through.
    entry = &texts.entries[texts.next];
    texts.next = (texts.next + 1) % SystemTexts::kMostEntries;
  }
  entry->name = name;
  entry->key = key;
  entry->found = status == variable::kStoreDone;
  entry->flags = entry->found ? *flags : 0;
  if (entry->found)
    entry->value = out;
  else
    entry->value.Clear();
  return status;
}

}  // namespace

bool VariableStoreService::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  // An ordering without letter case makes "debugMode" and "DEBUGMODE" the same element of a
  // container that uses it. The comparison runs on C strings, so it ends at the first NUL byte.
  return _stricmp(a.c_str(), b.c_str()) < 0;
}

VariableStoreService::VariableStoreService(ApplicationLog* log, net::UrlFetchHost* fetchHost,
                                           const variable::NativeObjects& natives)
    : sharedStore_(new variable::VariableHeapStore(kSharedStoreTimeout, kSharedStoreKeyBuckets, natives)),
      systemStore_(new variable::VariableHeapStore(-1, variable::VariableStore::kDefaultKeyBuckets, natives)),
      log_(log),
      fetchHost_(fetchHost),
      natives_(natives),
      dumpPassPhrase_(variable::DumpStream::kDefaultPassPhrase),
      dumpMutex_(Mutex::Private) {
  serviceGeneration.fetch_add(1, std::memory_order_acq_rel);
  // The callbacks get this service as their user data, so the service must stay at its address for
  // as long as the stores can call it.
  for (variable::VariableHeapStore* store : {sharedStore_, systemStore_}) {
    store->SetNewKeyCallback(&VariableStoreService::OnNewKey, this);
    store->SetKeyRemovedCallback(&VariableStoreService::OnKeyExpired, this);
  }
  // One worker store exists from the start, so that GetWorkerStore has something to answer before
  // Initialize has set the real number of workers.
  workerStores_.Append(NewWorkerStore());
  SetUserKeyLimit(kDefaultUserKeyLimit);
  GetConfigVariableCount();  // names and sorts the descriptors now
}

VariableStoreService::~VariableStoreService() {
  serviceGeneration.fetch_add(1, std::memory_order_acq_rel);
  workerStores_.DeleteAll();
  delete sharedStore_;
  delete systemStore_;
  keyExpiredCallbacks_.DeleteAll();
  storedCallbacks_.DeleteAll();
  checkCallbacks_.DeleteAll();
  dumpMutex_.Destroy();
}

variable::VariableHeapStore* VariableStoreService::NewWorkerStore() {
  // Its worker reads and writes it without locks; others still may.
  auto* store = new variable::VariableHeapStore(-1, variable::VariableStore::kDefaultKeyBuckets, natives_,
                                                variable::VariableHeapStore::Use::kOwnerThread);
  store->SetNewKeyCallback(&VariableStoreService::OnNewKey, this);
  store->SetKeyRemovedCallback(&VariableStoreService::OnKeyExpired, this);
  return store;
}

bool VariableStoreService::Initialize(unsigned workerCount) {
  if (!Service::Initialize()) return false;
  // A count that differs from the present one replaces the worker stores and loses what they held,
  // so a pointer got from GetWorkerStore before this call must not be used after it. With a count
  // of 0 the present stores stay.
  if (workerCount != 0 && workerCount != workerStores_.GetCount()) {
    workerStores_.DeleteAll();
    for (unsigned i = 0; i < workerCount; ++i) workerStores_.Append(NewWorkerStore());
  }
  for (Mutex& stripe : stripes_) {
    // A stripe that is already made is kept, so calling Initialize again does not make its mutex a
    // second time. If one cannot be made the service does not start, since GetStripedLock would
    // have no lock to give for the objects that fall on it.
    if (!stripe.IsMade() && !stripe.CreateMutex(Mutex::Private)) return false;
  }
  // Made after the worker stores, because it is told their final number.
  triggers_ = std::make_unique<variable::ExpiryTriggerSender>(static_cast<int>(workerStores_.GetCount()), fetchHost_);
  return triggers_->Start();
}

void VariableStoreService::StopTriggers() {
  // Null before Initialize has made the sender and after an earlier stop. Both branches below
  // leave triggers_ null, so a second call returns here.
  if (triggers_ == nullptr) return;
  size_t dropped = 0;
  if (triggers_->Stop(kTriggerStopWaitMs, &dropped)) {
    triggers_.reset();
  } else {
    // Not killed: it keeps its object, since it still runs in it.
    ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP,
                      "Shutdown: The expiry trigger thread did not stop within %u seconds",
                      kTriggerStopWaitMs / 1000);
    static_cast<void>(triggers_.release());
  }
  // The dropped requests are reported whether or not the thread stopped in time.
  if (dropped > 0)
    ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP, "Shutdown: %zu expiry trigger requests were not sent",
                      dropped);
}

void VariableStoreService::PurgeQuietly(VariableStore& store) {
  // The flag belongs to the service and not to one store. It is up for the whole forced expiry of
  // this store and comes down only after ExpireKeys has returned.
  quietRemoval_.store(true);
  store.ExpireKeys(true);
  quietRemoval_.store(false);
}

bool VariableStoreService::Deinitialize() {
  // The sender stops before the stores are emptied, so code that runs on a key's removal during
  // the passes below finds triggers_ null and must allow for that. The stripes go last, after the
  // variables whose objects they guard have been purged from the stores.
  StopTriggers();
  PurgeQuietly(*sharedStore_);
  PurgeQuietly(*systemStore_);
  for (size_t i = 0; i < workerStores_.GetCount(); ++i) PurgeQuietly(*workerStores_.GetAt(i));
  workerStores_.DeleteAll();
  for (Mutex& stripe : stripes_) stripe.DestroyMutex();
  return Service::Deinitialize();
}

bool VariableStoreService::DoMaintenance() {
  sharedStore_->ExpireKeys(false);
  const size_t removed = sharedStore_->TakeLimitedRemovals();
  std::lock_guard<std::mutex> lock(reportMutex_);
  // Removals add up across the passes until a report is due. If 5 keys go in a pass that is
  // reported and 3 more in the next pass, the 3 wait here and join the line written once
  // kLimitReportSeconds have gone by.
  unreportedRemovals_ += removed;
  const unsigned now = GetTickCountEx();
  // limitReported_ lets the first report through at any tick value, when lastLimitReport_ means
  // nothing yet. The unsigned subtraction stays right when the tick count wraps around between two
  // reports.
  if (unreportedRemovals_ == 0 ||
      (limitReported_ && now - lastLimitReport_ < kLimitReportSeconds * 1000U))
    return false;
  // One line for many keys: a client that drops cookies makes one per request.
  ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                    "Variables: %zu user keys expired before their time-out because USERKEYLIMIT (%zu) was "
                    "reached, the longest idle first; clients that send no user-reference cookie make a key per "
                    "request. Raise USERKEYLIMIT if active users lose their variables",
                    unreportedRemovals_, userKeyLimit_);
  unreportedRemovals_ = 0;
  lastLimitReport_ = now;
  limitReported_ = true;
  return false;
}

void VariableStoreService::SetUserKeyLimit(size_t limit) {
  {
    // The report in DoMaintenance reads the limit under the same mutex. The mutex is given back
    // before LimitKeys is called, so it is not held while the shared store works.
    std::lock_guard<std::mutex> lock(reportMutex_);
    userKeyLimit_ = limit;
  }
  sharedStore_->LimitKeys(kUserKeyPrefix, limit);
}

variable::VariableStore* VariableStoreService::GetWorkerStore(unsigned workerIndex) {
  const size_t count = workerStores_.GetCount();
  // An index beyond the stores wraps around: with 4 stores, index 5 gets store 1. The answer is
  // null once Deinitialize has deleted the stores, so callers test for it.
  return count > 0 ? workerStores_.GetAt(workerIndex % count) : nullptr;
}

void VariableStoreService::AddKeyExpiredCallback(KeyExpiredFunction* function, void* userData) {
  // The list owns the descriptor and the destructor deletes it with the list; what userData points
  // to stays the caller's and must outlive the service's use of it.
  keyExpiredCallbacks_.Append(new TCallbackDesc<KeyExpiredFunction>{userData, function});
}

void VariableStoreService::AddStoredCallback(StoredFunction* function, void* userData) {
  storedCallbacks_.Append(new TCallbackDesc<StoredFunction>{userData, function});
}

void VariableStoreService::AddCheckCallback(CheckFunction* function, void* userData) {
  checkCallbacks_.Append(new TCallbackDesc<CheckFunction>{userData, function});
}

// ---- scopes ------------------------------------------------------------------

variable::VariableStore* VariableStoreService::SelectStore(Request* request, const ZoText& name,
                                                           ZoText& scope, unsigned* scopeId) {
  // scope goes in as a name and comes out as the key to use in the returned store, so callers must
  // go on with the rewritten text. A null store with SCOPE_NONE means that no scope was
  // recognized; a null store with another id means that the scope has no storage for this request.
  unsigned id = static_cast<unsigned>(ScopeIdFromName(scope.GetTextEx(), name.GetTextEx()));
  if (scopeId != nullptr) *scopeId = id;
  if (id == SCOPE_NONE) return nullptr;
  if (id == SCOPE_CUSTOM) {
    if (request != nullptr) {
      VariableStore* worker = GetWorkerStore(request->GetWorkerIndex());
      // A key that the worker's store really holds is used as it stands, before the text is tried
      // as a key of one of the request's scopes or taken as a custom scope.
      if (worker != nullptr && worker->HasKey(scope.GetTextEx())) return worker;
      // The text may be a finished key instead of a scope name, as when it comes from a resolved
      // reference. If it is one of the request's own keys, the real scope id is reported with the
      // store, so that rules that depend on the scope still apply. The split between worker and
      // shared store is the same as for named scopes below.
      const int keyScope = request->ScopeIdOfKey(scope);
      switch (keyScope) {
        case SCOPE_REQUEST:
        case SCOPE_COOKIE:
        case SCOPE_METHOD:
          if (scopeId != nullptr) *scopeId = static_cast<unsigned>(keyScope);
          return worker;
        case SCOPE_USER:
        case SCOPE_DOMAIN:
        case SCOPE_APPLICATION:
        case SCOPE_INSTANCE:
          if (scopeId != nullptr) *scopeId = static_cast<unsigned>(keyScope);
          return sharedStore_;
        default:
          break;
      }
    }
    // A custom scope gets the prefix so that its key cannot be mistaken for another kind of key in
    // the shared store. A text that already begins with the prefix, or with two underscores, is
    // left alone; so a key that came out of here can be passed in again without being prefixed
    // twice.
    if (_strnicmp(scope.GetTextEx(), kCustomKeyPrefix, 4) != 0 &&
        _strnicmp(scope.GetTextEx(), "__", 2) != 0) {
      ZoText key(kCustomKeyPrefix);
      key += scope;
      scope = key;
    }
    return sharedStore_;
  }
  // The system store needs no request, so this is answered before the test for one; the other
  // built-in scopes take their key from the request.
  if (id == SCOPE_SYSTEM) return systemStore_;
  if (request == nullptr) return nullptr;
  // From here on scope holds the request's key for the scope and no longer its name.
  request->GetScopeKey(id, scope);
  switch (id) {
    case SCOPE_USER:
      return sharedStore_;
    case SCOPE_REQUEST:
    case SCOPE_COOKIE:
      return GetWorkerStore(request->GetWorkerIndex());
    case SCOPE_DOMAIN:
    case SCOPE_APPLICATION:
    case SCOPE_INSTANCE:
      // An empty key means that the request has no such scope, for example no application. That is
      // recorded under the scope's own error code, because going on would put the variable under
      // an empty key.
      if (!IsEmpty(scope)) return sharedStore_;
      Record(request,
             id == SCOPE_DOMAIN        ? kErrDomainScopeUndefined
             : id == SCOPE_APPLICATION ? kErrApplicationScopeUndefined
                                       : kErrMethodScope,
             name.GetTextEx());
      return nullptr;
    case SCOPE_METHOD:
      if (!IsEmpty(scope)) return GetWorkerStore(request->GetWorkerIndex());
      Record(request, kErrMethodScope, name.GetTextEx());
      return nullptr;
    default:
      // An id without a case of its own is reported as custom, with the key that the request gave
      // for it.
      if (scopeId != nullptr) *scopeId = SCOPE_CUSTOM;
      return sharedStore_;
  }
}

bool VariableStoreService::IsSetting(const ZoText& name) {
  if (FindConfigVariableInfo(name.GetTextEx()) != nullptr) return true;
  // Every key of the server's configuration is a variable of the system scope.
  return systemStore_->HasVariable(name.GetTextEx(), kSystemKey);
}

int VariableStoreService::LookupIn(VariableStore& store, const char* name, const char* key,
                                   Variable** variable, TextRead* text) {
  if (text != nullptr) {
    // A plain text is copied straight into text->out. In that case *variable stays as it was, so
    // callers have to look at text->done before they take a null variable for an absence. Only
    // kStoreNotText goes on to Lookup, which then hands over a variable.
    const int status = store.ReadText(name, key, text->out, &text->flags);
    text->done = status == variable::kStoreDone;
    if (status != variable::kStoreNotText) return status;
  }
  return store.Lookup(name, key, variable);
}

variable::VariableStore* VariableStoreService::FindInDefaultScopes(Request* request, ZoText& name,
                                                                   ZoText& key, unsigned* scopeId,
                                                                   Variable** variable) {
  return FindInDefaultScopes(request, name, key, scopeId, variable, nullptr);
}

variable::VariableStore* VariableStoreService::FindInDefaultScopes(Request* request, ZoText& name,
                                                                   ZoText& key, unsigned* scopeId,
                                                                   Variable** variable,
                                                                   TextRead* text) {
  // The first scope that holds the name wins. A name that is there for both the request and the
  // user is answered from the request, because SCOPE_REQUEST comes earlier in kOrder. On success
  // key receives the key in the returned store; when nothing is found key is empty, the id is
  // SCOPE_CUSTOM and the result is null.
  if (variable != nullptr) *variable = nullptr;
  // A name reserved for the system scope skips the search, so a variable of the same name in a
  // request's scope cannot take its place.
  if (request != nullptr && !IsSystemOnlyName(name)) {
    static const ScopeID kOrder[] = {SCOPE_METHOD, SCOPE_INSTANCE, SCOPE_REQUEST, SCOPE_USER,
                                     SCOPE_COOKIE, SCOPE_APPLICATION, SCOPE_DOMAIN};
    VariableStore* worker = GetWorkerStore(request->GetWorkerIndex());
    for (ScopeID id : kOrder) {
      const bool inWorker = id == SCOPE_METHOD || id == SCOPE_REQUEST || id == SCOPE_COOKIE;
      VariableStore* store = inWorker ? worker : sharedStore_;
      // Most names are in none of these scopes: asked first, without a lock.
      if (store == nullptr || !store->MayHoldName(name.GetTextEx())) continue;
      // A client's cookie never stands in for a setting of the server.
      if (id == SCOPE_COOKIE && IsSetting(name)) continue;
      ZoText scopeKey;
      request->GetScopeKey(static_cast<unsigned>(id), scopeKey);
      // The request has no key for this scope, so nothing can be stored there; the search goes on
      // without recording an error.
      if (IsEmpty(scopeKey)) continue;
      if (text != nullptr && variable != nullptr) {
        // One look-up where the variable's presence and its text are read at once.
        if (LookupIn(*store, name.GetTextEx(), scopeKey.GetTextEx(), variable, text) ==
            variable::kStoreAbsent)
          continue;
      } else {
        if (!store->HasVariable(name.GetTextEx(), scopeKey.GetTextEx())) continue;
        if (variable != nullptr) store->Lookup(name.GetTextEx(), scopeKey.GetTextEx(), variable);
      }
      key = scopeKey;
      if (scopeId != nullptr) *scopeId = static_cast<unsigned>(id);
      return store;
    }
  }
  // The system store is asked only when the caller wants the variable. StoreVariable passes null
  // here to find out where a name already lives, so this search does not send an unscoped
  // assignment to the system scope.
  if (variable != nullptr &&
      LookupIn(*systemStore_, name.GetTextEx(), kSystemKey, variable, text) == variable::kStoreDone) {
    key = kSystemKey;
    if (scopeId != nullptr) *scopeId = SCOPE_SYSTEM;
    return systemStore_;
  }
  key.Clear();
  if (scopeId != nullptr) *scopeId = SCOPE_CUSTOM;
  return nullptr;
}

variable::VariableStore* VariableStoreService::GetDefaultScopeStore(Request* request, ZoText& scope,
                                                                    unsigned* scopeId) {
  if (scopeId != nullptr) *scopeId = SCOPE_CUSTOM;
  ZoText text;
  // The request's own DefaultScope goes before the system's, and "request" is the answer when
  // neither is set. The text is then treated like any scope name, so scope comes back as a key.
  GetProtectedVariableText(request, ZoText("DefaultScope"), ZoText("request"), text);
  if (IsEmpty(text)) GetProtectedVariableText(request, ZoText("DefaultScope"), ZoText("system"), text);
  if (IsEmpty(text)) text = "request";
  scope = text;
  return SelectStore(request, ZoText(), scope, scopeId);
}

int VariableStoreService::CheckCustomScopeAllowed(Request* request, ZoText& scope, ZoText& name) {
  // The scope is lower-cased for the caller too, whether or not custom scopes turn out to be
  // allowed.
  scope.LowerCase();
  ZoText value;
  GetVariableText(request, ZoText("CustomScopeSwitch"), ZoText("system"), value);
  if (request != nullptr) request->SubstituteConfigValue(value);
  // Only "on", in any letter case, allows custom scopes. A switch that is absent or cannot be read
  // leaves value empty and so refuses them.
  if (_stricmp(value.GetTextEx(), "on") == 0) return 0;
  RecordFormat(request, kErrScopeRestricted, IsEmpty(scope) ? name.GetTextEx() : scope.GetTextEx());
  return kErrScopeRestricted;
}

// ---- reading -----------------------------------------------------------------

int VariableStoreService::LookupVariable(Request* request, ZoText& name, ZoText& scope,
                                         Variable** variable, VariableStore** store,
                                         unsigned* scopeId) {
  return LookupVariable(request, name, scope, variable, store, scopeId, nullptr);
}

int VariableStoreService::LookupVariable(Request* request, ZoText& name, ZoText& scope,
                                         Variable** variable, VariableStore** store,
                                         unsigned* scopeId, TextRead* text) {
  // name and scope are rewritten to the bare name and the store key. A result of 0 does not
  // promise a variable: it also stands for an unscoped name that was not found and for a call that
  // names only a scope. Callers have to test *variable or text->done as well.
  unsigned localId = 0;
  if (scopeId == nullptr) scopeId = &localId;
  if (variable != nullptr) *variable = nullptr;
  if (store != nullptr) *store = nullptr;
  // The name may carry its scope: "user$color" becomes scope "user" and name "color". A scope that
  // the caller passed is not replaced.
  if (IsEmpty(scope)) SplitScopedName(scope, name);
  if (IsEmpty(name) && IsEmpty(scope)) return 0;
  // Noted before SelectStore, which can rewrite scope; afterwards the text no longer tells whether
  // the caller named one.
  const bool unscoped = IsEmpty(scope);
  VariableStore* found = SelectStore(request, name, scope, scopeId);
  if (found == nullptr && *scopeId != SCOPE_NONE) return kErrInvalidVariableKey;
  // With a scope but no name the answer is the store alone. PurgeVariable relies on this to drop a
  // whole key.
  if (IsEmpty(name)) {
    if (store != nullptr) *store = found;
    return 0;
  }
  if (unscoped) {
    found = FindInDefaultScopes(request, name, scope, scopeId, variable, text);
    if (store != nullptr) *store = found;
    return 0;
  }
  // A scope text that names no scope (one that starts with a NUL byte)
  // holds nothing.
  if (found == nullptr) return kErrInvalidVariableKey;
  NormalizeScopeName(scope);
  Variable* handed = nullptr;
  int status = 0;
  if (found == systemStore_ && text != nullptr && name.Pos("[") == ZoText::npos) {
    // As LookupIn, with the thread's texts of the system scope.
    status = ReadSystemText(*found, name.GetTextEx(), scope.GetTextEx(), text->out, &text->flags);
    text->done = status == variable::kStoreDone;
    // A setting that is no plain text cannot be answered from the thread's texts, so the variable
    // itself is fetched from the store.
    if (status == variable::kStoreNotText) status = found->Lookup(name.GetTextEx(), scope.GetTextEx(), &handed);
  } else {
    status = LookupIn(*found, name.GetTextEx(), scope.GetTextEx(), &handed, text);
  }
  if (status == variable::kStoreDone) {
    if (store != nullptr) *store = found;
    // A caller that only wants to know whether the variable exists passes no pointer. What the
    // store handed over is then given back here, or its hold would be lost.
    if (variable != nullptr)
      *variable = handed;
    else
      ReleaseVariable(handed);
    return 0;
  }
  return StoreStatusToError(request, status, name);
}

int VariableStoreService::LookupVariable(Request* request, ZoText& name, ZoText& scope,
                                         Variable** variable, VariableStore** store) {
  return LookupVariable(request, name, scope, variable, store, nullptr);
}

int VariableStoreService::GetVariableText(Request* request, ZoText& name, ZoText& scope, ZoText& out,
                                          unsigned* scopeId, uint32_t* flags, int* kind) {
  out.Clear();
  if (IsEmpty(name)) {
    Record(request, kErrBadVariableName, nullptr);
    return kErrBadVariableName;
  }
  Variable* variable = nullptr;
  TextRead text(out);
  // Four outcomes follow: an error code, a text already in out, a variable still to be turned into
  // text, or neither of the two for an unscoped name that no scope holds, which becomes
  // kErrNotFound below.
  const int result = LookupVariable(request, name, scope, &variable, nullptr, scopeId, &text);
  if (result != 0) return result;
  // The text was copied without a variable being handed over, so there is nothing to release on
  // this path.
  if (text.done) {
    if (flags != nullptr) *flags = text.flags;
    if (kind != nullptr) *kind = variable::kKindText;
    return 0;
  }
  if (variable == nullptr) return kErrNotFound;
  if (flags != nullptr) *flags = variable->GetFlags();
  if (kind != nullptr) *kind = variable->GetType();
  switch (variable->GetType()) {
    case variable::kKindText:
      static_cast<Scalar*>(variable)->GetValue(out);
      break;
    case variable::kKindArray:
    case variable::kKindObject:
    case variable::kKindDocument:
    case variable::kKindEmail:
      // A value that has no text form of its own is answered with a reference to it.
      // ResolveReference finds the variable again from that text, for as long as it is stored
      // under the same name and key.
      MakeReference(variable, out);
      break;
    // A remaining kind, such as a script context, gives an empty text together with success.
    default:
      break;
  }
  ReleaseVariable(variable);
  return 0;
}

int VariableStoreService::GetVariableText(Request* request, const ZoText& name, const ZoText& scope,
                                          ZoText& out) {
  ZoText n(name);
  ZoText s(scope);
  return GetVariableText(request, n, s, out, nullptr);
}

int VariableStoreService::GetProtectedVariableText(Request* request, ZoText& name, ZoText& scope,
                                                   ZoText& out, unsigned* scopeId, uint32_t* flags,
                                                   int* kind) {
  if (IsEmpty(name)) {
    out.Clear();
    Record(request, kErrBadVariableName, nullptr);
    return kErrBadVariableName;
  }
  const bool isPassword = _stricmp(name.GetTextEx(), kConfigPassword) == 0;
  unsigned id = 0;
  const int result = GetVariableText(request, name, scope, out, &id, flags, kind);
  if (scopeId != nullptr) *scopeId = id;
  if (result != 0 || !isPassword) return result;
  if (id == SCOPE_SYSTEM) {
    out.Clear();
    Record(request, kErrConfigPasswordRead, name.GetTextEx());
    return kErrConfigPasswordRead;
  }
  if (id == SCOPE_APPLICATION && !HasConfigPassword(request)) {
    out.Clear();
    Record(request, kErrInvalidPassword, "Insufficient security privileges");
    return kErrInvalidPassword;
  }
  return 0;
}

int VariableStoreService::GetProtectedVariableText(Request* request, const ZoText& name,
                                                   const ZoText& scope, ZoText& out) {
  ZoText n(name);
  ZoText s(scope);
  return GetProtectedVariableText(request, n, s, out, nullptr);
}

int VariableStoreService::ReadSetting(Request* request, const char* name, ZoText& out,
                                      variable::SettingMemo& memo) {
  // A memo filled for another service is handed to this one before it is searched, since its
  // entries and change counts belong to that service's stores.
  if (!memo.IsFor(this)) memo.SetOwner(this);
  VariableStore* worker = request != nullptr ? GetWorkerStore(request->GetWorkerIndex()) : nullptr;
  // A value of another scope may stand in for the system's.
  const auto mayStandIn = [&](uint32_t hash) {
    // Tested by hash and without a lock. Two names with the same bit can give a needless yes,
    // which costs a full read but cannot give a wrong value.
    return (worker != nullptr && worker->MayHoldHash(hash)) || sharedStore_->MayHoldHash(hash);
  };
  variable::SettingMemo::Entry* entry = memo.Find(name);
  // An entry counts only while the system store is unchanged and neither the shared store nor this
  // worker's store may hold the name. A variable of that name added under any key there sends the
  // read down the long way from then on.
  if (entry != nullptr && entry->changes == systemStore_->GetChangeCount() && !mayStandIn(entry->hash)) {
    out = entry->value;
    return entry->found ? 0 : kErrNotFound;
  }
  // Counted before the read: a change while reading makes the entry stale.
  const uint64_t changes = systemStore_->GetChangeCount();
  ZoText n(name);
  ZoText s;
  unsigned scopeId = 0;
  int kind = 0;
  const int result = GetVariableText(request, n, s, out, &scopeId, nullptr, &kind);
  // A value may be kept only if it is a text that came from the system scope; one from a user's or
  // a request's scope belongs to that request alone.
  const bool found = result == 0 && scopeId == SCOPE_SYSTEM && kind == variable::kKindText;
  // Names with a scope or a subscript are searched otherwise.
  const bool plain = name[0] != 0 && std::strpbrk(name, "$[") == nullptr;
  // An absence may be kept as well. With a value found in another scope, result is 0 and found is
  // false, so it is returned here without being remembered; so is any other error.
  if (!plain || request == nullptr || (!found && result != kErrNotFound)) return result;
  const uint32_t hash = VariableStore::HashName(name);
  // Asked again after the read, because another thread may have added the name to the shared store
  // in the meantime.
  if (mayStandIn(hash)) return result;
  if (entry == nullptr) entry = memo.Add(name);
  // A memo that takes no further name does no harm: the value has been read and is returned, just
  // not remembered.
  if (entry == nullptr) return result;
  entry->hash = hash;
  entry->changes = changes;
  entry->found = found;
  entry->value = out;
  return result;
}

variable::Variable* VariableStoreService::FindVariable(const ZoText& nameOrReference,
                                                       const ZoText& scope, Request* request) {
  // A reference names its own key, so scope is ignored for it. Either way null stands for any
  // failure, and a variable that is returned has to be given back with ReleaseVariable.
  if (IsReference(nameOrReference)) return ResolveReference(nameOrReference, request);
  ZoText name(nameOrReference);
  ZoText key(scope);
  Variable* variable = nullptr;
  LookupVariable(request, name, key, &variable, nullptr);
  return variable;
}

namespace {

// The typed getters share their steps; kind is the wanted kind.
template <class Value, class Holder>
int GetTyped(VariableStoreService& service, VariableStoreService::Request* request,
             const ZoText& name, const ZoText& scope, Value** value, variable::Variable** out,
             int kind, bool holdInRequest) {
  *value = nullptr;
  if (out != nullptr) *out = nullptr;
  // The object is valid only while its variable is held. With neither a request nor an out pointer
  // there would be nobody to hold it, so the call is refused before anything is looked up.
  if (request == nullptr && out == nullptr) return kErrInvalidValue;
  variable::Variable* variable = service.FindVariable(name, scope, request);
  if (variable == nullptr) return kErrNotFound;
  int result = kErrNotFound;
  // The kind is tested before the casts, which check nothing themselves.
  if (variable->GetType() == kind) {
    *value = static_cast<Value*>(static_cast<Holder*>(variable)->GetObject());
    result = 0;
  }
  // The caller gets the variable even when it is of the wrong kind and the result is kErrNotFound,
  // so it must release *out whenever that is not null. Without out, the request holds the variable
  // and keeps *value usable, or it is given back at once.
  if (out != nullptr)
    *out = variable;
  else if (holdInRequest)
    request->HoldVariable(variable);
  else
    variable::ReleaseVariable(variable);
  return result;
}

}  // namespace

int VariableStoreService::GetDocument(Request* request, const ZoText& name, const ZoText& scope,
                                      xml::dom3::DOMDocument** document, Variable** variable) {
  return GetTyped<xml::dom3::DOMDocument, DOMVariable>(*this, request, name, scope, document,
                                                       variable, variable::kKindDocument, true);
}

int VariableStoreService::GetEmailMessage(Request* request, const ZoText& name, const ZoText& scope,
                                          email::EmailMessage** message, Variable** variable) {
  return GetTyped<email::EmailMessage, EmailVariable>(*this, request, name, scope, message,
                                                      variable, variable::kKindEmail, true);
}

int VariableStoreService::GetObject(Request* request, const ZoText& name, const ZoText& scope,
                                    meta_object::Handler** object, Variable** variable) {
  const int result = GetTyped<meta_object::Handler, MetaObjectVariable>(
      *this, request, name, scope, object, variable, variable::kKindObject, false);
  if (result == 0 && *object != nullptr) (*object)->AddRef();
  return result;
}

// ---- references ----------------------------------------------------------------

void VariableStoreService::MakeReference(const Variable* variable, ZoText& out) {
  // A variable "cart" under the key "k1" yields a tag with name=cart and userref=k1. out is
  // emptied first, so a null variable leaves an empty text.
  out.Clear();
  if (variable == nullptr) return;
  out = "<@__REF name=";
  out += variable->Name();
  out += " userref=";
  out += variable->UserReference();
  out += ">";
}

bool VariableStoreService::IsReference(const ZoText& text) {
  // The quick test spares ordinary texts the parsing; only FindReferenceTag decides whether a tag
  // is really there.
  if (!variable::MayHoldReferenceTag(text)) return false;
  ReferenceTag tag;
  return variable::FindReferenceTag(text, tag);
}

bool VariableStoreService::MayReachKey(Request* request, const ZoText& key) {
  if (request == nullptr) return true;
  const char* text = key.GetTextEx();
  // Reference texts can arrive from outside (arguments, posted values): the
  // keys of users, domains and applications are reachable only when they are
  // the request's own.
  if (IsUserKey(text) || IsDomainKey(text) || IsApplicationKey(text)) {
    const int id = request->ScopeIdOfKey(key);
    return id == SCOPE_USER || id == SCOPE_DOMAIN || id == SCOPE_APPLICATION;
  }
  return true;
}

variable::Variable* VariableStoreService::ResolveReference(const ZoText& text, Request* request) {
  // The key in the tag is used as it stands, without a scope look-up. The stores are tried in the
  // order worker, system, shared, and the first that holds the name under that key answers. The
  // caller must release the variable it gets.
  if (!variable::MayHoldReferenceTag(text)) return nullptr;
  ReferenceTag tag;
  if (!variable::FindReferenceTag(text, tag)) return nullptr;
  if (!MayReachKey(request, tag.userRef)) return nullptr;
  Variable* variable = nullptr;
  if (request != nullptr) {
    if (VariableStore* worker = GetWorkerStore(request->GetWorkerIndex())) {
      if (worker->Lookup(tag.name.GetTextEx(), tag.userRef.GetTextEx(), &variable) ==
          variable::kStoreDone)
        return variable;
    }
  }
  if (systemStore_->Lookup(tag.name.GetTextEx(), tag.userRef.GetTextEx(), &variable) ==
      variable::kStoreDone)
    return variable;
  if (sharedStore_->Lookup(tag.name.GetTextEx(), tag.userRef.GetTextEx(), &variable) ==
      variable::kStoreDone)
    return variable;
  return nullptr;
}

int VariableStoreService::ReferenceToKeyName(ZoText& text) {
  if (!variable::MayHoldReferenceTag(text)) return 0;
  ReferenceTag tag;
  if (!variable::FindReferenceTag(text, tag)) return 0;
  // Only the tag is replaced and the text around it stays: a tag with name cart and userref k1
  // becomes k1$cart, the form that a scoped name has. The result is 1 when a tag was replaced and
  // 0 when the text is unchanged.
  ZoText scoped(tag.userRef);
  scoped += "$";
  scoped += tag.name;
  text.ReplaceText(tag.start, tag.length, scoped);
  return 1;
}

int VariableStoreService::ForEachVariable(Request* request, const ZoText& scope,
                                          variable::VariableVisitor visitor, void* data) {
  // SelectStore overwrites the scope it is given with a key, so it works on a copy.
  ZoText key(scope);
  unsigned id = 0;
  VariableStore* store = SelectStore(request, ZoText(), key, &id);
  if (store == nullptr) return kErrInvalidVariableKey;
  if (request != nullptr) request->GetScopeKey(id, key);
  return store->ForEachVariable(key.GetTextEx(), visitor, data) ? 0 : kErrInvalidVariableKey;
}

bool VariableStoreService::GetActionResultValue(Request* request, const ZoText& actionName,
                                                int column, ZoText& out) {
  out.Clear();
  if (request == nullptr) return false;
  // An action's result is kept in the request scope under its name with two underscores before it,
  // so "list" is looked up as "__list".
  ZoText name("__");
  name += actionName;
  ZoText key;
  request->GetScopeKey(SCOPE_REQUEST, key);
  VariableStore* worker = GetWorkerStore(request->GetWorkerIndex());
  Variable* variable = nullptr;
  const int status = worker != nullptr ? worker->Lookup(name.GetTextEx(), key.GetTextEx(), &variable)
                                       : static_cast<int>(variable::kStoreAbsent);
  if (status != variable::kStoreDone) {
    StoreStatusToError(request, status, name);
    return false;
  }
  // The value is read from row 1, and columns count from 1. A column outside the array, or a
  // variable that is no array, leaves out empty while the result is still true: true says that the
  // action has a result, not that the cell exists.
  if (variable->GetType() == variable::kKindArray && column > 0) {
    const auto* array = static_cast<const Array*>(variable);
    if (static_cast<size_t>(column) <= array->GetColumns())
      array->GetCellText(1, static_cast<size_t>(column), out);
  }
  ReleaseVariable(variable);
  return true;
}

// ---- writing -------------------------------------------------------------------

int VariableStoreService::StoreStatusToError(Request* request, int status, const ZoText& name,
                                             const Variable* other) {
  if (status == variable::kStoreDone) return 0;
  // An absence is returned but not recorded, since for many callers a missing variable is an
  // ordinary answer. The remaining failures are recorded on the request, and without one they all
  // become kErrInvalidParameter.
  if (status == variable::kStoreAbsent) return kErrNotFound;
  if (request == nullptr) return kErrInvalidParameter;
  const char* detail = name.GetTextEx();
  switch (status) {
    case variable::kStoreBadSubscript:
      Record(request, kErrArraySubscript, detail);
      return kErrArraySubscript;
    case variable::kStoreNotArray:
      Record(request, kErrSubscriptOnScalar, detail);
      return kErrSubscriptOnScalar;
    case variable::kStoreDimensions: {
      // Both names go into the detail, as in "a and b", because the mismatch lies between two
      // sections; other is the variable that was to be stored.
      ZoText both(name);
      both += " and ";
      if (other != nullptr) both += other->Name();
      Record(request, kErrSectionDimensions, both.GetTextEx());
      return kErrSectionDimensions;
    }
    case variable::kStoreWrongValue:
      Record(request, kErrInvalidValue, detail);
      return kErrInvalidValue;
    case variable::kStoreFixedKind:
      Record(request, kErrTypeMismatch, detail);
      return kErrTypeMismatch;
    case variable::kStoreAlreadyDefined:
      Record(request, kErrAlreadyDefined, detail);
      return kErrAlreadyDefined;
    default:
      Record(request, kErrBadVariableName, detail);
      return kErrBadVariableName;
  }
}

int VariableStoreService::StoreVariable(Request* request, ZoText& name, ZoText& scope,
                                        Variable* variable, Variable** stored,
                                        const uint32_t* flags) {
  // The checks run from where the variable may live, through who may write it, to what value it
  // may take, and the store is touched last. *stored is null on each return that a check causes.
  if (stored != nullptr) *stored = nullptr;
  name.StripQuotes();
  SplitScopedName(scope, name);
  if (IsEmpty(name)) {
    Record(request, kErrBadVariableName, nullptr);
    return kErrBadVariableName;
  }
  if (variable == nullptr) {
    Record(request, kErrInvalidValue, nullptr);
    return kErrInvalidValue;
  }
  unsigned id = 0;
  VariableStore* store = nullptr;
  if (!IsEmpty(scope)) {
    store = SelectStore(request, name, scope, &id);
  } else {
    // An unscoped name is assigned where it already exists, by the order of the default scopes.
    // Only a name that is in none of them goes to the default scope.
    store = FindInDefaultScopes(request, name, scope, &id, nullptr);
    if (store == nullptr) store = GetDefaultScopeStore(request, scope, &id);
  }
  if (store == nullptr) return kErrScopeStorageNotFound;

  const ConfigVariableInfo* info = FindConfigVariableInfo(name.GetTextEx());
  // A descriptor whose list of allowed scopes is empty (its first entry is 0) puts no limit on the
  // scope, and then its read-only list is not consulted either. IsScopeAllowed reads an empty list
  // the same way.
  if (info != nullptr && info->allowedScopes[0] != 0) {
    if (!ScopeListHas(info->allowedScopes, static_cast<int>(id))) {
      const char* scopeName = ScopeNameFromId(static_cast<int>(id));
      // An id that has no scope name is shown as "custom" in the message.
      RecordFormat(request, kErrConfigVariableScope, name.GetTextEx(),
                   scopeName != nullptr ? scopeName : "custom");
      return kErrConfigVariableScope;
    }
    if (ScopeListHas(info->readOnlyScopes, static_cast<int>(id))) {
      Record(request, kErrReadOnlyVariable, name.GetTextEx());
      return kErrReadOnlyVariable;
    }
  } else if (info == nullptr && id == SCOPE_SYSTEM) {
    Record(request, kErrSystemScopeConfigOnly, name.GetTextEx());
    return kErrSystemScopeConfigOnly;
  }
  uint32_t existingFlags = 0;
  int existingKind = 0;
  if (store->GetVariableInfo(name.GetTextEx(), scope.GetTextEx(), &existingFlags, &existingKind) ==
          variable::kStoreDone &&
      (variable->GetFlags() & variable::kFlagReadOnly) != 0) {
    Record(request, kErrReadOnlyVariable, name.GetTextEx());
    return kErrReadOnlyVariable;
  }
  // Asked only for the system scope and only after the scope rules, so a name that could not be
  // stored there anyway gets the more exact error.
  if (id == SCOPE_SYSTEM && !HasConfigPassword(request)) {
    Record(request, kErrSystemVariablePassword, name.GetTextEx());
    return kErrSystemVariablePassword;
  }
  // The check callbacks may do more than refuse: for a text, RunCheckCallbacks writes the checked
  // value back into variable, so it has to run before the store takes it.
  if (info != nullptr && !RunCheckCallbacks(request, static_cast<ScopeID>(id), name, *variable)) {
    Record(request, kErrInvalidValue, name.GetTextEx());
    return kErrInvalidValue;
  }
  const int status = store->StoreVariable(stored, name.GetTextEx(), scope.GetTextEx(), variable, flags);
  if (status != variable::kStoreDone) return StoreStatusToError(request, status, name, variable);
  // Told only after a successful store and only for configuration variables. The callbacks get the
  // caller's variable, not the one the store may have made from it.
  if (info != nullptr)
    RunStoredCallbacks(request, name, scope, static_cast<ScopeID>(id), variable, store);
  return 0;
}

int VariableStoreService::StoreVariable(Request* request, const ZoText& name, const ZoText& scope,
                                        Variable* variable) {
  ZoText n(name);
  ZoText s(scope);
  return StoreVariable(request, n, s, variable);
}

int VariableStoreService::AssignFromText(Request* request, ZoText& name, ZoText& scope,
                                         const ZoText& text,
                                         const variable::VariableAttributes* attributes,
                                         const uint32_t* flags, variable::ReleaseCallback callback) {
  name.StripQuotes();
  if (IsEmpty(name)) {
    Record(request, kErrBadVariableName, nullptr);
    return kErrBadVariableName;
  }
  // A text that refers to another variable assigns that variable's value and not the tag itself.
  // Each case ends in a break so that the source is released once, after the switch.
  if (IsReference(text)) {
    Variable* source = ResolveReference(text, request);
    if (source == nullptr) return kErrNotFound;
    int result = 0;
    switch (source->GetType()) {
      // The new variable uses the same handler as the source; SetObjectVariable adds the reference
      // that it needs for that.
      case variable::kKindObject:
        // The copy is released the way the object's own variable is.
        result = SetObjectVariable(request, name, scope, static_cast<MetaObjectVariable*>(source)->GetHandler(),
                                   nullptr, source->GetReleaseCallback(), 0);
        break;
      case variable::kKindDocument: {
        // This variable only carries the copied document from CopyDocumentByReference to
        // SetDocumentVariable. It has no owner store.
        DOMVariable copy(name.GetTextEx(), scope.GetTextEx(), nullptr, nullptr, natives_);
        result = CopyDocumentByReference(request, *source, text, copy);
        if (result == 0) {
          result = SetDocumentVariable(request, name, scope, copy.GetDocument(), nullptr, nullptr, 0);
          // A copy that no variable took is ours to free.
          if (result != 0 && copy.GetDocument() != nullptr) {
            if (variable::DocumentBridge* bridge = natives_.documents)
              bridge->Delete(copy.GetDocument());
          }
        }
        break;
      }
      case variable::kKindEmail: {
        variable::EmailBridge* bridge = natives_.email;
        email::EmailMessage* original = static_cast<EmailVariable*>(source)->GetMessage();
        // A null copy covers three cases: no email bridge, a source without a message, and a copy
        // that failed. Past the test below the bridge is known to be there, so Delete needs no
        // test of its own.
        email::EmailMessage* copy =
            bridge != nullptr && original != nullptr ? bridge->Copy(*original) : nullptr;
        if (copy == nullptr) {
          Record(request, kErrInvalidValue, name.GetTextEx());
          result = kErrInvalidValue;
          break;
        }
        result = SetEmailVariable(request, name, scope, copy, nullptr, nullptr, nullptr, 0);
        // A message that no variable took would be lost otherwise.
        if (result != 0) bridge->Delete(copy);
        break;
      }
      // A script context cannot be assigned to another name.
      case variable::kKindScriptContext:
        result = kErrObjectType;
        break;
      default:
        // Texts and arrays need no copy here; the source is passed to the store like any other
        // variable.
        result = StoreVariable(request, name, scope, source, nullptr, flags);
        break;
    }
    ReleaseVariable(source);
    return result;
  }
  Scalar scalar(name.GetTextEx(), scope.GetTextEx(), nullptr, text.GetTextEx(),
                text.GetUsableDataSize());
  scalar.SetReleaseCallback(callback);
  scalar.SetAttributes(attributes);
  if (flags != nullptr) scalar.SetFlags(*flags & ~variable::kFlagByReference);
  return StoreVariable(request, name, scope, &scalar, nullptr, flags);
}

int VariableStoreService::AssignFromText(Request* request, const ZoText& name, const ZoText& scope,
                                         const ZoText& text) {
  ZoText n(name);
  ZoText s(scope);
  return AssignFromText(request, n, s, text);
}

int VariableStoreService::CopyDocumentByReference(Request* request, const Variable& source,
                                                  const ZoText& reference, DOMVariable& target) {
  if (source.GetType() != variable::kKindDocument) return kErrInvalidValue;
  xml::dom3::DOMDocument* document = static_cast<const DOMVariable&>(source).GetDocument();
  variable::DocumentBridge* bridge = natives_.documents;
  if (document == nullptr || bridge == nullptr) {
    Record(request, kErrInvalidValue, source.Name().GetTextEx());
    return kErrInvalidValue;
  }
  // The tag may select a part of the document. If it has both an XPath and an XPointer, the XPath
  // is used; with neither, the path passed to the search is empty.
  ReferenceTag tag;
  ZoText path;
  bool isXPath = false;
  if (variable::FindReferenceTag(reference, tag)) {
    if (tag.hasXPath) {
      path = tag.xpath;
      isXPath = true;
    } else if (tag.hasXPointer) {
      path = tag.xpointer;
    }
  }
  int status = 0;
  std::string message;
  xml::dom3::DOMDocument* copy =
      bridge->Search(*document, path.GetTextEx(), path.GetUsableDataSize(), status, message, isXPath);
  if (copy == nullptr) {
    // A search can fail without giving a status. Returning 0 then would read as success with no
    // document in target, so the general creation error takes its place.
    if (status == 0) status = xml::dom3::kDomCreateError;
    Record(request, status, message.c_str());
    return status;
  }
  target.SetDocument(copy);
  // The copy is a document of its own, so the by-reference flag of the source must not pass to it;
  // its other flags do.
  target.SetFlags(source.GetFlags() & ~variable::kFlagByReference);
  return 0;
}

namespace {

// The setters' shared steps: flags of the temporary, then the store.
int StoreInstance(VariableStoreService& service, VariableStoreService::Request* request,
                  ZoText& name, ZoText& scope, variable::Variable& temporary,
                  const variable::VariableAttributes* attributes, uint32_t flags,
                  variable::Variable** stored) {
  temporary.SetAttributes(attributes);
  // Variables stored this way are transient, and a dump writes only a marker for such a variable.
  // By-reference is taken out of what the store is told, while the temporary keeps that flag if it
  // already had it: with flags 0, own is just kFlagTransient.
  const uint32_t own = (flags | variable::kFlagTransient) & ~variable::kFlagByReference;
  temporary.SetFlags(own | (temporary.GetFlags() & variable::kFlagByReference));
  return service.StoreVariable(request, name, scope, &temporary, stored, &own);
}

int HandStored(VariableStoreService::Request* request, int result, variable::Variable* held,
               variable::Variable** stored) {
  // Either the caller takes over the stored variable or the request keeps it. The setters refuse a
  // call with neither, so request is not null in the second branch. After a failed store held is
  // null, and so is *stored.
  if (stored != nullptr)
    *stored = held;
  else if (held != nullptr)
    request->HoldVariable(held);
  return result;
}

}  // namespace

int VariableStoreService::SetDocumentVariable(Request* request, ZoText& name, ZoText& scope,
                                              xml::dom3::DOMDocument* document, Variable** stored,
                                              const variable::VariableAttributes* attributes,
                                              uint32_t flags) {
  if (stored != nullptr) *stored = nullptr;
  // Somebody has to hold the stored variable afterwards. When the result is not 0, the document
  // still belongs to the caller, who must free it, as AssignFromText does.
  if (request == nullptr && stored == nullptr) return kErrInvalidValue;
  DOMVariable temporary(name.GetTextEx(), scope.GetTextEx(), nullptr, document, natives_);
  Variable* held = nullptr;
  const int result = StoreInstance(*this, request, name, scope, temporary, attributes, flags, &held);
  return HandStored(request, result, held, stored);
}

int VariableStoreService::SetEmailVariable(Request* request, ZoText& name, ZoText& scope,
                                           email::EmailMessage* message, Variable** stored,
                                           const variable::VariableAttributes* attributes,
                                           variable::ReleaseCallback callback, uint32_t flags) {
  if (stored != nullptr) *stored = nullptr;
  if (request == nullptr && stored == nullptr) return kErrInvalidValue;
  EmailVariable temporary(name.GetTextEx(), scope.GetTextEx(), nullptr, message, natives_);
  // Without a callback the variable keeps the release callback it was made with, instead of having
  // it replaced by null. As with documents, the message stays the caller's when the result is not
  // 0.
  if (callback != nullptr) temporary.SetReleaseCallback(callback);
  Variable* held = nullptr;
  const int result = StoreInstance(*this, request, name, scope, temporary, attributes, flags, &held);
  return HandStored(request, result, held, stored);
}

int VariableStoreService::SetObjectVariable(Request* request, ZoText& name, ZoText& scope,
                                            meta_object::Handler* object,
                                            const variable::VariableAttributes* attributes,
                                            variable::ReleaseCallback callback, uint32_t flags) {
  MetaObjectVariable temporary(name.GetTextEx(), scope.GetTextEx(), nullptr, object);
  if (callback != nullptr) temporary.SetReleaseCallback(callback);
  // Taken before the store is asked, so that a stored variable has its reference from the first
  // moment it can be found. No stored variable is asked back here, which is why this setter,
  // unlike the other two, needs neither a request nor an out pointer.
  if (object != nullptr) object->AddRef();
  const int result = StoreInstance(*this, request, name, scope, temporary, attributes, flags, nullptr);
  // The reference added for the store goes back when nothing was stored.
  if (result != 0 && object != nullptr) object->Release();
  return result;
}

int VariableStoreService::PurgeVariable(Request* request, ZoText name, ZoText scope) {
  // name and scope are copies because the look-up rewrites them: afterwards scope is the key in
  // store, which the removal below needs.
  Variable* variable = nullptr;
  VariableStore* store = nullptr;
  const int result = LookupVariable(request, name, scope, &variable, &store);
  // The look-up served only to find the place and to prove that the variable exists, so its hold
  // is given back before the removal. Null, as for a bare scope, is ignored.
  ReleaseVariable(variable);
  if (result != 0) return result;
  if (_stricmp(scope.GetTextEx(), kSystemKey) == 0) {
    Record(request, kErrPurgeSystemScope, name.GetTextEx());
    return kErrPurgeSystemScope;
  }
  // An unscoped name that no scope holds comes back with an empty key; there is nothing to remove,
  // and that counts as success.
  if (IsEmpty(scope) || store == nullptr) return 0;
  // With a name only that variable goes; a scope given alone removes its whole key with all
  // variables in it.
  if (!IsEmpty(name))
    store->RemoveVariable(name.GetTextEx(), scope.GetTextEx());
  else
    store->DeleteKeyNow(scope.GetTextEx());
  return 0;
}

void VariableStoreService::PurgeWorkerKey(const ZoText& key, unsigned workerIndex) {
  if (VariableStore* worker = GetWorkerStore(workerIndex)) worker->DeleteKey(key.GetTextEx(), true);
}

void VariableStoreService::TouchSharedKey(const ZoText& key) {
  if (!IsEmpty(key)) sharedStore_->TouchKey(key.GetTextEx());
}

// ---- configuration variables -----------------------------------------------------

bool VariableStoreService::IsScopeAllowed(const char* name, int scopeId) {
  const ConfigVariableInfo* info = FindConfigVariableInfo(name);
  if (info == nullptr) return false;
  return info->allowedScopes[0] == 0 || ScopeListHas(info->allowedScopes, scopeId);
}

bool VariableStoreService::IsSystemOnlyName(const ZoText& name) {
  const ConfigVariableInfo* info = FindConfigVariableInfo(name.GetTextEx());
  // Two sources make a name system-only: a descriptor whose one allowed scope is the system's, and
  // the names marked at run time through SetSystemOnlyName. The first needs no lock; the second is
  // read under a shared one, so readers do not hold each other up.
  if (info != nullptr && info->allowedScopes[0] == SCOPE_SYSTEM && info->allowedScopes[1] == 0)
    return true;
  std::shared_lock<std::shared_mutex> lock(systemOnlyMutex_);
  return systemOnlyNames_.count(name.GetTextEx()) != 0;
}

void VariableStoreService::SetSystemOnlyName(const ZoText& name, bool add) {
  std::unique_lock<std::shared_mutex> lock(systemOnlyMutex_);
  if (add) {
    systemOnlyNames_.insert(name.GetTextEx());
    return;
  }
  // Once marked, the debug mode stays a system setting: an application that
  // sets it must not open it to the scopes of every request.
  if (_stricmp(name.GetTextEx(), kDebugMode) == 0) return;
  systemOnlyNames_.erase(name.GetTextEx());
}

bool VariableStoreService::HasConfigPassword(Request* request) {
  if (request == nullptr) return false;
  ZoText user;
  // The password that the user gave is compared with the one of the system scope. Both are read
  // with GetVariableText, because GetProtectedVariableText refuses this name in the system scope
  // and itself calls this method for the application scope.
  if (GetVariableText(request, ZoText(kConfigPassword), ZoText("user"), user) != 0) return false;
  ZoText system;
  ZoText name(kConfigPassword);
  ZoText scope("system");
  const int result = GetVariableText(request, name, scope, system, nullptr);
  if (result == kErrNotFound) return false;
  // After a failed read the password counts as empty, which the next test turns into a refusal.
  if (result != 0) system.Clear();
  // An empty password is no password.
  if (IsEmpty(user) || IsEmpty(system)) return false;
  return SameSecret(user, system);
}

bool VariableStoreService::RunCheckCallbacks(Request* request, ScopeID scopeId, const ZoText& name,
                                             Variable& variable) {
  if (variable.GetType() == variable::kKindText) {
    auto& scalar = static_cast<Scalar&>(variable);
    ZoText value;
    scalar.GetValue(value);
    // The callbacks run in the order they were added, all on the same value text. It is written
    // back only after the last one has accepted, so a refusal leaves the scalar as it was.
    for (size_t i = 0; i < checkCallbacks_.GetCount(); ++i) {
      const TCallbackDesc<CheckFunction>* callback = checkCallbacks_.GetAt(i);
      if (!callback->function(request, scopeId, name, value, callback->userData)) return false;
    }
    scalar.SetValue(value.GetTextEx(), value.GetUsableDataSize());
    return true;
  }
  if (variable.GetType() == variable::kKindArray) {
    for (size_t i = 0; i < checkCallbacks_.GetCount(); ++i) {
      const TCallbackDesc<CheckFunction>* callback = checkCallbacks_.GetAt(i);
      // An array has no single text to check, so each callback gets a fresh empty one and only its
      // verdict counts.
      ZoText empty;
      if (!callback->function(request, scopeId, name, empty, callback->userData)) return false;
    }
    return true;
  }
  // Other kinds, such as objects and documents, are refused, so a configuration variable can only
  // be a text or an array.
  return false;
}

void VariableStoreService::RunStoredCallbacks(Request* request, const ZoText& name, const ZoText& key,
                                              ScopeID scopeId, Variable* variable,
                                              VariableStore* store) {
  for (size_t i = 0; i < storedCallbacks_.GetCount(); ++i) {
    const TCallbackDesc<StoredFunction>* callback = storedCallbacks_.GetAt(i);
    // Nothing is taken back here: the value is already stored, and the callbacks only learn of it,
    // in the order they were added.
    callback->function(request, name, key, scopeId, variable, store, callback->userData);
  }
}

// ---- striped locks ---------------------------------------------------------------

Mutex* VariableStoreService::GetStripedLock(const void* object) {
  // One object always maps to the same stripe, but different objects can share one. A thread that
  // holds a lock for one object may therefore meet the same mutex again for another, or wait for a
  // thread that works on an unrelated object.
  Mutex& stripe = stripes_[reinterpret_cast<uintptr_t>(object) % kStripeCount];
  // Null before Initialize has made the stripes and after Deinitialize has destroyed them.
  return stripe.IsMade() ? &stripe : nullptr;
}

bool VariableLock::Acquire(variable::Variable* v) {
  // What was held before is given back first, so one lock can be used for several variables in
  // turn.
  Release();
  if (v == nullptr) return false;
  // The stripe is taken only for a variable that is not by reference and whose object others may
  // share; other kinds, and callers without lockShared, just hold the variable.
  if (lockShared && v->IsInstance() && (v->GetFlags() & variable::kFlagByReference) == 0) {
    const void* object = static_cast<variable::InstanceVariable*>(v)->GetObject();
    if (object == nullptr) return false;
    Mutex* stripe = service_.GetStripedLock(object);
    if (stripe == nullptr || stripe->Lock() != Mutex::Success) return false;
    locked_ = stripe;
  }
  // Set only on success. When the result is false, this lock holds nothing and v is still the
  // caller's to release.
  variable = v;
  return true;
}

void VariableLock::Release() {
  // The mutex goes back before the variable, whose release may free the object, so that work is
  // done outside the stripe. Both members are reset, which makes a second call harmless.
  if (locked_ != nullptr) {
    locked_->UnLock();
    locked_ = nullptr;
  }
  if (variable != nullptr) {
    ReleaseVariable(variable);
    variable = nullptr;
  }
}

}  // namespace quorvel
