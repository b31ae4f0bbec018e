#pragma once
// What the application registry needs of the shared variable store: the
// application scopes are keys of that store.
#include <cstddef>

#include "string/zo_text.h"

namespace quorvel::variable {
class VariableStore;
}

namespace quorvel::server {

class ApplicationScopeStore {
 public:
  virtual ~ApplicationScopeStore() = default;
  // Creates the key when missing; 0 seconds: the key never expires.
  virtual void SetKeyTimeout(const ZoText& key, int seconds) = 0;
  // Stores a text variable under the name in the key's scope.
  virtual void StoreText(const ZoText& name, const ZoText& key, const char* characters,
                         size_t length) = 0;
  // Removes the key with all its variables; true when it was found.
  virtual bool RemoveKey(const ZoText& key, bool onlyWhenUnused) = 0;
};

// The application scopes as keys of a store of the variable store service
// (its shared store).
class VariableStoreScopes : public ApplicationScopeStore {
 public:
  explicit VariableStoreScopes(variable::VariableStore& store) : store_(store) {}
  void SetKeyTimeout(const ZoText& key, int seconds) override;
  void StoreText(const ZoText& name, const ZoText& key, const char* characters, size_t length) override;
  bool RemoveKey(const ZoText& key, bool onlyWhenUnused) override;

 private:
  variable::VariableStore& store_;
};

}  // namespace quorvel::server
