#pragma once
// The block of host callbacks and handler attributes that the server hands
// to every object-handler plug-in (SetEnvironment). It stays valid as long
// as the server runs; its layout is part of the plug-in interface.
#include <list>

#include "meta_object/handler.h"
#include "meta_object/identity.h"
#include "meta_object/info.h"
#include "meta_object/introspection_cache.h"
#include "string/wide_string.h"
#include "string/zo_text.h"

namespace quorvel::meta_object {

class Server;

class Environment {
 public:
  using CacheOpenIntrospectFunction = bool (*)(Server*, const Identity&, bool& mustFill);
  using CacheIntrospectDoneFunction = bool (*)(Server*, const Identity&, bool success);
  using CacheCloseIntrospectFunction = bool (*)(Server*, const Identity&);
  using CacheAddMethodInfoFunction = bool (*)(Server*, const Identity&, const info::cache::CachedMethodInfo&);
  using CacheGetMethodInfoFunction = const info::cache::CachedMethodInfo* (*)(Server*, const Identity&,
                                                                             const char* methodId);
  using CacheGetObjectInfoFunction = const IntrospectionCache::Entry* (*)(Server*, const Identity&);
  using RegisterHandlerObjectFunction = void (*)(Server*, Handler*, const void* moduleKey);
  using SecurityCheckFunction = bool (*)(info::SecurityInfo*);
  // One line of the server's event log: severity 0 INFO, 1 WARNING, 2 ERROR.
  using LogFunction = void (*)(int severity, const char* message);

  Environment() = default;
  Environment(const Environment& other) { *this = other; }
  // Copies the texts, attributes and the security check; not the host
  // context, the flag or the host callbacks.
  Environment& operator=(const Environment& other);
  virtual ~Environment();

  // Deletes the attributes, empties the texts, drops the host context and
  // callbacks (the security check stays).
  void Clear();
  void AddAttribute(const char* handlerType, const char* key, const char* value);
  // The value of a handler's attribute, or null.
  const ZoText* FindAttribute(const char* handlerType, const char* key) const;

  // ---- what plug-ins call to reach the host ----
  // Each forwards to the host's callback with the host context; without a
  // context or a callback it answers false or null and calls nothing, so a
  // plug-in also runs, without a shared cache, under an empty block.
  // The cache counts as supported when all six cache callbacks and the host
  // context are set.
  bool IsMethodCacheSupported() const;
  // The host sets mustFill when the caller is the one to fill the entry;
  // left as it was when the cache is not supported.
  bool CacheOpenIntrospect(const Identity& identity, bool& mustFill) const;
  bool CacheIntrospectDone(const Identity& identity, bool success) const;
  bool CacheCloseIntrospect(const Identity& identity) const;
  bool CacheAddMethodInfo(const Identity& identity, const info::cache::CachedMethodInfo& method) const;
  // Owned by the host.
  const info::cache::CachedMethodInfo* CacheGetMethodInfo(const Identity& identity, const char* methodId) const;
  const IntrospectionCache::Entry* CacheGetObjectInfo(const Identity& identity) const;
  // Tells the host's collector of a new handler object of the module.
  void GCRegHandlerObject(Handler* object, const void* moduleKey) const;
  // The value of the first attribute whose key (and, when given, handler
  // type) matches exactly, or null; owned by the block.
  const char* GetAttribute(const char* key, const char* handlerType) const;
  // Writes a line to the server's event log (a plug-in's own copy of the
  // core library has no log of its own); nothing without the callback.
  void Log(int severity, const char* message) const;

  Server* hostContext = nullptr;
  std::list<ZoText> texts;
  std::list<Handler::Attribute*> attributes;  // owned
  bool flag = false;
  WideString text1;
  WideString text2;
  CacheOpenIntrospectFunction cacheOpenIntrospect = nullptr;
  CacheIntrospectDoneFunction cacheIntrospectDone = nullptr;
  CacheCloseIntrospectFunction cacheCloseIntrospect = nullptr;
  CacheAddMethodInfoFunction cacheAddMethodInfo = nullptr;
  CacheGetMethodInfoFunction cacheGetMethodInfo = nullptr;
  CacheGetObjectInfoFunction cacheGetObjectInfo = nullptr;
  RegisterHandlerObjectFunction registerHandlerObject = nullptr;
  SecurityCheckFunction securityCheck = nullptr;
  LogFunction log = nullptr;
};

}  // namespace quorvel::meta_object
