#pragma once
// A test of its own site served by the running program: a private
// installation, the site's pages written by the test, the program started
// on free ports with the stanza's own lines, pages fetched with curl, and
// the program stopped (cleanly) after the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "server/program_process.h"
#include "server/server_test_environment.h"

namespace quorvel::test {

class SiteProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  // Starts the program as configuration `name` with three workers, the
  // site's logs under logs_ and lines (KEY=value lines) in its stanza.
  void StartSite(const char* name, const std::string& lines) {
    server_ = StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), ServerTestEnvironment::UniqueName(name), site_,
                              "THREADPOOLSIZE=3\nLOGDIR=" + logs_ + "\n" + lines,
                              env_.dir().file("stdout" + std::to_string(++starts_)), base_);
    ASSERT_TRUE(server_->Started());
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
  }

  // A file of the site; name may hold directories.
  void Page(const std::string& name, const std::string& text) {
    const std::filesystem::path path = site_ + "/" + name;
    std::filesystem::create_directories(path.parent_path());
    WriteFile(path, text);
  }
  // The whole response: head and body.
  std::string Get(const std::string& path) {
    return RunCommand("curl -s -i --max-time 60 '" + base_ + path + "'");
  }
  std::string Body(const std::string& path) {
    const std::string response = Get(path);
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? response : response.substr(end + 4);
  }

  ServerTestEnvironment env_{false};
  const std::string logs_ = env_.dir().file("logs");
  const std::string site_ = env_.dir().file("site");
  std::unique_ptr<ServerProgram> server_;
  int starts_ = 0;
  std::string base_;
};

}  // namespace quorvel::test
