/*
 * Turns the paths that requests name into parsed application files, include texts and web service
 * descriptions, and keeps them in three caches. A lookup builds a key from path, client name and
 * web root, or from fixed table names for shared files, and tries the cache. On a miss,
 * application files and includes are read, through the request's connection or from disk, and
 * inserted if caching is still on. Purging and listing build their keys in the same way, so a
 * change to a key must be made in all of them. The switches and the statistics pointer share
 * switchLock_, while each cache locks itself.
 */
#include "server/resource_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "datetime/yvmts.h"
#include "request/service_request.h"
#include "resource/error_codes.h"
#include "server/document_path.h"
#include "server/url_path.h"
#include "system/data_file.h"
#include "system/event_log.h"
#include "system/file_path.h"
#include "system/server_statistics.h"
#include "system/tick_clock.h"
#include "zaf/actions/service/file_errors.h"
#include "zaf/zaf_errors.h"

namespace quorvel {

namespace {

// realpath with a null buffer returns memory from malloc, so it has to go back through free, not
// delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The client name and web root become parts of the cache key. The domain is only stored with the
// entry, for ListCachedFiles to show.
struct RequestTexts {
  ZoText clientName;
  ZoText webRoot;
  ZoText domain;
  // Both key parts must be there, or the request bypasses the caches.
  bool CanKey() const { return clientName.GetSize() > 0 && webRoot.GetSize() > 0; }
};

RequestTexts ReadRequestTexts(ServiceRequest& request) {
  RequestTexts texts;
  request.GetClientName(texts.clientName);
  request.GetWebRoot(texts.webRoot);
  request.GetDomain(texts.domain);
  return texts;
}

server::DocumentPathContext ReadPathContext(ServiceRequest& request) {
  server::DocumentPathContext context;
  request.GetVirtualDirectoryPrefix(context.virtualPrefix);
  request.GetBaseDirectory(context.baseDirectory);
  request.GetWebRoot(context.webRoot);
  return context;
}

// The file itself with every link followed, when it lies under the web
// root (its links followed too); the file is then opened by that path, so
// a link swapped in afterwards is not followed.
bool RealPathUnderRoot(const ZoText& full, const ZoText& webRoot, ZoText& real) {
  // realpath gives null for a file that does not exist, so a missing file and one outside the root
  // both end in false, with real left unchanged.
  std::unique_ptr<char, FreeDeleter> file(realpath(full.GetTextEx(), nullptr));
  if (!file || !server::IsUnderRealRoot(ZoText(file.get()), webRoot)) return false;
  real = file.get();
  return true;
}

// "Purged file" messages name the web root and the file in one path.
ZoText Located(const ZoText& webRoot, const ZoText& path) {
  ZoText where = path;
  system::ToNativeRelativePath(where);
  // The caller prints the web root directly before this text, so one of two meeting slashes is
  // dropped: "/web/" and "/app/a.zml" come out as "/web/app/a.zml", not "/web//app/a.zml".
  if (webRoot.GetSize() > 0 && webRoot.GetTextEx()[webRoot.GetSize() - 1] == '/' &&
      where.GetTextEx()[0] == '/') {
    where = ZoText(where.GetTextEx() + 1, where.GetSize() - 1);
  }
  return where;
}

}  // namespace

// A null factory is accepted; ReadFile then yields no file for any kind.
ResourceService::ResourceService(ApplicationFileFactory* files) : fileFactory_(files) {}
ResourceService::~ResourceService() = default;

bool ResourceService::Deinitialize() {
  FlushAll();
  return Service::Deinitialize();
}

// Switching off does not empty the cache. Its entries are merely no longer looked up or added to,
// PurgeCache leaves them alone, and they are found again once the switch is back on.
void ResourceService::SetApplicationCaching(bool on) {
  MutexLock hold(switchLock_);
  cacheApplications_ = on;
}

void ResourceService::SetIncludeCaching(bool on) {
  MutexLock hold(switchLock_);
  cacheIncludes_ = on;
}

void ResourceService::SetWebServiceCaching(bool on) {
  MutexLock hold(switchLock_);
  cacheWebServices_ = on;
}

bool ResourceService::IsApplicationCaching() {
  MutexLock hold(switchLock_);
  return cacheApplications_;
}

bool ResourceService::IsIncludeCaching() {
  MutexLock hold(switchLock_);
  return cacheIncludes_;
}

bool ResourceService::IsWebServiceCaching() {
  MutexLock hold(switchLock_);
  return cacheWebServices_;
}

// The limit holds for each cache separately, so together they may reach three times this figure.
// Lowering it evicts entries at once.
void ResourceService::SetCacheLimit(std::uint64_t limit) {
  applicationCache_.SetLimit(limit);
  includeCache_.SetLimit(limit);
  webServiceCache_.SetLimit(limit);
}

// RecordRead uses the pointer after it has released the lock, so the object must outlive reads in
// progress, even once another pointer or null has been set here.
void ResourceService::SetStatistics(ServerStatistics* statistics) {
  MutexLock hold(switchLock_);
  statistics_ = statistics;
}

void ResourceService::RecordRead(const ApplicationFile& file, unsigned startTick) {
  ServerStatistics* statistics;
  {
    // The lock covers just the copy of the pointer, so threads that record a read do not hold up
    // those that ask for a switch.
    MutexLock hold(switchLock_);
    statistics = statistics_;
  }
  if (!statistics) return;
  // Unsigned subtraction keeps the duration right when the 32-bit tick count wraps: a start of
  // 0xFFFFFFF0 and an end of 0x10 give 32.
  statistics->RecordAppFileRead(static_cast<std::uint32_t>(file.GetSizeFigure()),
                                static_cast<std::uint32_t>(GetTickCountEx() - startTick));
}

// Without a request there is no web root to resolve against, so the caller gets the directory text
// and no file.
std::shared_ptr<ApplicationFile> ResourceService::GetApplicationFileOffline(ZoText& path,
                                                                                    ZoText& directory) {
  SetToDirectoryOf(directory, path);
  return nullptr;
}

// Both path and directory are changed for the caller: path may have its tags substituted and the
// current directory put in front, and directory is set from it. Null means an empty path, a
// refused path or a failed load.
std::shared_ptr<ApplicationFile> ResourceService::GetApplicationFile(ZoText& path, ZoText& directory,
                                                                             ServiceRequest* request,
                                                                             PathOrigin origin) {
  if (!request) return GetApplicationFileOffline(path, directory);
  // A path from the request is data, never a template.
  if (origin == PathOrigin::kApplication) request->SubstituteMetaTags(path, MetaTagPass{});
  if (path.GetSize() == 0) return nullptr;

  SetToDirectoryOf(directory, path);
  if (directory.GetSize() > 0) MakeDirectoryPath(directory, false);
  // A relative path such as "sub/a.zml" counts from the request's current directory, so both texts
  // get that in front. This must come before the key is built, or equal relative names in two
  // directories would share one entry.
  if (directory.GetSize() == 0 || directory.GetTextEx()[0] != '/') {
    ZoText current;
    request->GetCurrentDirectory(current);
    PrependPathElement(directory, current.GetTextEx());
    PrependPathElement(path, current.GetTextEx());
  }

  // Timing starts before the lookup, so a hit and a full load are measured from the same point.
  const unsigned startTick = GetTickCountEx();
  const RequestTexts texts = ReadRequestTexts(*request);
  const ResourceCache<ApplicationFile>::Key key(path, texts.clientName, texts.webRoot);
  if (texts.CanKey() && IsApplicationCaching()) {
    if (auto cached = applicationCache_.Find(key)) {
      RecordRead(*cached, startTick);
      request->WriteDebugLogF("[Thread] Got file %s from Application cache", path.GetTextEx());
      return cached;
    }
  }

  ZoText belowRoot;
  ZoText full;
  if (!server::ResolveDocumentPath(path, ReadPathContext(*request), true, belowRoot, full)) {
    request->WriteDebugLogF("[Thread] Refused the path %s: it leaves the web root", path.GetTextEx());
    return nullptr;
  }
  auto file = LoadFile(full, texts.webRoot, kPlainApplicationFile, request);
  // The switch is asked again because it may have changed during the load. A file that is not
  // cacheable is still returned, but neither kept nor recorded in the statistics.
  if (file && texts.CanKey() && IsApplicationCaching() && file->IsCacheable()) {
    ResourceCache<ApplicationFile>::Entry entry;
    entry.domain = texts.domain;
    entry.object = file;
    applicationCache_.Insert(key, std::move(entry));
    RecordRead(*file, startTick);
  }
  return file;
}

// Resolves with the same settings as GetApplicationFile, so the result names the document as that
// method would find it, without opening it. The path must already have its tags substituted and be
// complete.
bool ResourceService::GetDocumentIdentity(const ZoText& path, ServiceRequest* request, ZoText& belowRoot) {
  belowRoot.Clear();
  ZoText full;
  return request != nullptr && server::ResolveDocumentPath(path, ReadPathContext(*request), true, belowRoot, full);
}

// Finds a file below one of the server's own directories instead of the web root. The resolved
// path and its directory are set before the file is opened, so they may be filled although the
// result is null; callers must test the result.
std::shared_ptr<ApplicationFile> ResourceService::GetDirectoryFile(const ZoText& directory, const ZoText& name,
                                                                           ZoText& resolved, ZoText& fileDirectory,
                                                                           ServiceRequest* request) {
  resolved.Clear();
  fileDirectory.Clear();
  const char* relative = name.GetTextEx();
  while (*relative == '/') ++relative;
  // The directory is resolved first, so that the comparison below works when the directory is
  // itself a link. Leading slashes of the name are dropped: "/tags/a.zml" in "/srv/lib" becomes
  // "/srv/lib/tags/a.zml".
  std::unique_ptr<char, FreeDeleter> root(realpath(directory.GetTextEx(), nullptr));
  // Ends here when the directory does not exist or the name is empty or made of slashes alone.
  if (!root || *relative == 0) return nullptr;
  const std::string candidate = std::string(root.get()) + "/" + relative;
  std::unique_ptr<char, FreeDeleter> real(realpath(candidate.c_str(), nullptr));
  // The name may not lead out of the directory, by ".." or by a link.
  if (!real || !server::IsUnderRealRoot(ZoText(real.get()), ZoText(root.get()))) {
    if (request) request->WriteDebugLogF("[Thread] No file %s in the directory %s", relative, root.get());
    return nullptr;
  }
  resolved = real.get();
  SetToDirectoryOf(fileDirectory, resolved);

  const unsigned startTick = GetTickCountEx();
  // The key uses the real path, so different spellings and links to one file share an entry. Its
  // client name is empty, while GetApplicationFile caches only under a non-empty one, so the two
  // groups never meet in the shared cache.
  const ResourceCache<ApplicationFile>::Key key(resolved, ZoText(), ZoText(kServerDirectoryTable));
  if (IsApplicationCaching()) {
    if (auto cached = applicationCache_.Find(key)) {
      RecordRead(*cached, startTick);
      return cached;
    }
  }
  auto data = std::make_unique<system::DataFile>();
  if (data->Open(resolved.GetTextEx(), system::DataFile::kReadWhole) != 0) return nullptr;
  data->SetPath(resolved);
  auto file = ReadFile(*data, kPlainApplicationFile, request);
  if (file && IsApplicationCaching() && file->IsCacheable()) {
    ResourceCache<ApplicationFile>::Entry entry;
    // The domain stays empty, since the entry serves all clients.
    entry.object = file;
    applicationCache_.Insert(key, std::move(entry));
    RecordRead(*file, startTick);
  }
  return file;
}

// With a connection the bytes come through the request; otherwise the file is opened on the local
// disk, after its real path has been checked against the web root.
std::shared_ptr<ApplicationFile> ResourceService::LoadFile(const ZoText& full, const ZoText& webRoot,
                                                                   int kind, ServiceRequest* request) {
  std::unique_ptr<system::DataFile> data;
  if (request && request->HasConnection()) {
    ZoData buffer;
    if (!request->GetNetworkFile(full, buffer)) {
      NoteExhaustedDescriptors(request);
      return nullptr;
    }
    size_t size = 0;
    char* block = buffer.ReleaseBuffer(&size, nullptr);
    // An empty result may come without a block. One allocated byte with size 0 takes its place, so
    // DataFile gets a non-null pointer and the file is read as empty, not reported as missing.
    if (!block) {
      block = static_cast<char*>(std::malloc(1));
      size = 0;
      if (!block) return nullptr;
    }
    data = std::make_unique<system::DataFile>(block, size);
  } else {
    ZoText real;
    if (!RealPathUnderRoot(full, webRoot, real)) return nullptr;
    data = std::make_unique<system::DataFile>();
    // Cleared first, so that an open which fails without setting errno is not blamed on an older
    // error.
    errno = 0;
    if (data->Open(real.GetTextEx(), system::DataFile::kReadWhole) != 0) {
      const int error = errno;
      if (error == EMFILE || error == ENFILE) {
        NoteExhaustedDescriptors(request);
      } else if (request && (error == EACCES || error == EIO || error == ENOMEM)) {
        // The file is there: its cause, not "missing or invalid", is the news.
        request->AddError(zaf::actions::kErrFileOpen, std::strerror(error));
      }
      return nullptr;
    }
  }
  // The file carries the path that was asked for, not the link target it was opened by.
  data->SetPath(full);
  return ReadFile(*data, kind, request);
}

void ResourceService::NoteExhaustedDescriptors(ServiceRequest* request) {
  // The connector answers "not found" for any file it could not open; when
  // this process cannot open one either, the cause is its descriptors.
  const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // A successful probe shows that descriptors are available, so the failed open had another cause
  // and nothing is reported.
  if (probe >= 0) {
    close(probe);
    return;
  }
  // Saved at once, because the calls below may overwrite errno before its text is used in the
  // event.
  const int error = errno;
  if (error != EMFILE && error != ENFILE) return;
  if (request) {
    request->AddError(zaf::actions::kErrFileOpen, "The server has no file descriptor left (Too many open files); raise its "
                                         "limit (ulimit -n, systemd LimitNOFILE=)");
  }
  descriptorShortage_.Report(EVENT_ERROR, CATEGORY_RUNTIME,
                             "Resource Service: Cannot open files: %s. Raise the server's limit of open files "
                             "(ulimit -n, systemd LimitNOFILE=)",
                             std::strerror(error));
}

// Makes a file object of the given kind and lets it parse the data. A null result comes with an
// error on the request, if there is one, except when the factory supplies no object.
std::shared_ptr<ApplicationFile> ResourceService::ReadFile(system::DataFile& data, int kind,
                                                                   ServiceRequest* request) {
  auto file = fileFactory_ != nullptr ? fileFactory_->Create(kind) : nullptr;
  if (!file) return nullptr;
  const int result = file->Read(data, request, true, true);
  if (result == 0) {
    // Reading can succeed and still find a version that is refused, so a result of 0 alone does
    // not make the file usable.
    if (file->GetVersionCode() == ApplicationFile::kRefusedVersion) {
      if (request) request->AddError(zaf::kErrBadFormat, nullptr);
      return nullptr;
    }
    if (request && request->GetDebugLevel() > 1) {
      ZoText path;
      data.GetPath(path);
      request->WriteDebugLogF("[Thread] Network file loaded: %s", path.GetTextEx());
    }
    return file;
  }
  // A corrupt file is returned without its action tree and without an error added here, so callers
  // must expect a file that has no tree.
  if (result == zaf::kErrCorrupt) {
    file->SetActionTree(nullptr);
    return file;
  }
  if (request) request->AddError(result, nullptr);
  return nullptr;
}

// Returns 0 or kErrNotFound. The parsed form is optional and is set only on a cache hit; after a
// miss it is left as it was, and the caller has just the text.
int ResourceService::GetIncludeFile(ZoText& path, ZoText& contents, ServiceRequest* request,
                                    std::shared_ptr<const zml::ParsedText>* form) {
  if (!request) return kErrNotFound;
  ZoText cachePath;
  ZoText full;
  // Unlike in GetApplicationFile, resolving comes before the lookup, because the key is made from
  // the path it produces.
  if (!server::ResolveDocumentPath(path, ReadPathContext(*request), false, cachePath, full)) {
    request->WriteDebugLogF("[Thread] Refused the path %s: it leaves the web root", path.GetTextEx());
    return kErrNotFound;
  }
  const RequestTexts texts = ReadRequestTexts(*request);
  const ResourceCache<CachedInclude>::Key key(cachePath, texts.clientName, texts.webRoot);
  if (texts.CanKey() && IsIncludeCaching()) {
    if (auto cached = includeCache_.Find(key)) {
      contents = cached->text;
      if (form != nullptr) {
        const zml::ParsedText* parsed = cached->form.Get(cached->text.GetData(), cached->text.GetUsableDataSize());
        // This pointer refers to the parsed form but shares ownership of the whole cached include.
        // The form and the text it was built from therefore stay alive after the entry is evicted
        // or purged.
        if (parsed != nullptr) *form = std::shared_ptr<const zml::ParsedText>(cached, parsed);
      }
      request->WriteDebugLogF("[Thread] Got file %s from Include cache", cachePath.GetTextEx());
      return 0;
    }
  }
  ZoData buffer;
  if (!request->GetNetworkFile(full, buffer)) return kErrNotFound;
  // A file without data gives an empty text and still counts as found.
  contents = ZoText(buffer.GetData() ? buffer.GetData() : "", buffer.GetUsableDataSize());
  if (texts.CanKey() && IsIncludeCaching()) {
    ResourceCache<CachedInclude>::Entry entry;
    entry.domain = texts.domain;
    entry.object = std::make_shared<CachedInclude>();
    entry.object->text = contents;
    includeCache_.Insert(key, std::move(entry));
  }
  return 0;
}

// Only looks in the cache and never loads. Since resolved is set before the switch is asked, a
// caller that gets null can load that path itself and hand the result to PutWebServiceFile.
std::shared_ptr<web_service::WebServiceContext> ResourceService::GetWebServiceFile(
    ZoText& path, ZoText& resolved, ServiceRequest* request) {
  resolved.Clear();
  if (!request) return nullptr;
  ZoText belowRoot;
  if (!server::ResolveDocumentPath(path, ReadPathContext(*request), false, belowRoot, resolved)) return nullptr;
  if (!IsWebServiceCaching()) return nullptr;
  // A fixed table name stands in for both client and web root, so one description of a resolved
  // path serves all clients.
  return webServiceCache_.Find(ResourceCache<web_service::WebServiceContext>::Key(resolved, kWebServiceTable,
                                                                                   kWebServiceTable));
}

void ResourceService::PutWebServiceFile(const ZoText& resolved,
                                        std::shared_ptr<web_service::WebServiceContext> description) {
  // A null description is dropped by Insert, and an entry already present stays, so a changed
  // description takes effect only after the old one has been purged or evicted.
  if (!IsWebServiceCaching() || resolved.GetSize() == 0) return;
  ResourceCache<web_service::WebServiceContext>::Entry entry;
  entry.object = std::move(description);
  webServiceCache_.Insert(ResourceCache<web_service::WebServiceContext>::Key(resolved, kWebServiceTable,
                                                                            kWebServiceTable),
                          std::move(entry));
}

// Cached paths are compared from their first character, so a prefix without a leading "/" gets
// one. An empty path stays empty, which callers take as no restriction.
ZoText ResourceService::DirectoryPrefix(const ZoText& path) {
  ZoText prefix = path;
  if (prefix.GetSize() > 0) {
    MakeDirectoryPath(prefix, false);
    if (prefix.GetTextEx()[0] != '/') InsertText(prefix, "/", 0);
  }
  return prefix;
}

// Accepts any leading part of a word, in either case: "inc" matches the first three letters of
// "include" and gives kInclude. An empty or unknown text, such as "includes", which is longer than
// its word, gives kAll.
ResourceService::CacheKind ResourceService::ParseKind(const ZoText& kind) {
  static const struct {
    const char* word;
    CacheKind kind;
  } kWords[] = {{"all", kAll}, {"zaf", kZaf}, {"include", kInclude}, {"webservice", kWebService}};
  const size_t n = kind.GetSize();
  if (n == 0) return kAll;
  for (const auto& word : kWords) {
    if (n <= std::strlen(word.word) && _strnicmp(word.word, kind.GetTextEx(), n) == 0) return word.kind;
  }
  return kAll;
}

// Returns the number of entries removed. A file name takes precedence over a path, and with
// neither, everything of the client and web root goes.
size_t ResourceService::PurgeCache(ServiceRequest* request, const ZoText& path, const ZoText& kind,
                                   const ZoText& file) {
  const CacheKind which = ParseKind(kind);
  const bool zafOn = IsApplicationCaching();
  const bool includeOn = IsIncludeCaching();
  const bool webOn = IsWebServiceCaching();
  const bool doZaf = which == kAll || which == kZaf;
  const bool doInclude = which == kAll || which == kInclude;
  // "all" stops at application files and includes; web service descriptions are removed only when
  // asked for by name.
  const bool doWeb = which == kWebService;
  if (!zafOn && !includeOn && !webOn) {
    if (doZaf)
      ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Application File Cache: Nothing to purge, caching is off.");
    if (doInclude)
      ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Include File Cache: Nothing to purge, caching is off.");
    if (which == kAll || doWeb)
      ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Web Service File Cache: Nothing to purge, caching is off.");
    return 0;
  }
  // This refuses a single kind whose cache is off. With "all", a cache that is off is passed over
  // further down while the other is purged.
  if ((which == kZaf && !zafOn) || (which == kInclude && !includeOn) || (which == kWebService && !webOn)) {
    ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "%s: Nothing to purge, caching is off.",
                      which == kZaf       ? "Application File Cache"
                      : which == kInclude ? "Include File Cache"
                                          : "Web Service File Cache");
    return 0;
  }

  const ZoText prefix = DirectoryPrefix(path);
  // Without a request the client name and web root stay empty. No client's entry has an empty
  // name, so only files of the server's own directories can then match.
  RequestTexts texts;
  if (request) texts = ReadRequestTexts(*request);
  // This form is for the event text alone; matching uses prefix.
  ZoText nativePrefix = prefix;
  if (nativePrefix.GetSize() > 0) system::ToNativeDirectoryPath(nativePrefix);

  size_t total = 0;
  const auto purge = [&](auto& cache, const char* name) {
    size_t count = 0;
    // The name must equal the cached path byte for byte, as ListCachedFiles shows it. The server's
    // own directories are tried only if the client has no such entry, so the count is 0 or 1.
    if (file.GetSize() > 0) {
      using Key = typename std::remove_reference_t<decltype(cache)>::Key;
      // A file of the server's own directories is named by its real path.
      count = cache.Erase(Key(file, texts.clientName, texts.webRoot)) ||
                      cache.Erase(Key(file, ZoText(), ZoText(kServerDirectoryTable)))
                  ? 1
                  : 0;
      ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, count ? "%s: Purged file %s%s" : "%s: File %s%s not found in cache",
                        name, texts.webRoot.GetTextEx(), Located(texts.webRoot, file).GetTextEx());
    } else if (prefix.GetSize() > 0) {
      // Case is ignored here, unlike for a single file, and files of the server's own directories
      // are not reached.
      count = cache.EraseUnder(texts.clientName, texts.webRoot, prefix);
      ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "%s: Purged %d files from path %s%s", name,
                        static_cast<int>(count), texts.webRoot.GetTextEx(),
                        Located(texts.webRoot, nativePrefix).GetTextEx());
    } else {
      // A full purge also drops the files of the server's own directories, which other clients
      // share and will have to load again.
      count = cache.EraseAll(texts.clientName, texts.webRoot) +
              cache.EraseAll(ZoText(), ZoText(kServerDirectoryTable));
      ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "%s: Purged %d files from %s", name, static_cast<int>(count),
                        texts.webRoot.GetTextEx());
    }
    total += count;
  };
  if (doZaf && zafOn) purge(applicationCache_, "Application File Cache");
  if (doInclude && includeOn) purge(includeCache_, "Include File Cache");
  if (doWeb && webOn) {
    // These entries carry no client or web root to select by, so the whole cache is cleared,
    // whatever file or path was given.
    const size_t count = webServiceCache_.Clear();
    ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Web Service File Cache: Purged %d files", static_cast<int>(count));
    total += count;
  }
  return total;
}

// Rows are added after those already in the vector. Web service descriptions are not listed, so
// asking for that kind adds nothing.
void ResourceService::ListCachedFiles(ServiceRequest* request, const ZoText& path, const ZoText& kind,
                                      std::vector<CachedRow>& rows) {
  if (!request) return;
  const CacheKind which = ParseKind(kind);
  const ZoText prefix = DirectoryPrefix(path);
  const RequestTexts texts = ReadRequestTexts(*request);
  ZoText format;
  request->GetTimestampFormat(format);
  if (format.GetSize() == 0) format = "%Y-%b-%d %H:%M:%S";
  const auto add = [&](auto& cache, const char* label) {
    // List hands back copies, so the formatting runs without the cache's lock. Each copy also
    // holds its object, which keeps the size readable if the entry is purged meanwhile. Files of
    // the server's own directories have other keys and do not appear.
    for (const auto& item : cache.List(texts.clientName, texts.webRoot)) {
      // The files under the directory, as a purge of that path takes them.
      if (prefix.GetSize() > 0 && (item.first.appfile.size() < prefix.GetSize() ||
                                   _strnicmp(item.first.appfile.c_str(), prefix.GetTextEx(), prefix.GetSize()) != 0))
        continue;
      // The columns are path, cache label, domain, size and time of last use, in this order.
      CachedRow row;
      row[0] = ZoText(item.first.appfile.data(), item.first.appfile.size());
      row[1] = label;
      row[2] = item.second.domain;
      row[3] = static_cast<unsigned long long>(ResourceSizeOf(*item.second.object));
      std::tm local{};
      // The variant with a caller's buffer is needed because several requests may format times at
      // once.
      localtime_r(&item.second.lastUse, &local);
      char stamp[256];
      const size_t n = YVMtsStrftime(stamp, sizeof stamp, format.GetTextEx(), &local);
      row[4] = ZoText(stamp, n);
      rows.push_back(std::move(row));
    }
  };
  if (which == kAll || which == kZaf) add(applicationCache_, "ZAF");
  if (which == kAll || which == kInclude) add(includeCache_, "Include");
}

// Unlike PurgeCache, this ignores the switches and empties the caches for all clients. Files that
// requests still hold stay valid until they let go of them.
void ResourceService::FlushAll() {
  const size_t applications = applicationCache_.Clear();
  const size_t includes = includeCache_.Clear();
  const size_t webServices = webServiceCache_.Clear();
  ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Application File Cache: Flushed %d files",
                    static_cast<int>(applications));
  ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Include File Cache: Flushed %d files", static_cast<int>(includes));
  ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Web Service Cache: Flushed %d files", static_cast<int>(webServices));
}

}  // namespace quorvel
