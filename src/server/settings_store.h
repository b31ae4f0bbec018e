#pragma once
// The system scope as the configuration sees it: the server's settings are
// the text variables of that scope, kept by the variable store service.
#include <functional>

#include "string/zo_text.h"

namespace quorvel {

class VariableStoreService;

class SettingsStore {
 public:
  explicit SettingsStore(VariableStoreService& service) : service_(service) {}

  // The text of a system-scope variable; false when it does not exist.
  bool Get(const char* name, ZoText& value);
  // Assigns a text straight to the system store: no password, no checks,
  // no notifications (the configuration layer runs those itself).
  void Assign(const char* name, const char* value);
  // Every text variable of the scope, in the store's order.
  void ForEach(const std::function<void(const char* name, const char* value)>& visit);
  // Whether the name is a configuration variable that may be set in the
  // scope (3 = system).
  bool IsScopeAllowed(const char* name, int scopeId);
  void SetSystemOnlyName(const char* name, bool systemOnly);
  bool IsSystemOnlyName(const char* name);

 private:
  VariableStoreService& service_;
};

}  // namespace quorvel
