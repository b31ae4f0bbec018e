// The service actions and the tags that reach other servers, through the
// running program over HTTP: files written under a file-size limit (the
// server's own, set on its process), the application's directory that a
// delete never removes, and the peers the actions and tags talk to.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/server_test_environment.h"
#include "server/program_process.h"
#include "support/file_text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ServerTestEnvironment;

// An application file of the given actions, run in order, and a result
// text after them.
std::string Zaf(const std::vector<std::string>& actions, const std::string& result) {
  std::string program, elements;
  for (size_t i = 0; i < actions.size(); ++i) {
    const std::string id = "A" + std::to_string(i);
    program += "<ActionRef Ref=\"" + id + "\"/>";
    // The element's name is the text up to the first blank or ">".
    const size_t end = actions[i].find_first_of(" >");
    elements += actions[i].substr(0, end) + " ID=\"" + id + "\"" + actions[i].substr(end);
  }
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\" Title=\"t\"><Program>" + program +
         "<ActionRef Ref=\"Show\"/></Program><Actions>" + elements +
         "<ResultAction ID=\"Show\"><ResultsOutput Ref=\"O\"/></ResultAction></Actions><Outputs><Output ID=\"O\" "
         "Type=\"HTML\"><![CDATA[" +
         result + "]]></Output></Outputs></ZAF>\n";
}

class ServicePeers : public ::testing::Test {
 protected:
  ServicePeers() {
    fs::create_directories(site_);
    fs::create_directories(app_);
    app_ = fs::canonical(app_).string();
  }

  void TearDown() override {
    if (server_ && !server_->Ended()) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  // The program serving site_ with the application directory app_ and the
  // file actions switched on; lines are more settings of the stanza.
  void Start(const std::string& lines = "") {
    const std::string name = ServerTestEnvironment::UniqueName("Service Peers");
    server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), name, site_,
                                    "THREADPOOLSIZE=4\nLOGDIR=" + env_.dir().file("logs") +
                                        "\nVARCACHEPATH=" + variables_ + "\nabsolutePathPrefix=" + app_ +
                                        "\nFILEREADSWITCH=on\nFILEWRITESWITCH=on\nFILEDELETESWITCH=on\n" + lines,
                                    env_.dir().file("stdout"), base_);
    ASSERT_TRUE(server_->Started());
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
  }

  void Page(const std::string& name, const std::string& text) { test::WriteFile(site_ + "/" + name, text); }

  // The whole answer, head and body.
  std::string Get(const std::string& path, const std::string& options = "") {
    return test::RunCommand("curl -s -i --max-time 120 " + options + " '" + base_ + path + "'");
  }

  // The names in the application directory.
  std::vector<std::string> AppFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ServerTestEnvironment env_;
  std::string site_ = env_.dir().file("site");
  std::string app_ = env_.dir().file("app");
  std::string variables_ = env_.dir().file("variables");
  std::string base_;
  std::unique_ptr<test::ServerProgram> server_;
};

// A file-size limit on the server's process, as systemd's LimitFSIZE= or
// "ulimit -f" set it: a write past it fails like a write to a full disk,
// the file written keeps its former content, nothing is left beside it,
// and the server goes on (it ignores the limit's signal by itself).
TEST_F(ServicePeers, AFileSizeLimitFailsWritesAndKeepsTheFiles) {
  constexpr rlim_t kLimit = 64 * 1024;
  const std::string big(128 * 1024, 'y');
  test::WriteFile(env_.dir().file("big.txt"), big);
  for (const char* rule : {"Overwrite", "Append", "Error"}) {
    Page(std::string("write-") + rule + ".zaf",
         Zaf({std::string("<FileAction><WriteFile FileExistsRule=\"") + rule +
              "\"><Name><![CDATA[<@ARG n>]]></Name><Data><![CDATA[<@POSTARG d>]]></Data></WriteFile></FileAction>"},
             "written"));
  }
  Page("keep.zml", "<@ASSIGN NAME=big VALUE=\"<@POSTARG d>\" SCOPE=user>kept <@LENGTH \"<@VAR big SCOPE=user>\">");
  Start();
  const rlimit limit{kLimit, kLimit};
  ASSERT_EQ(prlimit(server_->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);

  struct Case {
    const char* rule;
    const char* name;
    const char* before;  // null: no such file
  };
  for (const Case& c : {Case{"Overwrite", "old.txt", "old content"}, Case{"Append", "old.txt", "old content"},
                        Case{"Error", "new.txt", nullptr}, Case{"Overwrite", "fresh.txt", nullptr}}) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.name);
    test::WriteFile(app_ + "/old.txt", "old content");
    const std::string page =
        Get(std::string("/write-") + c.rule + ".zaf?n=" + c.name, "--data-urlencode d@" + env_.dir().file("big.txt"));
    EXPECT_NE(page.find("<b>-309</b>"), std::string::npos) << page.substr(0, 3000);
    EXPECT_NE(page.find("File too large (EFBIG) while writing"), std::string::npos) << page.substr(0, 3000);
    if (c.before != nullptr) {
      EXPECT_EQ(test::ReadFile(app_ + "/" + c.name), c.before);
    } else {
      EXPECT_FALSE(fs::exists(app_ + "/" + c.name));
    }
    EXPECT_EQ(AppFiles(), std::vector<std::string>{"old.txt"}) << "nothing is left beside the file";
  }
  // Within the limit an overwrite replaces the file, its permissions kept.
  fs::permissions(app_ + "/old.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string page = Get("/write-Overwrite.zaf?n=old.txt", "--data-urlencode d=small");
  EXPECT_NE(page.find("written"), std::string::npos) << page;
  EXPECT_EQ(test::ReadFile(app_ + "/old.txt"), "small");
  EXPECT_EQ(fs::status(app_ + "/old.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The variables saved at the stop do not fit either: the save fails with
  // its reason, its temporary file goes, and the program ends normally.
  EXPECT_NE(Get("/keep.zml", "--data-urlencode d@" + env_.dir().file("big.txt")).find("kept 131072"),
            std::string::npos);
  EXPECT_EQ(server_->Stop(), 0) << server_->Out();
  EXPECT_NE(server_->Out().find("Variable cache: Cannot write"), std::string::npos) << server_->Out();
  EXPECT_NE(server_->Out().find("File too large"), std::string::npos) << server_->Out();
  for (const auto& entry : fs::directory_iterator(variables_))
    EXPECT_EQ(entry.path().extension(), ".dump") << entry.path();
}

// A directory delete never removes the application's directory itself,
// whatever name the path gives it; a folder inside it goes as asked.
TEST_F(ServicePeers, TheApplicationDirectoryIsNeverDeleted) {
  Page("rmdir.zaf", Zaf({"<DirectoryAction><DeleteDirectory ForceNotEmpty=\"true\"><Path><![CDATA[<@ARG p>]]></Path>"
                         "</DeleteDirectory></DirectoryAction>"},
                        "deleted <@NUMAFFECTED>"));
  Start();
  test::WriteFile(app_ + "/keep.txt", "k");
  fs::create_directories(app_ + "/sub/deeper");
  fs::create_symlink(app_, app_ + "/self");
  for (const char* path : {".", "./", "sub/../", "self", "sub/deeper/../.."}) {
    SCOPED_TRACE(path);
    const std::string page = Get(std::string("/rmdir.zaf?p=") + path);
    EXPECT_NE(page.find("<b>-302</b>"), std::string::npos) << page.substr(0, 3000);
    EXPECT_TRUE(fs::exists(app_ + "/keep.txt"));
  }
  EXPECT_NE(Get("/rmdir.zaf?p=sub").find("deleted 1"), std::string::npos);
  EXPECT_FALSE(fs::exists(app_ + "/sub"));
  EXPECT_TRUE(fs::exists(app_ + "/keep.txt"));
}

}  // namespace
}  // namespace quorvel
