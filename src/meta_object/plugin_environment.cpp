// The plug-in half of the environment block: guarded forwarders to the
// host's callbacks, the attribute look-up, and the identity constructors
// that only plug-ins use. Compiled into the host and into every plug-in.
#include <cstring>

#include "meta_object/environment.h"
#include "meta_object/identity.h"

namespace quorvel::meta_object {

// All or nothing: one missing callback or a null host context switches the whole cache off, so
// each forwarder below needs just this one test.
bool Environment::IsMethodCacheSupported() const {
  return cacheOpenIntrospect != nullptr && cacheIntrospectDone != nullptr && cacheCloseIntrospect != nullptr &&
         cacheAddMethodInfo != nullptr && cacheGetMethodInfo != nullptr && cacheGetObjectInfo != nullptr &&
         hostContext != nullptr;
}

// Without cache support the callback is not called and mustFill keeps the caller's value; the
// false result tells the caller to introspect without the cache.
bool Environment::CacheOpenIntrospect(const Identity& identity, bool& mustFill) const {
  return IsMethodCacheSupported() && cacheOpenIntrospect(hostContext, identity, mustFill);
}

bool Environment::CacheIntrospectDone(const Identity& identity, bool success) const {
  return IsMethodCacheSupported() && cacheIntrospectDone(hostContext, identity, success);
}

bool Environment::CacheCloseIntrospect(const Identity& identity) const {
  return IsMethodCacheSupported() && cacheCloseIntrospect(hostContext, identity);
}

bool Environment::CacheAddMethodInfo(const Identity& identity, const info::cache::CachedMethodInfo& method) const {
  return IsMethodCacheSupported() && cacheAddMethodInfo(hostContext, identity, method);
}

const info::cache::CachedMethodInfo* Environment::CacheGetMethodInfo(const Identity& identity,
                                                                     const char* methodId) const {
  return IsMethodCacheSupported() ? cacheGetMethodInfo(hostContext, identity, methodId) : nullptr;
}

const IntrospectionCache::Entry* Environment::CacheGetObjectInfo(const Identity& identity) const {
  return IsMethodCacheSupported() ? cacheGetObjectInfo(hostContext, identity) : nullptr;
}

// Needs only its own callback and the host context, so it works even where the method cache is not
// supported. The host uses moduleKey to find the plug-in that owns the object.
void Environment::GCRegHandlerObject(Handler* object, const void* moduleKey) const {
  if (hostContext != nullptr && registerHandlerObject != nullptr) registerHandlerObject(hostContext, object, moduleKey);
}

// The first match in list order wins, with key and type compared in exact case. A null handlerType
// accepts an attribute of any type. The text returned belongs to the attribute, so the caller must
// not free it.
const char* Environment::GetAttribute(const char* key, const char* handlerType) const {
  if (key == nullptr) return nullptr;
  for (const Handler::Attribute* attribute : attributes) {
    if (attribute == nullptr) continue;
    if (std::strcmp(attribute->key.GetTextEx(), key) != 0) continue;
    if (handlerType != nullptr && std::strcmp(attribute->type.GetTextEx(), handlerType) != 0) continue;
    return attribute->value.GetTextEx();
  }
  return nullptr;
}

void Environment::Log(int severity, const char* message) const {
  if (log != nullptr && message != nullptr) log(severity, message);
}

Identity::Identity(const char* handler, const char* handlerData)
    : handler_(handler != nullptr ? handler : ""), handlerData_(handlerData != nullptr ? handlerData : "") {
  // Both parts are kept as given: the text is built, not parsed.
  text_ = handler_ + "://" + handlerData_;
  // Without a "?" find gives npos, and substr then takes the whole text.
  core_ = text_.substr(0, text_.find('?'));
}

}  // namespace quorvel::meta_object
