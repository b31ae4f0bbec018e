// Objects that one domain variable shares, called by 32 requests at once
// through the running program: a JavaBean in the program's Java VM, a
// component of the component runtime through the COM plug-in and a
// class-file object. Each object runs one call at a time: no answer fails,
// no step of a counter is lost, and the server serves on.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "components/test_components.h"
#include "server/program_process.h"
#include "server/server_test_environment.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

// Sets both the server's thread pool size and curl's parallel limit, so up to 32 requests can be
// running at once. With 10 requests per client, the test sends 32 * 10 = 320.
constexpr int kClients = 32;
constexpr int kRequestsPerClient = 10;

// Each test gets its own running server and a site of three pages: init.zml creates the shared
// objects, call.zml changes them, and total.zml reads the results.
class SharedObjectsOverHttp : public ::testing::Test {
 protected:
  // The site, the component registration and both ini files are in place before the server starts.
  // An assertion that fails here skips the test body, but TearDown still runs.
  void SetUp() override {
    site_ = env_.dir().file("site");
    std::filesystem::create_directories(site_);
    std::filesystem::copy_file(QUORVEL_COUNTER_CLASS_FILE, site_ + "/counter.zcf");
    const auto page = [&](const char* name, const std::string& text) { test::WriteFile(site_ + "/" + name, text); };
    // Domain scope lets later requests reach the same three objects under b, s and c. The
    // assignments must print nothing, because the test expects the body to be exactly "ready".
    page("init.zml",
         "<@ASSIGN NAME=b SCOPE=domain VALUE='<@CREATEOBJECT TYPE=JavaBean OBJECTID=beans.Tally>'>"
         "<@ASSIGN NAME=s SCOPE=domain VALUE='<@CREATEOBJECT TYPE=COM OBJECTID=Quorvel.Test.Shape>'>"
         "<@ASSIGN NAME=c SCOPE=domain VALUE='<@CREATEOBJECT TYPE=ZCF OBJECTID=\"counter.zcf?Class=Counter\">'>"
         "ready");
    // Every call changes the object: a bean counter, the shape's width (by
    // factors whose product is 1) and name, the class file's count.
    page("call.zml",
         "[<@CALLMETHOD OBJECT=b SCOPE=domain METHOD='add(1)'>]"
         "[<@CALLMETHOD OBJECT=b SCOPE=domain METHOD='note(r<@ARG i>)'>]"
         "<@CALLMETHOD OBJECT=s SCOPE=domain METHOD='Scale(2)'>"
         "<@CALLMETHOD OBJECT=s SCOPE=domain METHOD=\"Name('r<@ARG i>')\" METHODTYPE=set>"
         "<@CALLMETHOD OBJECT=s SCOPE=domain METHOD='Scale(0.5)'>"
         "[<@CALLMETHOD OBJECT=s SCOPE=domain METHOD=Name METHODTYPE=GET>]"
         "[<@CALLMETHOD OBJECT=c SCOPE=domain METHOD='Bump(1)'>]");
    // Reads the final state without changing it: Bump(0) adds nothing to the class file's count.
    // After 320 calls the page must be [320][4.000000][330], the last number being a start of 10
    // plus 320 steps.
    page("total.zml",
         "[<@CALLMETHOD OBJECT=b SCOPE=domain METHOD=getCount>]"
         "[<@CALLMETHOD OBJECT=s SCOPE=domain METHOD='Area()'>]"
         "[<@CALLMETHOD OBJECT=c SCOPE=domain METHOD='Bump(0)'>]");

    std::string error;
    ASSERT_TRUE(test_components::RegisterTestComponents(QUORVEL_TEST_COMPONENTS, &error)) << error;
    test::WriteFile(env_.ConfigFile("handlers.ini"),
                    "[Handlers]\nCOM=\nJavaBean=\n\n[COM]\nServerPath=" QUORVEL_COM_PLUGIN
                    "\nLoadHandler=1\n\n[JavaBean]\nServerPath=" QUORVEL_ZBN7_PLUGIN
                    "\nLoadHandler=1\nAllowedClasses=beans.Tally\n");
    // The names under Rule=Only have to match the OBJECTID values in init.zml, and the bean is
    // named again under AllowedClasses in handlers.ini. Change them together.
    test::WriteFile(env_.ConfigFile("objects.ini"),
                    "[Objects]\nZCF=\nCOM=\nJAVABEAN=\n\n[ZCF]\nRule=All\n\n[COM]\nRule=Only\n"
                    "Object=Quorvel.Test.Shape\n\n[JAVABEAN]\nRule=Only\nObject=beans.Tally\n"
                    "BEANPATH=" QUORVEL_TEST_BEANS "\n");
    // Nothing else sets base_, which Body and the request list put in front of every path. The
    // queue limit of 1000 lies well above the 320 requests sent.
    server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), ServerTestEnvironment::UniqueName("Shared"),
                                    site_,
                                    "THREADPOOLSIZE=" + std::to_string(kClients) +
                                        "\nREQUESTQUEUELIMIT=1000\nZCFSEARCHPATH=/\nCUSTOMSCOPESWITCH=on\n"
                                        "JAVAVIRTUALMACHINE=" QUORVEL_JVM_LIBRARY "\n",
                                    env_.dir().file("stdout"), base_);
    ASSERT_TRUE(server_->Started());
    // A started process may not be taking requests yet, so the first page waits until this line
    // shows up in the server's output.
    ASSERT_TRUE(test::WaitFor(
        [&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; }, 90))
        << server_->Out();
  }
  void TearDown() override {
    // The pointer is still null when SetUp failed before the server was started.
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  // Fetches one page and returns what follows the first blank line, since curl -i prints the
  // headers first. Without a blank line the whole response comes back, so a failed comparison
  // shows it. The path stands in single quotes for the shell and must not contain one.
  std::string Body(const std::string& path) {
    const std::string response = test::RunCommand("curl -s -i --max-time 120 '" + base_ + path + "'");
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? response : response.substr(end + 4);
  }

  // Declared first and therefore destroyed last, so the directory that holds the site and the
  // output file outlives server_.
  ServerTestEnvironment env_{false};
  std::string site_;
  std::string base_;
  std::unique_ptr<test::ServerProgram> server_;
};

TEST_F(SharedObjectsOverHttp, ObjectsOfEveryKindServeConcurrentRequestsOneCallAtATime) {
  ASSERT_EQ(Body("/init.zml"), "ready") << server_->Out();

  // 32 requests at a time, each with its own answer file.
  const int total = kClients * kRequestsPerClient;
  const std::string answers = env_.dir().file("answers");
  std::filesystem::create_directories(answers);
  std::string config;
  for (int i = 0; i < total; ++i) {
    // Each url line is paired with the output line after it, so request 7 asks for call.zml?i=7
    // and its body lands in answers/7.
    config += "url = \"" + base_ + "/call.zml?i=" + std::to_string(i) + "\"\n";
    config += "output = \"" + answers + "/" + std::to_string(i) + "\"\n";
  }
  const std::string list = env_.dir().file("requests.txt");
  test::WriteFile(list, config);
  // The bodies go to files, which leaves one status code per line on standard output.
  const std::string codes = test::RunCommand("curl -s --max-time 240 --parallel --parallel-max " +
                                             std::to_string(kClients) + " -w '%{http_code}\\n' -K '" + list + "'");

  int served = 0;
  for (size_t at = 0; (at = codes.find("200\n", at)) != std::string::npos; at += 4) ++served;
  EXPECT_EQ(served, total) << codes;
  // Request 7 might get [12][r7/3][r250][31]. The bean's note must carry the request's own number,
  // which group 1 captures. The shape's name may be another request's, because a different call
  // can set it between this request's set and get.
  const std::regex answer(R"(\[\d+\]\[r(\d+)/\d+\]\[r\d+\]\[\d+\])");
  for (int i = 0; i < total; ++i) {
    const std::string body = test::ReadFile(answers + "/" + std::to_string(i));
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(body, parts, answer)) << i << ": " << body.substr(0, 2000);
    EXPECT_EQ(parts[1].str(), std::to_string(i)) << body;
  }
  // Every step of every counter counts.
  EXPECT_EQ(Body("/total.zml"),
            "[" + std::to_string(total) + "][4.000000][" + std::to_string(10 + total) + "]")
      << server_->Out();
}

}  // namespace
}  // namespace quorvel
