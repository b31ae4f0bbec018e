/*
 * Keeps the table of applications and tells which one a request belongs to. LoadApplications reads
 * the file and lets RegisterStanza build or refresh a descriptor for each listed stanza;
 * FindApplication turns a request's path and domain into an id, and the other lookups start from
 * that id. mutex_ guards the table for short reads, while registryLock_ keeps a custom tag set
 * alive for as long as a caller uses it. Where both are needed, registryLock_ is taken first.
 */
#include "server/application_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/md5.h"
#include "crypto/same_secret.h"
#include "server/application_scope_store.h"
#include "server/startup_url.h"
#include "server/url_path.h"
#include "system/event_log.h"

namespace quorvel {

AppRegistry::AppRegistry(net::UrlFetchHost* fetchHost) : fetchHost_(fetchHost) {
  if (!registryLock_.CreateRWLock()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Application Scope: Cannot create the registry lock");
  }
}

// Takes no lock before deleting, so no other thread may still use the registry or a tag set from
// it.
AppRegistry::~AppRegistry() {
  descriptors_.DeleteAll();
  registryLock_.DestroyRWLock();
}

// Derives the id from path, password and domain, so the same three always give the same id and a
// change to one of them gives the application a new scope key. The result has 36 characters:
// "APP@" and 32 hexadecimal digits.
ZoText AppRegistry::ComputeApplicationId(const ZoText& path, const ZoText& password, const ZoText& domain) {
  MD5_CTX context;
  MD5Init(&context);
  for (const ZoText* part : {&path, &password, &domain}) {
    MD5Update(&context, reinterpret_cast<const unsigned char*>(part->GetTextEx()),
              static_cast<unsigned>(part->GetSize()));
  }
  MD5Final(&context);
  unsigned words[4];
  for (int w = 0; w < 4; ++w) {
    const unsigned char* b = context.digest + 4 * w;
    // Puts the lowest byte first whatever the machine's byte order: digest bytes 01 02 03 04 print
    // as 04030201. The cast keeps a last byte of 0x80 or more from overflowing a signed int.
    words[w] = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<unsigned>(b[3]) << 24);
  }
  ZoText id;
  id.Format("APP@%08X%08X%08X%08X", words[0], words[1], words[2], words[3]);
  return id;
}

void AppRegistry::Enable() {
  MutexLock hold(mutex_);
  enabled_ = true;
}

void AppRegistry::Disable() {
  MutexLock hold(mutex_);
  enabled_ = false;
}

size_t AppRegistry::GetApplicationCount() {
  MutexLock hold(mutex_);
  return descriptors_.GetCount();
}

ZoText AppRegistry::GetObjectConfigPath() {
  MutexLock hold(mutex_);
  return objectConfigPath_;
}

void AppRegistry::SetStartupSettingsProvider(StartupSettingsProvider provider) {
  MutexLock hold(mutex_);
  startupSettings_ = std::move(provider);
}

// The caller holds mutex_, and the pointer is good only while it does. An empty id finds nothing,
// even if a descriptor had none.
AppRegistry::TZeltoAppDesc* AppRegistry::FindById(const ZoText& id) {
  if (id.GetSize() == 0) return nullptr;
  for (size_t i = 0, n = descriptors_.GetCount(); i < n; ++i) {
    TZeltoAppDesc* desc = descriptors_.GetAt(i);
    if (desc && desc->id == id) return desc;
  }
  return nullptr;
}

// Reads the applications' file again and brings the table into line with it. True means that the
// file was parsed; if it is missing or unreadable, the descriptors already there stay.
bool AppRegistry::LoadApplications(const ZoText& path, server::ApplicationScopeStore* store,
                                   const ZoText& serverPassword) {
  bool result = false;
  {
    // Waits until every tag set handed out has been released, because the steps below reload sets
    // and delete descriptors.
    WriteLockHolder write(registryLock_);
    if (!write.IsHeld()) return false;
    MutexLock hold(mutex_);
    bool parsed = false;
    if (path.GetSize() > 0 && config_file::ConfigFile::IsMissing(path.GetTextEx())) {
      // A new installation has none: no application is registered.
      ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Application Scope: %s does not exist; no applications are registered",
                        path.GetTextEx());
    } else if (path.GetSize() > 0) {
      file_ = std::make_unique<config_file::ConfigFile>(path.GetTextEx(), kDirectoryStanza);
      parsed = file_->parseConfigFile();
    }
    if (parsed) {
      // The directory stanza lists the applications by name, and each name leads to the stanza
      // with the settings.
      const config_file::ConfigFile::StanzaPtr directory = file_->getStanza(kDirectoryStanza);
      const size_t listed = directory ? directory->getNumberOfAttributes() : 0;
      for (size_t i = 0; i < listed; ++i) {
        ZoText name;
        if (!directory->getAttributeKey(i, name)) continue;
        const config_file::ConfigFile::StanzaPtr stanza = file_->getStanza(name.GetTextEx());
        if (!stanza) continue;
        TZeltoAppDesc* existing = nullptr;
        // Matched by name and not by id, since the id changes with the path, password or domain.
        // The descriptor is then refreshed in place.
        for (size_t k = 0, n = descriptors_.GetCount(); k < n && !existing; ++k) {
          TZeltoAppDesc* desc = descriptors_.GetAt(k);
          if (desc && desc->name.GetSize() > 0 && desc->id.GetSize() > 0 && desc->name == stanza->getName()) {
            existing = desc;
          }
        }
        RegisterStanza(*stanza, store, serverPassword, existing);
        ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Application Scope: Registering %s", stanza->getName().GetTextEx());
      }
      // Applications whose stanza is gone leave with their scope.
      for (size_t k = descriptors_.GetCount(); k-- > 0;) {
        // The walk goes backwards so that removing entry k does not move entries still to be
        // visited.
        TZeltoAppDesc* desc = descriptors_.GetAt(k);
        if (desc && file_->findStanza(desc->name.GetTextEx())) continue;
        // The scope goes first because its key is the id in the descriptor that is deleted below.
        if (desc && store) store->RemoveKey(desc->id, false);
        descriptors_.RemoveAt(k);
        delete desc;
      }
      result = true;
    }
  }
  // Counted after the block, since GetApplicationCount takes mutex_ itself.
  if (GetApplicationCount() == 0) {
    ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "There were no applications defined. Application scope is disabled.");
  }
  return result;
}

// Fills a new descriptor or refreshes an existing one; the caller holds both locks. created owns a
// new descriptor until the end, so nothing half-filled is ever in the table.
void AppRegistry::RegisterStanza(config_file::ConfigFile::Stanza& stanza, server::ApplicationScopeStore* store,
                                 const ZoText& serverPassword, TZeltoAppDesc* existing) {
  std::unique_ptr<TZeltoAppDesc> created;
  TZeltoAppDesc* desc = existing;
  if (!desc) {
    created = std::make_unique<TZeltoAppDesc>();
    desc = created.get();
  }
  desc->name = stanza.getName();
  if (stanza.findValue("CONFIGPASSWD")) {
    stanza.getValue("CONFIGPASSWD", desc->configPassword);
  } else {
    // An application without its own password takes the server's. As the password is part of the
    // id, changing the server's also changes the ids of these applications.
    desc->configPassword = serverPassword;
  }
  stanza.getValue("Domain", desc->domain);
  if (stanza.getValue("Path", desc->path)) {
    MakeDirectoryPath(desc->path, false);
  } else {
    // A refreshed descriptor must not keep its old path. With an empty one FindBestMatch passes it
    // over.
    desc->path.Clear();
  }
  // Must follow the three fields above, which are its input.
  desc->id = ComputeApplicationId(desc->path, desc->configPassword, desc->domain);
  // FindById returns the first descriptor with the id. If that is another one, this application
  // now shares path, password and domain with it, and the rest of its settings are not loaded.
  if (existing && FindById(desc->id) != existing) return;

  if (store) {
    store->SetKeyTimeout(desc->id, 0);
    for (size_t i = 0, n = stanza.getNumberOfAttributes(); i < n; ++i) {
      ZoText key;
      ZoText value;
      if (!stanza.getAttributeKey(i, key) || !stanza.getAttributeValue(i, value)) continue;
      if (key == "Domain") continue;
      store->StoreText(key, desc->id, value.GetTextEx(), value.GetSize());
    }
  }
  // Every application has a set, empty without CUSTOMTAGSPATH, so that a
  // walk over the sets never ends early.
  if (!desc->customTags) desc->customTags = std::make_unique<zml::CustomTags>();
  ZoText tagsPath;
  if (stanza.getValue("CUSTOMTAGSPATH", tagsPath)) desc->customTags->Load(tagsPath.GetTextEx());
  stanza.getValue("OBJECTCONFIGFILE", objectConfigPath_);
  desc->objectRules.Load(objectConfigPath_.GetTextEx());
  stanza.getValue("STARTUPURL", desc->startupUrl);
  // Ownership passes to the table, whose entries are deleted by LoadApplications or the
  // destructor.
  if (created) descriptors_.Append(created.release());
}

// Reduces the path to its directory and takes the application with the longest path found in it;
// the caller holds mutex_. For /shop/admin/list.htm the directory is /shop/admin/, which contains
// both /shop/ and /shop/admin/, and the second wins.
AppRegistry::TZeltoAppDesc* AppRegistry::FindBestMatch(const ZoText& requestPath, const ZoText& requestDomain) {
  if (requestPath.GetSize() == 0) return nullptr;
  const char* text = requestPath.GetTextEx();
  // The search starts at 1, so 0 means that there is no separator after the first character:
  // /index.htm gives the directory "/".
  size_t last = 0;
  for (size_t i = 1, n = requestPath.GetSize(); i < n; ++i) {
    if (text[i] == '/' || text[i] == '\\') last = i;
  }
  ZoText directory;
  if (last > 0) {
    SetDirectoryPath(directory, text, last + 1, false);
  } else {
    directory = "/";
  }
  TZeltoAppDesc* best = nullptr;
  for (size_t i = 0, n = descriptors_.GetCount(); i < n; ++i) {
    TZeltoAppDesc* desc = descriptors_.GetAt(i);
    if (!desc || desc->path.GetSize() == 0) continue;
    if (directory.GetSize() < desc->path.GetSize()) continue;
    // Anywhere in the directory, not only at its start.
    if (!StrStrNoCase(directory.GetTextEx(), desc->path.GetTextEx())) continue;
    // An application without a domain answers for all of them.
    if (desc->domain.GetSize() > 0 && !(desc->domain == requestDomain)) continue;
    // Only a longer path replaces the best so far, so of two equal ones the application registered
    // first is kept.
    if (!best || desc->path.GetSize() > best->path.GetSize()) best = desc;
  }
  return best;
}

// The id is emptied first, so it never holds an old value after a false result. The application
// must also still have its stanza in the file now open.
bool AppRegistry::FindApplication(ZoText& id, const ZoText& requestPath, const ZoText& requestDomain) {
  id.Clear();
  MutexLock hold(mutex_);
  if (!enabled_) return false;
  TZeltoAppDesc* desc = FindBestMatch(requestPath, requestDomain);
  if (!desc || !file_ || !file_->findStanza(desc->name.GetTextEx())) return false;
  id = desc->id;
  return true;
}

// Each output may be null if the caller does not need it, and none is touched when the result is
// false.
bool AppRegistry::GetAppInfo(const ZoText& id, ZoText* path, ZoText* name, ZoText* idOut) {
  MutexLock hold(mutex_);
  if (!enabled_) return false;
  TZeltoAppDesc* desc = FindById(id);
  if (!desc) return false;
  if (path) *path = desc->path;
  if (name) *name = desc->name;
  if (idOut) *idOut = desc->id;
  return true;
}

// Tests for the prefix that ComputeApplicationId writes, in either letter case; it does not say
// whether such an application exists.
bool AppRegistry::IsAppScopeKey(const char* text) { return text && _strnicmp(text, "APP@", 4) == 0; }

bool AppRegistry::CheckConfigPassword(const ZoText& id, const ZoText& password) {
  ZoText expected;
  {
    MutexLock hold(mutex_);
    TZeltoAppDesc* desc = FindById(id);
    if (!desc) return false;
    // Copied so that the comparison runs after the mutex is released.
    expected = desc->configPassword;
  }
  // Letter case does not count; the comparison time tells nothing of the guess.
  ZoText given(password);
  expected.LowerCase();
  given.LowerCase();
  return SameSecret(expected, given);
}

// Carries a changed application variable into the file. A key that the stanza does not have is not
// added to it, so variables that pages make up for themselves stay in memory.
bool AppRegistry::SetApplicationSetting(const ZoText& id, const char* key, const char* value) {
  if (!key || !value) return false;
  MutexLock hold(mutex_);
  if (!enabled_ || !file_) return false;
  TZeltoAppDesc* desc = FindById(id);
  if (!desc) return false;
  const config_file::ConfigFile::StanzaPtr stanza = file_->getStanza(desc->name.GetTextEx());
  if (!stanza) return false;
  if (stanza->findValue(key)) stanza->changeValue(key, value);
  return file_->changeStanzaWithWrite(desc->name.GetTextEx());
}

// Says no only on the strength of a rule: without an id, a known application or any rules the
// answer is yes, and the server's own rules in Application::CheckObjectSecurity still follow.
bool AppRegistry::IsObjectAllowed(const ZoText& id, const char* kind, const char* className,
                                  const ObjectSecurity::Matcher& sameObject) {
  if (id.GetSize() == 0) return true;
  ObjectSecurity::KindRule rule;
  {
    MutexLock hold(mutex_);
    TZeltoAppDesc* desc = FindById(id);
    if (!desc || desc->objectRules.GetEntryCount() == 0) return true;
    // A copy of the rule, so it stays valid if the descriptor is refreshed or deleted after the
    // mutex is released.
    rule = desc->objectRules.GetKindRule(kind);
  }
  // Applied outside the lock: finding what a listed name stands for may read files.
  return rule.Allows(className, sameObject);
}

// A set comes back with the read lock still held, which keeps LoadApplications from deleting it;
// the caller ends this with ReleaseCustomTagLock. A null result holds no lock.
zml::CustomTags* AppRegistry::GetCustomTagsAt(size_t index) {
  if (!registryLock_.WaitForRead()) return nullptr;
  zml::CustomTags* tags = nullptr;
  {
    MutexLock hold(mutex_);
    if (TZeltoAppDesc* desc = descriptors_.GetAt(index)) tags = desc->customTags.get();
  }
  if (!tags) registryLock_.ReleaseReadLock();
  return tags;
}

// Keeps the lock as GetCustomTagsAt does, but only when the application's set really defines the
// tag; otherwise the caller can go on to the global set.
zml::CustomTags* AppRegistry::FindCustomTags(const char* tagName, const ZoText& id) {
  if (!tagName || !*tagName) return nullptr;
  if (!registryLock_.WaitForRead()) return nullptr;
  zml::CustomTags* tags = nullptr;
  {
    MutexLock hold(mutex_);
    TZeltoAppDesc* desc = FindById(id);
    if (desc && desc->customTags && desc->customTags->FindTagDef(tagName)) tags = desc->customTags.get();
  }
  if (!tags) registryLock_.ReleaseReadLock();
  return tags;
}

// One call for each set obtained from the two lookups above, and none after a null result.
void AppRegistry::ReleaseCustomTagLock() { registryLock_.ReleaseReadLock(); }

// The write lock waits for all readers, so a thread that still holds a set must release it before
// it calls this.
bool AppRegistry::ReloadCustomTags(const ZoText& id) {
  WriteLockHolder write(registryLock_);
  if (!write.IsHeld()) return false;
  MutexLock hold(mutex_);
  TZeltoAppDesc* desc = FindById(id);
  if (!desc || !desc->customTags) return false;
  return desc->customTags->Load(nullptr) == 0;
}

bool AppRegistry::IsStartupRequest(const char* text) {
  if (!text) return false;
  MutexLock hold(mutex_);
  for (size_t i = 0, n = descriptors_.GetCount(); i < n; ++i) {
    const TZeltoAppDesc* desc = descriptors_.GetAt(i);
    if (desc && desc->startupUrl.GetSize() > 0 && std::strstr(desc->startupUrl.GetTextEx(), text)) return true;
  }
  return false;
}

// Works in three steps: it reads the server's settings, prepares the requests under the mutex, and
// runs them with no lock held. A startup page served by this same server would otherwise block in
// FindApplication, which needs mutex_. Failures are logged, and the result is true regardless.
bool AppRegistry::RunStartupURLs() {
  struct Prepared {
    ZoText url;
    ZoText name;
    std::unique_ptr<server::StartupUrlRequest> request;
  };
  StartupSettingsProvider provider;
  {
    MutexLock hold(mutex_);
    provider = startupSettings_;
  }
  // The server's own settings are read before the registry's mutex is
  // taken: the provider may take locks of its own.
  StartupSettings server;
  if (provider) provider(server);

  std::vector<Prepared> prepared;
  {
    MutexLock hold(mutex_);
    for (size_t i = 0, n = descriptors_.GetCount(); i < n; ++i) {
      const TZeltoAppDesc* desc = descriptors_.GetAt(i);
      if (!desc || desc->startupUrl.GetSize() == 0) continue;
      // The URL and name are copied because the messages after the fetch need them when the
      // descriptor may already be gone.
      Prepared item{desc->startupUrl, desc->name, std::make_unique<server::StartupUrlRequest>(fetchHost_)};
      const config_file::ConfigFile::StanzaPtr stanza = file_ ? file_->getStanza(desc->name.GetTextEx()) : nullptr;
      bool ok = stanza != nullptr;
      if (ok) {
        ZoText userAgent;
        ZoText from;
        stanza->getValue("userAgent", userAgent);
        stanza->getValue("mailDefaultFrom", from);
        // The application's own identity comes first, and each of the two values falls back to the
        // server's separately.
        if (userAgent.GetSize() == 0) userAgent = server.userAgent;
        if (from.GetSize() == 0) from = server.from;
        ok = item.request->Prepare(item.url, userAgent, from);
      }
      if (!ok) {
        ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                          "Cannot prepare the startup URL \"%s\" for the application \"%s\".", item.url.GetTextEx(),
                          item.name.GetTextEx());
        // One URL that cannot be prepared does not keep the others from running.
        continue;
      }
      prepared.push_back(std::move(item));
    }
  }

  // The setting is multiplied by 1000, so "30" gives 30000; an empty one takes the default.
  const unsigned timeout = server.startstopTimeout.GetSize() == 0
                               ? kDefaultStartupTimeout
                               : static_cast<unsigned>(std::strtoul(server.startstopTimeout.GetTextEx(), nullptr, 10) * 1000);
  // The requests run one after another, so the timeout applies to each and the waits can add up.
  for (Prepared& item : prepared) {
    if (!item.request->Run(timeout)) {
      ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                        "Cannot process the startup URL \"%s\" for the application \"%s\".", item.url.GetTextEx(),
                        item.name.GetTextEx());
    }
  }
  return true;
}

}  // namespace quorvel
