/*
 * Owns the server's services and takes them from configuration through start-up to shutdown. The
 * constructor only creates and connects them; Initialize opens the configuration stanza, and
 * InitializeServices then starts the services one by one, where a later one may need an earlier
 * one. TearDown stops the threads first and only then ends the services, and it serves both a
 * normal shutdown and an abandoned start. In between, workers register their requests here, under
 * runningMutex_, and report their timings to the shared statistics block.
 */
#include "server/application.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "config_file/config_file.h"
#include "data_source/data_source_service.h"
#include "datetime/yvmts.h"
#include "email/email_service.h"
#include "meta_object/service/meta_object_service.h"
#include "net/http_requester.h"
#include "request/request.h"
#include "resource/string_catalogue.h"
#include "resource/version.h"
#include "server/application_bridge.h"
#include "server/application_registry.h"
#include "server/application_scope_store.h"
#include "server/cron.h"
#include "server/logging_service.h"
#include "server/object_calls.h"
#include "server/object_security.h"
#include "server/request_setup.h"
#include "server/resource_service.h"
#include "string/ascii_compare.h"
#include "system/event_log.h"
#include "system/java_vm.h"
#include "system/tick_clock.h"
#include "variable/variable_store_service.h"
#include "web_service/web_service.h"
#include "zaf/action_registry.h"
#include "zaf/actions/database/bind_tag.h"
#include "zaf/framework_setup.h"
#include "zaf/protect/protection.h"
#include "zcf/zcf_object.h"
#include "zml/engine.h"
#include "zml/tags/built_in_tags.h"

namespace quorvel {

namespace {

// The protection keys of the application's files: its stanza, read at each
// use, so that a reload's values apply.
class StanzaKeys final : public zaf::protect::KeySource {
 public:
  // Keeps only a reference, so the application must outlive this object and the file factory that
  // is given it.
  explicit StanzaKeys(Application& application) : application_(application) {}
  bool ReadKeySetting(const char* name, ZoText& value) override { return application_.GetStanzaValue(name, value); }

 private:
  Application& application_;
};

}  // namespace

// Many initialisers use members set up before them: dataSources_ takes logService_, fileFactory_
// takes actions_ and protectionKeys_, and engine_ takes customTagSets_. Members are built in the
// order the class declares them, not in the order of this list, so the declarations must keep the
// same sequence. The seed is cut to 15 bits, 0 to 32767; a tick count of 1 gives 2745024 >> 16 =
// 41.
Application::Application(const char* configurationFile, const char* configurationName)
    : startTick_(GetTickCountEx()),
      seed_(((GetTickCountEx() * 214013u + 2531011u) >> 16) & 0x7FFFu),
      applicationMutex_(Mutex::Private),
      runningMutex_(Mutex::Private),
      configurationName_(configurationName ? configurationName : ""),
      configurationFile_(configurationFile ? configurationFile : ""),
      appRegistry_(std::make_unique<AppRegistry>(&fetchHost_)),
      objectSecurity_(std::make_unique<ObjectSecurity>()),
      emailService_(std::make_unique<email::EmailService>()),
      logService_(std::make_unique<LogService>()),
      dataSources_(std::make_unique<data_source::DataSourceService>(logService_.get())),
      protectionKeys_(std::make_unique<StanzaKeys>(*this)),
      actions_(std::make_unique<zaf::ActionRegistry>()),
      fileFactory_(std::make_unique<zaf::ActionFileFactory>(*actions_, protectionKeys_.get())),
      resourceService_(std::make_unique<ResourceService>(fileFactory_.get())),
      variableStore_(std::make_unique<VariableStoreService>(logService_.get(), &fetchHost_,
                                                            variable::NativeObjects::BuiltIn())),
      webService_(std::make_unique<web_service::WebService>(*actions_, resourceService_.get())),
      applicationScopes_(std::make_unique<server::VariableStoreScopes>(variableStore_->GetSharedStore())),
      customTagSets_(std::make_unique<ApplicationCustomTags>(*this)),
      engine_(std::make_unique<zml::Engine>(customTagSets_.get())),
      settings_(std::make_unique<SettingsStore>(*variableStore_)) {
  startupDone_.CreateEvent();
  data_source::RegisterBuiltInKinds(dataSources_->Kinds());
  server::RegisterActionKinds(*actions_);
  // No limit on the number of live requesters.
  startupRequester_ = std::make_unique<HttpRequester>(&fetchHost_);
  // The services are created here and only initialised by the start-up.
  meta_object::MetaObjectService::ServerHooks objectHooks;
  // The hooks capture this application, so they may be called only while it exists.
  objectHooks.isObjectAllowed = [this](const meta_object::info::SecurityInfo& object) {
    return CheckObjectSecurity(object.type.c_str(), object.data.c_str(), object.sameObject);
  };
  objectHooks.requestExpiryUrl = [this](const ZoText& url, Request* request) { RequestObjectExpiryUrl(url, request); };
  objectHooks.makeRequestContext = [this]() {
    // The request of a worker that never runs, on facts of its own.
    std::unique_ptr<server::Worker> worker(CreateWorkerRequest());
    // The worker is destroyed on return while its request passes to the caller. Without a worker
    // the result is an empty pointer, which the caller has to expect.
    return worker ? worker->ReleaseRequest() : std::unique_ptr<Request>();
  };
  metaObjectService_ = std::make_unique<meta_object::MetaObjectService>(std::move(objectHooks));
  objectCalls_ = std::make_unique<server::ObjectCalls>(*metaObjectService_);
  // The registry gets a callback instead of values because no configuration is open yet in the
  // constructor. The settings are read when the callback runs.
  appRegistry_->SetStartupSettingsProvider([this](AppRegistry::StartupSettings& settings) {
    GetHttpIdentity(nullptr, settings.userAgent, settings.from);
    GetSetting("startstopTimeout", settings.startstopTimeout);
  });
}

RequestDataSources* Application::GetRequestDataSources() { return dataSources_.get(); }

RequestObjects* Application::GetObjectCalls() { return objectCalls_.get(); }

Application::~Application() {
  // A thread that could not be stopped keeps its object: it still runs in it.
  for (auto& worker : workers_)
    if (worker && worker->IsRunning()) static_cast<void>(worker.release());
  // Workers still running were released above, so this deletes only those that have ended or never
  // ran. It comes before the mutexes and events are destroyed.
  workers_.clear();
  startupDone_.DestroyEvent();
  maintenanceEvent_.DestroyEvent();
  customTagLock_.DestroyRWLock();
  applicationMutex_.DestroyMutex();
  runningMutex_.DestroyMutex();
}

void Application::GetServerInfo(ZoText& text) {
  ZoText version;
  GetVersion(version);
  text = "Version: ";
  text += version;
}

void Application::GetVersion(ZoText& text) { text = kProductVersion; }

void Application::GetPlatformName(ZoText& text) { text = ""; }

void Application::GetConfigurationName(ZoText& name) {
  MutexLock lock(applicationMutex_);
  name = configurationName_;
}

// The state is returned whether the event was signalled or the wait ran out, so the caller must
// look at the state and not take a return to mean that the start has finished.
Application::StartState Application::WaitForStartup(unsigned ms) {
  startupDone_.WaitForEvent(ms);
  return startState_.load();
}

// --- start-up ---

bool Application::Initialize() {
  if (configurationFile_.GetSize() == 0) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Configuration File: The path is invalid");
    return false;
  }
  if (configurationName_.GetSize() == 0) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Configuration File: The stanza name is invalid");
    return false;
  }
  if (!OpenConfiguration(configurationFile_.GetTextEx(), configurationName_.GetTextEx())) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                      "Configuration File: Cannot initialize Quorvel with the \"%s\" stanza of the \"%s\" "
                      "configuration file",
                      configurationName_.GetTextEx(), configurationFile_.GetTextEx());
    return false;
  }
  // A newly created stanza gets the full defaults and is written to the file, and a failure in
  // either step ends the start. An existing stanza only has its missing values added. The inner
  // block releases applicationMutex_ before WriteConfiguration is called.
  if (stanzaCreated_) {
    if (!AssignDefaults()) return false;
    // Write-backs leave lockConfig alone; a new stanza still gets it.
    {
      MutexLock lock(applicationMutex_);
      ZoText lockConfig;
      GetSetting("LOCKCONFIG", lockConfig);
      if (stanza_) stanza_->changeValue("LOCKCONFIG", lockConfig.GetTextEx());
    }
    if (!WriteConfiguration(nullptr)) return false;
  } else {
    AddMissingDefaults();
  }
  if (!customTagLock_.CreateRWLock()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Custom Tags: Cannot create R/W Lock");
    return false;
  }
  // An event that already exists is kept, so only a creation that was needed and failed stops the
  // start.
  if (!maintenanceEvent_.IsCreated() && !maintenanceEvent_.CreateEvent()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Service Maintenance Event: Cannot create ");
    return false;
  }
  if (!HttpRequester::CompilePatterns()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "URL parser: Cannot initialize");
    return false;
  }
  LoadConfiguration();
  return true;
}

namespace {

// The BEANPATH values of handlers.ini's JavaBean stanza: archives and class
// folders of beans, joined to the class path after those of the objects
// file, so that either file may name them.
void AppendHandlerBeanPaths(collect::ObjectPtrArray<ZoText>& paths) {
  // A missing or unreadable file, or one without the stanza, adds nothing and is not reported,
  // because the file is optional for the class path.
  ZoText file;
  if (!config_file::ConfigFile::buildConfigPath("handlers.ini", file) ||
      config_file::ConfigFile::IsMissing(file.GetTextEx())) {
    return;
  }
  config_file::ConfigFile handlers(file.GetTextEx(), "Handlers");
  if (!handlers.parseConfigFile()) return;
  const config_file::ConfigFile::StanzaPtr stanza = handlers.getStanza("JavaBean");
  if (!stanza) return;
  // The key may be repeated, and its occurrences count from 1: three BEANPATH lines are read with
  // k = 1, 2 and 3. Each value becomes a heap object that the caller frees with DeleteAll.
  for (size_t k = 1, n = stanza->getNumOccurrences("BEANPATH"); k <= n; ++k) {
    ZoText value;
    if (stanza->getValue("BEANPATH", k, value)) paths.Append(new ZoText(value));
  }
}

}  // namespace

// A false result means that the server runs without Java, not that the start failed:
// InitializeServices only stores it. The object security list has to be loaded before this call
// for its bean paths to reach the class path.
bool Application::LoadJavaVM() {
  ZoText path;
  GetSetting("JAVAVIRTUALMACHINE", path);
  if (path.GetSize() == 0) {
    ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Java Virtual Machine: Not specified in the server.ini file");
    ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Java Virtual Machine: Disabled");
    return false;
  }
  ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Java Virtual Machine: Attempting to load %s", path.GetTextEx());
  ZoText messages;
  // The object security list's bean paths join the class path; the loader
  // trims its entries in place, so it gets copies.
  collect::ObjectPtrArray<ZoText> beanPaths;
  const collect::ObjectPtrArray<ZoText>& listed = objectSecurity_->GetBeanPaths();
  for (std::size_t i = 0, n = listed.GetCount(); i < n; ++i) {
    if (const ZoText* entry = listed.GetAt(i)) beanPaths.Append(new ZoText(*entry));
  }
  AppendHandlerBeanPaths(beanPaths);
  const bool started = StartJavaVM(path.GetTextEx(), &beanPaths, messages);
  // The copies are freed whether or not the VM started; the security list keeps its own entries.
  beanPaths.DeleteAll();
  if (!started) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                      "Java Virtual Machine: JVM specified by JAVAVIRTUALMACHINE in server.ini file did not "
                      "load: %s",
                      messages.GetTextEx());
    ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Java Virtual Machine: Disabled");
    return false;
  }
  ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Java Virtual Machine: Enabled");
  return true;
}

// Blanks around the number are accepted, so " 8 " gives 8. An empty setting takes the default
// silently, while "8x", "0" and "-3" take it with a warning. A number above kMaxWorkerCount is cut
// to that limit without a message.
unsigned Application::ReadWorkerCount() {
  ZoText value;
  GetStanzaValue("threadPoolSize", value);
  const char* text = value.GetTextEx();
  while (*text == ' ' || *text == '\t') ++text;
  if (!*text) return kDefaultWorkerCount;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would make a good number look bad.
  errno = 0;
  const long count = std::strtol(text, &end, 10);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (errno != 0 || end == text || (end && *end) || count < 1) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START,
                      "Configuration: THREADPOOLSIZE \"%s\" is not a positive number; using %u worker threads",
                      value.GetTextEx(), kDefaultWorkerCount);
    return kDefaultWorkerCount;
  }
  return count > static_cast<long>(kMaxWorkerCount) ? kMaxWorkerCount : static_cast<unsigned>(count);
}

// The local defaults are set first and replaced only after a complete look-up, so a failure at any
// step leaves a usable name and address and an empty domain. For a full name a.b.c the domain
// becomes b.c.
void Application::ResolveHost() {
  hostName_ = "localhost";
  hostAddress_ = "127.0.0.1";
  hostDomain_ = "";
  // The buffer starts zeroed and gethostname is given one byte less than its size, so the name
  // stays terminated even if it is cut off.
  char name[256] = {};
  bool resolved = false;
  if (gethostname(name, sizeof name - 1) == 0 && name[0]) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
      char address[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, address, sizeof address)) {
        resolved = true;
        hostName_ = name;
        hostAddress_ = address;
        // The domain: after the first dot of the full name, from the
        // forward look-up, else from the reverse one, else the address.
        const char* full = found->ai_canonname;
        const char* dot = full ? std::strchr(full, '.') : nullptr;
        if (!dot) dot = std::strchr(name, '.');
        char reverse[NI_MAXHOST] = {};
        if (!dot && getnameinfo(found->ai_addr, found->ai_addrlen, reverse, sizeof reverse, nullptr, 0,
                                NI_NAMEREQD) == 0)
          dot = std::strchr(reverse, '.');
        hostDomain_ = dot ? dot + 1 : address;
      }
      // The result is freed only at this point because full and dot may point into it until the
      // domain has been assigned.
      freeaddrinfo(found);
    }
  }
  if (!resolved)
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START,
                      "Cannot retrieve the machine name, using localhost (127.0.0.1) instead");
}

// A false return undoes nothing: what has started stays up until TearDown, which copes with a
// partial start through its flags and null checks. Java, the class file handler and the web
// services are optional, so their failure is only logged. The log service starts ahead of the data
// sources and the variable stores, which were given a pointer to it.
bool Application::InitializeServices() {
  javaVmLoaded_ = LoadJavaVM();
  // The XML libraries start here once their start is offered ("Can't
  // initialize XML Service" on failure).
  if (!logService_->Initialize()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Logging Service: Cannot initialize");
    return false;
  }
  // Read once and kept, since the variable stores further down are initialised with the same
  // number.
  const unsigned workerCount = ReadWorkerCount();
  workerCount_ = workerCount;
  if (!dataSources_->Initialize()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Data Source Service: Cannot initialize");
    return false;
  }
  if (!resourceService_->Initialize()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Resource Service: Cannot initialize");
    return false;
  }
  RegisterVariableCallbacks();
  // The tag classes register before the engine fills its registry.
  zml::tags::RegisterBuiltInTags(engine_->Tags());
  zaf::actions::RegisterDatabaseTags(engine_->Tags());
  engine_->Build();
  if (!metaObjectService_->Initialize()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Meta Object Service: Cannot initialize");
    return false;
  }
  // After the plug-ins: a plug-in stanza of the type "ZCF" is found first.
  if (!zcf::RegisterZCFHandler(metaObjectService_->GetServer())) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "ZCF Interface: Cannot register the class file handler");
  }
  if (!emailService_->Initialize()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Email Services: Cannot initialize");
    return false;
  }
  if (!variableStore_->Initialize(workerCount)) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Variable Stores: Cannot initialize");
    return false;
  }
  ZoText info;
  GetServerInfo(info);
  logService_->SetHeader(info.GetTextEx());
  ZoText logName;
  GetStringResource(10002, 2, logName);  // "Quorvel.log"
  logService_->SetFileName(logName);
  if (logService_->GetLoggingLevel() > 0) logService_->Open();

  ZoText webServices;
  GetSetting("WEBSERVICES", webServices);
  // Only the first character counts: "true", "Yes" and "1" switch the services on, "on" does not.
  // The size is tested first because strchr also finds the terminating zero, so an empty setting
  // would otherwise pass.
  if (webServices.GetSize() > 0 && std::strchr("1TtYy", webServices.GetTextEx()[0])) {
    ZoText extensions;
    GetSetting("WEBSERVICESEXTNS", extensions);
    if (webService_->Init(extensions)) {
      ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Web Service: Enabled");
      webService_->LogRegistrations();
    } else {
      // The rest of the server does not depend on its web services.
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                        "Web Service: Unable to Initialize.  The webservices.ini config file has incorrent format");
      ReportSystemEvent(EVENT_WARNING, CATEGORY_START,
                        "Web Service: The server runs without web services until webservices.ini is mended and the "
                        "server restarted");
    }
  } else {
    ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Web Service: Disabled");
  }
  // Each kind of data source starts its client environment and logs its
  // "... Interface: Enabled/Disabled" line.
  data_source::InterfaceSettings interfaces;
  interfaces.javaVmLoaded = javaVmLoaded_;
  GetSetting("OCILIBPATH", interfaces.ociLibraryPath);
  dataSources_->StartInterfaces(interfaces);

  if (curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) {
    // Remembered so that TearDown calls curl_global_cleanup only after a successful global start.
    curlReady_ = true;
  } else {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "libcurl: Cannot initialize");
    return false;
  }
  ResolveHost();
  // SMTP sessions greet with this name.
  emailService_->SetHostName(hostName_);
  if (YVMtsInitParsers() == 0) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Date-time parsers: Cannot initialize");
    return false;
  }
  parsersReady_ = true;
  LoadHeaderFile();

  statistics_.reset();
  auto statistics = std::make_unique<ServerStatistics>();
  if (!statistics->Create(configurationName_.GetTextEx())) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Can't initialize the Quorvel status object");
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "%s", statistics->GetLastError().c_str());
    return false;
  }
  if (!statistics->IsPublished())
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "%s", statistics->GetLastError().c_str());
  // The block becomes a member only once Create has succeeded, so a failed start leaves
  // statistics_ null, and the recording methods test for that. The services receive plain pointers
  // that they do not own.
  statistics_ = std::move(statistics);
  // The value ~0u stands for nothing recorded yet. The first RecordRequest therefore sees a
  // difference and writes the queue maximum, even when that is 0.
  recordedQueueMaximum_.store(~0u);
  dataSources_->SetStatistics(statistics_.get());
  resourceService_->SetStatistics(statistics_.get());
  logService_->SetStatistics(statistics_.get());

  GetSetting("startupUrl", startupUrl_);
  GetSetting("shutdownUrl", shutdownUrl_);
  ZoText timeout;
  GetSetting("startstopTimeout", timeout);
  // The setting is in seconds and the member in milliseconds: "45" becomes 45000, and an empty
  // setting gives 60000.
  startStopTimeout_ = timeout.GetSize() == 0 ? 60000u : static_cast<unsigned>(std::strtoul(timeout.GetTextEx(), nullptr, 10) * 1000u);
  ReadShutdownTimeout();
  ZoText lock;
  GetSetting("lockConfig", lock);
  lockConfig_ = lock == "true";
  // The global custom tags are loaded from customTagsPath here once the tag
  // engine exists.
  runPhase_ = kPhaseStarting;
  return true;
}

// --- shutdown ---

void Application::ReadShutdownTimeout() {
  ZoText value;
  GetSetting("SHUTDOWNTIMEOUT", value);
  if (value.GetSize() == 0) {
    shutdownTimeout_ = kDefaultShutdownTimeout;
    return;
  }
  const char* text = value.GetTextEx();
  char* end = nullptr;
  const unsigned long seconds = std::strtoul(text, &end, 10);
  // The first character must be a digit because strtoul also accepts blanks and signs, and would
  // turn "-1" into a huge number. "30" gives 30000 and "30s" is refused. The upper limit is
  // checked in seconds, before the multiplication, so the product cannot exceed
  // kLongestShutdownTimeout.
  if (*text < '0' || *text > '9' || *end != 0 || seconds == 0 || seconds > kLongestShutdownTimeout / 1000) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START,
                      "Configuration: SHUTDOWNTIMEOUT must be a number of seconds from 1 to %u; %u is used",
                      kLongestShutdownTimeout / 1000, kDefaultShutdownTimeout / 1000);
    shutdownTimeout_ = kDefaultShutdownTimeout;
    return;
  }
  shutdownTimeout_ = static_cast<unsigned>(seconds * 1000);
}

// With report false the same steps run without saving the variable stores and without the
// services' warnings. Threads go first because they may be using the services.
void Application::TearDown(bool report) {
  if (startupRequester_) {
    if (startupRequesterIdle_) startupRequester_->IncrementActiveCount();
    startupRequester_.reset();
  }
  if (scheduler_) {
    // The request to stop must precede the wait. The wait lasts at most 10 seconds, or less when
    // the shutdown has less time left: with 4000 ms remaining it is 4000 ms.
    scheduler_->SetStopRequested(true);
    if (scheduler_->WaitForThread(std::min(10000u, GetThreadWaitLeft())) == Thread::Ended) {
      scheduler_.reset();
    } else {
      // Not killed: it keeps its object, since it still runs in it.
      ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP, "Crontab: The Cron Thread did not stop");
      static_cast<void>(scheduler_.release());
      threadsLeftRunning_ = true;
    }
  }
  StopWorkers();
  if (threadsLeftRunning_) {
    // What still runs may use any service, the statistics or the Java VM:
    // nothing is freed under it. The variables were saved as the stop
    // began; the process ends without freeing them.
    ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP,
                      "Shutdown: Threads are left running; the services stay until the process ends");
    return;
  }
  if (report) SaveVariableStores();
  domains_.clear();
  objectSecurity_->Clear();
  // The services end in reverse order of their start; the XML libraries
  // take their place in it once their start is offered.
  auto end = [report](Service& service, const char* warning) {
    // Deinitialize stands first in the condition so that it runs in either case; report decides
    // only about the warning.
    if (!service.Deinitialize() && report) ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP, "%s", warning);
  };
  end(*webService_, "Shutdown: Can't de-initialize Quorvel Web Service");
  end(*variableStore_, "Shutdown: Can't de-initialize Quorvel Variable Store Service");
  end(*emailService_, "Shutdown: Can't de-initialize Quorvel Email Service");
  end(*metaObjectService_, "Shutdown: Can't de-initialize Quorvel Meta Object Service");
  end(*dataSources_, "Shutdown: Can't de-initialize Quorvel Data Source Service");
  end(*resourceService_, "Shutdown: Can't de-initialize Quorvel Resource Service");
  end(*logService_, "Shutdown: Can't de-initialize Quorvel Log Service");
  // The pointers handed out in InitializeServices are withdrawn before the block is closed and
  // freed, so no service is left with a dangling one.
  if (statistics_) {
    // The services counted into the block up to here.
    dataSources_->SetStatistics(nullptr);
    resourceService_->SetStatistics(nullptr);
    logService_->SetStatistics(nullptr);
  }
  if (statistics_) {
    statistics_->Close();
    statistics_.reset();
  }
  if (parsersReady_) {
    YVMtsTermParsers();
    parsersReady_ = false;
  }
  HttpRequester::FreePatterns();
  if (curlReady_) {
    curl_global_cleanup();
    curlReady_ = false;
  }
  // The data source interfaces were started with the state of the Java VM, so they stop before it
  // is unloaded.
  dataSources_->StopInterfaces();
  if (javaVmLoaded_) {
    UnloadJavaVM();
    javaVmLoaded_ = false;
  }
}

// When threads are left running, the stanza and the configuration file stay open too, since those
// threads may still read settings. The result is true in both cases.
bool Application::Shutdown() {
  TearDown(true);
  if (threadsLeftRunning_) return true;
  {
    MutexLock lock(applicationMutex_);
    stanza_.reset();
    configFile_.reset();
  }
  return true;
}

void Application::AbandonStart() { TearDown(false); }

// --- running requests and statistics ---

server::Worker* Application::GetRequestForCurrentThread() {
  unsigned id = 0;
  GetCurrentThread(id);
  // Matching goes by thread id, so a thread that is not in the worker list, such as the
  // scheduler's, gets null.
  for (const auto& worker : workers_)
    if (worker && worker->GetThreadId() == id) return worker.get();
  return nullptr;
}

void Application::RegisterRunningRequest(Request* request) {
  MutexLock lock(runningMutex_);
  // The list holds plain pointers and owns nothing, so a request must be unregistered before it is
  // deleted.
  runningRequests_.push_back(request);
  if (statistics_) statistics_->RequestStarted();
  highestRunning_ = std::max(highestRunning_, runningRequests_.size());
}

void Application::UnregisterRunningRequest(Request* request) {
  MutexLock lock(runningMutex_);
  const auto it = std::find(runningRequests_.begin(), runningRequests_.end(), request);
  // An unknown request is ignored, so unregistering twice does not lower the active count twice.
  if (it == runningRequests_.end()) return;
  runningRequests_.erase(it);
  if (statistics_) statistics_->Decrement(stats::ActiveQryThr);
  // The low mark moves only when a request leaves and the high mark only when one arrives. Going
  // from 3 to 4 running can raise the highest to 4, and falling to 2 can lower the lowest to 2.
  lowestRunning_ = std::min(lowestRunning_, runningRequests_.size());
}

std::size_t Application::GetRunningRequestCount() {
  MutexLock lock(runningMutex_);
  return runningRequests_.size();
}

void Application::RecordRequest(unsigned readTime, unsigned processTime, unsigned writeTime, bool killed) {
  if (!statistics_) return;
  statistics_->RecordRequest(readTime, processTime, writeTime, killed);
  // The maximum seldom grows: written when it did, not under the
  // statistics lock on every request.
  const unsigned queueMaximum = GetQueueMaximum();
  // The exchange reads the old value and stores the new one in one step, so when several threads
  // bring the same new maximum only the first of them writes it.
  if (recordedQueueMaximum_.exchange(queueMaximum) != queueMaximum) statistics_->SetQueueSizeMax(queueMaximum);
}

void Application::RecordNetworkFile(unsigned bytes, unsigned milliseconds) {
  if (statistics_) statistics_->RecordNetworkFile(bytes, milliseconds);
}

// --- domains ---

void Application::GetDomainForHost(const char* host, ZoText& domain) {
  // An absent host or one without an entry leaves the caller's domain as it was; it is not
  // cleared. Host names compare without regard to case, and the first entry wins.
  if (!host || !*host) return;
  for (const TDomainInfo& entry : domains_) {
    if (_stricmp(entry.host.GetTextEx(), host) == 0) {
      domain = entry.domain;
      return;
    }
  }
}

// The file has two levels: the keys of the Domains stanza name further stanzas, whose values are
// the hosts. A key "site" whose stanza holds two values gives two entries that share the domain
// "site". The list is emptied first, so an early return leaves only what was registered during
// this call.
void Application::LoadDomains() {
  domains_.clear();
  ZoText file;
  GetSetting("DOMAINCONFIGFILE", file);
  if (file.GetSize() == 0) return;
  config_file::ConfigFile domains(file.GetTextEx(), "Domains");
  // A new installation has none: no domain is registered.
  if (config_file::ConfigFile::IsMissing(file.GetTextEx())) {
    ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Domain Scope: %s does not exist; no domains are registered",
                      file.GetTextEx());
    return;
  }
  if (!domains.parseConfigFile() || !domains.findStanza("Domains")) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Domain Config: Could not read Hosts from file %s",
                      file.GetTextEx());
    return;
  }
  const auto list = domains.getStanza("Domains");
  const std::size_t count = list->getNumberOfAttributes();
  for (std::size_t i = 0; i < count; ++i) {
    ZoText name;
    if (!list->getAttributeKey(i, name)) continue;
    const auto stanza = domains.getStanza(name.GetTextEx());
    if (!stanza) {
      ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                        "Incorrect format for %s. Domain Configuration variable could not be loaded.",
                        name.GetTextEx());
      // A named domain without its stanza ends the load; the domains registered before it stay.
      return;
    }
    ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Domain Scope: Registering %s", name.GetTextEx());
    const std::size_t hosts = stanza->getNumberOfAttributes();
    for (std::size_t h = 0; h < hosts; ++h) {
      TDomainInfo entry;
      if (!stanza->getAttributeValue(h, entry.host)) continue;
      entry.domain = name;
      domains_.push_back(entry);
    }
  }
}

void Application::LoadObjectSecurity() {
  // Cleared before loading, so that entries of an earlier load do not mix with the new ones.
  objectSecurity_->Clear();
  ZoText file;
  GetSetting("OBJECTCONFIGFILE", file);
  objectSecurity_->Load(file.GetTextEx());
}

void Application::LoadApplications() {
  ZoText on;
  GetStanzaValue("APPLICATIONSWITCH", on);
  // The registry is disabled first and enabled again only after a successful load. A switch other
  // than "on", an empty file name or a failed load therefore all leave it disabled.
  appRegistry_->Disable();
  if (!(on == "on")) return;
  ZoText file, password;
  GetStanzaValue("APPCONFIGFILE", file);
  GetStanzaValue("CONFIGPASSWD", password);
  if (file.GetSize() == 0) return;
  if (appRegistry_->LoadApplications(file, applicationScopes_.get(), password)) appRegistry_->Enable();
}

}  // namespace quorvel

namespace quorvel {

void Application::RequestObjectExpiryUrl(const ZoText& url, Request* request) {
  // Only this machine and the hosts the configuration names: the address
  // may come from a page's attributes.
  ZoText hosts;
  // The stanza is consulted only when the setting is absent or empty. If both are empty the check
  // still runs, with an empty list.
  if (!GetSetting("objectExpiryHosts", hosts) || hosts.GetSize() == 0) GetStanzaValue("OBJECTEXPIRYHOSTS", hosts);
  if (!meta_object::IsExpiryUrlAllowed(url, hosts)) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "The expiry URL of an object names a host that objectExpiryHosts does not allow: %s",
                      url.GetTextEx());
    return;
  }
  // The user stays empty when no request is behind the expiry. The URL is only queued here, so the
  // caller does not wait for it to be fetched.
  ZoText user;
  if (request != nullptr) request->GetUserReference(user);
  variableStore_->QueueTriggerRequest(url, user);
}

}  // namespace quorvel
