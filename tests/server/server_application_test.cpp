/*
 * Checks the main server object from its id through start, periodic work and stop, in a private
 * installation. The fixture writes a stanza under a name of this process alone; Initialize reads
 * it and binds the listener, and the tests then look at getters, statistics and the event log.
 * Settings needed at the start go into server.ini before Initialize, while the HTTP option test
 * changes them afterwards as system variables. A server that started is shut down before its test
 * ends.
 */
#include "server/server_application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "resource/string_tables.h"
#include "server/raw_zosp_client.h"
#include "server/server_test_environment.h"
#include "variable/dump_stream.h"
#include "variable/variable_store_service.h"

namespace quorvel::server {
namespace {

using test::ServerTestEnvironment;
using Options = std::vector<std::pair<std::string, std::string>>;

TEST(ServerId, Format) {
  const unsigned char address[4] = {127, 0, 0, 1};
  EXPECT_EQ(Main::FormatServerId(address, 18170), "7F00000146FA");
  EXPECT_EQ(Main::FormatServerId(nullptr, 18170), "7F00000146FA");
  const unsigned char other[4] = {192, 168, 10, 254};
  EXPECT_EQ(Main::FormatServerId(other, 65536 + 80), "C0A80AFE0050") << "only the low 16 bits";
  EXPECT_EQ(Main::FormatServerId(other, 0), "C0A80AFE0000");
}

class MainTest : public ::testing::Test {
 protected:
  // main_ is already constructed here, before server.ini exists, so the file takes effect in
  // Initialize. That is why a test may overwrite it first.
  void SetUp() override {
    LoadStringResources();
    // Port 0: the system picks a free one.
    test::WriteFile(env_.ConfigFile("server.ini"),
                    "[Quorvel Definitions]\n" + name_ + "=\n\n[" + name_ + "]\nLISTENERPORT=0\nHTTPSWITCH=off\n");
  }
  void TearDown() override { UnloadStringResources(); }

  // Settings as a request would leave them, on a fresh configuration.
  void Set(std::initializer_list<std::pair<const char*, const char*>> settings) {
    for (const auto& s : settings) main_.SetSystemVariable(s.first, s.second);
  }
  // Returns the first match. The marker text tells an absent option from one that is present but
  // empty, which the tests expect to differ.
  static std::string Find(const Options& options, const char* name) {
    for (const auto& o : options)
      if (o.first == name) return o.second;
    return "<none>";
  }

  // The order matters: env_ sets the registry variable before main_ is built, name_ is passed to
  // main_'s constructor, and main_ is destroyed before env_.
  ServerTestEnvironment env_;
  std::string name_ = ServerTestEnvironment::UniqueName("Main Test");
  Main main_{"server.ini", name_.c_str(), "/usr/bin/quorvel"};
};

// The blocks depend on their order: each Set changes only the settings it names, and the rest
// carry over into the next list.
TEST_F(MainTest, HttpListenerOptions) {
  ASSERT_TRUE(main_.Initialize()) << env_.Log();
  Set({{"HTTPSWITCH", "ON"}, {"HTTPSSWITCH", "off"}, {"HTTPDOCUMENTROOT", "/srv/web"},
       {"HTTPLISTENERADDRESS", ""}, {"HTTPLISTENERPORT", "8080"}, {"HTTPSUBNETS", "-0.0.0.0/0,+127.0.0.1"}});
  Options options = main_.BuildHttpListenerOptions();
  EXPECT_EQ(Find(options, "enable_directory_listing"), "no");
  EXPECT_EQ(Find(options, "index_files"), "nothing.zaf,config.zaf");
  EXPECT_EQ(Find(options, "num_threads"), std::to_string(main_.GetWorkerCount()));
  EXPECT_EQ(Find(options, "document_root"), "/srv/web");
  EXPECT_EQ(Find(options, "listening_ports"), "8080");
  EXPECT_EQ(Find(options, "ssl_certificate"), "<none>");
  EXPECT_EQ(Find(options, "access_control_list"), "-0.0.0.0/0,+127.0.0.1");

  // HTTP with an address, HTTPS with a certificate and no address.
  Set({{"HTTPLISTENERADDRESS", "10.0.0.5"}, {"HTTPSSWITCH", "on"}, {"HTTPSCERTIFICATEFILEPATH", "/etc/q.pem"},
       {"HTTPSLISTENERADDRESS", ""}, {"HTTPSLISTENERPORT", "8443"}, {"HTTPSUBNETS", ""}});
  options = main_.BuildHttpListenerOptions();
  // HTTP is still on with port 8080 from the first block. Entries are joined by commas, the HTTPS
  // one ends in s, and without an address only the number is written.
  EXPECT_EQ(Find(options, "listening_ports"), "10.0.0.5:8080,8443s");
  EXPECT_EQ(Find(options, "ssl_certificate"), "/etc/q.pem");
  EXPECT_EQ(Find(options, "access_control_list"), "<none>");

  // Present but empty ports fall back to the listener's own numbers.
  Set({{"HTTPLISTENERADDRESS", ""}, {"HTTPLISTENERPORT", ""}, {"HTTPSLISTENERPORT", ""}});
  EXPECT_EQ(Find(main_.BuildHttpListenerOptions(), "listening_ports"), "18178,18179s");

  // An IPv6 address goes in brackets; a host name and a bracketed one as given.
  for (const auto& [address, ports] : {std::pair<const char*, const char*>{"::1", "[::1]:18178,18179s"},
                                       {"[fe80::1]", "[fe80::1]:18178,18179s"},
                                       {"web.example", "web.example:18178,18179s"}}) {
    Set({{"HTTPLISTENERADDRESS", address}});
    EXPECT_EQ(Find(main_.BuildHttpListenerOptions(), "listening_ports"), ports) << address;
  }
  Set({{"HTTPLISTENERADDRESS", ""}});

  // HTTPS on without a certificate and HTTP off: no port at all, and a
  // warning that says why HTTPS is not served.
  Set({{"HTTPSWITCH", "yes"}, {"HTTPSCERTIFICATEFILEPATH", ""}});
  // The value yes counts as off, otherwise port 18178 would be listed; ON in the first block
  // counted as on.
  options = main_.BuildHttpListenerOptions();
  EXPECT_EQ(Find(options, "listening_ports"), "");
  EXPECT_NE(env_.Log().find("HTTPSSWITCH is on but HTTPSCERTIFICATEFILEPATH is empty"), std::string::npos)
      << env_.Log();

  // No document root: no listener.
  Set({{"HTTPSWITCH", "on"}, {"HTTPDOCUMENTROOT", ""}});
  EXPECT_TRUE(main_.BuildHttpListenerOptions().empty());
  Set({{"HTTPSWITCH", "off"}, {"HTTPSSWITCH", "off"}, {"HTTPDOCUMENTROOT", "/srv/web"}});
  // With both switches off there is no list at all, whereas HTTPS on without a certificate still
  // gave one with empty ports.
  EXPECT_TRUE(main_.BuildHttpListenerOptions().empty());
  main_.Shutdown();
}

// Empty, zero, negative and partly numeric values give 5, so 12abc is not read as 12, and 1000 is
// cut to 256. The configured count and the number of threads must agree.
TEST_F(MainTest, WorkerCountIsOneValidatedValue) {
  struct Case {
    const char* value;
    unsigned workers;
  } cases[] = {{"", 5}, {"1000", 256}, {"7", 7}, {"0", 5}, {"-3", 5}, {"many", 5}, {"12abc", 5}};
  for (const Case& c : cases) {
    // The statistics block is named after the configuration, so each case gets a name of its own.
    const std::string name = name_ + " " + c.value;
    test::WriteFile(env_.ConfigFile("server.ini"), "[Quorvel Definitions]\n" + name + "=\n\n[" + name +
                                                       "]\nTHREADPOOLSIZE=" + c.value +
                                                       "\nLISTENERPORT=0\nHTTPSWITCH=off\n");
    Main main("server.ini", name.c_str(), "/usr/bin/quorvel");
    ASSERT_TRUE(main.Initialize()) << env_.Log();
    EXPECT_EQ(main.GetWorkerCount(), c.workers) << "\"" << c.value << "\"";
    EXPECT_EQ(main.GetWorkerThreadCount(), c.workers) << "\"" << c.value << "\"";
    main.Shutdown();
  }
}

TEST_F(MainTest, StartAndStopSequence) {
  ASSERT_TRUE(main_.Initialize()) << env_.Log();
  EXPECT_EQ(main_.GetServerId().GetSize(), 12u);
  EXPECT_NE(main_.GetListener().GetPort(), 0) << "the listener is bound";
  // The port is bound by now, but the accept loop runs on its own thread, so its state is polled
  // for up to 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && main_.GetListener().GetState() != ServerSocketThread::kAccepting; ++i) usleep(10000);
  EXPECT_EQ(main_.GetListener().GetState(), ServerSocketThread::kAccepting);
  EXPECT_TRUE(main_.IsPersistentRestart());
  ASSERT_NE(main_.GetStatistics(), nullptr);
  // The stanza has no THREADPOOLSIZE line, which gives 20; a line with an empty value gives 5.
  EXPECT_EQ(main_.GetStatistics()->GetValue(stats::QryThrCount), 20u);
  // One trailing separator of varCachePath is gone.
  const std::string cache = main_.GetVarCachePath().GetTextEx();
  EXPECT_FALSE(cache.empty());
  EXPECT_NE(cache.back(), '/');
  main_.Tick(1);
  EXPECT_EQ(main_.GetStatistics()->GetValue(stats::Heartbeat), 1u);
  ZoText info;
  main_.GetServerInfo(info);
  EXPECT_EQ(std::string(info.GetTextEx()), "Version: 7.1.5 Process ID: " + std::to_string(getpid()));
  EXPECT_TRUE(main_.Shutdown());
  // Read after Shutdown, so that the closing line is in it.
  const std::string log = env_.Log();
  const char* order[] = {"Configuration: Loading configuration stanza '" , "Java Virtual Machine: Disabled",
                         "Listener Address: Any", "Listener Port: 0", "Worker Threads: 20",
                         "Shutdown: Quorvel Server Process stopped"};
  std::size_t at = 0;
  for (const char* line : order) {
    // Searching from the previous hit makes the order count: a line logged only before its
    // predecessor is not found.
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
}

TEST_F(MainTest, TheDumpsPassPhraseStaysOutOfTheSystemScopeAndSavesComePeriodically) {
  const std::string cache = env_.Root() + "/cache";
  test::WriteFile(env_.ConfigFile("server.ini"), "[Quorvel Definitions]\n" + name_ + "=\n\n[" + name_ +
                                                     "]\nLISTENERPORT=0\nHTTPSWITCH=off\nVARCACHEPATH=" + cache +
                                                     "\nVARCACHEPASSPHRASE=our own words\nVARCACHESAVEINTERVAL=2\n");
  ASSERT_TRUE(main_.Initialize()) << env_.Log();
  ZoText value;
  EXPECT_FALSE(main_.GetSetting("varCachePassPhrase", value)) << "no page may read it";
  // The interval of 2 becomes 2 * 60 = 120 passes, so Tick(60) below saves nothing and Tick(120)
  // does.
  EXPECT_EQ(main_.GetSaveIntervalPasses(), 120u);
  VariableStoreService& store = *main_.GetVariableStoreService();
  store.GetSharedStore().StoreText(nullptr, "v", "USR@ann", "kept", 4, nullptr, nullptr);
  const std::string dump = cache + "/" + name_ + ".dump";
  main_.Tick(60);
  EXPECT_FALSE(std::filesystem::exists(dump));
  main_.Tick(120);
  EXPECT_TRUE(std::filesystem::exists(dump)) << env_.Log();
  EXPECT_TRUE(main_.Shutdown());

  for (const char* phrase : {"our own words", variable::DumpStream::kDefaultPassPhrase}) {
    VariableStoreService restored;
    restored.SetDumpPassPhrase(ZoText(phrase));
    ASSERT_TRUE(restored.Initialize(1));
    // This compares pointers, not text: the second pass holds the very pointer kDefaultPassPhrase.
    // The restore must succeed with the configured phrase and fail with the default one.
    EXPECT_EQ(restored.RestoreDump(cache.c_str(), name_.c_str()), phrase != variable::DumpStream::kDefaultPassPhrase)
        << phrase;
    restored.Deinitialize();
  }
}

TEST_F(MainTest, RecordedRequestsCarryTheQueuesHighWaterMark) {
  ASSERT_TRUE(main_.Initialize()) << env_.Log();
  ServerStatistics& statistics = *main_.GetStatistics();
  // Without workers the connections stay queued.
  main_.StopWorkers();
  rawzosp::Client clients[3];
  for (rawzosp::Client& client : clients) ASSERT_TRUE(client.Connect(main_.GetListener().GetPort()));
  for (int i = 0; i < 500 && main_.GetListener().GetQueueLength() != 3; ++i) usleep(10000);
  ASSERT_EQ(main_.GetListener().GetQueueLength(), 3u);
  // The maximum is taken before the new connection is added: the three arrivals find 0, 1 and 2
  // waiting.
  EXPECT_EQ(main_.GetQueueMaximum(), 2u) << "two were waiting when the third came";
  EXPECT_EQ(statistics.GetValue(stats::RequestQueueSizeMax), 0u) << "stored when a request is recorded";
  main_.RecordRequest(1, 2, 3, false);
  EXPECT_EQ(statistics.GetValue(stats::RequestQueueSizeMax), 2u);
  EXPECT_EQ(statistics.GetValueByName("RequestQueueSizeMax"), 2u);
  EXPECT_TRUE(main_.Shutdown());
}

// A VALIDHOSTS line that is present but empty is refused, while the other tests leave the line out
// and start. The failed Initialize undoes its own work, so no Shutdown follows.
TEST_F(MainTest, MissingValidHostsStopsTheStartAndLeavesNothingRunning) {
  test::WriteFile(env_.ConfigFile("server.ini"),
                  "[Quorvel Definitions]\n" + name_ + "=\n\n[" + name_ + "]\nVALIDHOSTS=\nHTTPSWITCH=off\n");
  EXPECT_FALSE(main_.Initialize());
  EXPECT_NE(env_.Log().find("Configuration: VALIDHOSTS must be configured"), std::string::npos);
  EXPECT_EQ(main_.GetStatistics(), nullptr) << "the statistics block was closed again";
  EXPECT_EQ(main_.GetWorkerThreadCount(), 0u);
}

}  // namespace
}  // namespace quorvel::server
