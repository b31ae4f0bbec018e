// Registration look-ups, in-process activation, type-library loading and
// the running-object table.
#include "com_runtime/activation.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "system/registry.h"
#include "system/shared_library.h"

namespace quorvel::com {

// ---- the classes root ----

namespace {

// The registry file as last read, shared while the file stays the same:
// look-ups happen several times per object creation.
struct RegistrySnapshot {
  std::string path;
  struct timespec modified {};
  // With a registry held, -1 records that the file did not exist when it was read.
  off_t size = -1;
  // Tells a file put in place of the old one from the one read, even when size and time agree.
  ino_t inode = 0;
  std::shared_ptr<const system::Registry> registry;
};

// Returns the kept registry while path, size, inode and modification time to the nanosecond all
// match, and loads afresh otherwise. A missing file that is still missing counts as unchanged.
std::shared_ptr<const system::Registry> CurrentRegistry() {
  static std::mutex lock;
  static RegistrySnapshot snapshot;
  const std::string path = system::Registry::GetRegistryFilePath();
  struct stat info {};
  // Taken before the load: if the file changes in between, the stamp kept is the older one and the
  // next call loads again, instead of holding old content under a new stamp.
  const bool exists = ::stat(path.c_str(), &info) == 0;
  std::lock_guard<std::mutex> guard(lock);
  if (snapshot.registry && snapshot.path == path &&
      (exists ? snapshot.size == info.st_size && snapshot.inode == info.st_ino &&
                    snapshot.modified.tv_sec == info.st_mtim.tv_sec &&
                    snapshot.modified.tv_nsec == info.st_mtim.tv_nsec
              : snapshot.size == -1)) {
    return snapshot.registry;
  }
  // A new object each time, not a reload of the kept one, because earlier callers may still be
  // reading that through their shared pointers.
  auto registry = std::make_shared<system::Registry>(path);
  if (!registry->Load()) return nullptr;  // unreadable: nothing is kept
  snapshot.path = path;
  snapshot.size = exists ? info.st_size : -1;
  snapshot.inode = exists ? info.st_ino : 0;
  snapshot.modified = exists ? info.st_mtim : timespec{};
  snapshot.registry = registry;
  return registry;
}

}  // namespace

// Holds on to one registry for the life of a ClassesRegistry, so look-ups through the same object
// agree with each other even if the file changes meanwhile.
struct ClassesRegistry::Data {
  std::shared_ptr<const system::Registry> shared;
  bool loaded = false;
};

ClassesRegistry::ClassesRegistry() : data_(new Data()) {
  data_->shared = CurrentRegistry();
  data_->loaded = data_->shared != nullptr;
}

ClassesRegistry::~ClassesRegistry() { delete data_; }

bool ClassesRegistry::IsLoaded() const { return data_->loaded; }

namespace {

// An empty key names the root itself, without a trailing backslash.
std::string UnderRoot(const std::string& key) {
  return key.empty() ? std::string(kClassesRoot) : std::string(kClassesRoot) + "\\" + key;
}

}  // namespace

bool ClassesRegistry::KeyExists(const std::string& key) const {
  return data_->loaded && data_->shared->KeyExists(UnderRoot(key).c_str());
}

bool ClassesRegistry::GetValue(const std::string& key, const char* name, std::string& value) const {
  // A null name reads the same value as "", the key's default one.
  return data_->loaded && data_->shared->GetValue(UnderRoot(key).c_str(), name ? name : "", value);
}

std::vector<std::string> ClassesRegistry::GetSubKeyNames(const std::string& key) const {
  if (!data_->loaded) return {};
  return data_->shared->GetSubKeyNames(UnderRoot(key).c_str());
}

// ---- process state ----

namespace {

struct LoadedServer {
  SharedLibrary library;
  // Calls into the library under way; it is not unloaded meanwhile.
  int busy = 0;
  // Its type library lives in its code and may be held anywhere: such a
  // library stays loaded.
  bool typeLibraryGiven = false;
};

// The lock guards the fields here and also the busy count and flag of each LoadedServer. It is not
// recursive, so a function holding it must not call another one that takes it.
struct Runtime {
  std::mutex lock;
  int initialisedThreads = 0;
  // Keyed by the path as written, so two spellings of one file make two entries.
  std::map<std::string, std::unique_ptr<LoadedServer>> servers;
  struct Active {
    CLSID clsid;
    // A reference owned by the table, taken in RegisterActiveObject and given back in
    // RevokeActiveObject.
    IUnknown* object;
  };
  std::map<uint32_t, Active> running;
  uint32_t nextCookie = 1;
};

Runtime& State() {
  static Runtime* runtime = new Runtime();  // lives to the end of the process
  return *runtime;
}

// Each thread counts its own nested initialisations; only its first and last change the
// process-wide count.
struct ThreadState {
  int count = 0;
  uint32_t mode = 0;
};
thread_local ThreadState t_thread;

// Loads (once) the component library at an absolute path and keeps it
// loaded while the holder lives.
class ServerUse {
 public:
  // Call this at most once per object, since the destructor lowers the count of just one library.
  // Look-up and loading share one hold of the lock, so two threads asking for the same path cannot
  // both load it.
  HRESULT Load(const std::string& path) {
    if (path.empty() || path[0] != '/') return CO_E_DLLNOTFOUND;
    Runtime& runtime = State();
    std::lock_guard<std::mutex> guard(runtime.lock);
    auto found = runtime.servers.find(path);
    if (found == runtime.servers.end()) {
      auto loaded = std::make_unique<LoadedServer>();
      if (!loaded->library.Load(path.c_str())) return CO_E_DLLNOTFOUND;
      found = runtime.servers.emplace(path, std::move(loaded)).first;
    }
    server_ = found->second.get();
    // Raised under the same lock as the look-up, so CoFreeUnusedLibraries cannot unload the
    // library between finding it and using it.
    ++server_->busy;
    return S_OK;
  }
  ~ServerUse() {
    // Null when Load was not called or failed; there is then no count to lower.
    if (server_ == nullptr) return;
    std::lock_guard<std::mutex> guard(State().lock);
    --server_->busy;
  }
  // Valid only after Load has succeeded, as server_ is not checked.
  void* Export(const char* name) const { return server_->library.GetProcAddress(name); }
  void MarkTypeLibraryGiven() {
    std::lock_guard<std::mutex> guard(State().lock);
    server_->typeLibraryGiven = true;
  }

 private:
  LoadedServer* server_ = nullptr;
};

// Relative to the classes root, which ClassesRegistry adds by itself; RegisterInprocClass has to
// put it in front.
std::string ClassKey(const CLSID& clsid) { return "CLSID\\" + NarrowStringFromGUID(clsid); }

}  // namespace

HRESULT CoInitializeEx(void*, uint32_t mode) {
  if (t_thread.count > 0) {
    // A refused call adds nothing to the count, so it must not be paired with CoUninitialize.
    // S_FALSE below is a success and must be: two calls in the same mode need two CoUninitialize
    // calls.
    if (t_thread.mode != mode) return RPC_E_CHANGED_MODE;
    ++t_thread.count;
    return S_FALSE;
  }
  t_thread.count = 1;
  t_thread.mode = mode;
  std::lock_guard<std::mutex> guard(State().lock);
  ++State().initialisedThreads;
  return S_OK;
}

void CoUninitialize() {
  if (t_thread.count == 0) return;
  if (--t_thread.count > 0) return;
  std::lock_guard<std::mutex> guard(State().lock);
  // Loaded libraries and running objects stay as they are, even when this reaches zero.
  --State().initialisedThreads;
}

HRESULT CLSIDFromProgID(const wchar_t* progId, CLSID* clsid) {
  if (progId == nullptr) return E_INVALIDARG;
  return CLSIDFromProgID(Utf8FromWide(progId).c_str(), clsid);
}

HRESULT CLSIDFromProgID(const char* progId, CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID{};
  if (progId == nullptr || *progId == 0) return E_INVALIDARG;
  // A ProgID is a single key name.
  if (std::string(progId).find('\\') != std::string::npos) return CO_E_CLASSSTRING;
  ClassesRegistry registry;
  std::string text;
  // A registry that could not be loaded also answers false, so it gives the same code as an
  // unknown ProgID.
  if (!registry.GetValue(std::string(progId) + "\\CLSID", "", text)) return CO_E_CLASSSTRING;
  return Failed(CLSIDFromString(text.c_str(), clsid)) ? CO_E_CLASSSTRING : S_OK;
}

HRESULT ProgIDFromCLSID(const CLSID& clsid, BSTR* progId) {
  if (progId == nullptr) return E_POINTER;
  *progId = nullptr;
  ClassesRegistry registry;
  std::string text;
  if (!registry.KeyExists(ClassKey(clsid))) return REGDB_E_CLASSNOTREG;
  if (!registry.GetValue(ClassKey(clsid) + "\\ProgID", "", text) || text.empty()) return REGDB_E_CLASSNOTREG;
  *progId = SysAllocString(WideFromUtf8(text).c_str());
  return *progId ? S_OK : E_OUTOFMEMORY;
}

// Goes from the class id to the path under InprocServer32, loads that library and lets its
// exported entry function produce the object.
HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, COSERVERINFO* server, const IID& iid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  {
    // The test is on the process-wide count, so a thread that did not initialise itself passes
    // while another one has. The block ends the hold before ServerUse takes the same lock.
    std::lock_guard<std::mutex> guard(State().lock);
    if (State().initialisedThreads == 0) return CO_E_NOTINITIALIZED;
  }
  // A server record with a null or empty name and no authInfo counts as local.
  if (server != nullptr && ((server->name != nullptr && server->name[0] != 0) || server->authInfo != nullptr)) {
    return CO_E_REMOTE_REFUSED;
  }
  // The in-process bit is enough, whatever other bits are set. Without it, a request that allows a
  // remote server is refused and the rest count as not registered.
  if (!(context & CLSCTX_INPROC_SERVER)) {
    return (context & CLSCTX_REMOTE_SERVER) ? CO_E_REMOTE_REFUSED : REGDB_E_CLASSNOTREG;
  }
  ClassesRegistry registry;
  std::string path;
  if (!registry.GetValue(ClassKey(clsid) + "\\InprocServer32", "", path) || path.empty()) return REGDB_E_CLASSNOTREG;
  // Must live until the entry function has returned, as its busy count keeps the code loaded while
  // it runs. After that, the library's own CanUnloadNow answer decides.
  ServerUse use;
  HRESULT hr = use.Load(path);
  if (Failed(hr)) return hr;
  auto entry = reinterpret_cast<GetClassObjectFunction>(use.Export(kGetClassObjectExport));
  if (entry == nullptr) return CO_E_ERRORINDLL;
  return entry(clsid, iid, object);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid());
  if (Failed(hr)) return hr;
  return factory->CreateInstance(outer, iid, object);
}

void CoFreeUnusedLibraries() {
  Runtime& runtime = State();
  std::lock_guard<std::mutex> guard(runtime.lock);
  for (auto it = runtime.servers.begin(); it != runtime.servers.end();) {
    // Busy libraries and those that gave out a type library are not even asked.
    if (it->second->busy > 0 || it->second->typeLibraryGiven) {
      ++it;
      continue;
    }
    // A library without this export stays loaded. The function runs with the lock held, so it must
    // not call back into functions here that take it.
    auto canUnload = reinterpret_cast<CanUnloadNowFunction>(it->second->library.GetProcAddress(kCanUnloadNowExport));
    if (canUnload != nullptr && canUnload() == S_OK) {
      it->second->library.Unload();
      // erase returns the following entry, which is why the loop header does not advance.
      it = runtime.servers.erase(it);
    } else {
      ++it;
    }
  }
}

HRESULT CoGetObject(const wchar_t*, BIND_OPTS*, const IID&, void** object) {
  // No name is parsed here: each call clears the result and fails with the syntax error.
  if (object) *object = nullptr;
  return MK_E_SYNTAX;
}

// ---- running objects ----

HRESULT RegisterActiveObject(IUnknown* object, const CLSID& clsid, uint32_t, uint32_t* cookie) {
  if (object == nullptr || cookie == nullptr) return E_INVALIDARG;
  Runtime& runtime = State();
  std::lock_guard<std::mutex> guard(runtime.lock);
  // The table's own reference, which keeps the object alive until its cookie is revoked.
  object->AddRef();
  *cookie = runtime.nextCookie++;
  // A class may be registered more than once; each registration has its own cookie and needs its
  // own revocation.
  runtime.running[*cookie] = Runtime::Active{clsid, object};
  return S_OK;
}

HRESULT RevokeActiveObject(uint32_t cookie) {
  IUnknown* object = nullptr;
  {
    Runtime& runtime = State();
    std::lock_guard<std::mutex> guard(runtime.lock);
    auto found = runtime.running.find(cookie);
    // Also the answer to a second call with the same cookie, so the reference is released once.
    if (found == runtime.running.end()) return E_INVALIDARG;
    object = found->second.object;
    // Taken out before the release, so GetActiveObject cannot hand out an object whose last
    // reference may be going.
    runtime.running.erase(found);
  }
  // Released outside the lock: the object's destructor may call back.
  object->Release();
  return S_OK;
}

HRESULT GetActiveObject(const CLSID& clsid, void*, IUnknown** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  Runtime& runtime = State();
  std::lock_guard<std::mutex> guard(runtime.lock);
  // The map is ordered by cookie, so of several objects of one class the lowest cookie wins.
  for (const auto& [cookie, active] : runtime.running) {
    if (active.clsid == clsid) {
      // Done under the lock, so a revocation on another thread cannot drop the table's reference
      // before the caller has one.
      active.object->AddRef();
      *object = active.object;
      return S_OK;
    }
  }
  return MK_E_UNAVAILABLE;
}

// ---- type libraries ----

HRESULT LoadTypeLib(const char* path, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  if (path == nullptr) return E_INVALIDARG;
  ServerUse server;
  if (Failed(server.Load(path))) return TYPE_E_CANTLOADLIBRARY;
  auto entry = reinterpret_cast<GetTypeLibraryFunction>(server.Export(kGetTypeLibraryExport));
  if (entry == nullptr) return TYPE_E_CANTLOADLIBRARY;
  // Set while the library is still busy, leaving no gap in which it could be unloaded. It is not
  // undone when the entry function fails, so the library then stays loaded too.
  server.MarkTypeLibraryGiven();
  return entry(library);
}

HRESULT LoadTypeLib(const wchar_t* path, ITypeLib** library) {
  // The cast picks the narrow overload, which clears the result and reports the null path.
  if (path == nullptr) return LoadTypeLib(static_cast<const char*>(nullptr), library);
  return LoadTypeLib(Utf8FromWide(path).c_str(), library);
}

HRESULT LoadRegTypeLib(const GUID& guid, uint16_t major, uint16_t minor, LCID, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  char version[32];
  // Both numbers are in hexadecimal, as in RegisterTypeLibrary, so version 1.10 is looked up as
  // "1.a". The longest text, "ffff.ffff", fits easily.
  std::snprintf(version, sizeof version, "%x.%x", major, minor);
  const std::string key = "TypeLib\\" + NarrowStringFromGUID(guid) + "\\" + version;
  ClassesRegistry registry;
  std::string path;
  // Only the entry for language 0 is read; the LCID argument plays no part.
  if (!registry.GetValue(key + "\\0\\win32", "", path) || path.empty()) return TYPE_E_LIBNOTREGISTERED;
  ComPtr<ITypeLib> loaded;
  HRESULT hr = LoadTypeLib(path.c_str(), loaded.Put());
  if (Failed(hr)) return hr;
  const TLIBATTR* attributes = nullptr;
  if (Failed(loaded->GetLibAttr(&attributes))) return TYPE_E_CANTLOADLIBRARY;
  // The file at the registered path may hold another library, so its identity is compared. A
  // different minor version is accepted. The result is worked out before the attributes are given
  // back, since they must not be read afterwards.
  const bool same = attributes->guid == guid && attributes->majorVersion == major;
  loaded->ReleaseTLibAttr(attributes);
  if (!same) return TYPE_E_LIBNOTREGISTERED;
  *library = loaded.Detach();
  return S_OK;
}

// ---- registration ----

bool RegisterInprocClass(const ClassRegistration& r, std::string* error) {
  const std::string root = std::string(kClassesRoot) + "\\";
  const std::string classKey = root + ClassKey(r.clsid);
  const std::string clsidText = NarrowStringFromGUID(r.clsid);
  // The keys written here are those the look-ups above read, so both sides have to change
  // together. The edit stops at the first write that fails and returns false.
  return system::EditRegistry(
      [&](system::Registry& registry) {
        bool ok = registry.SetValue(classKey.c_str(), "", r.userTypeName.c_str()) &&
                  registry.SetValue((classKey + "\\InprocServer32").c_str(), "", r.libraryPath.c_str());
        // Empty optional fields are skipped, not cleared, so a value from an earlier registration
        // stays.
        if (ok && !r.threadingModel.empty()) {
          ok = registry.SetValue((classKey + "\\InprocServer32").c_str(), "ThreadingModel", r.threadingModel.c_str());
        }
        // Links both ways: ProgIDFromCLSID reads the name under the class key, and CLSIDFromProgID
        // reads the class id under the name.
        if (ok && !r.progId.empty()) {
          ok = registry.SetValue((classKey + "\\ProgID").c_str(), "", r.progId.c_str()) &&
               registry.SetValue((root + r.progId).c_str(), "", r.userTypeName.c_str()) &&
               registry.SetValue((root + r.progId + "\\CLSID").c_str(), "", clsidText.c_str());
        }
        if (ok && !r.versionIndependentProgId.empty()) {
          // CLSIDFromProgID resolves this name just like the versioned one, as it needs only the
          // CLSID subkey.
          ok = registry.SetValue((classKey + "\\VersionIndependentProgID").c_str(), "",
                                 r.versionIndependentProgId.c_str()) &&
               registry.SetValue((root + r.versionIndependentProgId + "\\CLSID").c_str(), "", clsidText.c_str());
        }
        if (ok && !r.version.empty()) ok = registry.SetValue((classKey + "\\Version").c_str(), "", r.version.c_str());
        if (ok && !r.typeLibrary.empty()) {
          ok = registry.SetValue((classKey + "\\TypeLib").c_str(), "", r.typeLibrary.c_str());
        }
        return ok;
      },
      error);
}

bool RegisterTypeLibrary(const GUID& library, uint16_t major, uint16_t minor, const std::string& name,
                         const std::string& path, std::string* error) {
  char version[32];
  std::snprintf(version, sizeof version, "%x.%x", major, minor);
  // The same key that LoadRegTypeLib builds, with the root written out because SetValue is given
  // the full path here.
  const std::string key = std::string(kClassesRoot) + "\\TypeLib\\" + NarrowStringFromGUID(library) + "\\" + version;
  return system::EditRegistry(
      [&](system::Registry& registry) {
        return registry.SetValue(key.c_str(), "", name.c_str()) &&
               registry.SetValue((key + "\\0\\win32").c_str(), "", path.c_str());
      },
      error);
}

}  // namespace quorvel::com
