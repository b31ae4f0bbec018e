#pragma once
// The applications the server hosts, read from the applications file. Each
// application is a directory of the web server's URL space, optionally tied
// to a domain, with its own settings (the variables of its application
// scope), its own custom tags and its own object rules. Its id "APP@" and 32
// hexadecimal digits is the key of its application scope.
#include <cstddef>
#include <functional>
#include <memory>

#include "collect/object_ptr_array.h"
#include "config_file/config_file.h"
#include "net/url_fetch_host.h"
#include "server/object_security.h"
#include "string/zo_text.h"
#include "system/mutex.h"
#include "system/read_write_lock.h"
#include "zml/custom_tags.h"

namespace quorvel {

namespace server {
class ApplicationScopeStore;
}

class AppRegistry {
 public:
  static constexpr const char* kDirectoryStanza = "Applications";
  static constexpr unsigned kDefaultStartupTimeout = 30000;

  struct TZeltoAppDesc {
    ZoText name;
    ZoText path;  // a directory path ('/' separators, trailing '/'), or empty
    ZoText domain;
    ZoText id;
    ZoText configPassword;
    ZoText startupUrl;
    std::unique_ptr<zml::CustomTags> customTags;
    ObjectSecurity objectRules;
  };
  class TZeltoAppDescArray : public collect::ObjectPtrArray<TZeltoAppDesc> {};

  // What the start-up URLs need of the server: its HTTP identity and the
  // startstopTimeout setting (seconds; empty when not set).
  struct StartupSettings {
    ZoText userAgent;
    ZoText from;
    ZoText startstopTimeout;
  };
  using StartupSettingsProvider = std::function<void(StartupSettings&)>;

  // The fetch host (none: no limit, the system's authorities) is that of
  // the start-up URLs' requesters; it outlives the registry.
  explicit AppRegistry(net::UrlFetchHost* fetchHost = nullptr);
  ~AppRegistry();
  AppRegistry(const AppRegistry&) = delete;
  AppRegistry& operator=(const AppRegistry&) = delete;

  // Reads the applications file and registers its applications; the store
  // (or none) gets their application scopes. False when the file cannot be
  // read.
  bool LoadApplications(const ZoText& path, server::ApplicationScopeStore* store, const ZoText& serverPassword);
  void Enable();
  void Disable();
  // The id of the application whose path best matches the request path and
  // whose domain (if any) is the request's.
  bool FindApplication(ZoText& id, const ZoText& requestPath, const ZoText& requestDomain);
  bool GetAppInfo(const ZoText& id, ZoText* path, ZoText* name, ZoText* idOut);
  static bool IsAppScopeKey(const char* text);
  bool CheckConfigPassword(const ZoText& id, const ZoText& password);
  // Replaces the value of a key the application's stanza has, and writes
  // the stanza back to the file.
  bool SetApplicationSetting(const ZoText& id, const char* key, const char* value);
  bool IsObjectAllowed(const ZoText& id, const char* kind, const char* className,
                       const ObjectSecurity::Matcher& sameObject = nullptr);
  // Both return tags with the registry's read lock held, to be given back
  // with ReleaseCustomTagLock; null with the lock already given back.
  zml::CustomTags* GetCustomTagsAt(size_t index);
  zml::CustomTags* FindCustomTags(const char* tagName, const ZoText& id);
  void ReleaseCustomTagLock();
  bool ReloadCustomTags(const ZoText& id);
  // Whether text occurs in some application's start-up URL.
  bool IsStartupRequest(const char* text);
  // Fetches every application's start-up URL; true.
  bool RunStartupURLs();

  // The object configuration path read last during a load.
  ZoText GetObjectConfigPath();
  size_t GetApplicationCount();
  void SetStartupSettingsProvider(StartupSettingsProvider provider);

  // "APP@" and the MD5 of path, password and domain as four little-endian
  // words in upper-case hexadecimal.
  static ZoText ComputeApplicationId(const ZoText& path, const ZoText& password, const ZoText& domain);

 private:
  TZeltoAppDesc* FindById(const ZoText& id);
  TZeltoAppDesc* FindBestMatch(const ZoText& requestPath, const ZoText& requestDomain);
  void RegisterStanza(config_file::ConfigFile::Stanza& stanza, server::ApplicationScopeStore* store,
                      const ZoText& serverPassword, TZeltoAppDesc* existing);

  ReadWriteLock registryLock_;
  Mutex mutex_{Mutex::Private};
  TZeltoAppDescArray descriptors_;
  ZoText objectConfigPath_;
  std::unique_ptr<config_file::ConfigFile> file_;
  bool enabled_ = true;
  StartupSettingsProvider startupSettings_;
  net::UrlFetchHost* fetchHost_;
};

}  // namespace quorvel
