/*
 * Runs a real Application against configuration files in a test environment and checks both what
 * it reads and what it writes back. The first group calls Initialize alone, which creates,
 * completes or refuses the stanza. The second, built on RunningConfigurationTest, also starts the
 * services, changes settings and compares three places: the running value, the service that uses
 * it and the text of server.ini. LOCKCONFIG decides whether a change reaches the file. String
 * resources must be loaded before an Application is used and stay loaded until it is gone.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "resource/string_catalogue.h"
#include "resource/string_tables.h"
#include "server/application.h"
#include "server/application_bridge.h"
#include "server/configuration_keys.h"
#include "server/logging_service.h"
#include "server/resource_service.h"
#include "server/server_test_environment.h"
#include "support/request_stand_ins.h"
#include "variable/request_context.h"
#include "variable/variable_store_service.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadStringResources(); }
  void TearDown() override { UnloadStringResources(); }

  std::string ServerIni() const { return test::ReadFile(env_.ConfigFile("server.ini")); }
  // A stanza with every default of the table except the keys named.
  std::string StanzaWithout(const std::string& name, std::initializer_list<const char*> left) {
    // A stanza needs two parts to be found: its name listed under the definitions header, and a
    // section of that name. The section comes last in the text, so a test can append further
    // "KEY=value" lines and they belong to it.
    std::string text = "[Quorvel Definitions]\n" + name + "=\n\n[" + name + "]\n";
    for (const ConfigurationDefault& entry : BuildConfigurationDefaults(name.c_str())) {
      // Keys whose default use is Never are left out even when the caller does not name them, so
      // the result resembles a stanza that needs no completion apart from the keys in left.
      bool skip = GetDefaultUse(entry.key) == DefaultUse::Never;
      for (const char* key : left) skip = skip || entry.key == key;
      if (!skip) text += entry.key + "=" + entry.value + "\n";
    }
    return text;
  }
  static std::string Setting(Application& app, const char* name) {
    // The result of GetSetting is ignored, so a test that must know whether a setting exists calls
    // GetSetting itself.
    ZoText value;
    app.GetSetting(name, value);
    return value.GetTextEx();
  }

  ServerTestEnvironment env_;
  std::string name_ = ServerTestEnvironment::UniqueName("Config Test");
};

TEST_F(ConfigurationTest, NewStanzaGetsEveryDefault) {
  Application app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize()) << env_.Log();
  EXPECT_TRUE(app.IsStanzaCreated());

  const std::string ini = ServerIni();
  EXPECT_NE(ini.find("[Quorvel Definitions]\n" + name_ + "="), std::string::npos) << ini;
  // Ordinals have gaps, for which the catalogue gives null, so the whole range is walked and the
  // gaps are skipped.
  for (int ordinal = 1; ordinal <= 200; ++ordinal) {
    const char* key = GetStringResource(kConfigurationKeysGroup, ordinal);
    if (!key) continue;
    const std::string k = key;
    // Anchoring the key between a line break and "=" keeps HTTPLISTENERPORT from being taken for
    // LISTENERPORT, whose name it ends with.
    const bool written = ini.find("\n" + k + "=") != std::string::npos;
    // Checks both directions: the three named keys must be absent from a new stanza, and the other
    // catalogue keys must be there.
    EXPECT_EQ(written, k != "MAXHEAPSIZE" && k != "MAXSESSIONS" && k != "PIDFILE") << k;
  }
  EXPECT_NE(ini.find("\nLOCKCONFIG=false\n"), std::string::npos);
  EXPECT_EQ(ini.find("httpHeader"), std::string::npos);
  // Sixteen characters from the digits and the lower-case letters without i, l, o and z. The
  // closing line break in the pattern rules out a longer password.
  EXPECT_TRUE(std::regex_search(ini, std::regex("\nCONFIGPASSWD=[a-hjkmnp-y0-9]{16}\n"))) << ini;
  // The configuration name contains a space, and the directory name must have an underscore in its
  // place.
  const std::string expectedLogDir = "\nLOGDIR=" + env_.Root() + "/log_" + std::regex_replace(name_, std::regex(" "), "_") + "/\n";
  EXPECT_NE(ini.find(expectedLogDir), std::string::npos) << ini;
  // The web root is "webroot" alone, without the configuration name.
  EXPECT_NE(ini.find("\nHTTPDOCUMENTROOT=" + env_.Root() + "/webroot/\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nDEFAULTERRORFILE=" + env_.Root() + "/MiscFiles/error.zml\n"), std::string::npos);
  EXPECT_NE(ini.find("\nHEADERFILE=" + env_.ConfigDir() + "Header.htx\n"), std::string::npos);

  struct stat info {};
  // The mask drops the file type bits, leaving the permissions: 0600 is read and write for the
  // owner and nothing for group or others.
  ASSERT_EQ(stat(env_.ConfigFile("server.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the password is for the owner's eyes only";

  // Every key became a setting, read under its mixed-case name.
  EXPECT_EQ(Setting(app, "listenerPort"), "18170");
  EXPECT_EQ(Setting(app, "threadPoolSize"), "20");
  // httpHeader is absent from the file, as checked above, yet it is a setting: its value comes
  // from the resource template.
  ZoText header;
  GetTypedStringResource(kResourceTypeHttp, kHttpHeaderTemplate, header);
  EXPECT_EQ(Setting(app, "httpHeader"), header.GetTextEx());
  EXPECT_NE(env_.Log().find("Configuration File: Creating file " + env_.ConfigFile("server.ini")), std::string::npos);
}

TEST_F(ConfigurationTest, PasswordsDiffer) {
  const std::string a = GenerateConfigPassword();
  const std::string b = GenerateConfigPassword();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
  // The space that ends the prefix is replaced like those in the name, which is what joins "log "
  // and "Quorvel Server 7" with an underscore.
  EXPECT_EQ(SiblingDirectoryName("log ", "Quorvel Server 7"), "log_Quorvel_Server_7");
  EXPECT_EQ(SiblingDirectoryName("variables ", "Quorvel Server 7"), "variables_Quorvel_Server_7");
}

TEST_F(ConfigurationTest, KeyTableFollowsTheCatalogue) {
  const auto defaults = BuildConfigurationDefaults("x");
  std::size_t row = 0;
  // Defaults must have the catalogue's keys in the catalogue's order. row advances only for
  // ordinals that exist, the ASSERT keeps it from indexing past the end, and the final comparison
  // catches defaults without a catalogue key.
  for (int ordinal = 1; ordinal <= 200; ++ordinal) {
    const char* key = GetStringResource(kConfigurationKeysGroup, ordinal);
    if (!key) continue;
    ASSERT_LT(row, defaults.size());
    EXPECT_EQ(defaults[row++].key, key) << ordinal;
  }
  EXPECT_EQ(row, defaults.size());
}

TEST_F(ConfigurationTest, MissingKeyIsAppended) {
  test::WriteFile(env_.ConfigFile("server.ini"), StanzaWithout(name_, {"HTTPLISTENERPORT"}));
  Application app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize()) << env_.Log();
  // The stanza was already there, so adding a key to it does not count as creating it.
  EXPECT_FALSE(app.IsStanzaCreated());
  EXPECT_NE(ServerIni().find("\nHTTPLISTENERPORT=8080\n"), std::string::npos) << ServerIni();
}

TEST_F(ConfigurationTest, StanzaLackingOnlyLockConfigAndPidFileStaysAsItIs) {
  // These two keys may be missing without causing a write, unlike HTTPLISTENERPORT in the test
  // above. Comparing the whole text also catches a rewrite that only reorders or reformats.
  const std::string before = StanzaWithout(name_, {"LOCKCONFIG", "PIDFILE"});
  test::WriteFile(env_.ConfigFile("server.ini"), before);
  Application app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize()) << env_.Log();
  EXPECT_EQ(ServerIni(), before);
}

TEST_F(ConfigurationTest, UnreadableFileIsNeverOverwritten) {
  // Larger than a configuration file may be.
  const std::string before = "[Quorvel Definitions]\n" + std::string(200000, '#') + "\n";
  test::WriteFile(env_.ConfigFile("server.ini"), before);
  Application app("server.ini", name_.c_str());
  // A file that exists but cannot be read has to stop the start. Treating it like a missing file
  // would replace the administrator's settings with defaults.
  EXPECT_FALSE(app.Initialize());
  EXPECT_EQ(ServerIni(), before);
  EXPECT_NE(env_.Log().find("Configuration File: Cannot initialize Quorvel with the \"" + name_ +
                            "\" stanza of the \"server.ini\" configuration file"),
            std::string::npos)
      << env_.Log();
}

TEST_F(ConfigurationTest, EmptyFileIsWrittenAfresh) {
  // An empty file holds nothing to preserve, so it is handled like a missing one and not like the
  // unreadable file above.
  test::WriteFile(env_.ConfigFile("server.ini"), "");
  Application app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize()) << env_.Log();
  EXPECT_NE(ServerIni().find("\nLISTENERPORT=18170\n"), std::string::npos);
}

TEST_F(ConfigurationTest, InvalidLoggingLevelInTheFile) {
  std::string ini = StanzaWithout(name_, {"LOGGINGLEVEL"});
  ini += "LOGGINGLEVEL=7\n";
  test::WriteFile(env_.ConfigFile("server.ini"), ini);
  Application app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize());
  EXPECT_NE(env_.Log().find("Logging: Invalid LOGGINGLEVEL. Logging is turned off."), std::string::npos);
  // A bad level in the file does not stop the start: 7 is replaced by 0. The same kind of value is
  // refused when a request assigns it, as a later test shows.
  EXPECT_EQ(Setting(app, "LoggingLevel"), "0");
}

TEST_F(ConfigurationTest, ValidationRules) {
  Application app("server.ini", name_.c_str());
  // ValidateSetting may rewrite the value it is given, so each case states both the verdict and
  // the text afterwards. With strict set, LoggingLevel 7 is refused and left as it is; without it,
  // 7 passes and becomes 0. Some rules repair values even when strict: returnDepth 250 and -1
  // become 100, and variableTimeout "007" becomes "7". For currencyChar, blanks go before the cut
  // to three characters, so "  abc  " gives "abc" and EURO gives "EUR".
  struct Case {
    bool strict;
    const char* name;
    const char* value;
    bool passes;
    const char* after;
  } cases[] = {
      {true, "LoggingLevel", "7", false, "7"},
      {false, "LoggingLevel", "7", true, "0"},
      {true, "LoggingLevel", "3", true, "3"},
      {true, "LOGARGUMENTS", "yes", false, "yes"},
      {true, "LogArguments", "false", true, "false"},
      {true, "debugMode", "ForceOn", true, "ForceOn"},
      {true, "debugMode", "forceon", true, "forceon"},  // texts compare without case
      {true, "debugMode", "sometimes", false, "sometimes"},
      {true, "variableTimeout", "007", true, "7"},
      {true, "variableTimeout", "0", true, "0"},
      {true, "variableTimeout", "x", false, "x"},
      {true, "variableTimeout", "-1", false, "-1"},
      {true, "dataSourceLife", "-5", true, "331"},
      {true, "dataSourceLife", "1193047", true, "331"},
      {true, "dataSourceLife", "30", true, "30"},
      {true, "userKey", "", false, ""},
      {true, "altuserKey", "<@X>", true, "<@X>"},
      {true, "cacheSize", "0", false, "0"},
      {true, "cacheSize", "12", true, "12"},
      {true, "cacheSize", "1.5", false, "1.5"},
      {true, "decimalChar", ",.", true, ","},
      {true, "DBdecimalChar", "", true, ""},
      {true, "currencyChar", "  abc  ", true, "abc"},
      {true, "currencyChar", "EURO", true, "EUR"},
      {true, "returnDepth", "250", true, "100"},
      {true, "returnDepth", "-1", true, "100"},
      {true, "returnDepth", "20", true, "20"},
      {true, "stripChars", "yes", false, "yes"},
      {true, "STRIPCHARS", "true", true, "true"},
      {true, "dateFormat", "%d.%m.%Y", true, "%d.%m.%Y"},
      {true, "noSuchSetting", "x", false, "x"},  // not a configuration variable
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, because the check can change it in place.
    ZoText value(c.value);
    EXPECT_EQ(app.ValidateSetting(c.strict, kSystemScope, c.name, value), c.passes) << c.name << "=" << c.value;
    EXPECT_STREQ(value.GetTextEx(), c.after) << c.name << "=" << c.value;
  }
  // LoggingLevel exists in the system scope alone, whereas currencyChar may also be set in
  // narrower scopes.
  EXPECT_TRUE(app.GetSettings().IsSystemOnlyName("LoggingLevel"));
  EXPECT_FALSE(app.GetSettings().IsSystemOnlyName("currencyChar"));
}

// Adds an application whose services are running. Start must be called before Change, which uses
// app_ without checking it.
class RunningConfigurationTest : public ConfigurationTest {
 protected:
  void Start(const char* lockConfig, const char* startStopTimeout = nullptr) {
    // Both keys are taken out of the defaults and added again below with the test's values, so
    // that neither appears twice in the stanza. Without a second argument STARTSTOPTIMEOUT is
    // present but empty.
    std::string ini = StanzaWithout(name_, {"LOCKCONFIG", "STARTSTOPTIMEOUT"});
    ini += std::string("LOCKCONFIG=") + lockConfig + "\n";
    ini += std::string("STARTSTOPTIMEOUT=") + (startStopTimeout ? startStopTimeout : "") + "\n";
    test::WriteFile(env_.ConfigFile("server.ini"), ini);
    app_ = std::make_unique<Application>("server.ini", name_.c_str());
    ASSERT_TRUE(app_->Initialize()) << env_.Log();
    ASSERT_TRUE(app_->InitializeServices()) << env_.Log();
  }
  void TearDown() override {
    // The order matters: services shut down first, then the application is destroyed, and only
    // then does the base class unload the string resources they may still use. app_ is null if
    // Start was never reached.
    if (app_) app_->Shutdown();
    app_.reset();
    ConfigurationTest::TearDown();
  }
  // A setting assigned the way a request assigns it.
  void Change(const char* name, const char* text) {
    ZoText value(text);
    // Two steps, as storing a value does not by itself apply it: the first sets the variable, the
    // second tells the application, which passes the value to its services and writes the file
    // unless it is locked. The null stands for the absent request, so a failed write goes to the
    // event log.
    app_->SetSystemVariable(name, text);
    app_->OnConfigurationChange(nullptr, kSystemScope, name, value);
  }
  std::unique_ptr<Application> app_;
};

TEST_F(RunningConfigurationTest, ChangesAreWrittenBack) {
  Start("false");
  Change("RETURNDEPTH", "50");
  EXPECT_NE(ServerIni().find("\nRETURNDEPTH=50\n"), std::string::npos) << ServerIni();
  // Variables an application made in the system scope go along; names
  // beginning with "_", httpHeader and lockConfig never do.
  app_->SetSystemVariable("siteColour", "blue");
  app_->SetSystemVariable("_scratch", "x");
  ASSERT_TRUE(app_->WriteConfiguration(nullptr));
  const std::string ini = ServerIni();
  EXPECT_NE(ini.find("\nsiteColour=blue\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("_scratch"), std::string::npos);
  EXPECT_EQ(ini.find("httpHeader"), std::string::npos);
  // lockConfig is not written from the running settings, so a write-back has to keep the line that
  // Start put in the file.
  EXPECT_NE(ini.find("\nLOCKCONFIG=false\n"), std::string::npos);
  // The value is given in milliseconds: an empty key yields 60000, and the "5" of the next test,
  // in seconds, yields 5000.
  EXPECT_EQ(app_->GetStartStopTimeout(), 60000u) << "no STARTSTOPTIMEOUT value";
}

TEST_F(RunningConfigurationTest, LockedConfigurationChangesOnlyTheRunningServer) {
  Start("true", "5");
  const std::string before = ServerIni();
  Change("RETURNDEPTH", "50");
  // The lock holds back the write alone; the new value still takes effect in memory.
  EXPECT_EQ(Setting(*app_, "returnDepth"), "50");
  EXPECT_EQ(ServerIni(), before);
  EXPECT_EQ(app_->GetStartStopTimeout(), 5000u);
}

TEST_F(RunningConfigurationTest, ReloadKeepsTheFilesValues) {
  Start("false");
  // The administrator edits two keys; a reload must not write old values
  // of keys it has not loaded yet over the new ones.
  std::string ini = ServerIni();
  // The pattern takes in the line breaks on both sides, so the replacement puts them back. Two
  // keys are edited because, whichever is loaded first, the other still has its old running value
  // at that moment.
  ini = std::regex_replace(ini, std::regex("\nRETURNDEPTH=[^\n]*\n"), "\nRETURNDEPTH=42\n");
  ini = std::regex_replace(ini, std::regex("\nTIMEFORMAT=[^\n]*\n"), "\nTIMEFORMAT=%H.%M\n");
  test::WriteFile(env_.ConfigFile("server.ini"), ini);
  ASSERT_TRUE(app_->ReloadConfiguration(nullptr));
  EXPECT_EQ(Setting(*app_, "returnDepth"), "42");
  EXPECT_EQ(Setting(*app_, "timeFormat"), "%H.%M");
  // The file is checked as well as memory: the right running values alone would not show that the
  // administrator's text survived the reload.
  EXPECT_NE(ServerIni().find("\nTIMEFORMAT=%H.%M\n"), std::string::npos);
  EXPECT_NE(ServerIni().find("\nRETURNDEPTH=42\n"), std::string::npos);
}

TEST_F(RunningConfigurationTest, SettingsReachTheServices) {
  // Start replaces only two keys, so this test builds its own stanza. Each key set below is first
  // left out here to avoid a duplicate line.
  std::string ini = StanzaWithout(name_, {"LOCKCONFIG", "STARTSTOPTIMEOUT", "LOGGINGLEVEL", "LOGDIR", "CACHE",
                                          "CACHEINCLUDEFILES"});
  ini += "LOCKCONFIG=true\nSTARTSTOPTIMEOUT=\nLOGGINGLEVEL=2\nLOGDIR=" + env_.Root() +
         "/logs\nCACHE=true\nCACHEINCLUDEFILES=false\n";
  test::WriteFile(env_.ConfigFile("server.ini"), ini);
  app_ = std::make_unique<Application>("server.ini", name_.c_str());
  ASSERT_TRUE(app_->Initialize()) << env_.Log();
  ASSERT_TRUE(app_->InitializeServices()) << env_.Log();
  EXPECT_EQ(app_->GetLogService()->GetLoggingLevel(), 2);
  // LOGDIR was given without a closing slash, so the service has to add the separator before the
  // file name.
  EXPECT_EQ(std::string(app_->GetLogService()->GetLogPath().GetTextEx()), env_.Root() + "/logs/Quorvel.log");
  EXPECT_TRUE(app_->GetResourceService()->IsApplicationCaching());
  EXPECT_FALSE(app_->GetResourceService()->IsIncludeCaching());
  EXPECT_NE(env_.Log().find("Include File Cache: Disabled"), std::string::npos);
  // Logging off closes the log.
  Change("LoggingLevel", "0");
  EXPECT_EQ(app_->GetLogService()->GetLoggingLevel(), 0);
}

TEST_F(RunningConfigurationTest, UrlFetchHostReadsTheRunningSettings) {
  Start("true");
  // The host must look settings up on each call. The loop below changes only the variable and
  // sends no change notice, so a value remembered from the start would fail.
  net::UrlFetchHost& host = app_->GetUrlFetchHost();
  EXPECT_EQ(host.GetWorkerCount(), static_cast<int>(app_->GetWorkerCount()));
  EXPECT_EQ(host.GetLoggingLevel(), app_->GetLogService()->GetLoggingLevel());
  EXPECT_EQ(host.GetCertificateAuthorities(), "") << "the system's authorities";
  // Requesters wait for a free slot only with LIMITURLTHREADS "true".
  EXPECT_FALSE(host.LimitUrlThreads()) << "the default, 10";
  // Only "true" turns the limit on. The second "false" comes after "true" to show that the limit
  // can be turned off again.
  for (const char* value : {"", "false", "10", "true", "false"}) {
    app_->SetSystemVariable("LIMITURLTHREADS", value);
    EXPECT_EQ(host.LimitUrlThreads(), std::string(value) == "true") << value;
  }
}

// The least of a request that assigns settings through the variable store.
class SettingRequest : public variable::RequestContext {
 public:
  unsigned GetWorkerIndex() const override { return 0; }
  // Keeps the latest code only; 0 means that no error was reported.
  void AddError(int code, const char*) override { lastError = code; }
  void GetScopeKey(unsigned scopeId, ZoText& key) override {
    // Scopes 3, 9 and 100 leave the key as it came. The other scopes share one key, under which
    // the next test looks up the user's own time-out.
    if (scopeId != 3 && scopeId != 9 && scopeId != 100) key = "request-key";
  }
  int ScopeIdOfKey(const ZoText&) override { return 100; }
  // This request keeps no variables for later, so one handed to it is released at once.
  void HoldVariable(variable::Variable* v) override { ReleaseVariable(v); }
  bool HasWarnedLocalScope() const override { return true; }
  void SetWarnedLocalScope() override {}
  void GetCurrentActionName(ZoText& out) override { out = ""; }
  void GetCurrentFileName(ZoText& out) override { out = ""; }
  void WriteApplicationLog(const ZoText&) override {}
  void SubstituteConfigValue(ZoText&) override {}
  int lastError = 0;
};

TEST_F(RunningConfigurationTest, RequestAssignmentsAreCheckedAppliedAndWrittenBack) {
  Start("false");
  VariableStoreService& store = *app_->GetVariableStoreService();
  SettingRequest request;
  ZoText password;
  ASSERT_TRUE(app_->GetSetting("CONFIGPASSWD", password));
  // The stanza's own password is assigned in the user scope before the first system assignment, by
  // the same request that makes those assignments.
  ASSERT_EQ(store.AssignFromText(&request, ZoText("configPasswd"), ZoText("user"), password), 0);

  // A value that the check repairs counts as a success: 250 becomes 100, and the repaired text is
  // what reaches both the running settings and the file.
  EXPECT_EQ(store.AssignFromText(&request, ZoText("returnDepth"), ZoText("system"), ZoText("250")), 0);
  EXPECT_EQ(Setting(*app_, "RETURNDEPTH"), "100") << "the check rewrote it";
  EXPECT_NE(ServerIni().find("\nRETURNDEPTH=100\n"), std::string::npos) << ServerIni();

  // Here the check refuses instead of repairing: the call returns nonzero, the request gets the
  // error, and the old level stays in force.
  EXPECT_NE(store.AssignFromText(&request, ZoText("LoggingLevel"), ZoText("system"), ZoText("9")), 0);
  EXPECT_EQ(request.lastError, -8) << "a strict check refuses";
  EXPECT_EQ(Setting(*app_, "LoggingLevel"), "0");

  EXPECT_EQ(store.AssignFromText(&request, ZoText("variableTimeout"), ZoText("system"), ZoText("2")), 0);
  // The setting is in minutes and the store counts seconds, so 2 gives 120 here, and the user's 5
  // gives 300 below.
  EXPECT_EQ(store.GetSharedStore().GetTimeout(), 120);
  // One user's own time-out is that user's key's, not every user's.
  EXPECT_EQ(store.AssignFromText(&request, ZoText("variableTimeout"), ZoText("user"), ZoText("5")), 0);
  // Still 120: the user's assignment must not reach the time-out that the other keys go by.
  EXPECT_EQ(store.GetSharedStore().GetTimeout(), 120);
  EXPECT_EQ(store.GetSharedStore().GetKeyTimeout("request-key"), 300);
}

TEST_F(RunningConfigurationTest, FailedWriteBackIsTheAssigningRequestsError) {
  Start("false");
  ApplicationBridge bridge(*app_);
  // This request keeps a list of its errors, which lets the test check the code and both message
  // texts.
  test::UnconnectedRequest request(bridge);
  request.SetUserReference(ZoText("admin"));
  VariableStoreService& store = *app_->GetVariableStoreService();
  ZoText password;
  ASSERT_TRUE(app_->GetSetting("CONFIGPASSWD", password));
  ASSERT_EQ(store.AssignFromText(&request, ZoText("configPasswd"), ZoText("user"), password), 0);

  // A directory in the file's place: the file cannot be written.
  const std::string path = env_.ConfigFile("server.ini");
  const std::string before = ServerIni();
  // A directory blocks the write for root too, whom a read-only file would not stop.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  // Zero although the file could not be written: the assignment itself succeeded, and the failed
  // write-back is reported separately as an error of the request.
  EXPECT_EQ(store.AssignFromText(&request, ZoText("returnDepth"), ZoText("system"), ZoText("50")), 0);
  EXPECT_EQ(Setting(*app_, "returnDepth"), "50") << "the running value stays changed";
  ASSERT_EQ(request.ErrorCodes(), std::vector<int>{-115});
  EXPECT_STREQ(request.GetError(0)->message1.GetTextEx(), "Could not write to configuration file.");
  EXPECT_STREQ(request.GetError(0)->message2.GetTextEx(), "Check the file permissions.");
  EXPECT_EQ(env_.Log().find("Configuration File: Could not write file."), std::string::npos)
      << "the request reports it, not the log";

  // Without a request the same failure goes to the log.
  Change("RETURNDEPTH", "60");
  EXPECT_NE(env_.Log().find("Configuration File: Could not write file."), std::string::npos) << env_.Log();
  // The second failure had no request attached, so the earlier request's list must not grow.
  EXPECT_EQ(request.GetErrorCount(), 1u);

  // Puts a regular file back before TearDown shuts the application down.
  std::filesystem::remove(path);
  test::WriteFile(path, before);
}

TEST_F(ConfigurationTest, Domains) {
  // Support is listed but has no section of its own, which leads to the format message checked at
  // the end. Initialize succeeds all the same.
  test::WriteFile(env_.ConfigFile("domains.ini"),
                  "[Domains]\nSales=\nSupport=\n\n[Sales]\nh1=shop.example\nh2=store.example\n");
  Application app("server.ini", name_.c_str());
  ASSERT_TRUE(app.Initialize());
  ASSERT_EQ(app.GetDomains().size(), 2u);
  ZoText domain;
  // Host names compare without case: STORE.example matches store.example, the second host of
  // Sales, so the search must go beyond the first entry.
  app.GetDomainForHost("STORE.example", domain);
  EXPECT_STREQ(domain.GetTextEx(), "Sales");
  ZoText none;
  app.GetDomainForHost("", none);
  EXPECT_STREQ(none.GetTextEx(), "");
  const std::string log = env_.Log();
  EXPECT_NE(log.find("Domain Scope: Registering Sales"), std::string::npos);
  EXPECT_NE(log.find("Incorrect format for Support. Domain Configuration variable could not be loaded."),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace quorvel
