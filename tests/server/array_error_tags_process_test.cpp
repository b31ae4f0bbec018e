// Arrays, row loops, choice lists, assertions and error pages through the
// running program over HTTP: the error page and the header block are
// evaluated from their templates by the tag engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/server_test_environment.h"
#include "server/program_process.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

// Each test gets its own site directory and its own running program, so application-wide settings
// made by a page in one test cannot reach the other. SetUp writes the pages, starts the program
// and waits until it takes user requests; the tests then fetch pages with curl and compare the
// answers.
class ArrayAndErrorTagsOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ServerTestEnvironment::UniqueName("Array Tags Over Http");
    site_ = env_.dir().file("site");
    std::filesystem::create_directories(site_);
    WriteSite();
    server_ = test::StartOnFreePorts(
        2,
        [&](const std::vector<int>& ports) {
          // The ports are known only inside this callback, so the configuration files and the base
          // URL are made here. The first port goes both to the server's listener and to the
          // internal client in clients.ini, and the two must agree.
          const int zosp = ports[0], http = ports[1];
          base_ = "http://127.0.0.1:" + std::to_string(http);
          test::WriteFile(env_.ConfigFile("server.ini"),
                          "[Quorvel Definitions]\n" + name + "=\n\n[" + name +
                              "]\nLISTENERPORT=" + std::to_string(zosp) +
                              "\nTHREADPOOLSIZE=2\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                              std::to_string(http) + "\nHTTPSSWITCH=off\nHTTPDOCUMENTROOT=" + site_ +
                              "\nLOGGINGLEVEL=0\nLOGDIR=" + env_.dir().file("logs") + "\n");
          test::WriteFile(env_.ConfigFile("clients.ini"),
                          "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1," +
                              std::to_string(zosp) + "\n");
          test::WriteFile(env_.ConfigFile("applications.ini"), "[Applications]\nSite=\n\n[Site]\nPath=/\n");
          return std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, name, env_.dir().file("stdout"));
        },
        90);
    ASSERT_TRUE(server_->Started());
    // A started process is not yet serving; without this wait the first request could arrive
    // before users are admitted.
    ASSERT_TRUE(test::WaitFor(
        [&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; }, 90))
        << server_->Out();
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, possibly before there was a program to stop.
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  void WriteSite() {
    const auto page = [&](const char* name, const std::string& text) { test::WriteFile(site_ + "/" + name, text); };
    // Works on one array throughout, so each part sees what the earlier ones did to it: sort,
    // print, drop the first row, add the row from the request, count, filter and map. The sort is
    // marked NUM because as text 5 would come before 30 and 12 in descending order.
    page("rows.zml",
         "<@ASSIGN fruit <@TOKENIZE VALUE='pear,12;apple,5;fig,30' RDELIM=';' CDELIM=','>>"
         "<@SORT fruit COLS='2 DESC NUM'>"
         "<@ROWS ARRAY=fruit>[<@CURROW>:<@COLS><@COL>;</@COLS>]</@ROWS>"
         "<@DELROWS fruit POSITION=1><@ADDROWS fruit <@TOKENIZE VALUE=<@ARG more> CHARS=','>>"
         "(<@NUMROWS ARRAY=fruit>)"
         "<@ROWS ARRAY=<@FILTER fruit '#2 > 6'>><@COL 1>,</@ROWS>"
         "|<@ROWS ARRAY=<@MAP fruit '<@UPPER #1>'>><@COL 1>,</@ROWS>");
    page("choice.zml",
         "<@CHOICELIST NAME=c OPTIONS=<@TOKENIZE VALUE='Red,Green' CHARS=','> "
         "VALUES=<@TOKENIZE VALUE='r,g' CHARS=','> SELECTED=<@ARG pick>>");
    // Text stands on both sides of the error, and the message carries a request argument, so the
    // test can see what becomes of the output and of markup in the message.
    page("fail.zml", "before<@THROWERROR 42 'bad <@ARG x>'>after");
    page("assert.zml", "<@ASSERTEQUALS VALUE1=1 VALUE2=<@ARG v>>fine");
    // The setting has application scope and so outlasts the request; a page that fails later in
    // the same program could get this error page too.
    page("own.zml",
         "<@ASSIGN NAME=defaultErrorFile VALUE='" + site_ +
             "/errors.txt' SCOPE=application><@THROWERROR 7 first>not reached");
    // The last tag stands outside the loop and shows what is left of the error list once the loop
    // is done.
    page("errors.txt", "<@ERRORS>(<@ERROR NUMBER1> <@ERROR MESSAGE1>)</@ERRORS>[<@ERROR NUMBER1>]");
  }

  // The -i option puts the status line and headers in front of the body, which the tests rely on.
  // The URL stands in single quotes for the shell, so a path must not contain one.
  std::string Curl(const std::string& path) {
    return test::RunCommand("curl -s -i --max-time 60 '" + base_ + path + "'");
  }
  // Splits at the first blank line and skips its four characters; a response without one gives an
  // empty body.
  static std::string Body(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
  }

  // Declared before server_ and therefore destroyed after it, so the directory outlives the
  // program that uses it.
  ServerTestEnvironment env_{false};
  std::unique_ptr<test::ServerProgram> server_;
  std::string base_;
  std::string site_;
};

TEST_F(ArrayAndErrorTagsOverHttp, ArraysRowLoopsAndChoiceLists) {
  const std::string rows = Curl("/rows.zml?more=kiwi,1");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(rows.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << rows;
  // Sorted by number the rows are fig 30, pear 12, apple 5. Dropping the first and adding kiwi 1
  // leaves three; only pear has more than 6, and the mapped names come out in the array's order,
  // without changing the count.
  EXPECT_EQ(Body(rows), "[1:fig;30;][2:pear;12;][3:apple;5;](3)pear,|PEAR,APPLE,KIWI,") << rows;
  // A row of another width is refused, and the error page follows.
  const std::string refused = Curl("/rows.zml?more=kiwi");
  EXPECT_EQ(refused.rfind("HTTP/1.1 500 ", 0), 0u) << refused;
  EXPECT_NE(refused.find("Main Error Number: <b>-615</b>"), std::string::npos) << refused;

  // The choice is matched against the values, not the labels: g marks Green.
  const std::string choice = Curl("/choice.zml?pick=g");
  EXPECT_EQ(choice.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << choice;
  EXPECT_EQ(Body(choice),
            "<select name=\"c\">\r\n<option value=\"r\">Red</option>\r\n"
            "<option value=\"g\" selected=\"selected\">Green</option>\r\n</select>");
}

TEST_F(ArrayAndErrorTagsOverHttp, ErrorPagesAreBuiltFromTheErrorTags) {
  // The argument decodes to a script tag, which must appear on the error page only in escaped
  // form.
  const std::string page = Curl("/fail.zml?x=%3Cscript%3E");
  EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << page;
  const std::string body = Body(page);
  EXPECT_NE(body.find("<title>An error occurred while processing your request</title>"), std::string::npos)
      << body;
  EXPECT_NE(body.find("Class: <b>Application</b>"), std::string::npos) << body;
  EXPECT_NE(body.find("Main Error Number: <b>42</b>"), std::string::npos) << body;
  EXPECT_NE(body.find("bad &lt;script&gt;"), std::string::npos) << body;
  EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
  // Output made before the error is dropped: the error page replaces it.
  EXPECT_EQ(body.find("before"), std::string::npos) << body;

  const std::string assertion = Curl("/assert.zml?v=2");
  EXPECT_EQ(assertion.rfind("HTTP/1.1 500 ", 0), 0u) << assertion;
  EXPECT_NE(assertion.find("Main Error Number: <b>-54</b>"), std::string::npos) << assertion;
  EXPECT_NE(assertion.find("1 != 2"), std::string::npos) << assertion;
  // 1 and 1.0 count as equal, so the assertion compares them as numbers and not as text.
  const std::string passed = Curl("/assert.zml?v=1.0");
  EXPECT_EQ(passed.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << passed;
  EXPECT_EQ(Body(passed), "fine");

  // An application's own error page: @ERRORS empties the list as it goes.
  const std::string own = Curl("/own.zml");
  EXPECT_EQ(own.rfind("HTTP/1.1 500 ", 0), 0u) << own;
  // The loop prints the one error, and the empty brackets show that the list no longer holds it.
  EXPECT_EQ(Body(own), "(7 first)[]") << own;
}

}  // namespace
}  // namespace quorvel
