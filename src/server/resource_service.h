#pragma once
// Reads application files, include files and web-service descriptions for
// requests, from the connector that sent the request (or from the local
// disk for a request without a connection), and keeps them in three caches
// so that later requests through the same connector and web root reuse
// them.
#include <atomic>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "request/application_file.h"
#include "request/application_files.h"
#include "server/resource_cache.h"
#include "string/zo_text.h"
#include "system/mutex.h"
#include "system/repeated_event.h"
#include "system/service.h"
#include "web_service/description_cache.h"
#include "web_service/web_service_context.h"
#include "zml/parsed_text.h"

namespace quorvel {

class ServerStatistics;
namespace system {
class DataFile;
}

class ServiceRequest;

// An include file as the cache keeps it: its text, and the text's parsed
// form once a second use has asked for it; it goes with the entry.
struct CachedInclude {
  ZoText text;
  zml::ParsedFormHolder form;
  std::uint64_t GetSizeFigure() const { return text.GetSize(); }
};

class ResourceService : public Service, public ApplicationFiles, public web_service::DescriptionCache {
 public:
  // Client name and web root of every web-service key.
  static constexpr const char* kWebServiceTable = "quorvel_webservice_cache_table";
  // Web root of the keys of files from the server's own directories.
  static constexpr const char* kServerDirectoryTable = "quorvel_server_directory_table";

  using CachedRow = std::array<ZoText, 5>;  // path, kind, domain, size, last use

  // files: makes the objects application files are read into; without
  // one no application file loads.
  explicit ResourceService(ApplicationFileFactory* files = nullptr);
  ~ResourceService() override;

  // Empties the three caches, then the base behaviour.
  bool Deinitialize() override;

  // The application file a path names, from the cache or loaded; the path
  // is changed in place into the form the cache keys use, and directory
  // gets its directory. Null when there is no such file.
  std::shared_ptr<ApplicationFile> GetApplicationFile(ZoText& path, ZoText& directory, ServiceRequest* request,
                                                      PathOrigin origin = PathOrigin::kRequest) override;
  // The canonical path below the web root of a path (as GetApplicationFile
  // leaves it): one text per file, however the path was written. False for
  // a path that leaves the web root.
  bool GetDocumentIdentity(const ZoText& path, ServiceRequest* request, ZoText& belowRoot) override;
  // Without a request: directory becomes the path up to its last '\' (or
  // '/'), and there is no file.
  std::shared_ptr<ApplicationFile> GetApplicationFileOffline(ZoText& path, ZoText& directory);
  // A file (a class file) named relative to a directory of the server's own
  // file system, read there, never through the connector or the web root;
  // a name that leads out of the directory (by ".." or a link) has none.
  // resolved gets the file's real path, fileDirectory its directory.
  std::shared_ptr<ApplicationFile> GetDirectoryFile(const ZoText& directory, const ZoText& name,
                                                            ZoText& resolved, ZoText& fileDirectory,
                                                            ServiceRequest* request) override;
  // 0 with the file's text in contents, -2 when it cannot be had.
  // form (may be null) receives the cached file's parsed form once it has
  // one; it keeps the cache entry alive while held.
  int GetIncludeFile(ZoText& path, ZoText& contents, ServiceRequest* request,
                     std::shared_ptr<const zml::ParsedText>* form = nullptr) override;
  std::shared_ptr<web_service::WebServiceContext> GetWebServiceFile(ZoText& path, ZoText& resolved,
                                                                   ServiceRequest* request) override;
  void PutWebServiceFile(const ZoText& resolved,
                         std::shared_ptr<web_service::WebServiceContext> description) override;

  // The purge-cache tag: kind "all", "zaf", "include" or "webservice" (or
  // their beginnings); returns the number of entries removed.
  size_t PurgeCache(ServiceRequest* request, const ZoText& path, const ZoText& kind, const ZoText& file);
  // The cached-files tag: the files of the request's connector and web
  // root under path (every one when it is empty).
  void ListCachedFiles(ServiceRequest* request, const ZoText& path, const ZoText& kind,
                       std::vector<CachedRow>& rows);
  void FlushAll();

  void SetApplicationCaching(bool on);
  void SetIncludeCaching(bool on);
  void SetWebServiceCaching(bool on);
  bool IsApplicationCaching();
  bool IsIncludeCaching();
  bool IsWebServiceCaching();
  void SetCacheLimit(std::uint64_t limit);
  void SetStatistics(ServerStatistics* statistics);

  ResourceCache<ApplicationFile>& GetApplicationCache() { return applicationCache_; }
  ResourceCache<CachedInclude>& GetIncludeCache() { return includeCache_; }
  ResourceCache<web_service::WebServiceContext>& GetWebServiceCache() { return webServiceCache_; }

 private:
  enum CacheKind { kAll, kZaf, kInclude, kWebService };
  static CacheKind ParseKind(const ZoText& kind);
  // A directory path of the web root as the caches' keys begin: "/dir/";
  // empty for an empty path.
  static ZoText DirectoryPrefix(const ZoText& path);

  std::shared_ptr<ApplicationFile> LoadFile(const ZoText& full, const ZoText& webRoot,
                                                    int kind, ServiceRequest* request);
  std::shared_ptr<ApplicationFile> ReadFile(system::DataFile& data, int kind,
                                                    ServiceRequest* request);
  void RecordRead(const ApplicationFile& file, unsigned startTick);
  // When this process cannot open a file at all (no descriptor left), the
  // request's error names that, and the event log says it once a minute.
  void NoteExhaustedDescriptors(ServiceRequest* request);

  Mutex switchLock_{Mutex::Private};
  ResourceCache<ApplicationFile> applicationCache_;
  ResourceCache<CachedInclude> includeCache_;
  ResourceCache<web_service::WebServiceContext> webServiceCache_;
  bool cacheApplications_ = false;
  bool cacheIncludes_ = false;
  bool cacheWebServices_ = false;
  ServerStatistics* statistics_ = nullptr;
  ApplicationFileFactory* fileFactory_;
  RepeatedEvent descriptorShortage_{60000};
};

}  // namespace quorvel
