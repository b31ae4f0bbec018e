/*
 * Keeps settings in memory as a list of name and value pairs, searched from the front without
 * regard to case, beside a second list of names marked system-only. One mutex guards both lists.
 * The marks are only recorded and reported here: reading and assigning a setting do not consult
 * them.
 */
#include "core/settings_store.h"

#include "string/ascii_compare.h"

namespace quorvel {

LocalSettingsStore::LocalSettingsStore() : mutex_(Mutex::Private) {}

LocalSettingsStore::~LocalSettingsStore() { mutex_.DestroyMutex(); }

bool LocalSettingsStore::Get(const char* name, ZoText& value) {
  if (!name) return false;
  MutexLock lock(mutex_);
  for (const auto& variable : variables_) {
    if (_stricmp(variable.first.c_str(), name) == 0) {
      value = variable.second.c_str();
      return true;
    }
  }
  return false;
}

// A null value is stored as empty text and removes nothing, so Get still finds the name. Assigning
// "Path" and then "PATH" leaves one entry, spelled "Path".
void LocalSettingsStore::Assign(const char* name, const char* value) {
  if (!name || !*name) return;
  MutexLock lock(mutex_);
  for (auto& variable : variables_) {
    if (_stricmp(variable.first.c_str(), name) == 0) {
      variable.second = value ? value : "";
      return;
    }
  }
  variables_.emplace_back(name, value ? value : "");
}

void LocalSettingsStore::ForEach(const std::function<void(const char* name, const char* value)>& visit) {
  // A copy, so that the visitor may read or assign settings itself.
  std::vector<std::pair<std::string, std::string>> copy;
  {
    MutexLock lock(mutex_);
    copy = variables_;
  }
  // The lock is free by now, and changes made by the visitor do not show in this pass.
  for (const auto& variable : copy) visit(variable.first.c_str(), variable.second.c_str());
}

bool LocalSettingsStore::IsScopeAllowed(const char* name, int) { return name && *name; }

void LocalSettingsStore::SetSystemOnlyName(const char* name, bool systemOnly) {
  if (!name) return;
  MutexLock lock(mutex_);
  for (auto it = systemOnly_.begin(); it != systemOnly_.end(); ++it) {
    if (_stricmp(it->c_str(), name) == 0) {
      if (!systemOnly) systemOnly_.erase(it);
      // Erasing invalidates the iterator, so the loop must end here.
      return;
    }
  }
  if (systemOnly) systemOnly_.emplace_back(name);
}

bool LocalSettingsStore::IsSystemOnlyName(const char* name) {
  if (!name) return false;
  MutexLock lock(mutex_);
  for (const std::string& entry : systemOnly_)
    if (_stricmp(entry.c_str(), name) == 0) return true;
  return false;
}

}  // namespace quorvel
