/*
 * Passes the application scope calls on to a variable store, handing over the text of each key and
 * name. It keeps only a reference to the store, which must therefore outlive it.
 */
#include "server/application_scope_store.h"

#include "variable/variable_store.h"

namespace quorvel::server {

void VariableStoreScopes::SetKeyTimeout(const ZoText& key, int seconds) {
  store_.SetKeyTimeout(key.GetTextEx(), seconds);
}

void VariableStoreScopes::StoreText(const ZoText& name, const ZoText& key, const char* characters,
                                    size_t length) {
  store_.StoreText(nullptr, name.GetTextEx(), key.GetTextEx(), characters, length, nullptr, nullptr);
}

bool VariableStoreScopes::RemoveKey(const ZoText& key, bool onlyWhenUnused) {
  return store_.DeleteKey(key.GetTextEx(), onlyWhenUnused);
}

}  // namespace quorvel::server
