/*
 * Gives the configuration a plain C-string view of one scope of the variable store. Reads and
 * listings go through the service, while writes go straight to the system store behind it; Get,
 * Assign and ForEach use kSystemKey, so they work on the same set of variables.
 */
#include "server/settings_store.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "variable/scalar.h"
#include "variable/scope.h"
#include "variable/variable_store_service.h"

namespace quorvel {

bool SettingsStore::Get(const char* name, ZoText& value) {
  // A null or empty name counts as a variable that does not exist, and value stays as it was.
  if (!name || !*name) return false;
  return service_.GetVariableText(nullptr, ZoText(name), ZoText(kSystemKey), value) == 0;
}

void SettingsStore::Assign(const char* name, const char* value) {
  if (!name || !*name) return;
  // A null value is stored as an empty text of length 0; it does not remove the variable.
  const char* text = value ? value : "";
  service_.GetSystemStore().StoreText(nullptr, name, kSystemKey, text, std::strlen(text), nullptr,
                                      nullptr);
}

void SettingsStore::ForEach(const std::function<void(const char* name, const char* value)>& visit) {
  // Collected first, so that the visitor may read or assign settings itself.
  std::vector<std::pair<std::string, std::string>> settings;
  auto collect = [](variable::Variable* v, void* data) {
    // Other kinds are passed over here, because the cast to Scalar below is valid for text
    // variables alone.
    if (v->GetType() != variable::kKindText) return true;
    ZoText name, value;
    v->GetName(name);
    static_cast<variable::Scalar*>(v)->GetValue(value);
    // The std::string members copy the characters, so the pair stays valid after the local name
    // and value are gone.
    static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(name.GetTextEx(),
                                                                                        value.GetTextEx());
    return true;
  };
  service_.ForEachVariable(nullptr, ZoText(kSystemKey), collect, &settings);
  for (const auto& setting : settings) visit(setting.first.c_str(), setting.second.c_str());
}

bool SettingsStore::IsScopeAllowed(const char* name, int scopeId) {
  return VariableStoreService::IsScopeAllowed(name, scopeId);
}

void SettingsStore::SetSystemOnlyName(const char* name, bool systemOnly) {
  if (name) service_.SetSystemOnlyName(ZoText(name), systemOnly);
}

bool SettingsStore::IsSystemOnlyName(const char* name) {
  return name && service_.IsSystemOnlyName(ZoText(name));
}

}  // namespace quorvel
