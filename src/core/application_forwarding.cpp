// What requests, tags and the plug-in host ask of the application, handed
// on to the services that answer it: object security, the results
// generator and the custom tag sets.
#include <unistd.h>

#include "config_file/config_file.h"
#include "core/application.h"
#include "request/request.h"
#include "server/application_registry.h"
#include "server/custom_tag_set.h"
#include "server/default_html.h"
#include "server/object_security.h"
#include "system/event_log.h"

namespace quorvel {

// The two checks combine as a logical and: the registry's answer for the request's application can
// only refuse, and a pass there still has to get past objectSecurity_. With no current request
// only the second check decides.
bool Application::CheckObjectSecurity(const char* kind, const char* className) {
  if (Request* request = GetCurrentRequest()) {
    if (!appRegistry_->IsObjectAllowed(request->GetApplicationKey(), kind, className)) return false;
  }
  return objectSecurity_->IsAllowed(kind, className);
}

std::unique_ptr<HTMLResultsGenerator> Application::CreateResultsGenerator(
    server::ServiceRequest* request, const server::ActionSpecification* action, const void* results) {
  return std::make_unique<HTMLResultsGenerator>(request, action, results);
}

// Index 0 is the global set and the registry's sets follow, so index 3 asks the registry for its
// entry 2. The global set comes back with its read lock held, and the caller ends that through
// ReleaseCustomTagLock.
server::CustomTagSet* Application::GetCustomTags(size_t index) {
  if (index > 0) return appRegistry_->GetCustomTagsAt(index - 1);
  if (!globalCustomTags_ || !customTagLock_.WaitForRead()) return nullptr;
  return globalCustomTags_.get();
}

server::CustomTagSet* Application::FindCustomTags(const char* tagName, const ZoText& applicationKey) {
  if (tagName == nullptr || *tagName == 0) return nullptr;
  // The application's own tags win over a global tag of the same name.
  if (applicationKey.GetSize() != 0) {
    if (server::CustomTagSet* tags = appRegistry_->FindCustomTags(tagName, applicationKey)) return tags;
  }
  if (!globalCustomTags_ || !customTagLock_.WaitForRead()) return nullptr;
  if (globalCustomTags_->HasTag(tagName)) return globalCustomTags_.get();
  // A miss returns null, which ReleaseCustomTagLock ignores, so the lock has to be given back
  // here.
  customTagLock_.ReleaseReadLock();
  return nullptr;
}

void Application::ReleaseCustomTagLock(const server::CustomTagSet* tags) {
  if (tags == nullptr) return;
  // The pointer alone tells which lock the caller holds.
  if (tags == globalCustomTags_.get()) {
    customTagLock_.ReleaseReadLock();
  } else {
    appRegistry_->ReleaseCustomTagLock();
  }
}

void Application::LoadGlobalCustomTags() {
  std::unique_ptr<server::CustomTagSet> tags = server::CreateCustomTagSet();
  if (!tags) return;  // no custom tag packages in this build
  ZoText directory;
  GetSetting("customTagsPath", directory);
  if (directory.GetSize() == 0) {
    char configuration[1024] = {};
    if (config_file::ConfigFile::getPlatformConfigPath(configuration, sizeof configuration)) {
      directory = configuration;
      directory += "CustomTags";
    }
  }
  tags->SetGlobal(true);
  // A failed load is only reported: the set is installed all the same.
  if (directory.GetSize() != 0 && tags->Load(directory.GetTextEx()) != 0) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "Custom Tags: Cannot load the custom tags of %s",
                      directory.GetTextEx());
  }
  if (customTagLock_.WaitForWrite()) {
    // The assignment destroys the former set, so it must wait until no reader holds a pointer to
    // it. Loading came before the lock, which keeps readers waiting for the swap alone.
    globalCustomTags_ = std::move(tags);
    customTagLock_.ReleaseWriteLock();
  }
}

}  // namespace quorvel
