#pragma once
// The server's root object: a thread whose routine is the main loop, and the
// owner of the configuration, the services, the worker pool and the lists
// that live as long as the process. There is one per process, reachable
// through GetApplication; server::Main derives from it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config_file/config_file.h"
#include "server/settings_store.h"
#include "server/url_fetch_application_host.h"
#include "server/worker.h"
#include "string/zo_text.h"
#include "system/event.h"
#include "system/mutex.h"
#include "system/read_write_lock.h"
#include "system/server_statistics.h"
#include "system/thread.h"

namespace quorvel {

class HttpRequester;
class Request;
class RequestDataSources;
class RequestObjects;
namespace data_source {
class DataSourceService;
}
namespace cron {
class Cron;
}
class VariableStoreService;
class LogService;
class ResourceService;
class ObjectSecurity;
class AppRegistry;
namespace email {
class EmailService;
}
namespace meta_object {
class MetaObjectService;
}
namespace web_service {
class WebService;
}
namespace zaf {
class ActionFileFactory;
class ActionRegistry;
namespace protect {
class KeySource;
}
}
class ActionSpecification;
class ApplicationCustomTags;
class HTMLResultsGenerator;
class ServiceRequest;
namespace server {
class ApplicationScopeStore;
class ObjectCalls;
}
namespace zml {
class CustomTags;
class Engine;
}

// Scope ids of the variable stores that the configuration uses.
inline constexpr int kSystemScope = 3;
inline constexpr int kDomainScope = 4;
inline constexpr int kApplicationScope = 5;

// Run phases of the server (see Application::Step).
enum RunPhase : int {
  kPhaseStarting = 0,         // the start-up URL is still to be sent
  kPhaseStartupUrl = 1,       // waiting for the start-up URL's answer
  kPhaseStartingUsers = 2,    // the applications' start-up URLs
  kPhaseRunning = 3,
  kPhaseShutdownUrl = 4,      // waiting for the shutdown URL's answer
  kPhaseStopping = 5,
  kPhaseStopped = 6,
};

// "Could not write to configuration file."
inline constexpr int kErrConfigFileWrite = -115;

class Application : public Thread {
 public:
  // A setting's value read as the process started (the stanza itself);
  // secrets that no scope may show are read this way.
  bool GetStanzaValue(const char* key, ZoText& value);

  struct TDomainInfo {
    ZoText host;
    ZoText domain;
  };

  static constexpr unsigned kMaxWorkerCount = 256;
  static constexpr unsigned kDefaultWorkerCount = 5;
  static constexpr const char* kDirectoryStanza = "Quorvel Definitions";
  static constexpr const char* kDefaultConfigurationFile = "server.ini";

  Application(const char* configurationFile, const char* configurationName);
  ~Application() override;

  // The main loop; true when the server started and shut down cleanly.
  bool Process() override;

  // --- virtual operations, in slot order ---
  // A system-scope setting changed (request null at start-up): applies it
  // and writes it back; false refuses the write-back.
  virtual bool OnConfigurationChange(Request* request, int scope, const char* name, ZoText& value);
  virtual void GetServerInfo(ZoText& text);
  virtual void GetVersion(ZoText& text);
  virtual void GetPlatformName(ZoText& text);
  virtual void StartWorkers();
  virtual void SetDecimalChar(const char* text);
  virtual void SetThousandsChar(const char* text);
  virtual void SetCurrencyChar(const char* text);
  virtual bool Initialize();
  virtual bool InitializeServices();
  virtual bool Shutdown();
  virtual server::Worker* CreateWorkerRequest() { return nullptr; }
  virtual void SetQueueLimit(unsigned) {}
  virtual unsigned GetQueueLimit() { return 0; }
  virtual unsigned GetQueueMaximum() { return 0; }
  virtual bool Tick(unsigned count);

  // --- configuration ---
  bool OpenConfiguration(const char* fileName, const char* configurationName);
  bool AddMissingDefaults();
  bool AssignDefaults();
  void LoadConfiguration();
  void ConfigureFromStanza(const char* name);
  bool ValidateSetting(bool strict, int scope, const char* name, ZoText& value);
  bool WriteConfiguration(Request* request);
  bool ReloadConfiguration(Request* request);
  void SetSystemVariable(const char* name, const char* text);
  // A system-scope setting as text; false when it is not set.
  bool GetSetting(const char* name, ZoText& value);
  void GetUserKey(ZoText& value) { GetSetting("userKey", value); }
  void GetAltUserKey(ZoText& value) { GetSetting("altuserKey", value); }
  void GetDateFormat(ZoText& value) { GetSetting("dateFormat", value); }
  void GetTimeFormat(ZoText& value) { GetSetting("timeFormat", value); }
  void GetTimestampFormat(ZoText& value) { GetSetting("timestampFormat", value); }
  void GetPostArgFilter(ZoText& value) { GetSetting("postArgFilter", value); }
  void GetHttpIdentity(Request* request, ZoText& userAgent, ZoText& from);
  void LoadHeaderFile();
  void GetConfigurationName(ZoText& name);
  const ZoText& GetConfigurationFileName() const { return configurationFile_; }
  config_file::ConfigFile* GetConfigFile() { return configFile_.get(); }
  bool IsStanzaCreated() const { return stanzaCreated_; }
  bool IsLockConfig() const { return lockConfig_; }
  bool IsExtendedArray() const { return extendedArray_; }
  SettingsStore& GetSettings() { return *settings_; }
  VariableStoreService* GetVariableStoreService() { return variableStore_.get(); }
  LogService* GetLogService() { return logService_.get(); }
  ResourceService* GetResourceService() { return resourceService_.get(); }
  email::EmailService* GetEmailService() { return emailService_.get(); }
  data_source::DataSourceService* GetDataSourceService() { return dataSources_.get(); }
  // The data-source service as the requests see it.
  RequestDataSources* GetRequestDataSources();
  meta_object::MetaObjectService* GetMetaObjectService() { return metaObjectService_.get(); }
  // The object service as the requests see it.
  RequestObjects* GetObjectCalls();
  // The tag language engine, its tags registered and filled by
  // InitializeServices.
  zml::Engine* GetTemplateEngine() { return engine_.get(); }
  web_service::WebService* GetWebService() { return webService_.get(); }
  AppRegistry* GetAppRegistry() { return appRegistry_.get(); }
  ObjectSecurity* GetObjectSecurity() { return objectSecurity_.get(); }
  // The host of the application's URL fetches and its scheduler.
  net::UrlFetchHost& GetUrlFetchHost() { return fetchHost_; }

  // --- run phases, tick, workers ---
  RunPhase Step(bool stopping);
  bool CheckRunPhase(const char* documentText, int& errorCode);
  RunPhase GetRunPhase() const { return runPhase_.load(); }
  void CancelLongQueries();
  bool RunServiceMaintenance();
  void StartScheduler(bool reload);
  void StopWorkers();
  unsigned GetWorkerCount() const { return workerCount_; }
  void SetWorkerCount(unsigned count) { workerCount_ = count; }
  std::size_t GetWorkerThreadCount() const { return workers_.size(); }
  bool IsStopping() const { return stopping_.load(); }
  // Set when the start-up ended: succeeded, or failed.
  enum class StartState { Pending, Started, Failed };
  StartState WaitForStartup(unsigned ms);
  // What the main loop returned, once it has ended.
  bool HasSucceeded() const { return succeeded_.load(); }
  unsigned GetStartStopTimeout() const { return startStopTimeout_; }

  // --- the stop ---
  // The whole stop, from the first ask to the process's end, takes at most
  // the shutdown time (SHUTDOWNTIMEOUT, seconds).
  static constexpr unsigned kDefaultShutdownTimeout = 60000;  // ms
  static constexpr unsigned kLongestShutdownTimeout = 3600000;
  // Asks the main loop to stop; the shutdown time counts from the first ask.
  void RequestStop();
  unsigned GetShutdownTimeout() const { return shutdownTimeout_.load(); }
  void SetShutdownTimeout(unsigned ms) { shutdownTimeout_.store(ms); }
  // Milliseconds left of the shutdown time (all of it while no stop is asked).
  unsigned GetStopTimeLeft() const;
  // How the application thread ended, for the process entry.
  enum class EndState {
    Clean,               // everything stopped and was freed
    ThreadsLeftRunning,  // threads that did not stop still use the services
    StopOverdue,         // the shutdown time passed before the thread ended
  };
  // Waits for the application thread; once the shutdown time of an asked
  // stop has passed, waits no more. Threads left running, or a stop that is
  // overdue, mean the process must end without freeing anything.
  EndState WaitForEnd();
  bool HasThreadsLeftRunning() const { return threadsLeftRunning_.load(); }

  // --- running requests and statistics ---
  server::Worker* GetRequestForCurrentThread();
  void RegisterRunningRequest(Request* request);
  void UnregisterRunningRequest(Request* request);
  std::size_t GetRunningRequestCount();
  void RecordRequest(unsigned readTime, unsigned processTime, unsigned writeTime, bool killed);
  void RecordNetworkFile(unsigned bytes, unsigned milliseconds);
  ServerStatistics* GetStatistics() { return statistics_.get(); }

  // --- what requests and plug-ins ask of the services ---
  // Whether an object of that kind and class may be created: the running
  // request's application must allow it (when the request has one), and the
  // server-wide rules in any case.
  // sameObject, when given, decides whether a name the rules list stands
  // for the object (see ObjectSecurity::IsAllowed).
  bool CheckObjectSecurity(const char* kind, const char* className,
                           const std::function<bool(const std::string&)>& sameObject = nullptr);
  // Requests an object's expiry address (on the expiry-trigger thread) when
  // it names this machine or a host of the objectExpiryHosts setting.
  void RequestObjectExpiryUrl(const ZoText& url, Request* request);
  std::unique_ptr<HTMLResultsGenerator> CreateResultsGenerator(ServiceRequest* request,
                                                               const ActionSpecification* action,
                                                               const void* results);
  // Custom tags, each returned with its read lock held (given back with
  // ReleaseCustomTagLock): 0 the server's own set, n the set of application
  // n - 1 of the registry; null after the last.
  zml::CustomTags* GetCustomTags(size_t index);
  // The application's set when it defines the tag, else the server's own
  // set when it does; null (no lock held) otherwise.
  zml::CustomTags* FindCustomTags(const char* tagName, const ZoText& applicationKey);
  void ReleaseCustomTagLock(const zml::CustomTags* tags);
  // Reloads the server's own set (scope empty or "system"; needs the
  // configuration password) or the set of the request's application
  // ("application"; needs its password in the user variable configPasswd);
  // false after the error was recorded on the request.
  bool ReloadCustomTags(const ZoText& scope, Request& request);
  // Loads the server's own custom tags from customTagsPath (default: the
  // folder CustomTags of the configuration directory).
  void LoadGlobalCustomTags();

  // --- host and domains ---
  void GetDomainForHost(const char* host, ZoText& domain);
  const std::vector<TDomainInfo>& GetDomains() const { return domains_; }
  const ZoText& GetServerId() const { return serverId_; }
  const ZoText& GetHostName() const { return hostName_; }
  const ZoText& GetHostAddress() const { return hostAddress_; }
  const ZoText& GetHostDomain() const { return hostDomain_; }
  unsigned GetStartTick() const { return startTick_; }

 protected:
  // Undoes a start-up that failed part-way: stops what was started, without
  // saving anything, so nothing is left running.
  virtual void AbandonStart();
  // Stops the workers and scheduler and de-initialises what the start-up
  // made, in reverse. A shutdown (report) saves the variable stores again
  // once the workers have stopped and reports each failure as a warning; an
  // abandoned start saves nothing. Threads that did not stop within the
  // shutdown time still run in the services: then nothing is freed.
  void TearDown(bool report);
  // Saves what must outlive a restart: as the stop begins, and again once
  // the workers have stopped.
  virtual void SaveVariableStores() {}
  // The stop begins: the clock of the shutdown time starts (once) and the
  // variables are saved before anything waits.
  void BeginStop();
  // SHUTDOWNTIMEOUT into the shutdown time.
  void ReadShutdownTimeout();
  // Milliseconds left until the threads the stop waits for must have ended:
  // the shutdown time less a reserve for the rest of the stop.
  unsigned GetThreadWaitLeft() const;
  void LoadDomains();
  void LoadObjectSecurity();
  void LoadApplications();
  bool LoadJavaVM();
  void ResolveHost();
  // Reads the worker count once, validated, for the workers and the worker
  // variable stores alike.
  unsigned ReadWorkerCount();
  // The shared variable store's time-out from variableTimeout (minutes).
  void ApplyVariableTimeout(const ZoText& minutes);
  // dsConfigFile read into the data-source service and the system array
  // dsConfig.
  void LoadDataSourceConfiguration();
  // A changed dsConfig cell or dsConfigFile written to the data sources'
  // file.
  void WriteDataSourceConfiguration(Request* request, const char* name, const ZoText& value);
  void RegisterVariableCallbacks();

  // First made, last gone: the scheduler, the requesters and the variable
  // store's trigger thread use it.
  server::ApplicationFetchHost fetchHost_{*this};
  std::unique_ptr<ServerStatistics> statistics_;
  // The queue maximum last written to the statistics; none yet.
  std::atomic<unsigned> recordedQueueMaximum_{~0u};
  std::unique_ptr<cron::Cron> scheduler_;
  // Sends the start-up and shutdown URLs; out of the live-requester count
  // while it waits between them.
  std::unique_ptr<HttpRequester> startupRequester_;
  bool startupRequesterIdle_ = false;
  unsigned startTick_;
  bool extendedArray_ = false;
  unsigned seed_;
  std::vector<std::unique_ptr<server::Worker>> workers_;
  ZoText serverId_;
  ZoText hostAddress_{"127.0.0.1"};
  ZoText hostName_{"localhost"};
  ZoText hostDomain_;
  bool lockConfig_ = true;
  std::atomic<RunPhase> runPhase_{kPhaseStarting};
  ZoText startupUrl_;
  ZoText shutdownUrl_;
  unsigned urlSentTick_ = 0;
  unsigned startStopTimeout_ = 60000;
  unsigned workerCount_ = 0;
  Event maintenanceEvent_{false, false};
  Mutex applicationMutex_;
  std::atomic<bool> stopping_{false};
  // Milliseconds of the steady clock at the first stop request, plus 1; 0
  // while none was asked.
  std::atomic<long long> stopAskedAt_{0};
  std::atomic<unsigned> shutdownTimeout_{kDefaultShutdownTimeout};
  std::atomic<bool> threadsLeftRunning_{false};
  ReadWriteLock customTagLock_;
  std::vector<Request*> runningRequests_;
  Mutex runningMutex_;
  std::size_t highestRunning_ = 0;
  std::size_t lowestRunning_ = 0;
  std::vector<TDomainInfo> domains_;
  std::unique_ptr<config_file::ConfigFile> configFile_;
  config_file::ConfigFile::StanzaPtr stanza_;
  bool stanzaCreated_ = false;
  bool loading_ = false;  // LoadConfiguration runs: nothing is written back
  ZoText configurationName_;
  ZoText configurationFile_;
  std::unique_ptr<AppRegistry> appRegistry_;
  std::unique_ptr<ObjectSecurity> objectSecurity_;
  // The services, created with the object and started by the start-up.
  std::unique_ptr<email::EmailService> emailService_;
  std::unique_ptr<LogService> logService_;
  // Writes its "[Expired]" lines to the log service, so it comes after it.
  std::unique_ptr<data_source::DataSourceService> dataSources_;
  // The protection keys, read from the stanza at each use.
  std::unique_ptr<zaf::protect::KeySource> protectionKeys_;
  std::unique_ptr<zaf::ActionRegistry> actions_;
  std::unique_ptr<zaf::ActionFileFactory> fileFactory_;
  std::unique_ptr<ResourceService> resourceService_;
  std::unique_ptr<VariableStoreService> variableStore_;
  std::unique_ptr<meta_object::MetaObjectService> metaObjectService_;
  std::unique_ptr<server::ObjectCalls> objectCalls_;
  // Reads its descriptions through the resource service, so it comes after it.
  std::unique_ptr<web_service::WebService> webService_;
  std::unique_ptr<server::ApplicationScopeStore> applicationScopes_;
  std::unique_ptr<zml::CustomTags> globalCustomTags_;
  std::unique_ptr<ApplicationCustomTags> customTagSets_;
  std::unique_ptr<zml::Engine> engine_;
  std::unique_ptr<SettingsStore> settings_;

  // Start-up bookkeeping, so that a failed start can be undone.
  bool parsersReady_ = false;
  bool curlReady_ = false;
  bool javaVmLoaded_ = false;
  Event startupDone_{true, false};
  std::atomic<StartState> startState_{StartState::Pending};
  std::atomic<bool> succeeded_{false};
};

}  // namespace quorvel
