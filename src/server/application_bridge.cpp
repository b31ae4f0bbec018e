/*
 * Answers what a running request asks of the server by passing each question to the shared
 * Application, which owns the services. Where a service can be absent, the logging and cache calls
 * check for null first, then use the RequestApplication version, return a neutral value or do
 * nothing. BeginRequest and EndRequest bracket a request in the Application's running list, and a
 * custom tag set obtained through Find or At stays read-locked until Release. CreateServerWorker
 * ties the parts together: each worker gets its own request, and each request its own bridge to
 * the same Application.
 */
#include "server/application_bridge.h"

#include <iterator>

#include "request/default_html.h"
#include "server/application.h"
#include "server/application_registry.h"
#include "server/logging_service.h"
#include "server/resource_service.h"
#include "server/server_request.h"
#include "server/worker.h"
#include "web_service/web_service.h"
#include "zml/engine.h"

namespace quorvel {

// The Application's getter drops the found-or-not result of GetSetting, so the text is emptied
// first; otherwise a caller's earlier text could pass for the key when the setting is not set.
void ApplicationBridge::GetUserKey(ZoText& out) {
  out.Clear();
  application_.GetUserKey(out);
}

void ApplicationBridge::GetAltUserKey(ZoText& out) {
  out.Clear();
  application_.GetAltUserKey(out);
}

void ApplicationBridge::GetDefaultDateFormat(ZoText& out) {
  out.Clear();
  application_.GetDateFormat(out);
  // Only the size is tested, so a setting that is present but empty counts as not set and also
  // gives the built-in format.
  if (out.GetSize() == 0) RequestApplication::GetDefaultDateFormat(out);
}

void ApplicationBridge::GetDefaultTimeFormat(ZoText& out) {
  out.Clear();
  application_.GetTimeFormat(out);
  if (out.GetSize() == 0) RequestApplication::GetDefaultTimeFormat(out);
}

void ApplicationBridge::GetDefaultTimestampFormat(ZoText& out) {
  out.Clear();
  application_.GetTimestampFormat(out);
  if (out.GetSize() == 0) RequestApplication::GetDefaultTimestampFormat(out);
}

void ApplicationBridge::GetConfigurationName(ZoText& out) { application_.GetConfigurationName(out); }

VariableStoreService* ApplicationBridge::GetVariableStoreService() {
  return application_.GetVariableStoreService();
}

ServerStatistics* ApplicationBridge::GetStatistics() { return application_.GetStatistics(); }

email::EmailService* ApplicationBridge::GetEmailService() { return application_.GetEmailService(); }

// Returning the service as a SoapEndpoint needs the full WebService definition, since
// application.h only forward-declares the class; hence the include above.
SoapEndpoint* ApplicationBridge::GetWebService() { return application_.GetWebService(); }

ApplicationFiles* ApplicationBridge::GetApplicationFiles() { return application_.GetResourceService(); }

net::UrlFetchHost& ApplicationBridge::GetUrlFetchHost() { return application_.GetUrlFetchHost(); }

void ApplicationBridge::GetHttpIdentity(ZoText& userAgent, ZoText& from) {
  // No request is handed over, so the identity cannot depend on which request asks.
  application_.GetHttpIdentity(nullptr, userAgent, from);
}

RequestDataSources* ApplicationBridge::GetDataSources() { return application_.GetRequestDataSources(); }

RequestObjects* ApplicationBridge::GetObjects() { return application_.GetObjectCalls(); }

TemplateEngine* ApplicationBridge::GetTemplateEngine() { return application_.GetTemplateEngine(); }

// The running list holds plain pointers and owns nothing, so EndRequest must follow before the
// request is destroyed.
void ApplicationBridge::BeginRequest(Request& request) {
  application_.RegisterRunningRequest(&request);
}

void ApplicationBridge::EndRequest(Request& request) {
  application_.UnregisterRunningRequest(&request);
}

void ApplicationBridge::RecordRequestTimes(unsigned read, unsigned process, unsigned finish,
                                           bool failed) {
  application_.RecordRequest(read, process, finish, failed);
}

void ApplicationBridge::RunIdleTasks(Request&) {
  // Once a stop was asked, no new maintenance round begins here; a round already under way is not
  // interrupted by this test.
  if (application_.IsStopping()) return;
  application_.RunServiceMaintenance();
}

int ApplicationBridge::GetLoggingLevel() {
  LogService* log = application_.GetLogService();
  return log != nullptr ? log->GetLoggingLevel() : 0;
}

bool ApplicationBridge::IsLogArgumentsOn() {
  LogService* log = application_.GetLogService();
  return log != nullptr && log->GetLogArguments();
}

void ApplicationBridge::FormatLogLine(Request& request, ZoData& out, const ZoText& message,
                                      bool useUserReference) {
  LogService* log = application_.GetLogService();
  if (log == nullptr) {
    RequestApplication::FormatLogLine(request, out, message, useUserReference);
    return;
  }
  const ZoText none;
  // The third argument is null when the user reference is wanted and points to an empty text when
  // it is not. The two are distinct to the callee, so null must not be replaced by an empty text.
  log->FormatLogLine(out, message, useUserReference ? nullptr : &none, &request.Services(), useUserReference);
}

void ApplicationBridge::WriteLog(const ZoData& line, bool forced) {
  // Without a log service the line is dropped, even a forced one.
  if (LogService* log = application_.GetLogService()) log->Write(line, false, nullptr, nullptr, forced);
}

void ApplicationBridge::DigestUserReference(const ZoText& reference, ZoText& out) {
  LogService* log = application_.GetLogService();
  if (log == nullptr) {
    RequestApplication::DigestUserReference(reference, out);
    return;
  }
  out = log->DigestUserReference(reference);
}

void ApplicationBridge::FormatDebugRow(Request& request, const ZoText& line, ZoData& rows) {
  LogService* log = application_.GetLogService();
  if (log == nullptr) {
    RequestApplication::FormatDebugRow(request, line, rows);
    return;
  }
  log->FormatDebugRow(rows, line.GetTextEx(), &request.Services());
}

void ApplicationBridge::FlushAllCaches() {
  if (ResourceService* resources = application_.GetResourceService()) resources->FlushAll();
}

// Both arrays use the same order: 0 application files, 1 includes, 2 web services. Without a
// resource service the figures stay as the caller set them, so the caller should initialise them.
void ApplicationBridge::GetCacheFigures(CacheFigures& figures) {
  ResourceService* resources = application_.GetResourceService();
  if (resources == nullptr) return;
  figures.entries[0] = resources->GetApplicationCache().GetCount();
  figures.entries[1] = resources->GetIncludeCache().GetCount();
  figures.entries[2] = resources->GetWebServiceCache().GetCount();
  figures.bytes[0] = resources->GetApplicationCache().GetTotalSize();
  figures.bytes[1] = resources->GetIncludeCache().GetTotalSize();
  figures.bytes[2] = resources->GetWebServiceCache().GetTotalSize();
}

size_t ApplicationBridge::PurgeCache(Request& request, const ZoText& path, const ZoText& types,
                                     const ZoText& name) {
  ResourceService* resources = application_.GetResourceService();
  return resources != nullptr ? resources->PurgeCache(&request.Services(), path, types, name) : 0;
}

void ApplicationBridge::ListCachedFiles(Request& request, const ZoText& path, const ZoText& types,
                                        std::vector<std::vector<ZoText>>& rows) {
  ResourceService* resources = application_.GetResourceService();
  if (resources == nullptr) return;
  std::vector<ResourceService::CachedRow> cached;
  resources->ListCachedFiles(&request.Services(), path, types, cached);
  // Rows are appended, so 3 cached files added to 2 existing rows give 5. The cells can be moved
  // out because the local list is discarded right afterwards.
  for (ResourceService::CachedRow& row : cached)
    rows.emplace_back(std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
}

bool ApplicationBridge::ReloadConfiguration(Request& request) {
  return application_.ReloadConfiguration(&request);
}

bool ApplicationBridge::GetApplicationInfo(const ZoText& key, ZoText* path, ZoText* name,
                                           ZoText* keyOut) {
  AppRegistry* registry = application_.GetAppRegistry();
  return registry != nullptr && registry->GetAppInfo(key, path, name, keyOut);
}

// A set that is returned carries a read lock the caller must give back through Release; null
// carries none.
zml::CustomTags* ApplicationCustomTags::Find(const ZoText& tagName, const ZoText& applicationKey) {
  return application_.FindCustomTags(tagName.GetTextEx(), applicationKey);
}

// With two registered applications, indexes 0 to 2 give sets and 3 gives null, which ends a walk.
// Each set received needs its own Release.
zml::CustomTags* ApplicationCustomTags::At(size_t index) { return application_.GetCustomTags(index); }

void ApplicationCustomTags::Release(const zml::CustomTags* tags) { application_.ReleaseCustomTagLock(tags); }

bool ApplicationCustomTags::Reload(const ZoText& scope, Request& request) {
  return application_.ReloadCustomTags(scope, request);
}

bool ApplicationBridge::CheckServerState(const ZoText& path, int& code) {
  return application_.CheckRunPhase(path.GetTextEx(), code);
}

void ApplicationBridge::MapDomain(const ZoText& serverName, ZoText& out) {
  application_.GetDomainForHost(serverName.GetTextEx(), out);
}

bool ApplicationBridge::FindApplicationKey(ZoText& key, const ZoText& path, const ZoText& domain) {
  key.Clear();
  AppRegistry* registry = application_.GetAppRegistry();
  if (registry != nullptr && registry->FindApplication(key, path, domain)) return true;
  // Clears whatever a failed search may have written, so false always comes with an empty key.
  key.Clear();
  return false;
}

std::unique_ptr<HTMLResultsGenerator> ApplicationBridge::CreateResultsGenerator(
    Request& request, const ActionSpecification* action, const void* dataSource) {
  return application_.CreateResultsGenerator(&request.Services(), action, dataSource);
}

// The caller owns the returned worker, which in turn owns its request and, through it, the bridge.
// The Application must outlive them, as the bridge calls into it.
server::Worker* CreateServerWorker(Application& application, server::ConnectionSource* source) {
  return new server::Worker(std::make_unique<server::Request>(std::make_unique<ApplicationBridge>(application),
                                                              source, application.GetStatistics()));
}

}  // namespace quorvel
