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

  Server* hostContext = nullptr;
  std::list<ZoText> texts;
  std::list<Handler::Attribute*> attributes;  // owned
  bool flag = false;
  WideString text1;
  WideString text2;
  CacheOpenIntrospectFunction CacheOpenIntrospect = nullptr;
  CacheIntrospectDoneFunction CacheIntrospectDone = nullptr;
  CacheCloseIntrospectFunction CacheCloseIntrospect = nullptr;
  CacheAddMethodInfoFunction CacheAddMethodInfo = nullptr;
  CacheGetMethodInfoFunction CacheGetMethodInfo = nullptr;
  CacheGetObjectInfoFunction CacheGetObjectInfo = nullptr;
  RegisterHandlerObjectFunction GCRegHandlerObject = nullptr;
  SecurityCheckFunction securityCheck = nullptr;
};

}  // namespace quorvel::meta_object
