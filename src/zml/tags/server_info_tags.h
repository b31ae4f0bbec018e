#pragma once
// Tags that tell a page where it runs: the server's version, platform,
// configuration name and statistics, the web root and configuration
// directory, the application and the application or class file that runs,
// the domain, the current action and earlier actions' results, and the
// file caches. @RELOADCONFIG, @CONFIGPATH and @PURGECACHE act on or reveal
// the server and need the configuration password.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(VersionTag);        // @VERSION
QUORVEL_TAG_CLASS(PlatformTag);       // @PLATFORM
QUORVEL_TAG_CLASS(ServerNameTag);     // @SERVERNAME
QUORVEL_TAG_CLASS(ServerStatusTag);   // @SERVERSTATUS
QUORVEL_TAG_CLASS(WebRootPathTag);    // @WEBROOT
QUORVEL_TAG_CLASS(ConfigPathTag);     // @CONFIGPATH
QUORVEL_TAG_CLASS(ReloadConfigTag);   // @RELOADCONFIG
QUORVEL_TAG_CLASS(AppFileTag);        // @APPFILE
QUORVEL_TAG_CLASS(AppFileNameTag);    // @APPFILENAME
QUORVEL_TAG_CLASS(AppFilePathTag);    // @APPFILEPATH
QUORVEL_TAG_CLASS(AppKeyTag);         // @APPKEY
QUORVEL_TAG_CLASS(AppNameTag);        // @APPNAME
QUORVEL_TAG_CLASS(AppPathTag);        // @APPPATH
QUORVEL_TAG_CLASS(ClassNameTag);      // @CLASSNAME
QUORVEL_TAG_CLASS(ClassFileTag);      // @CLASSFILE
QUORVEL_TAG_CLASS(ClassPathTag);      // @CLASSFILEPATH
QUORVEL_TAG_CLASS(DomainTag);         // @DOMAIN
QUORVEL_TAG_CLASS(CurrentActionTag);  // @CURRENTACTION
QUORVEL_TAG_CLASS(ActionResultTag);   // @ACTIONRESULT
QUORVEL_TAG_CLASS(PurgeCacheTag);     // @PURGECACHE
QUORVEL_TAG_CLASS(CachedFilesTag);    // @CACHEDFILES

void RegisterServerInfoTags(TagRegistry& registry);

// Whether the request holds the configuration password; records -27
// ("Insufficient security privileges") when it does not.
bool CheckConfigPassword(Request* request);

}  // namespace quorvel::zml::tags
