// What requests, tags and the plug-in host ask of the application, handed
// on to the services that answer it: object security, the results
// generator and the custom tag sets.
#include <unistd.h>

#include "config_file/config_file.h"
#include "request/default_html.h"
#include "request/request.h"
#include "resource/error_codes.h"
#include "server/application.h"
#include "server/application_registry.h"
#include "server/object_security.h"
#include "string/ascii_compare.h"
#include "system/event_log.h"
#include "variable/variable_store_service.h"
#include "zml/custom_tags.h"

namespace quorvel {

// Both rule sets must agree: an application can forbid more than the server does but can never
// permit what the server forbids. Outside a request there is no application to ask, and the
// server's rules decide alone.
bool Application::CheckObjectSecurity(const char* kind, const char* className,
                                      const std::function<bool(const std::string&)>& sameObject) {
  if (Request* request = GetCurrentRequest()) {
    if (!appRegistry_->IsObjectAllowed(request->GetApplicationKey(), kind, className, sameObject)) return false;
  }
  return objectSecurity_->IsAllowed(kind, className, sameObject);
}

std::unique_ptr<HTMLResultsGenerator> Application::CreateResultsGenerator(
    ServiceRequest* request, const ActionSpecification* action, const void* results) {
  return std::make_unique<HTMLResultsGenerator>(request, action, results);
}

// Numbers the sets for a walk: 0 is the global set and index 3 is the registry's set 2. A set
// comes back with a read lock held, so each non-null result needs one ReleaseCustomTagLock; null
// holds no lock.
zml::CustomTags* Application::GetCustomTags(size_t index) {
  if (index > 0) return appRegistry_->GetCustomTagsAt(index - 1);
  if (!globalCustomTags_ || !customTagLock_.WaitForRead()) return nullptr;
  return globalCustomTags_.get();
}

// The application's own set wins over the global one when both define the tag. The lock stays held
// only on the set that is returned, as in GetCustomTags.
zml::CustomTags* Application::FindCustomTags(const char* tagName, const ZoText& applicationKey) {
  if (tagName == nullptr || *tagName == 0) return nullptr;
  if (applicationKey.GetSize() != 0) {
    if (zml::CustomTags* tags = appRegistry_->FindCustomTags(tagName, applicationKey)) return tags;
  }
  if (!globalCustomTags_ || !customTagLock_.WaitForRead()) return nullptr;
  if (globalCustomTags_->FindTagDef(tagName)) return globalCustomTags_.get();
  // The set does not know the tag, and the caller has no pointer with which to release the lock.
  customTagLock_.ReleaseReadLock();
  return nullptr;
}

void Application::ReleaseCustomTagLock(const zml::CustomTags* tags) {
  if (tags == nullptr) return;
  // Comparing the pointers is reliable here because the caller's read lock keeps
  // LoadGlobalCustomTags from exchanging the global set.
  if (tags == globalCustomTags_.get()) {
    customTagLock_.ReleaseReadLock();
  } else {
    appRegistry_->ReleaseCustomTagLock();
  }
}

// Loads into a new set without holding the lock, since reading a directory may take long; readers
// wait only for the exchange. The new set is put in place even if loading failed, so there is one
// to load again later.
void Application::LoadGlobalCustomTags() {
  auto tags = std::make_unique<zml::CustomTags>();
  tags->SetSystemWide(true);
  ZoText directory;
  GetSetting("customTagsPath", directory);
  if (directory.GetSize() == 0) {
    char configuration[1024] = {};
    if (config_file::ConfigFile::getPlatformConfigPath(configuration, sizeof configuration)) {
      directory = configuration;
      // No separator is added, so the configuration path has to end in one.
      directory += "CustomTags";
    }
  }
  const int result = directory.GetSize() != 0 ? tags->Load(directory.GetTextEx()) : zml::CustomTags::kNoDirectory;
  // A directory without packages is the usual case and no fault.
  if (result != 0 && result != zml::CustomTags::kNoPackageFiles) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "Custom Tags: Cannot load the custom tags of %s",
                      directory.GetSize() != 0 ? directory.GetTextEx() : "(no directory)");
  }
  if (customTagLock_.WaitForWrite()) {
    globalCustomTags_ = std::move(tags);
    customTagLock_.ReleaseWriteLock();
  }
}

// An empty scope means the server's set. The system scope asks for the server's password and the
// application scope for that application's own; any other name is an error.
bool Application::ReloadCustomTags(const ZoText& scope, Request& request) {
  const bool system = scope.GetSize() == 0 || _stricmp(scope.GetTextEx(), "system") == 0;
  if (system) {
    VariableStoreService* variables = request.GetVariableService();
    if (variables == nullptr || !variables->HasConfigPassword(&request)) {
      request.AddError(kErrInvalidPassword, "Insufficient security privileges");
      return false;
    }
    if (!customTagLock_.WaitForWrite()) return false;
    if (globalCustomTags_) globalCustomTags_->Load(nullptr);
    customTagLock_.ReleaseWriteLock();
    return true;
  }
  if (_stricmp(scope.GetTextEx(), "application") != 0) {
    request.AddError(kErrNotInScope, nullptr);
    return false;
  }
  ZoText password;
  VariableStoreService* variables = request.GetVariableService();
  const ZoText& key = request.GetApplicationKey();
  // The test for an empty password stands before the comparison, so a request without one is
  // refused even if the application's password is empty.
  if (variables == nullptr ||
      variables->GetVariableText(&request, ZoText("configPasswd"), ZoText("user"), password) != 0 ||
      password.GetSize() == 0 || !appRegistry_->CheckConfigPassword(key, password)) {
    request.AddError(kErrInvalidPassword, "Insufficient security privileges");
    return false;
  }
  if (!appRegistry_->ReloadCustomTags(key)) {
    request.AddError(kErrNotInScope, nullptr);
    return false;
  }
  return true;
}

}  // namespace quorvel
