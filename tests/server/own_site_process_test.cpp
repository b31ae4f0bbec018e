// The running program serving a small site of the test's own: conditions
// with quoted text operands give one answer through every road that
// evaluates them (@CALC, @IF in both forms, @ELSEIF, @WHILE, and the If
// and While actions of an application file); user-key templates whose tags
// log or read user variables; a loop of actions ended by the request's time
// limit and by a stop of the server; a time limit of 0 that stops nothing; a
// presentation page found beside its application file; the default web root.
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

class OwnSite : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  // Starts the program with the stanza's own lines after the ports.
  void Start(const std::string& lines, int threads = 3) {
    const std::string name = ServerTestEnvironment::UniqueName("Own Site");
    server_ = test::StartOnFreePorts(
        2,
        [&](const std::vector<int>& ports) {
          const int zosp = ports[0], http = ports[1];
          base_ = "http://127.0.0.1:" + std::to_string(http);
          test::WriteFile(env_.ConfigFile("server.ini"),
                          "[Quorvel Definitions]\n" + name + "=\n\n[" + name + "]\nLISTENERPORT=" +
                              std::to_string(zosp) +
                              "\nTHREADPOOLSIZE=" + std::to_string(threads) + "\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                              std::to_string(http) + "\nHTTPSSWITCH=off\nLOGDIR=" + logs_ + "\n" + lines);
          test::WriteFile(env_.ConfigFile("clients.ini"),
                          "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1," +
                              std::to_string(zosp) + "\n");
          // A file of its own for each start: an old one would answer the wait.
          return std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, name,
                                                       env_.dir().file("stdout" + std::to_string(++starts_)));
        },
        60);
    ASSERT_TRUE(server_->Started());
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
  }

  void Page(const std::string& name, const std::string& text) {
    const std::filesystem::path path = site_ + "/" + name;
    std::filesystem::create_directories(path.parent_path());
    test::WriteFile(path, text);
  }

  std::string Curl(const std::string& path, const std::string& options = "") {
    return test::RunCommand("curl -s -i --max-time 60 " + options + " '" + base_ + path + "'");
  }
  // The responses to many paths, fetched in turn by one curl.
  std::vector<std::string> CurlEach(const std::vector<std::string>& paths) {
    // curl writes the marker after each response.
    const std::string kEnd = "\n--end of response--\n";
    std::string command = "curl -s -i --max-time 60 -w '\\n--end of response--\\n'";
    for (const std::string& path : paths) command += " '" + base_ + path + "'";
    const std::string all = test::RunCommand(command);
    std::vector<std::string> responses;
    for (size_t at = 0; responses.size() < paths.size();) {
      const size_t end = all.find(kEnd, at);
      responses.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + kEnd.size();
    }
    responses.resize(paths.size());
    return responses;
  }
  static std::string Body(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
  }
  // "error <number>: <message>" of an error page, else the body.
  static std::string Outcome(const std::string& response) {
    const std::string body = Body(response);
    const size_t number = body.find("Main Error Number: <b>");
    if (number == std::string::npos) return body;
    const size_t numberEnd = body.find("</b>", number);
    const size_t message = body.find("<i>", numberEnd);
    const size_t messageEnd = body.find("</i>", message);
    if (numberEnd == std::string::npos || message == std::string::npos || messageEnd == std::string::npos) return body;
    // The page's line breaks around the message are layout, not message.
    std::string text = body.substr(message + 3, messageEnd - message - 3);
    const std::string lineBreak = "<br />";
    for (bool trimmed = true; trimmed;) {
      trimmed = false;
      const size_t first = text.find_first_not_of(" \t\r\n");
      text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
      if (text.rfind(lineBreak, 0) == 0) {
        text.erase(0, lineBreak.size());
        trimmed = true;
      }
      if (text.size() >= lineBreak.size() && text.compare(text.size() - lineBreak.size(), lineBreak.size(), lineBreak) == 0) {
        text.erase(text.size() - lineBreak.size());
        trimmed = true;
      }
    }
    return "error " + body.substr(number + 22, numberEnd - number - 22) + ": " + text;
  }

  ServerTestEnvironment env_{false};
  const std::string logs_ = env_.dir().file("logs");
  const std::string site_ = env_.dir().file("site");
  std::unique_ptr<test::ServerProgram> server_;
  int starts_ = 0;
  std::string base_;
};

// A page with the expression in every tag road, and an application file with
// it in an If (with an Else) and in a While that leaves by a Break.
void WriteConditionRoads(const std::string& expression, std::string& page, std::string& file) {
  // The attribute takes the quote character that the expression does not
  // use at its top level.
  const bool doubleOnly = expression.find('"') != std::string::npos && expression.find('\'') == std::string::npos;
  const std::string a = doubleOnly ? "'" + expression + "'" : "\"" + expression + "\"";
  page = "<@ASSIGN city Oslo><@ASSIGN n 10>[<@CALC EXPR=" + a + ">][<@IF EXPR=" + a + " TRUE=1 FALSE=0>][<@IF EXPR=" +
         a + ">1<@ELSE>0</@IF>][<@IF EXPR='0'>x<@ELSEIF EXPR=" + a +
         ">1<@ELSE>0</@IF>][<@ASSIGN w 0><@WHILE EXPR=" + a + "><@ASSIGN w 1><@BREAK></@WHILE><@VAR w>]";
  file =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>"
      "<ActionRef Ref=\"Set\"/>"
      "<ActionRef Ref=\"Check\"><ActionRef Ref=\"Yes\"/></ActionRef>"
      "<ActionRef Ref=\"Otherwise\"><ActionRef Ref=\"No\"/></ActionRef>"
      "<ActionRef Ref=\"Loop\"><ActionRef Ref=\"Again\"/><ActionRef Ref=\"Leave\"/></ActionRef>"
      "<ActionRef Ref=\"Close\"/></Program><Actions>"
      "<ResultAction ID=\"Set\"><ResultsOutput Ref=\"s\"/></ResultAction>"
      "<IfAction ID=\"Check\"><Expression><![CDATA[" + expression + "]]></Expression></IfAction>"
      "<ResultAction ID=\"Yes\"><ResultsOutput Ref=\"y\"/></ResultAction>"
      "<ElseAction ID=\"Otherwise\"/>"
      "<ResultAction ID=\"No\"><ResultsOutput Ref=\"n\"/></ResultAction>"
      "<WhileAction ID=\"Loop\"><Expression><![CDATA[" + expression + "]]></Expression></WhileAction>"
      "<ResultAction ID=\"Again\"><ResultsOutput Ref=\"y\"/></ResultAction>"
      "<BreakAction ID=\"Leave\"/>"
      "<ResultAction ID=\"Close\"><ResultsOutput Ref=\"c\"/></ResultAction>"
      "</Actions><Outputs>"
      "<Output ID=\"s\"><![CDATA[<@ASSIGN city Oslo><@ASSIGN n 10>]]></Output>"
      "<Output ID=\"y\">[1]</Output><Output ID=\"n\">[0]</Output><Output ID=\"c\">.</Output>"
      "</Outputs></ZAF>";
}

TEST_F(OwnSite, QuotedTextOperandsGiveOneAnswerOnEveryRoad) {
  struct Row {
    const char* expression;
    const char* result;  // "1", "0", or the expression error's message
  };
  const Row rows[] = {
      {"'a' = 'a'", "1"},
      {"'a' = 'b'", "0"},
      {"\"a\" = \"A\"", "1"},
      {"'<@VAR city>' = 'Oslo'", "1"},
      {"\"<@VAR city>\" = \"oslo\"", "1"},
      {"'<@VAR NAME=\"city\">' = 'Oslo'", "1"},
      {"\"<@VAR NAME='city'>\" != 'Bergen'", "1"},
      {"<@VAR city> = 'Oslo'", "1"},
      {"'x<@VAR city>y' = \"xOSLOy\"", "1"},
      {"'<@VAR city> and <@VAR n>' = 'oslo AND 10'", "1"},
      {"\"<@IF EXPR='1' TRUE=yes FALSE=no>\" = 'yes'", "1"},
      {"'abc' < 'abd'", "1"},
      {"'abd' > 'abc'", "1"},
      {"'abc' > 'abd'", "0"},
      {"'<@VAR city>' >= 'Oslo'", "1"},
      {"'<@VAR city>' <= 'Osl'", "0"},
      {"'10' > '9'", "1"},
      {"'<@VAR n>' = 10", "1"},
      {"'abcdef' contains 'CD'", "1"},
      {"'<@VAR city>' contains 'x'", "0"},
      {"'<@VAR city>' beginswith 'os'", "1"},
      {"\"<@VAR city>\" endswith \"LO\"", "1"},
      {"'<@VAR city>' endswith 'os'", "0"},
      {"'Oslo' = 'Os*'", "1"},
      {"'Os*' = '<@VAR city>'", "1"},
      {"'<@VAR city>' = 'B*'", "0"},
      {"'it\\'s' = 'IT\\'S'", "1"},
      {"'' = '<@VAR nothing>'", "1"},
      {"'a' = 'a' and \"b\" = \"c\"", "0"},
      {"'a' = 'b' or \"b\" = \"B\"", "1"},
      // Not operators of the language: the same error on every road.
      {"'a' <> 'b'", "String expected in statement [&quot;a&quot; &lt;&gt; &quot;b&quot;]"},
      {"'abc'", "Comparison operator expected in statement [abc]"},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    std::string page, file;
    WriteConditionRoads(rows[i].expression, page, file);
    Page("c" + std::to_string(i) + ".zml", page);
    Page("c" + std::to_string(i) + ".zaf", file);
  }
  Start("HTTPDOCUMENTROOT=" + site_ + "\n");
  std::vector<std::string> paths;
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    paths.push_back("/c" + std::to_string(i) + ".zml");
    paths.push_back("/c" + std::to_string(i) + ".zaf");
  }
  const std::vector<std::string> responses = CurlEach(paths);
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const Row& row = rows[i];
    const std::string tags = Outcome(responses[2 * i]);
    const std::string actions = Outcome(responses[2 * i + 1]);
    const std::string v = row.result;
    if (v == "1" || v == "0") {
      EXPECT_EQ(tags, "[" + v + "][" + v + "][" + v + "][" + v + "][" + v + "]") << row.expression;
      EXPECT_EQ(actions, v == "1" ? "[1][1]." : "[0].") << row.expression;
    } else {
      EXPECT_EQ(tags, "error -18: Error during expression evaluation.<br />\n" + v) << row.expression;
      EXPECT_EQ(actions, tags) << row.expression;
    }
  }
}

TEST_F(OwnSite, UserKeyTemplatesMayLogAndReadUserVariables) {
  // The user's variables follow the user key; a missing argument in the
  // template writes its warning line, which names the user in turn.
  Page("who.zml",
       "<@IFEMPTY '<@VAR seen SCOPE=user>'><@ASSIGN NAME=seen VALUE='<@ARG who>' SCOPE=user>new"
       "<@ELSE>back <@VAR seen SCOPE=user></@IF>");
  const struct {
    const char* userKey;
  } keys[] = {{"<@ARG who>"}, {"<@VAR k SCOPE=user><@ARG who>"}};
  for (const auto& key : keys) {
    std::filesystem::remove_all(logs_);
    // Each template starts with no users: none come back from the last run.
    Start("HTTPDOCUMENTROOT=" + site_ + "\nLOGGINGLEVEL=3\nPERSISTENTRESTART=false\nUSERKEY=" + key.userKey + "\n");
    EXPECT_EQ(Body(Curl("/who.zml")), "new") << key.userKey;
    EXPECT_EQ(Body(Curl("/who.zml?who=ann")), "new") << key.userKey;
    EXPECT_EQ(Body(Curl("/who.zml?who=ann")), "back ann") << key.userKey;
    EXPECT_EQ(Body(Curl("/who.zml?who=bob")), "new") << key.userKey;
    EXPECT_NE(test::ReadTree(logs_).find("[Warning] Missing argument: who"), std::string::npos);
    ASSERT_EQ(server_->Stop(), 0) << key.userKey << "\n" << server_->Out();
    server_.reset();
  }
}

// An application file whose While never ends; its first action sets the
// request's time limit from the argument "limit".
const char kRunawayFile[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>"
    "<ActionRef Ref=\"Limit\"/><ActionRef Ref=\"Forever\"><ActionRef Ref=\"Body\"/></ActionRef></Program><Actions>"
    "<ResultAction ID=\"Limit\"><ResultsOutput Ref=\"l\"/></ResultAction>"
    "<WhileAction ID=\"Forever\"><Expression>1</Expression></WhileAction>"
    "<ResultAction ID=\"Body\"><ResultsOutput Ref=\"w\"/></ResultAction></Actions><Outputs>"
    "<Output ID=\"l\"><![CDATA[<@ASSIGN NAME=queryTimeout VALUE=<@ARG limit> SCOPE=request>]]></Output>"
    "<Output ID=\"w\">w</Output></Outputs></ZAF>";

TEST_F(OwnSite, ALoopOfActionsEndsAtTheTimeLimit) {
  Page("forever.zaf", kRunawayFile);
  Page("next.zml", "next");
  // One worker: the next request is answered only when the loop let it go.
  Start("HTTPDOCUMENTROOT=" + site_ + "\n", 1);
  const std::string page = Curl("/forever.zaf?limit=1");
  EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << page;
  EXPECT_EQ(Outcome(page),
            "error -28: Request timeout.<br />\nRequests which take longer than 1 seconds are stopped.");
  EXPECT_EQ(Body(Curl("/next.zml")), "next");
}

TEST_F(OwnSite, ATimeLimitOfZeroMeansNone) {
  // The first action outlives the server's time-limit checks (one a
  // second); the actions and the loop tag after it still run.
  Page("unlimited.zaf",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>"
       "<ActionRef Ref=\"Wait\"/><ActionRef Ref=\"Loop\"/><ActionRef Ref=\"Last\"/></Program><Actions>"
       "<ResultAction ID=\"Wait\"><ResultsOutput Ref=\"w\"/></ResultAction>"
       "<ResultAction ID=\"Loop\"><ResultsOutput Ref=\"l\"/></ResultAction>"
       "<ResultAction ID=\"Last\"><ResultsOutput Ref=\"z\"/></ResultAction></Actions><Outputs>"
       "<Output ID=\"w\"><![CDATA[[<@SLEEP 2500>slept]]]></Output>"
       "<Output ID=\"l\"><![CDATA[[<@FOR START=1 STOP=3>x</@FOR>]]]></Output>"
       "<Output ID=\"z\">[done]</Output></Outputs></ZAF>");
  Start("HTTPDOCUMENTROOT=" + site_ + "\nQUERYTIMEOUT=0\n");
  const std::string page = Curl("/unlimited.zaf");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page;
  EXPECT_EQ(Body(page), "[slept][xxx][done]") << page;
}

TEST_F(OwnSite, AStopOfTheServerEndsALoopOfActions) {
  Page("forever.zaf", kRunawayFile);
  Start("HTTPDOCUMENTROOT=" + site_ + "\nLOGGINGLEVEL=1\n");
  std::string page;
  std::thread client([&] { page = Curl("/forever.zaf?limit=600"); });
  ASSERT_TRUE(test::WaitFor(
      [&] { return test::ReadTree(logs_).find("START \t/forever.zaf") != std::string::npos; }, 30))
      << test::ReadTree(logs_);
  // The worker leaves the loop at its next action; a worker that did not
  // would hold the stop for a minute and then be left running.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(server_->Stop(), 0) << server_->Out();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(50)) << server_->Out();
  EXPECT_EQ(server_->Out().find("did not stop"), std::string::npos) << server_->Out();
  server_.reset();
  client.join();
  EXPECT_EQ(page.find("Request timeout."), std::string::npos) << page;
}

TEST_F(OwnSite, PresentationShowsThePageBesideItsFile) {
  Page("sub/page.html", "[in <@APPFILEPATH>, <@APPFILE>, <@APPFILENAME>]");
  Page("hello.txt", "[hello]");
  Page("sub/show.zaf",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>"
       "<ActionRef Ref=\"Beside\"/><ActionRef Ref=\"Elsewhere\"/></Program><Actions>"
       "<PresentationAction ID=\"Beside\" UseOther=\"false\"><PagePath>page.html</PagePath></PresentationAction>"
       "<PresentationAction ID=\"Elsewhere\" UseOther=\"true\"><PagePath>hello.txt</PagePath>"
       "<ServerPath>/</ServerPath></PresentationAction></Actions></ZAF>");
  Start("HTTPDOCUMENTROOT=" + site_ + "\n");
  EXPECT_EQ(Outcome(Curl("/sub/show.zaf")), "[in /sub/, /sub/show.zaf, show.zaf][hello]");
}

TEST_F(OwnSite, TheDefaultWebRootIsTheSiblingWebroot) {
  const std::string webroot = env_.Root() + "/webroot";
  std::filesystem::create_directories(webroot);
  test::WriteFile(webroot + "/hello.txt", "hello from the default web root");
  Start("");
  const std::string page = Curl("/hello.txt");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page;
  EXPECT_EQ(Body(page), "hello from the default web root");
  EXPECT_NE(test::ReadFile(env_.ConfigFile("server.ini")).find("\nHTTPDOCUMENTROOT=" + webroot + "/\n"),
            std::string::npos)
      << test::ReadFile(env_.ConfigFile("server.ini"));
}

}  // namespace
}  // namespace quorvel
