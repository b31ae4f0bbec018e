#pragma once
// The one registry where object handlers are found (the object service owns
// it): the plug-in libraries
// listed in handlers.ini and the built-in handlers registered from a
// static record. It loads and binds the plug-ins, hands them the
// environment block, answers look-ups by handler type, frees dead handler
// objects on idle passes and unloads the plug-ins at stop.
#include <list>
#include <memory>

#include "meta_object/environment.h"
#include "meta_object/handler.h"
#include "meta_object/introspection_cache.h"
#include "string/zo_text.h"
#include "system/mutex.h"
#include "system/shared_library.h"

struct JavaVM_;

namespace quorvel::meta_object {

// The exports a plug-in offers, bound by name.
inline constexpr int kHandlerVersion = 0x20000;
using GetHandlerObjectFunction = Handler* (*)();
using FreeHandlerObjectFunction = void (*)(Handler*);
using GetHandlerInfoFunction = const info::HandlerInfo* (*)();
using GetHandlerVersionFunction = int (*)();
using SetEnvironmentFunction = void (*)(Environment*);
using InitHandlerFunction = bool (*)(void* module);
using CleanUpHandlerFunction = void (*)();
using ProcessIdleFunction = void (*)();
using SetJavaVMFunction = void (*)(JavaVM_*);

namespace info {

// A handler built into the server, registered without a library.
class StaticRegistrationInfo {
 public:
  virtual ~StaticRegistrationInfo() = default;
  ZoText type;
  ZoText name;
  ZoText description;
  GetHandlerObjectFunction GetHandlerObject = nullptr;
  FreeHandlerObjectFunction FreeHandlerObject = nullptr;
  GetHandlerInfoFunction GetHandlerInfo = nullptr;
  GetHandlerVersionFunction GetHandlerVersion = nullptr;
  SetEnvironmentFunction SetEnvironment = nullptr;
  InitHandlerFunction InitHandler = nullptr;
  CleanUpHandlerFunction CleanUpHandler = nullptr;
  bool supportsScanning = false;
};

}  // namespace info

class Server {
 public:
  struct PluginEntry {
    ZoText type;
    ZoText name;
    ZoText description;
    ZoText serverPath;
    bool supportsScanning = false;
    bool builtIn = false;
    SharedLibrary library;
    GetHandlerObjectFunction GetHandlerObject = nullptr;
    FreeHandlerObjectFunction FreeHandlerObject = nullptr;
    GetHandlerInfoFunction GetHandlerInfo = nullptr;
    GetHandlerVersionFunction GetHandlerVersion = nullptr;
    SetEnvironmentFunction SetEnvironment = nullptr;
    InitHandlerFunction InitHandler = nullptr;
    CleanUpHandlerFunction CleanUpHandler = nullptr;
    ProcessIdleFunction ProcessIdle = nullptr;
    std::list<Handler*> liveObjects;
    size_t liveCount = 0;
  };

  Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  virtual ~Server();

  // Takes the block (texts, attributes, security check), installs the host
  // callbacks and loads the plug-ins of handlers.ini; true.
  bool Initialize(const Environment& environment);
  bool LoadHandlers();
  // Loads one plug-in; null (library unloaded) when any step fails.
  PluginEntry* LoadHandler(const Handler::EnumInfo* record);
  bool RegisterStaticHandler(const info::StaticRegistrationInfo& record);

  // The first entry of that type (any case): plug-ins in file order, then
  // built-in handlers.
  PluginEntry* FindHandlerEntry(const char* type);
  // A new handler object of the type holding one reference for the caller;
  // null when no entry serves the type.
  Handler* GetHandler(const char* type);
  // One new record per entry ("[Internal]" as the path of a built-in one).
  size_t GetHandlerList(std::list<Handler::EnumInfo*>& list);
  void ReleaseHandlerList(std::list<Handler::EnumInfo*>& list);
  // Whether an object of the identity could be created.
  bool IsObjectAvailable(const char* identity);

  // A plug-in's new handler object, for the collector.
  void GCRegHandlerObject(Handler* object, const void* moduleKey);
  // Frees the entry's handler objects whose count fell to 0.
  void CollectHandlerObjects(PluginEntry* entry);
  // Collects each entry and lets it do idle work, then trims the cache;
  // the number of entries.
  int ProcessIdle();
  // Clears the environment and unloads the plug-ins; true.
  bool CleanUp();
  void UnloadHandlers();

  IntrospectionCache& GetCache() { return cache_; }
  Environment& GetEnvironment() { return environment_; }
  size_t GetEntryCount() const { return count_; }

 private:
  void Append(PluginEntry* entry);
  // Resolves a relative library path against the configuration directory.
  static bool ResolveLibraryPath(const ZoText& configured, ZoText& path);

  std::list<PluginEntry*> entries_;  // owned
  size_t count_ = 0;
  Environment environment_;
  Mutex lock_{Mutex::Private};
  IntrospectionCache cache_;
  // Plug-ins that still had live objects at stop: kept loaded (and
  // reachable) until the process ends.
  std::list<PluginEntry*> retained_;
};

}  // namespace quorvel::meta_object
