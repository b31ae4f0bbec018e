// The variables of the shared scopes kept across restarts of the running
// program: a clean restart brings them back byte for byte, a kill during
// the save leaves the previous dump to load, and a damaged dump is set
// aside and reported while the server starts empty.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/program_process.h"
#include "server/server_test_environment.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

// Runs the real program several times within one test. Site, cache directory, cookie jar and name
// stay the same between runs, so a later run sees the same user and looks for the same dump, while
// ports and output file are chosen anew.
class VariableDump : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = env_.dir().file("site");
    cache_ = env_.dir().file("cache");
    jar_ = env_.dir().file("cookies");
    std::filesystem::create_directories(site_);
    const auto page = [&](const char* name, const std::string& text) { test::WriteFile(site_ + "/" + name, text); };
    page("set.zml",
         "<@ASSIGN NAME=note VALUE='<@ARG note>' SCOPE=user>"
         "<@ASSIGN NAME=grid VALUE=<@ARRAY ROWS=2 COLS=2 VALUE='<@ARG cells>'> SCOPE=user>set");
    // ENCODING=none returns the note's raw characters, and the serialized array shows its shape
    // and cells, so one string comparison covers both variables.
    page("get.zml", "[<@VAR note SCOPE=user ENCODING=none>][<@SERIALIZE ARRAY=grid SCOPE=user>]");
    page("note.zml", "[<@VAR note SCOPE=user ENCODING=none>]");
    // 32 bytes doubled 19 times: 16 MiB, so that a save takes a while.
    std::string big = "<@ASSIGN NAME=big VALUE='0123456789abcdef0123456789ABCDEF' SCOPE=user>";
    // Each pass joins the value to itself, so the length goes from 32 to 32 << 19, which is
    // 16777216. The page answers with that length only, not with the value.
    for (int i = 0; i < 19; ++i) big += "<@ASSIGN NAME=big VALUE='<@VAR big SCOPE=user><@VAR big SCOPE=user>' SCOPE=user>";
    page("big.zml", big + "<@LENGTH '<@VAR big SCOPE=user>'>");
  }
  void TearDown() override {
    // A failed ASSERT leaves a test early with its program still running; after Stop the pointer
    // is null and nothing is left to do.
    if (server_) server_->Stop();
  }

  // May be called again after Stop or a kill. The configuration is written inside the callback
  // because the ports are known only there, and base_ follows the new HTTP port. curl matches
  // cookies by host and not by port, so the jar still identifies the user.
  void Start() {
    server_.reset();
    server_ = test::StartOnFreePorts(
        2,
        [&](const std::vector<int>& ports) {
          base_ = "http://127.0.0.1:" + std::to_string(ports[1]);
          test::WriteFile(env_.ConfigFile("server.ini"),
                          "[Quorvel Definitions]\n" + name_ + "=\n\n[" + name_ + "]\nLISTENERPORT=" +
                              std::to_string(ports[0]) +
                              "\nTHREADPOOLSIZE=2\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                              std::to_string(ports[1]) + "\nHTTPSSWITCH=off\nHTTPDOCUMENTROOT=" + site_ +
                              "\nVARCACHEPATH=" + cache_ + "/\nPERSISTENTRESTART=true\n");
          test::WriteFile(env_.ConfigFile("clients.ini"),
                          "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1," +
                              std::to_string(ports[0]) + "\n");
          // A file of its own for each run: the last run's lines must not
          // pass for this one's.
          return std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, name_,
                                                       env_.dir().file("stdout." + std::to_string(++runs_)));
        },
        90);
    ASSERT_TRUE(server_->Started());
    // A started process need not be serving yet; this line in its output shows that requests are
    // being taken.
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
  }
  void Stop() {
    // Exit code 0 is required, so a crash while saving cannot pass for a clean stop. The output is
    // copied to out_ before the program object goes, for messages printed later.
    ASSERT_EQ(server_->Stop(), 0) << server_->Out();
    out_ = server_->Out();
    server_.reset();
  }
  std::string Page(const std::string& path) {
    const std::string page =
        test::RunCommand("curl -s -i --max-time 60 -b " + jar_ + " -c " + jar_ + " '" + base_ + path + "'");
    const size_t end = page.find("\r\n\r\n");
    // The body starts after the blank line that ends the headers, four characters long. A failed
    // request gives a marker text, which cannot be confused with an empty body.
    return end == std::string::npos ? "<no answer>" : page.substr(end + 4);
  }
  std::string DumpPath() const { return cache_ + "/" + name_ + ".dump"; }

  ServerTestEnvironment env_{false};
  std::string name_ = ServerTestEnvironment::UniqueName("Variable Dump");
  std::string site_, cache_, jar_, base_, out_;
  std::unique_ptr<test::ServerProgram> server_;
  int runs_ = 0;
};

TEST_F(VariableDump, ARestartKeepsTheUsersVariablesByteForByte) {
  Start();
  ASSERT_EQ(Page("/set.zml?note=line%20one%0Aline%20two%20%C3%A9%20%26%20%3Cb%3E&cells=a,b;c,d"), "set");
  const std::string before = Page("/get.zml");
  // The full value is checked before the restart as well, otherwise two equally wrong answers
  // would compare as equal afterwards.
  EXPECT_EQ(before, "[line one\nline two \xC3\xA9 & <b>][2|2|0|0|0|0|1|a1|b0|1|c1|d]");
  Stop();
  ASSERT_TRUE(std::filesystem::exists(DumpPath())) << out_;

  Start();
  // One key, because all requests of the test came with the same cookie jar.
  EXPECT_NE(server_->Out().find("Variable cache: Restored 1 keys from " + DumpPath()), std::string::npos)
      << server_->Out();
  EXPECT_EQ(Page("/get.zml"), before);
}

TEST_F(VariableDump, AKillDuringTheSaveLeavesThePreviousDump) {
  Start();
  ASSERT_EQ(Page("/set.zml?note=first&cells=1,2;3,4"), "set");
  Stop();
  const std::string firstDump = test::ReadFile(DumpPath());
  ASSERT_FALSE(firstDump.empty());

  Start();
  // Values different from the first run's, so the answer after the kill tells which dump was
  // loaded.
  ASSERT_EQ(Page("/set.zml?note=second&cells=5,6;7,8"), "set");
  ASSERT_EQ(Page("/big.zml"), std::to_string(32 << 19));
  // The save writes a temporary file beside the dump: the kill comes while
  // that one is being written.
  const std::string temporary = DumpPath() + ".tmp";
  // SIGTERM starts the ordinary stop, and with it the save that the kill has to interrupt.
  ASSERT_EQ(kill(server_->pid(), SIGTERM), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 200 microseconds to catch the file while it exists. The wait also ends when the
  // program does, or after 60 seconds, and the assertion below then fails.
  while (!std::filesystem::exists(temporary) && !server_->Ended() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ASSERT_TRUE(std::filesystem::exists(temporary)) << server_->Out();
  ASSERT_EQ(kill(server_->pid(), SIGKILL), 0);
  // Wait reports death by a signal as 1000 plus its number, here 1009, which confirms that the
  // program did not exit by itself first.
  EXPECT_EQ(server_->Wait(30), 1000 + SIGKILL);
  server_.reset();
  EXPECT_EQ(test::ReadFile(DumpPath()), firstDump) << "the dump of the first run is untouched";

  Start();
  const std::string out = server_->Out();
  // The leftover temporary file must not be taken for a damaged dump.
  EXPECT_EQ(out.find("Could not load variable cache from disk."), std::string::npos) << out;
  EXPECT_EQ(Page("/get.zml"), "[first][2|2|0|0|0|0|1|11|20|1|31|4]");
  Stop();
  EXPECT_FALSE(std::filesystem::exists(temporary)) << "the next save replaces what the kill left";
}

TEST_F(VariableDump, ADamagedDumpIsSetAsideAndReported) {
  // The dump is planted before any run, so the test makes the cache directory itself.
  std::filesystem::create_directories(cache_);
  const std::string damaged(3000, '\x5A');
  test::WriteFile(DumpPath(), damaged);
  Start();
  const std::string out = server_->Out();
  EXPECT_NE(out.find("ERROR    Could not load variable cache from disk."), std::string::npos) << out;
  EXPECT_NE(out.find("it was kept as " + DumpPath() + ".bad"), std::string::npos) << out;
  EXPECT_EQ(test::ReadFile(DumpPath() + ".bad"), damaged);
  // note.zml is asked instead of get.zml, which would also serialize an array that does not exist
  // yet.
  EXPECT_EQ(Page("/note.zml"), "[]") << "the server runs with an empty store";
  ASSERT_EQ(Page("/set.zml?note=new&cells=x,y;z,w"), "set");
  Stop();
  EXPECT_TRUE(std::filesystem::exists(DumpPath())) << "a good dump is written at the next stop";
}

}  // namespace
}  // namespace quorvel
