// The server's settings: opening and completing the configuration stanza,
// loading it into the system scope, checking, applying and writing back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data_source/data_source_service.h"
#include "request/request.h"
#include "resource/string_catalogue.h"
#include "server/application.h"
#include "server/application_registry.h"
#include "server/configuration_keys.h"
#include "server/header_file.h"
#include "server/logging_service.h"
#include "server/resource_service.h"
#include "string/ascii_compare.h"
#include "system/event_log.h"
#include "variable/array.h"
#include "variable/scalar.h"
#include "variable/scope.h"
#include "variable/variable_store_service.h"

namespace quorvel {

namespace {

using config_file::ConfigFile;

// Setting names compare without regard to letter case, so DECIMALCHAR in the stanza and
// decimalChar in this code are one setting. Neither argument may be null.
bool Is(const char* name, const char* candidate) { return _stricmp(name, candidate) == 0; }

// The pass phrases and vectors of protected files and enciphered values
// (zaf/protect): read from the stanza only, never a system variable.
bool IsProtectionSetting(const char* name) {
  for (const char* secret : {"protectFilePassPhrase", "protectValuePassPhrase", "protectValueVector",
                             "protectObjectPassPhrase", "protectObjectVector"}) {
    if (Is(name, secret)) return true;
  }
  return false;
}

void TrimBoth(ZoText& text) {
  text.TrimWhiteSpaces(false);
  text.TrimWhiteSpaces(true);
}

// Shortens only: a text of n or fewer is left alone, so an empty value stays empty.
void KeepFirst(ZoText& text, std::size_t n) {
  if (text.GetSize() > n) text.Truncate(0, n);
}

bool IsTrueOrFalse(const ZoText& value) { return value == "true" || value == "false"; }

// Creates an empty file readable by its owner only; the configuration file
// writer keeps the mode of the file it replaces. False with errno set.
bool CreatePrivateFile(const char* path) {
  // O_EXCL makes the call fail if the file has appeared since the caller looked for it, so an
  // existing file is never opened here. O_CLOEXEC keeps the descriptor out of programs the server
  // starts.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  return close(fd) == 0;
}

// Reads a whole decimal number (blanks around allowed).
bool ReadLong(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  // strtol leaves errno alone on success, which is why it is cleared first; a number out of range
  // sets it. end still at text means that no digit was found.
  if (end == text || errno != 0) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Anything but blanks after the number refuses the text: "12 " is read as 12, while "12kb" and
  // "12.5" fail.
  return *end == '\0';
}

}  // namespace

// The value is emptied first, so callers that ignore the result, such as GetHttpIdentity, can test
// the size instead of working with an old text.
bool Application::GetSetting(const char* name, ZoText& value) {
  value = "";
  return settings_->Get(name, value);
}

// Does no checking or applying here; ConfigureFromStanza places ValidateSetting before this call
// and OnConfigurationChange after it.
void Application::SetSystemVariable(const char* name, const char* text) { settings_->Assign(name, text); }

// LoadConfiguration reaches this through ConfigureFromStanza while it already holds
// applicationMutex_, so the mutex must be one that the same thread can take again.
bool Application::GetStanzaValue(const char* key, ZoText& value) {
  value = "";
  MutexLock lock(applicationMutex_);
  return stanza_ && stanza_->getValue(key, value);
}

// Finds or creates the file, then its directory stanza, then the named stanza, and publishes the
// last in stanza_. Both members are emptied at the start and filled at the end, so an early
// failure leaves no stanza and the methods that test for one do nothing. If only the write of a
// new stanza fails, the result is false but the stanza is there in memory.
bool Application::OpenConfiguration(const char* fileName, const char* configurationName) {
  MutexLock lock(applicationMutex_);
  if (!fileName || !*fileName) fileName = kDefaultConfigurationFile;
  stanza_.reset();
  configFile_.reset();
  stanzaCreated_ = false;

  ZoText path;
  if (!ConfigFile::buildConfigPath(fileName, path)) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Configuration File: Could not write file");
    return false;
  }
  auto file = std::make_unique<ConfigFile>(path.GetTextEx(), kDirectoryStanza);
  struct stat info {};
  // info starts zeroed, so when stat fails for another reason than a missing file, S_ISREG is
  // false and the code goes on to the parse branch instead of creating a file.
  const bool missing = stat(path.GetTextEx(), &info) != 0 && errno == ENOENT;
  // An empty file has nothing to lose either: it is written like a new one.
  if (missing || (S_ISREG(info.st_mode) && info.st_size == 0)) {
    ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Configuration File: Creating file %s", path.GetTextEx());
    // The file holds the configuration password: only its owner reads it.
    if (missing && !CreatePrivateFile(path.GetTextEx())) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Configuration File: Could not write file");
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Cannot create %s: %s", path.GetTextEx(),
                        std::strerror(errno));
      return false;
    }
    file->createDirectoryStanza();
    if (!file->writeFile(false)) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Configuration File: Could not write file");
      // Only a file created a moment ago is removed again; an empty one that was there before
      // stays.
      if (missing) unlink(path.GetTextEx());
      return false;
    }
  } else if (!file->parseConfigFile()) {
    // A file that cannot be read is never overwritten: the start stops so
    // that the administrator can mend it.
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                      "Configuration File: Could not read %s; it was left unchanged", path.GetTextEx());
    return false;
  } else if (!file->findStanza(kDirectoryStanza)) {
    // Without its directory stanza no new stanza could be listed.
    file->createDirectoryStanza();
    if (!file->changeStanzaWithWrite(kDirectoryStanza)) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Configuration File: Could not write file");
      return false;
    }
  }

  // A stanza that is already present needs no write and counts as success.
  bool written = true;
  if (!file->findStanza(configurationName)) {
    ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME,
                      "Configuration File: Adding ConfigFile::Stanza %s in configuration file %s",
                      configurationName, path.GetTextEx());
    file->addStanza(std::make_shared<ConfigFile::Stanza>(configurationName), true);
    stanzaCreated_ = true;
    written = file->changeStanzaWithWrite(configurationName);
  }
  stanza_ = file->getStanza(configurationName);
  // stanza_ comes from this very file object. The two are kept as a pair because
  // WriteConfiguration changes stanza_ and then writes through configFile_.
  configFile_ = std::move(file);
  return written && stanza_ != nullptr;
}

// Fills the system scope with defaults. Values that LoadConfiguration finds in the stanza replace
// them, and an empty stanza value leaves the default standing.
bool Application::AssignDefaults() {
  for (const ConfigurationDefault& entry : BuildConfigurationDefaults(configurationName_.GetTextEx())) {
    if (GetDefaultUse(entry.key) == DefaultUse::Never) continue;
    // The entries before this one are already assigned when the method gives up.
    if (entry.key == "CONFIGPASSWD" && entry.value.empty()) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                        "Configuration: The random generator gave no configuration password");
      return false;
    }
    SetSystemVariable(entry.key.c_str(), entry.value.c_str());
  }
  ZoText header;
  GetTypedStringResource(kResourceTypeHttp, kHttpHeaderTemplate, header);
  // The head comes from a string resource and not from the table of defaults; WriteConfiguration
  // leaves it out of the file for its part.
  SetSystemVariable("httpHeader", header.GetTextEx());
  return true;
}

// Completes the stanza on disk, where AssignDefaults completes the running scope. The result tells
// whether something was added in memory; a failed write is only logged and does not change it.
bool Application::AddMissingDefaults() {
  MutexLock lock(applicationMutex_);
  if (!stanza_) return false;
  bool added = false;
  for (const ConfigurationDefault& entry : BuildConfigurationDefaults(configurationName_.GetTextEx())) {
    // Narrower than the test in AssignDefaults, which takes all but Never: a default of some other
    // use is active in memory but is not put into the file.
    if (GetDefaultUse(entry.key) != DefaultUse::Always) continue;
    // The key's presence counts, not its value, so an entry that was left empty on purpose is not
    // filled in.
    if (stanza_->findValue(entry.key.c_str())) continue;
    stanza_->addValue(entry.key.c_str(), entry.value.c_str());
    added = true;
  }
  if (added && !configFile_->changeStanzaWithWrite(stanza_->getName().GetTextEx()))
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Configuration File: Could not write file.");
  return added;
}

// Moves the stanza into the system scope key by key, then sets what does not come straight from
// it: the built-in head, the time-out, the array mode and the data source table. Without a stanza
// nothing at all is loaded, the domains and applications included.
void Application::LoadConfiguration() {
  {
    MutexLock lock(applicationMutex_);
    if (!stanza_) return;
    // Loading writes nothing back: a write-back in the middle of the load
    // would put old values of keys not loaded yet over the file's new ones.
    loading_ = true;
    const std::size_t count = stanza_->getNumberOfAttributes();
    for (std::size_t i = 0; i < count; ++i) {
      ZoText key;
      if (!stanza_->getAttributeKey(i, key)) continue;
      // Both have their own source further down: the head is a resource, and the table is read by
      // LoadDataSourceConfiguration.
      if (Is(key.GetTextEx(), "httpHeader") || Is(key.GetTextEx(), "dsConfig")) continue;
      // A secret that no page may read: the server takes it from the stanza.
      if (Is(key.GetTextEx(), "varCachePassPhrase") || IsProtectionSetting(key.GetTextEx())) continue;
      ConfigureFromStanza(key.GetTextEx());
    }
    // Has to follow the loop: ValidateSetting sets the same flag to false for each of these names
    // while their values are loaded, and would undo it if this came first.
    for (const char* name : {"DECIMALCHAR", "CURRENCYCHAR", "DBDECIMALCHAR", "THOUSANDSCHAR", "CDELIM", "RDELIM",
                             "DEBUGMODE", "LOGTORESULTS"})
      settings_->SetSystemOnlyName(name, true);
    ZoText header;
    GetTypedStringResource(kResourceTypeHttp, kHttpHeaderTemplate, header);
    SetSystemVariable("httpHeader", header.GetTextEx());
    ZoText minutes;
    // Applied from the scope and not from the stanza, so a default time-out also reaches the
    // shared store when the file has no such key.
    if (GetSetting("variableTimeout", minutes) && minutes.GetSize() > 0) ApplyVariableTimeout(minutes);
    ConfigureFromStanza("EXTENDEDARRAY");
    ZoText extended;
    GetSetting("EXTENDEDARRAY", extended);
    // Only the text "yes" turns it on; a missing or different value turns it off.
    extendedArray_ = extended == "yes";
    LoadDataSourceConfiguration();
    loading_ = false;
  }
  // By now the mutex is free and loading_ is down, so OnConfigurationChange would write back again
  // if one of these steps led to it.
  LoadDomains();
  LoadObjectSecurity();
  LoadApplications();
}

// Takes one setting through check, store and apply. A missing or empty value changes nothing. A
// value that fails the check is still stored, so that it can be read, but has no effect: cacheSize
// "12.5" shows in the scope while the cache limit stays as it was.
void Application::ConfigureFromStanza(const char* name) {
  ZoText value;
  if (!GetStanzaValue(name, value) || value.GetSize() == 0) return;
  const bool valid = ValidateSetting(false, kSystemScope, name, value);
  SetSystemVariable(name, value.GetTextEx());
  if (valid) OnConfigurationChange(nullptr, kSystemScope, name, value);
}

// Decides whether a value is acceptable and may rewrite it in place, so callers must store the
// text as it stands afterwards. strict is true for an assignment by a request and false while
// loading; it matters for LoggingLevel alone, where "7" is refused to a request but becomes "0" at
// a load. Names without a rule pass once their scope is allowed.
bool Application::ValidateSetting(bool strict, int scope, const char* name, ZoText& value) {
  if (!name || !settings_->IsScopeAllowed(name, scope)) return false;
  if (Is(name, "LoggingLevel")) {
    settings_->SetSystemOnlyName(name, true);
    const char first = value.GetTextEx()[0];
    if (first >= '0' && first <= '4') return true;
    if (strict) return false;
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "Logging: Invalid LOGGINGLEVEL. Logging is turned off.");
    value = "0";
    return true;
  }
  if (Is(name, "LogArguments")) {
    settings_->SetSystemOnlyName(name, true);
    return IsTrueOrFalse(value);
  }
  if (Is(name, "debugMode")) {
    settings_->SetSystemOnlyName(name, false);
    return value == "ForceOn" || value == "ForceOff" || value == "AppFileSetting";
  }
  if (Is(name, "variableTimeout")) {
    const long minutes = std::strtol(value.GetTextEx(), nullptr, 10);
    // strtol gives 0 for a text without a number, so the first character tells a real zero from
    // nonsense: "0" passes and "abc" is refused.
    if (minutes < 0 || (minutes == 0 && value.GetTextEx()[0] != '0')) return false;
    // Stores the number as it was read, so "30 min" becomes "30".
    value.Format("%ld", minutes);
    return true;
  }
  if (Is(name, "dataSourceLife")) {
    const long life = std::strtol(value.GetTextEx(), nullptr, 10);
    // A value outside the range is replaced and not refused: "-5" and "1193047" both become "331".
    // OnConfigurationChange repeats the limit and the substitute, so change them together.
    if (life < 0 || life >= 1193047) value = "331";
    return true;
  }
  if (Is(name, "userKey") || Is(name, "altuserKey")) return value.GetSize() > 0;
  if (Is(name, "cacheSize")) {
    const long whole = std::strtol(value.GetTextEx(), nullptr, 10);
    const double real = std::strtod(value.GetTextEx(), nullptr);
    // Reading the text both ways catches what strtol drops: "12.5" gives 12 and 12.5, "5e3" gives
    // 5 and 5000, and both are refused.
    return whole > 0 && real == static_cast<double>(whole);
  }
  // These values are cut to length where one is set, and none is refused; an empty value is
  // accepted as it is.
  if (Is(name, "decimalChar") || Is(name, "thousandsChar") || Is(name, "DBdecimalChar") ||
      Is(name, "currencyChar") || Is(name, "CDELIM") || Is(name, "RDELIM") || Is(name, "LOGTORESULTS")) {
    if (value.GetSize() > 0) {
      if (Is(name, "currencyChar")) {
        // Trimming comes first so that blanks do not use up the three places: "  USD" gives "USD",
        // while cutting first would leave one letter. SetCurrencyChar keeps the same order.
        TrimBoth(value);
        KeepFirst(value, 3);
      } else if (!Is(name, "CDELIM") && !Is(name, "RDELIM") && !Is(name, "LOGTORESULTS")) {
        KeepFirst(value, 1);
      }
    }
    settings_->SetSystemOnlyName(name, false);
    return true;
  }
  if (Is(name, "returnDepth")) {
    const unsigned long depth = std::strtoul(value.GetTextEx(), nullptr, 10);
    // Negative input ends here too, since strtoul turns "-1" into a huge number; "250" and "-1"
    // both become "100".
    if (depth > 100) value = "100";
    return true;
  }
  if (Is(name, "stripChars")) return IsTrueOrFalse(value);
  return true;
}

// Applies a system setting to the service that uses it, then writes the configuration back. True
// means that a write-back was tried, not that it succeeded. False does not mean that nothing
// happened: with a locked configuration, or during a load, the setting is applied and only the
// writing is left out.
bool Application::OnConfigurationChange(Request* request, int scope, const char* name, ZoText& value) {
  if (scope != kSystemScope || !name || !settings_->IsScopeAllowed(name, scope)) return false;
  // Applying.
  if (Is(name, "dataSourceLife")) {
    const unsigned long minutes = std::strtoul(value.GetTextEx(), nullptr, 10);
    // strtoul turns a negative text into a very large number, which the limit catches and replaces
    // by 331.
    dataSources_->SetDataSourceLife(minutes >= 1193047ul ? 331u : static_cast<uint32_t>(minutes));
  } else if (Is(name, "LoggingLevel")) {
    const char first = value.GetTextEx()[0];
    // Exactly one digit from 1 to 4 turns logging on. Everything else is level 0, and the log is
    // closed with it.
    if (first >= '1' && first <= '4' && value.GetSize() == 1) {
      logService_->SetLoggingLevel(first - '0');
    } else {
      logService_->SetLoggingLevel(0);
      logService_->Close();
    }
  } else if (Is(name, "LogArguments")) {
    logService_->SetLogArguments(value == "true");
  } else if (Is(name, "logDir")) {
    logService_->SetLogDirectory(value);
  } else if (Is(name, "variableTimeout")) {
    ApplyVariableTimeout(value);
  } else if (Is(name, "cache") || Is(name, "cacheIncludeFiles") || Is(name, "WebServicesCache")) {
    const bool on = value == "true";
    if (Is(name, "cache"))
      resourceService_->SetApplicationCaching(on);
    else if (Is(name, "cacheIncludeFiles"))
      resourceService_->SetIncludeCaching(on);
    else
      resourceService_->SetWebServiceCaching(on);
    if (!on) {
      ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "%s",
                        Is(name, "cache")               ? "Application File Cache: Disabled"
                        : Is(name, "cacheIncludeFiles") ? "Include File Cache: Disabled"
                                                        : "Web Service File Cache: Disabled");
    }
  } else if (Is(name, "cacheSize")) {
    long size = 0;
    const double real = std::strtod(value.GetTextEx(), nullptr);
    // A text that is not a positive whole number leaves the current limit alone and is not written
    // back either.
    if (!ReadLong(value.GetTextEx(), size) || size <= 0 || real != static_cast<double>(size)) return false;
    resourceService_->SetCacheLimit(static_cast<std::uint64_t>(size));
  } else if (Is(name, "requestQueueLimit")) {
    SetQueueLimit(static_cast<unsigned>(std::strtoul(value.GetTextEx(), nullptr, 10)));
  }

  // Writing back. A running request has accepted the change by now: it
  // reacted in the check, before the value was stored, while the previous
  // setting could still be read.
  if (lockConfig_ || loading_) return false;
  // The prefix covers dsConfig itself, its cells and dsConfigFile. The table goes first because
  // writing it may set dsConfigFile, and WriteConfiguration then carries that name into the
  // stanza.
  if (_strnicmp(name, "dsConfig", 8) == 0) WriteDataSourceConfiguration(request, name, value);
  WriteConfiguration(request);
  return true;
}

// Called from LoadConfiguration while loading_ is set, so putting the table into the system scope
// does not start a write-back of what was just read.
void Application::LoadDataSourceConfiguration() {
  ZoText path;
  if (!GetSetting("dsConfigFile", path) || path.GetSize() == 0) {
    // Without a file named, the configuration directory's dsconfig.ini holds
    // the table when there is one.
    dataSources_->GetDSConfigPath(path);
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as no
    // table, and dsConfig is then not set.
    if (!std::filesystem::is_regular_file(path.GetTextEx(), error)) return;
  }
  dataSources_->ReadDSConfig(path, "Data Sources");
  // Pages read the table as the system array dsConfig.
  variable::Array table("dsConfig", kSystemKey, nullptr, 0, 0);
  dataSources_->CopyDSConfig(table);
  // The store keeps a copy of its own; the one handed back is ours to give back.
  ReleaseVariable(variableStore_->GetSystemStore().StoreCopy("dsConfig", kSystemKey, table, nullptr));
}

void Application::WriteDataSourceConfiguration(Request* request, const char* name, const ZoText& value) {
  // Setting dsConfigFile writes the current table to the new file; a
  // changed cell goes to the current file, or to the service's default one,
  // which then becomes dsConfigFile.
  ZoText path;
  if (Is(name, "dsConfigFile")) {
    path = value;
  } else {
    GetSetting("dsConfigFile", path);
    if (path.GetSize() == 0) {
      dataSources_->GetDSConfigPath(path);
      // Set before the table is written, so the next changed cell finds the same file without
      // asking for the default path again.
      SetSystemVariable("dsConfigFile", path.GetTextEx());
    }
  }
  dataSources_->SetDSConfigCell(ZoText(name), value);
  dataSources_->WriteDSConfig(request, path);
}

void Application::ApplyVariableTimeout(const ZoText& minutes) {
  const long value = std::strtol(minutes.GetTextEx(), nullptr, 10);
  // The store counts in seconds. The limit keeps the product within an int: 0x7FFFFFFF / 60 is
  // 35791394, and 60 times that is 2147483640. A negative or larger value leaves the present
  // time-out.
  if (value >= 0 && value <= 0x7FFFFFFF / 60) variableStore_->GetSharedStore().SetTimeout(static_cast<int>(value * 60));
}

namespace {

// The variable store's check of a configuration variable that a request
// assigns.
bool CheckSetting(VariableStoreService::Request* request, ScopeID scope, const ZoText& name, ZoText& value,
                  void* application) {
  // The general check runs before the request's reaction, so the request sees the value as
  // corrected, for instance a returnDepth of "250" already turned into "100".
  if (!static_cast<Application*>(application)->ValidateSetting(true, scope, name.GetTextEx(), value)) return false;
  // A running request reacts first and may keep the previous value.
  auto* running = dynamic_cast<Request*>(request);
  // An assignment without a running request, or outside the system scope, has no one to ask and
  // stands after the check alone.
  return running == nullptr || scope != SCOPE_SYSTEM || running->ApplySettingChange(name, value);
}

// The variable store's notification after a configuration variable was
// stored.
void SettingStored(VariableStoreService::Request* request, const ZoText& name, const ZoText& keyText, ScopeID scope,
                   variable::Variable* stored, variable::VariableStore* store, void* data) {
  auto* application = static_cast<Application*>(data);
  // Arrays and other kinds have no single text to apply; the test also makes the cast to Scalar
  // below valid.
  if (!stored || stored->GetType() != variable::kKindText) return;
  ZoText text;
  static_cast<variable::Scalar*>(stored)->GetValue(text);
  if (scope == SCOPE_APPLICATION) {
    // The application scope's key is the application's id.
    if (store && AppRegistry::IsAppScopeKey(keyText.GetTextEx()))
      application->GetAppRegistry()->SetApplicationSetting(keyText, name.GetTextEx(), text.GetTextEx());
  } else if (scope == SCOPE_SYSTEM) {
    // The assigning request hears of a failed write-back.
    const ZoText before = text;
    // text is passed by reference, so the scope is assigned again only if the call really changed
    // it.
    if (application->OnConfigurationChange(dynamic_cast<Request*>(request), kSystemScope, name.GetTextEx(), text) &&
        !(text == before))
      application->SetSystemVariable(name.GetTextEx(), text.GetTextEx());
  }
  // A user's or custom scope's own time-out; the system value sets the
  // shared store's through OnConfigurationChange.
  if (_stricmp(name.GetTextEx(), "variableTimeout") == 0 && scope != SCOPE_DOMAIN && scope != SCOPE_SYSTEM && store) {
    // Same limit and conversion as in ApplyVariableTimeout, but for one key: 20 minutes in a
    // user's scope give that key 1200 seconds.
    const long minutes = std::strtol(text.GetTextEx(), nullptr, 10);
    if (minutes >= 0 && minutes <= 0x7FFFFFFF / 60) store->SetKeyTimeout(keyText.GetTextEx(), static_cast<int>(minutes * 60));
  }
}

}  // namespace

// The store calls CheckSetting before a value is stored and SettingStored afterwards. Both get
// this object as a bare pointer, so it must live as long as the store may call them.
void Application::RegisterVariableCallbacks() {
  variableStore_->AddStoredCallback(&SettingStored, this);
  variableStore_->AddCheckCallback(&CheckSetting, this);
}

// Copies the settings into the stanza and writes the file under one hold of the mutex, so no
// reload can exchange stanza or file between the two steps. The error is reported after the mutex
// is released. Without an open configuration it returns false and reports nothing.
bool Application::WriteConfiguration(Request* request) {
  {
    MutexLock lock(applicationMutex_);
    if (!stanza_ || !configFile_) return false;
    settings_->ForEach([&](const char* name, const char* value) {
      // The head is rebuilt at every load, so writing it would only leave a stale copy in the
      // file.
      if (name[0] == '_' || Is(name, "httpHeader") || Is(name, "lockConfig")) return;
      stanza_->changeValue(name, value);
    });
    if (configFile_->changeStanzaWithWrite(stanza_->getName().GetTextEx())) return true;
  }
  // With a request the failure becomes an error of its page; without one the event log is the only
  // place to tell it.
  if (request != nullptr) {
    request->AddError(kErrConfigFileWrite, nullptr);
  } else {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Configuration File: Could not write file.");
  }
  return false;
}

// Opens the file afresh and loads it over the running settings. Defaults are not assigned again,
// so a key taken out of the file keeps its running value. If opening fails, the running settings
// stay in force, but OpenConfiguration may have left no stanza to write back to.
bool Application::ReloadConfiguration(Request* request) {
  static_cast<void>(request);
  {
    MutexLock lock(applicationMutex_);
    ZoText name = configurationName_;
    if (!OpenConfiguration(kDefaultConfigurationFile, name.GetTextEx())) return false;
  }
  LoadConfiguration();
  // Loading put the built-in head back: the header file, changed or gone,
  // stands again as at a start.
  LoadHeaderFile();
  ZoText cache;
  GetSetting("cache", cache);
  // With caching switched off, files kept from before the reload are dropped.
  if (cache == "false") resourceService_->FlushAll();
  StartScheduler(true);
  return true;
}

// The user agent falls back to the server's name and version. The sender has no such fallback and
// may come back empty.
void Application::GetHttpIdentity(Request* request, ZoText& userAgent, ZoText& from) {
  // Read with the request's scopes once requests exist.
  static_cast<void>(request);
  GetSetting("userAgent", userAgent);
  if (userAgent.GetSize() == 0) {
    ZoText version;
    GetVersion(version);
    userAgent = "Quorvel Server ";
    userAgent += version;
  }
  GetSetting("mailDefaultFrom", from);
}

void Application::SetDecimalChar(const char* text) {
  if (!text || !*text) return;
  // Only the first character counts, and the string adds the terminator that SetSystemVariable
  // needs.
  SetSystemVariable("decimalChar", std::string(1, text[0]).c_str());
}

void Application::SetThousandsChar(const char* text) {
  if (!text || !*text) return;
  SetSystemVariable("thousandsChar", std::string(1, text[0]).c_str());
}

void Application::SetCurrencyChar(const char* text) {
  if (!text || !*text) return;
  ZoText currency(text);
  TrimBoth(currency);
  KeepFirst(currency, 3);
  SetSystemVariable("currencyChar", currency.GetTextEx());
}

// Replaces the head in httpHeader if the named file gives a usable one. Every other way out leaves
// the variable untouched, so the built-in head must already be in place, as LoadConfiguration puts
// it.
void Application::LoadHeaderFile() {
  ZoText setting;
  GetSetting("headerFile", setting);
  if (setting.GetSize() == 0) return;
  const std::string path = setting.GetTextEx();
  // The stream does not say why it failed to open, so errno is read afterwards and must not hold
  // an older error.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // No file is the usual case: the built-in head stands.
    if (errno != ENOENT) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_CONFIG, "Header file: Cannot read %s (%s); the built-in head is used",
                        path.c_str(), std::strerror(errno));
    }
    return;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_CONFIG, "Header file: Cannot read %s; the built-in head is used",
                      path.c_str());
    return;
  }
  const server::HeaderFileReading reading = server::ReadHeaderFile(content.str());
  if (!reading.usable) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_CONFIG,
                      "Header file: %s, %s; the built-in head is used until the file is mended and the "
                      "configuration reloaded (@RELOADCONFIG) or the server restarted",
                      path.c_str(), reading.refusal.text.c_str());
    return;
  }
  // Warnings do not stop the file from being used; they are reported even when it turns out to
  // hold no head.
  for (const server::HeaderFileNote& warning : reading.warnings)
    ReportSystemEvent(EVENT_WARNING, CATEGORY_CONFIG, "Header file: %s: %s", path.c_str(), warning.text.c_str());
  // A usable file without a head, such as one with nothing to send, keeps the built-in one.
  if (reading.head.empty()) return;
  SetSystemVariable("httpHeader", reading.head.c_str());
  ReportSystemEvent(EVENT_INFO, CATEGORY_CONFIG, "Header file: The answers' head is read from %s", path.c_str());
}

}  // namespace quorvel
