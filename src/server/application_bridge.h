/*
 * Puts two narrow interfaces, one for the request core and one for the tag engine, in front of a
 * single Application, so that those layers work against RequestApplication and zml::CustomTagSets
 * and not against the server's own class. Both adapters keep just a reference and no state of
 * their own, so the state and locks behind their calls are the application's. A worker request
 * made by CreateServerWorker meets the application through the first adapter.
 */
#pragma once
// The server's application object as the request core sees it, its custom
// tag sets as the tag engine sees them, and the worker requests that the
// application's pool runs.
#include <memory>

#include "request/request_application.h"
#include "zml/custom_tag_sets.h"

namespace quorvel {

// A forward declaration is enough because the adapters store a reference only; code that includes
// this header need not see the application's members.
class Application;

namespace server {
class ConnectionSource;
class Worker;
}

// The application has to outlive every bridge made for it: the reference is neither owned nor
// checked.
class ApplicationBridge : public RequestApplication {
 public:
  explicit ApplicationBridge(Application& application) : application_(application) {}

  void GetUserKey(ZoText& out) override;
  void GetAltUserKey(ZoText& out) override;
  void GetDefaultDateFormat(ZoText& out) override;
  void GetDefaultTimeFormat(ZoText& out) override;
  void GetDefaultTimestampFormat(ZoText& out) override;
  void GetConfigurationName(ZoText& out) override;
  VariableStoreService* GetVariableStoreService() override;
  ServerStatistics* GetStatistics() override;
  email::EmailService* GetEmailService() override;
  RequestDataSources* GetDataSources() override;
  SoapEndpoint* GetWebService() override;
  RequestObjects* GetObjects() override;
  ApplicationFiles* GetApplicationFiles() override;
  net::UrlFetchHost& GetUrlFetchHost() override;
  void GetHttpIdentity(ZoText& userAgent, ZoText& from) override;
  TemplateEngine* GetTemplateEngine() override;
  void BeginRequest(Request& request) override;
  void EndRequest(Request& request) override;
  void RecordRequestTimes(unsigned read, unsigned process, unsigned finish, bool failed) override;
  void RunIdleTasks(Request& request) override;
  int GetLoggingLevel() override;
  bool IsLogArgumentsOn() override;
  void FormatLogLine(Request& request, ZoData& out, const ZoText& message,
                     bool useUserReference) override;
  void WriteLog(const ZoData& line, bool forced) override;
  void DigestUserReference(const ZoText& reference, ZoText& out) override;
  void FormatDebugRow(Request& request, const ZoText& line, ZoData& rows) override;
  void FlushAllCaches() override;
  void GetCacheFigures(CacheFigures& figures) override;
  size_t PurgeCache(Request& request, const ZoText& path, const ZoText& types,
                    const ZoText& name) override;
  void ListCachedFiles(Request& request, const ZoText& path, const ZoText& types,
                       std::vector<std::vector<ZoText>>& rows) override;
  bool ReloadConfiguration(Request& request) override;
  bool GetApplicationInfo(const ZoText& key, ZoText* path, ZoText* name, ZoText* keyOut) override;
  bool CheckServerState(const ZoText& path, int& code) override;
  void MapDomain(const ZoText& serverName, ZoText& out) override;
  bool FindApplicationKey(ZoText& key, const ZoText& path, const ZoText& domain) override;
  std::unique_ptr<HTMLResultsGenerator> CreateResultsGenerator(Request& request,
                                                               const ActionSpecification* action,
                                                               const void* dataSource) override;

 private:
  // Being a reference, it is fixed at construction, and a bridge cannot be assigned to another
  // one.
  Application& application_;
};

// Application's own lookups hand out a set with a read lock still held, while its reload asks for
// the write lock. A set that was found must therefore be released before the same thread reloads,
// or the reload waits for its own reader.
class ApplicationCustomTags final : public zml::CustomTagSets {
 public:
  explicit ApplicationCustomTags(Application& application) : application_(application) {}

  zml::CustomTags* Find(const ZoText& tagName, const ZoText& applicationKey) override;
  zml::CustomTags* At(size_t index) override;
  // The pointer itself tells Application::ReleaseCustomTagLock which lock to free, the global one
  // or the registry's, so the caller passes back exactly what it was given.
  void Release(const zml::CustomTags* tags) override;
  bool Reload(const ZoText& scope, Request& request) override;

 private:
  Application& application_;
};

// A worker request of the server: it takes its connections from source and
// reaches the application through its own bridge. The caller owns it.
server::Worker* CreateServerWorker(Application& application, server::ConnectionSource* source);

}  // namespace quorvel
