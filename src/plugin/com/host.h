/*
 * Spares the callers a null check on the environment block: a missing block gives the same answer
 * as a failed call, false or a null pointer. A caller therefore can't tell the two cases apart.
 */
#pragma once
// The plug-in's calls into the host, through the environment block's
// forwarders.
#include "meta_object/environment.h"

namespace quorvel::meta_object::handlers::com::host {

// With a null block mustFill is left as it was, so read it only after a true result.
inline bool CacheOpenIntrospect(const Environment* e, const Identity& identity, bool& mustFill) {
  return e != nullptr && e->CacheOpenIntrospect(identity, mustFill);
}
inline bool CacheIntrospectDone(const Environment* e, const Identity& identity, bool success) {
  return e != nullptr && e->CacheIntrospectDone(identity, success);
}
inline bool CacheCloseIntrospect(const Environment* e, const Identity& identity) {
  return e != nullptr && e->CacheCloseIntrospect(identity);
}
inline bool CacheAddMethodInfo(const Environment* e, const Identity& identity,
                               const info::cache::CachedMethodInfo& method) {
  return e != nullptr && e->CacheAddMethodInfo(identity, method);
}
inline const IntrospectionCache::Entry* CacheGetObjectInfo(const Environment* e, const Identity& identity) {
  return e != nullptr ? e->CacheGetObjectInfo(identity) : nullptr;
}
// Takes a reference, unlike the others: the caller must already know that the block exists.
inline void RegisterHandlerObject(const Environment& e, Handler* object, const void* module) {
  e.GCRegHandlerObject(object, module);
}
inline const char* GetAttribute(const Environment* e, const char* key, const char* handlerType) {
  return e != nullptr ? e->GetAttribute(key, handlerType) : nullptr;
}

}  // namespace quorvel::meta_object::handlers::com::host
