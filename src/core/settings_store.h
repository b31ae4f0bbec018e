#pragma once
// The system scope as the configuration sees it: the server's settings are
// the text variables of that scope. The variable store service provides it;
// until that service is part of the start-up, the application keeps the
// settings in a store of its own with the same rules (names compare
// without regard to case, variables keep their order of creation).
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "string/zo_text.h"
#include "system/mutex.h"

namespace quorvel {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // The text of a system-scope variable; false when it does not exist.
  virtual bool Get(const char* name, ZoText& value) = 0;
  // Assigns a text straight to the system scope (no checks, no
  // notifications: the configuration layer runs those itself).
  virtual void Assign(const char* name, const char* value) = 0;
  // Every text variable of the scope, in order.
  virtual void ForEach(const std::function<void(const char* name, const char* value)>& visit) = 0;
  // Whether the name is a configuration variable that may be set in the
  // scope (3 = system).
  virtual bool IsScopeAllowed(const char* name, int scopeId) = 0;
  virtual void SetSystemOnlyName(const char* name, bool systemOnly) = 0;
  virtual bool IsSystemOnlyName(const char* name) = 0;
};

// The application's own store of the system scope.
class LocalSettingsStore : public SettingsStore {
 public:
  LocalSettingsStore();
  ~LocalSettingsStore() override;

  bool Get(const char* name, ZoText& value) override;
  void Assign(const char* name, const char* value) override;
  void ForEach(const std::function<void(const char* name, const char* value)>& visit) override;
  bool IsScopeAllowed(const char* name, int scopeId) override;
  void SetSystemOnlyName(const char* name, bool systemOnly) override;
  bool IsSystemOnlyName(const char* name) override;

 private:
  Mutex mutex_;
  std::vector<std::pair<std::string, std::string>> variables_;
  std::vector<std::string> systemOnly_;
};

}  // namespace quorvel
