/*
 * Runs the server's main object inside the test process and checks that values from its
 * configuration files arrive in the services it owns. SetUp writes the files, Initialize reads
 * them and starts the services, and the tests then query each service directly.
 * OnConfigurationChange is called afterwards to show that a running service follows a new value,
 * and Shutdown ends each test. The files must be complete before Initialize is called.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "data_source/data_source_service.h"
#include "resource/string_tables.h"
#include "server/application_registry.h"
#include "server/logging_service.h"
#include "server/object_security.h"
#include "server/resource_service.h"
#include "server/server_application.h"
#include "server/server_test_environment.h"
#include "variable/variable_store_service.h"

namespace quorvel::server {
namespace {

using test::ServerTestEnvironment;

// The server's start-up gives the logging and resource services, the object
// security list and the application registry their configuration, and its
// shutdown ends them.
class ServicesStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadStringResources();
    // ConfigDir ends in a separator, so file names are appended to it directly.
    const std::string config = env_.ConfigDir();
    test::WriteFile(config + "objects.ini", "[Objects]\nCOM=\n\n[COM]\nRule=Only\nObject=Excel.Application\n");
    test::WriteFile(config + "applications.ini", "[Applications]\nShop=\n\n[Shop]\nPath=/shop/\nGreeting=hello\n");
    test::WriteFile(env_.ConfigFile("server.ini"),
                    "[Quorvel Definitions]\n" + name_ + "=\n\n[" + name_ + "]\nLISTENERPORT=0\nLOGGINGLEVEL=2\n" +
                        "LOGDIR=" + logDir_ + "\nLOGARGUMENTS=false\nCACHE=true\nCACHEINCLUDEFILES=false\n" +
                        "CACHESIZE=4096\nAPPLICATIONSWITCH=on\nAPPCONFIGFILE=" + config + "applications.ini\n" +
                        "OBJECTCONFIGFILE=" + config + "objects.ini\n");
  }
  void TearDown() override { UnloadStringResources(); }

  // Members are built in this order: logDir_ needs env_, and main_ is given a pointer into name_,
  // so neither may move above what it uses. main_ exists before SetUp writes server.ini, which
  // works because the settings are taken up in Initialize.
  ServerTestEnvironment env_;
  std::string name_ = ServerTestEnvironment::UniqueName("Services Test");
  std::string logDir_ = env_.Root() + "/logs";
  Main main_{"server.ini", name_.c_str(), "/usr/bin/quorvel"};
};

TEST_F(ServicesStartupTest, ServicesFollowTheConfiguration) {
  const std::filesystem::path before = std::filesystem::current_path();
  ASSERT_TRUE(main_.Initialize()) << env_.Log();
  // Start-up must leave the working directory alone, since it belongs to the whole test process.
  EXPECT_EQ(std::filesystem::current_path(), before);

  LogService& log = *main_.GetLogService();
  EXPECT_EQ(log.GetLoggingLevel(), 2);
  EXPECT_FALSE(log.GetLogArguments());
  EXPECT_STREQ(log.GetLogPath().GetTextEx(), (logDir_ + "/Quorvel.log").c_str());
  const std::string head = test::ReadFile(logDir_ + "/Quorvel.log");
  EXPECT_NE(head.find("\tVersion: 7.1.5 Process ID: "), std::string::npos) << head;

  ResourceService& resources = *main_.GetResourceService();
  EXPECT_TRUE(resources.IsApplicationCaching());
  EXPECT_FALSE(resources.IsIncludeCaching());
  // The stanza has no key for this cache, so this is its state when nothing is configured.
  EXPECT_FALSE(resources.IsWebServiceCaching());

  // The list names Excel.Application; the lower-case spelling still matches, and an object that is
  // not listed is refused.
  EXPECT_TRUE(main_.GetObjectSecurity()->IsAllowed("COM", "excel.application"));
  EXPECT_FALSE(main_.GetObjectSecurity()->IsAllowed("COM", "Word.Application"));

  ZoText id;
  // The page lies under the application's Path, /shop/, so the lookup fills id. That id is then
  // the key under which the shared store holds the application's own variables, here Greeting from
  // its stanza.
  ASSERT_TRUE(main_.GetAppRegistry()->FindApplication(id, ZoText("/shop/cart.zaf"), ZoText("")));
  EXPECT_TRUE(main_.GetVariableStoreService()->GetSharedStore().HasVariable("Greeting", id.GetTextEx()));

  // Settings changed later reach the services.
  ZoText off("0");
  // The setting names differ in case from the stanza's LOGGINGLEVEL and CACHEINCLUDEFILES, and
  // still find their service.
  main_.OnConfigurationChange(nullptr, kSystemScope, "LoggingLevel", off);
  EXPECT_EQ(log.GetLoggingLevel(), 0);
  ZoText on("true");
  main_.OnConfigurationChange(nullptr, kSystemScope, "cacheIncludeFiles", on);
  EXPECT_TRUE(resources.IsIncludeCaching());

  EXPECT_TRUE(main_.Shutdown());
  // No page was requested in this test, so the cache has 0 files to flush.
  EXPECT_NE(env_.Log().find("Application File Cache: Flushed 0 files"), std::string::npos);
  EXPECT_EQ(main_.GetObjectSecurity()->GetEntryCount(), 0u);
}

// The data-source service starts with the server: its client environments
// log their real state, dataSourceLife and dsConfigFile reach it, requests
// reach it through the application, and a changed dsConfig cell is written
// back to its file.
TEST_F(ServicesStartupTest, DataSourcesFollowTheConfiguration) {
  const std::string config = env_.ConfigDir();
  test::WriteFile(config + "dsconfig.ini",
                  "[Data Sources]\nSales=\n\n[Sales]\nTYPE=ODBC\nMAXCONNECTIONS=2\nSQL92OUTERJOINS=No\n");
  // Takes the place of the stanza from SetUp. DSCONFIGFILE is a bare name here and is found in the
  // configuration directory, where the file was just written.
  test::WriteFile(env_.ConfigFile("server.ini"), "[Quorvel Definitions]\n" + name_ + "=\n\n[" + name_ +
                                                     "]\nLISTENERPORT=0\nLOCKCONFIG=false\nDATASOURCELIFE=12\n"
                                                     "DSCONFIGFILE=dsconfig.ini\n");
  ASSERT_TRUE(main_.Initialize()) << env_.Log();
  data_source::DataSourceService& sources = *main_.GetDataSourceService();
  EXPECT_EQ(main_.GetRequestDataSources(), static_cast<RequestDataSources*>(&sources));
  const std::string log = env_.Log();
  EXPECT_NE(log.find("ODBC Interface: Enabled"), std::string::npos) << log;
  EXPECT_NE(log.find("Oracle Call Interface (OCI): Disabled"), std::string::npos) << log;
  EXPECT_EQ(sources.GetDataSourceLife(), 12u);

  ZoText value;
  unsigned limit = 0;
  // Type and name together select the source, and "sales" finds the stanza [Sales]. The limit is
  // also delivered as a number, beside the text in value.
  EXPECT_TRUE(sources.LookupConfigValue(data_source::kTypeODBC, ZoText("sales"), data_source::kConfigMaxConnections,
                                        value, true, &limit));
  EXPECT_EQ(limit, 2u);
  ZoText header;
  // Cell 0,1 of dsConfig heads the source's column with its type and name. Row 1 of that column
  // holds MAXCONNECTIONS, which is why the change to dsConfig[1,1] below turns 2 into 5 in the
  // file.
  main_.GetVariableStoreService()->GetSystemStore().GetCellText("dsConfig", "system", 0, 1, header);
  EXPECT_STREQ(header.GetTextEx(), "ODBC.Sales");

  // The 12 from the stanza was kept as it stood, but this value becomes 331, which is 1193047 /
  // 3600 rounded down. It is also the smallest whole number whose product with 3600 no longer fits
  // in 32 bits.
  ZoText life("1193047");
  main_.OnConfigurationChange(nullptr, kSystemScope, "dataSourceLife", life);
  EXPECT_EQ(sources.GetDataSourceLife(), 331u);
  ZoText five("5");
  main_.OnConfigurationChange(nullptr, kSystemScope, "dsConfig[1,1]", five);
  const std::string written = test::ReadFile(config + "dsconfig.ini");
  EXPECT_NE(written.find("MAXCONNECTIONS=5"), std::string::npos) << written;
  // Writing one cell back must keep the stanza's other lines.
  EXPECT_NE(written.find("SQL92OUTERJOINS=No"), std::string::npos) << written;

  EXPECT_TRUE(main_.Shutdown());
}

}  // namespace
}  // namespace quorvel::server
