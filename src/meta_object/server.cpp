/*
 * Loads object handlers from plug-in libraries, accepts built-in ones, and hands out the handler
 * objects they create. Initialize completes the environment block before it loads anything,
 * because every handler that exports SetEnvironment receives a pointer to that one block. Objects
 * are listed under their handler's entry, and ProcessIdle frees those whose reference count has
 * dropped to zero. CleanUp unloads the plug-ins, but moves an entry with objects still in use to a
 * retained list. Entries and live objects are added and taken out under lock_.
 */
#include "meta_object/server.h"

#include "config_file/config_file.h"
#include "string/ascii_compare.h"
#include "system/event_log.h"
#include "system/java_vm.h"

namespace quorvel::meta_object {

namespace {

// The host callbacks of the environment block.
bool CacheOpenIntrospect(Server* host, const Identity& identity, bool& mustFill) {
  // Set first, so that a null host also leaves a defined answer.
  mustFill = false;
  return host != nullptr && host->GetCache().OpenIntrospect(identity, mustFill);
}

bool CacheIntrospectDone(Server* host, const Identity& identity, bool success) {
  return host != nullptr && host->GetCache().IntrospectDone(identity, success);
}

bool CacheCloseIntrospect(Server* host, const Identity& identity) {
  return host != nullptr && host->GetCache().CloseIntrospect(identity);
}

bool CacheAddMethodInfo(Server* host, const Identity& identity, const info::cache::CachedMethodInfo& method) {
  return host != nullptr && host->GetCache().AddMethodInfo(identity, method);
}

const info::cache::CachedMethodInfo* CacheGetMethodInfo(Server* host, const Identity& identity,
                                                        const char* methodId) {
  return host != nullptr ? host->GetCache().GetMethodInfo(identity, methodId) : nullptr;
}

const IntrospectionCache::Entry* CacheGetObjectInfo(Server* host, const Identity& identity) {
  return host != nullptr ? host->GetCache().GetObjectInfo(identity) : nullptr;
}

void RegisterHandlerObject(Server* host, Handler* object, const void* moduleKey) {
  if (host != nullptr) host->GCRegHandlerObject(object, moduleKey);
}

// Severity 2 and above is an error, 1 a warning, anything lower information. The message is passed
// as an argument, not as the format, so percent signs in it are printed as they are.
void LogForPlugin(int severity, const char* message) {
  const TSysEventType type = severity >= 2 ? EVENT_ERROR : severity == 1 ? EVENT_WARNING : EVENT_INFO;
  ReportSystemEvent(type, CATEGORY_RUNTIME, "%s", message);
}

// The look-up goes by name alone: F has to match the function the plug-in exports, since nothing
// checks it. Callers test the result for null to see whether the export exists.
template <class F>
F Bind(const SharedLibrary& library, const char* name) {
  return reinterpret_cast<F>(library.GetProcAddress(name));
}

// The format must take exactly one text argument. This only reports; the caller itself has to
// return and leave the plug-in out.
void Reject(const ZoText& type, const char* format, const char* detail) {
  ZoText reason;
  reason.Format(format, detail);
  ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "%s Interface: %s", type.GetTextEx(), reason.GetTextEx());
}

}  // namespace

Server::Server() = default;

Server::~Server() {
  // Entries still listed at exit had no stop: their libraries stay mapped.
  for (PluginEntry* entry : entries_) delete entry;
  for (PluginEntry* entry : retained_) delete entry;
  lock_.Destroy();
}

bool Server::Initialize(const Environment& environment) {
  // The copy comes first, as it would otherwise overwrite the host fields set below.
  environment_ = environment;
  // The callbacks are plain functions and get the server back through this pointer.
  environment_.hostContext = this;
  environment_.cacheOpenIntrospect = &CacheOpenIntrospect;
  environment_.cacheIntrospectDone = &CacheIntrospectDone;
  environment_.cacheCloseIntrospect = &CacheCloseIntrospect;
  environment_.cacheAddMethodInfo = &CacheAddMethodInfo;
  environment_.cacheGetMethodInfo = &CacheGetMethodInfo;
  environment_.cacheGetObjectInfo = &CacheGetObjectInfo;
  environment_.registerHandlerObject = &RegisterHandlerObject;
  environment_.log = &LogForPlugin;
  // Comes last, because plug-ins may use the block as soon as SetEnvironment and InitHandler run.
  LoadHandlers();
  return true;
}

bool Server::LoadHandlers() {
  Handler::Enum records;
  const Handler::EnumInfo* record = records.GetFirst(false);
  // The body runs at least once, so that an absent first record is reported too. A plug-in that
  // fails to load is reported and the loop goes on with the next record.
  do {
    if (record == nullptr && !records.IsRegistryAvailable()) {
      // A new installation has none: only the built-in handlers serve.
      ReportSystemEvent(EVENT_INFO, CATEGORY_START,
                        "Meta Object Service: handlers.ini does not exist; no object-handler plug-ins are loaded");
    } else if (record == nullptr || record->type.GetUsableDataSize() == 0) {
      // Also an empty handlers.ini: its first record is absent.
      ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "Empty meta object plug-in type is found. The entry is ignored.");
    } else if (record->loadHandler) {
      // Published before the plug-in's InitHandler runs, so it can read them.
      for (const auto& attribute : record->attributes) {
        environment_.AddAttribute(record->type.GetTextEx(), attribute->key.GetTextEx(),
                                  attribute->value.GetTextEx());
      }
      if (LoadHandler(record) != nullptr) {
        ReportSystemEvent(EVENT_INFO, CATEGORY_START, "%s Interface: Enabled", record->type.GetTextEx());
      } else {
        ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "%s Interface: Cannot initialize the plug-in",
                          record->type.GetTextEx());
        ReportSystemEvent(EVENT_INFO, CATEGORY_START, "%s Interface: Disabled", record->type.GetTextEx());
      }
    }
    record = records.GetNext();
  } while (record != nullptr);
  return true;
}

// An empty path fails, and one that starts with "/" is taken unchanged.
bool Server::ResolveLibraryPath(const ZoText& configured, ZoText& path) {
  if (configured.GetUsableDataSize() == 0) return false;
  if (configured.GetTextEx()[0] == '/') {
    path = configured;
    return true;
  }
  // Never a search of the loader's path: a relative name is a file of the
  // configuration directory.
  return config_file::ConfigFile::buildConfigPath(configured.GetTextEx(), path);
}

// Takes a plug-in through fixed stages: resolve the path, load the library, check exports and
// version, pass the environment, initialise, then publish. Each failure is reported through Reject
// and gives null. The entry joins the list only at the end, so other methods never find a
// half-prepared one.
Server::PluginEntry* Server::LoadHandler(const Handler::EnumInfo* record) {
  if (record == nullptr) return nullptr;
  auto entry = std::make_unique<PluginEntry>();
  const ZoText& type = record->type;
  ZoText path;
  if (!ResolveLibraryPath(record->serverPath, path)) {
    Reject(type, "The plug-in library path \"%s\" cannot be resolved", record->serverPath.GetTextEx());
    return nullptr;
  }
  if (!entry->library.Load(path.GetTextEx())) {
    // Path and loader message are joined first, because Reject accepts a single detail.
    ZoText detail(path);
    detail += " (";
    detail += entry->library.GetLoadError();
    detail += ")";
    Reject(type, "Cannot load the plug-in library %s", detail.GetTextEx());
    return nullptr;
  }
  // From here on a failure unloads the library again.
  struct Unloader {
    PluginEntry* entry;
    // Declared after the entry's unique_ptr and so destroyed before it: the entry still exists
    // when its library is unloaded.
    ~Unloader() {
      if (entry != nullptr) entry->library.Unload();
    }
  } unloader{entry.get()};

  entry->GetHandlerObject = Bind<GetHandlerObjectFunction>(entry->library, "GetHandlerObject");
  entry->FreeHandlerObject = Bind<FreeHandlerObjectFunction>(entry->library, "FreeHandlerObject");
  entry->GetHandlerInfo = Bind<GetHandlerInfoFunction>(entry->library, "GetHandlerInfo");
  entry->GetHandlerVersion = Bind<GetHandlerVersionFunction>(entry->library, "GetHandlerVersion");
  // Checked before any function of the plug-in is called; the exports bound further down are
  // optional and are tested for null where they are used.
  if (!entry->GetHandlerObject || !entry->FreeHandlerObject || !entry->GetHandlerInfo || !entry->GetHandlerVersion) {
    Reject(type, "%s lacks a required export (GetHandlerObject, FreeHandlerObject, GetHandlerInfo, GetHandlerVersion)",
           path.GetTextEx());
    return nullptr;
  }
  const int version = entry->GetHandlerVersion();
  // Only an exact match is accepted, neither an older nor a newer version. The test precedes
  // SetEnvironment, so a plug-in built for another interface never receives the block.
  if (version != kHandlerVersion) {
    ZoText detail;
    detail.Format("%s is of interface version 0x%X, not 0x%X", path.GetTextEx(), static_cast<unsigned>(version),
                  static_cast<unsigned>(kHandlerVersion));
    Reject(type, "%s", detail.GetTextEx());
    return nullptr;
  }
  entry->SetEnvironment = Bind<SetEnvironmentFunction>(entry->library, "SetEnvironment");
  // Passes the address of the member, not a copy, so the server must outlive the plug-in's use of
  // it. It comes before InitHandler so that the plug-in can already read its attributes there.
  if (entry->SetEnvironment) entry->SetEnvironment(&environment_);
  entry->InitHandler = Bind<InitHandlerFunction>(entry->library, "InitHandler");
  if (entry->InitHandler && !entry->InitHandler(entry->library.GetModule())) {
    Reject(type, "%s refused to initialise (InitHandler)", path.GetTextEx());
    return nullptr;
  }
  // This handler type, in any case, needs a running virtual machine and is refused without one;
  // the SetJavaVM export itself is optional.
  if (_stricmp(type.GetTextEx(), "JavaBean") == 0) {
    JavaVM* vm = GetJavaVM();
    if (vm == nullptr) {
      Reject(type, "%s", "The Java Virtual Machine is not running");
      return nullptr;
    }
    if (auto setJavaVM = Bind<SetJavaVMFunction>(entry->library, "SetJavaVM")) setJavaVM(vm);
  }
  entry->CleanUpHandler = Bind<CleanUpHandlerFunction>(entry->library, "CleanUpHandler");
  entry->ProcessIdle = Bind<ProcessIdleFunction>(entry->library, "ProcessIdle");
  entry->type = type;
  entry->serverPath = path;
  entry->builtIn = false;
  // A null description record is accepted: name and description then keep their initial values.
  if (const info::HandlerInfo* info = entry->GetHandlerInfo()) {
    entry->name = info->GetHandlerName();
    entry->description = info->GetDescription();
  }
  // Disarms the guard, since from here on the library has to stay loaded with the published entry.
  unloader.entry = nullptr;
  PluginEntry* added = entry.release();
  Append(added);
  return added;
}

// The built-in counterpart of LoadHandler, without a library. The function pointers are tested
// before the version is asked for, so an incomplete record is refused without a call through null.
bool Server::RegisterStaticHandler(const info::StaticRegistrationInfo& record) {
  if (!record.GetHandlerInfo || !record.GetHandlerObject || !record.FreeHandlerObject || !record.GetHandlerVersion ||
      record.GetHandlerVersion() != kHandlerVersion) {
    return false;
  }
  if (record.SetEnvironment) record.SetEnvironment(&environment_);
  // There is no module to pass. The entry is allocated only after this succeeds, so a refusal
  // leaves nothing to free.
  if (record.InitHandler && !record.InitHandler(nullptr)) return false;
  auto* entry = new PluginEntry();
  entry->builtIn = true;
  entry->GetHandlerObject = record.GetHandlerObject;
  entry->FreeHandlerObject = record.FreeHandlerObject;
  entry->GetHandlerInfo = record.GetHandlerInfo;
  entry->GetHandlerVersion = record.GetHandlerVersion;
  entry->SetEnvironment = record.SetEnvironment;
  entry->InitHandler = record.InitHandler;
  entry->CleanUpHandler = record.CleanUpHandler;
  entry->type = record.type;
  entry->name = record.name;
  entry->description = record.description;
  entry->supportsScanning = record.supportsScanning;
  Append(entry);
  return true;
}

// The list takes ownership of the entry; UnloadHandlers or the destructor deletes it.
void Server::Append(PluginEntry* entry) {
  MutexLock lock(lock_);
  entries_.push_back(entry);
  ++count_;
}

// Types compare without regard to case. If two entries share a type, the one added first is found.
Server::PluginEntry* Server::FindHandlerEntry(const char* type) {
  if (type == nullptr) return nullptr;
  for (PluginEntry* entry : entries_) {
    if (_stricmp(entry->type.GetTextEx(), type) == 0) return entry;
  }
  return nullptr;
}

// Gives a new handler object, or null for an empty or unknown type. Objects of plug-ins are not
// listed here but arrive through GCRegHandlerObject, so adding them in this place as well would
// list them twice.
Handler* Server::GetHandler(const char* type) {
  if (type == nullptr || *type == 0) return nullptr;
  PluginEntry* entry = FindHandlerEntry(type);
  if (entry == nullptr || entry->GetHandlerObject == nullptr) return nullptr;
  Handler* object = entry->GetHandlerObject();
  if (object != nullptr && entry->builtIn) {
    // Built-in handlers have no module to register with: their objects are
    // collected like the plug-ins' ones, also after a failed creation.
    MutexLock lock(lock_);
    entry->liveObjects.push_back(object);
    ++entry->liveCount;
  }
  return object;
}

// Appends to the list without clearing it, so the count returned includes records that were
// already there. The records are copies owned by the caller, to be freed with ReleaseHandlerList.
size_t Server::GetHandlerList(std::list<Handler::EnumInfo*>& list) {
  for (const PluginEntry* entry : entries_) {
    auto* record = new Handler::EnumInfo();
    record->shortName = entry->name;
    record->type = entry->type;
    record->description = entry->description;
    record->serverPath = entry->serverPath.GetUsableDataSize() > 0 ? entry->serverPath : ZoText("[Internal]");
    record->supportsScanning = entry->supportsScanning;
    record->loadHandler = true;
    list.push_back(record);
  }
  return list.size();
}

void Server::ReleaseHandlerList(std::list<Handler::EnumInfo*>& list) {
  for (Handler::EnumInfo* record : list) delete record;
  list.clear();
}

// Creates a handler object just to ask it, passing the full text and not only the handler type.
// Release does not remove it from its entry's list; CollectHandlerObjects does that once the
// reference count is zero.
bool Server::IsObjectAvailable(const char* identityText) {
  if (identityText == nullptr || *identityText == 0) return false;
  Identity identity(identityText);
  if (identity.GetHandler().empty()) return false;
  Handler* object = GetHandler(identity.GetHandler().c_str());
  if (object == nullptr) return false;
  const bool available = object->IsHandlerAvailable(identityText);
  object->Release();
  return available;
}

void Server::GCRegHandlerObject(Handler* object, const void* moduleKey) {
  if (object == nullptr) return;
  MutexLock lock(lock_);
  for (PluginEntry* entry : entries_) {
    // Built-in entries are passed over because they have no module. An object whose key matches no
    // entry is not recorded and so will not be collected.
    if (!entry->builtIn && entry->library.GetModule() == moduleKey) {
      entry->liveObjects.push_back(object);
      ++entry->liveCount;
      return;
    }
  }
}

void Server::CollectHandlerObjects(PluginEntry* entry) {
  if (entry == nullptr) return;
  MutexLock lock(lock_);
  for (auto it = entry->liveObjects.begin(); it != entry->liveObjects.end();) {
    Handler* object = *it;
    // Objects still referenced stay listed for a later pass.
    if (object->GetReferenceCount() != 0) {
      ++it;
      continue;
    }
    // Taken off the list before it is freed, so the list never holds a dangling pointer.
    // FreeHandlerObject runs with lock_ held.
    it = entry->liveObjects.erase(it);
    --entry->liveCount;
    if (entry->FreeHandlerObject) entry->FreeHandlerObject(object);
  }
}

// Returns the number of entries visited, not of objects freed. Each entry is collected before its
// own idle function runs, and the cache is trimmed once at the end.
int Server::ProcessIdle() {
  int count = 0;
  for (PluginEntry* entry : entries_) {
    CollectHandlerObjects(entry);
    if (entry->ProcessIdle) entry->ProcessIdle();
    ++count;
  }
  cache_.Trim();
  return count;
}

bool Server::CleanUp() {
  environment_.Clear();
  UnloadHandlers();
  return true;
}

void Server::UnloadHandlers() {
  std::list<PluginEntry*> taken;
  {
    MutexLock lock(lock_);
    // The swap empties the shared list in one step under the lock, so the slower clean-up below
    // runs on a private list and look-ups no longer find these entries.
    taken.swap(entries_);
    count_ = 0;
  }
  for (PluginEntry* entry : taken) {
    // A last collection, so that objects already released do not keep their library loaded.
    CollectHandlerObjects(entry);
    if (entry->liveCount > 0) {
      ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP, "Cannot unload the \"%s\" plug-in because it is still in use (%d).",
                        entry->name.GetTextEx(), static_cast<int>(entry->liveCount));
      // Its objects may still be called: the library stays mapped.
      MutexLock lock(lock_);
      // A retained entry skips CleanUpHandler as well and is kept until the server is destroyed.
      retained_.push_back(entry);
      continue;
    }
    // Must precede the unload, because the function lives in the library.
    if (entry->CleanUpHandler) entry->CleanUpHandler();
    // Built-in entries have no loaded library, so for them only the clean-up call and the delete
    // apply.
    if (entry->library.IsLoaded()) entry->library.Unload();
    delete entry;
  }
}

}  // namespace quorvel::meta_object
