// Beans through the running program over HTTP: the JavaBean plug-in in the
// program's Java VM, with the test beans (tests/plugin/javabean/beans) on
// its class path, and class files beside them. Beans that end the VM or
// never return, many requests at once that each make their own bean, and
// texts beyond ASCII on pages sent in ISO-8859-1 and in UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "server/server_test_environment.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

class BeansOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = env_.dir().file("site");
    std::filesystem::create_directories(site_);
  }
  void TearDown() override {
    if (server_) {
      EXPECT_FALSE(server_->Ended()) << "the server ended during the test\n" << server_->Out();
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  void Page(const std::string& name, const std::string& text) { test::WriteFile(site_ + "/" + name, text); }

  // handlerKeys are lines added to the JavaBean stanza of handlers.ini,
  // objectKeys the JAVABEAN stanza of objects.ini (the test beans, with
  // their folder on the class path) and zcfKeys its ZCF stanza.
  void Start(const std::string& serverKeys, const std::string& handlerKeys = "",
             const std::string& objectKeys = "Object=beans.Rough;beans.Texts;beans.Tally\n"
                                             "BEANPATH=" QUORVEL_TEST_BEANS "\n",
             const std::string& zcfKeys = "Rule=All\n") {
    test::WriteFile(env_.ConfigFile("handlers.ini"), "[Handlers]\nJavaBean=\n\n[JavaBean]\nServerPath=" QUORVEL_ZBN7_PLUGIN
                                                     "\nLoadHandler=1\nAllowedClasses=beans.*\n" +
                                                         handlerKeys);
    test::WriteFile(env_.ConfigFile("objects.ini"), "[Objects]\nZCF=\nJAVABEAN=\n\n[ZCF]\n" + zcfKeys +
                                                        "\n[JAVABEAN]\nRule=Only\n" + objectKeys);
    server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), ServerTestEnvironment::UniqueName("Beans"),
                                    site_,
                                    "ZCFSEARCHPATH=/\nJAVAVIRTUALMACHINE=" QUORVEL_JVM_LIBRARY "\n" + serverKeys,
                                    env_.dir().file("stdout"), base_);
    ASSERT_TRUE(server_->Started());
    ASSERT_TRUE(test::WaitFor(
        [&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; }, 90))
        << server_->Out();
  }

  struct Answer {
    std::string status;
    std::string body;
  };
  Answer Fetch(const std::string& path) {
    const std::string response = test::RunCommand("curl -s -i --max-time 120 " + test::ShellQuoted(base_ + path));
    Answer answer;
    if (response.size() > 12) answer.status = response.substr(9, 3);
    const size_t end = response.find("\r\n\r\n");
    answer.body = end == std::string::npos ? response : response.substr(end + 4);
    return answer;
  }

  // The answers to requests made all at once, each with its own answer.
  std::vector<Answer> FetchAtOnce(const std::vector<std::string>& paths, int atOnce) {
    const std::string answers = env_.dir().file("answers");
    std::filesystem::remove_all(answers);
    std::filesystem::create_directories(answers);
    std::string config;
    for (size_t i = 0; i < paths.size(); ++i) {
      config += "url = \"" + base_ + paths[i] + "\"\noutput = \"" + answers + "/" + std::to_string(i) + "\"\n";
    }
    test::WriteFile(env_.dir().file("requests.txt"), config);
    const std::string codes =
        test::RunCommand("curl -s --max-time 240 --parallel --parallel-immediate --parallel-max " +
                         std::to_string(atOnce) + " -w '%{http_code}\\n' -K " +
                         test::ShellQuoted(env_.dir().file("requests.txt")) + " 2>/dev/null");
    std::vector<Answer> out(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) out[i].body = test::ReadFile(answers + "/" + std::to_string(i));
    // curl writes the codes in the order the transfers end.
    size_t at = 0;
    for (Answer& answer : out) {
      if (at >= codes.size()) break;
      answer.status = codes.substr(at, 3);
      at += 4;
    }
    return out;
  }

  ServerTestEnvironment env_{false};
  std::string site_;
  std::string base_;
  std::unique_ptr<test::ServerProgram> server_;
};

// A bean that ends the VM (System.exit, Runtime.halt, from its own thread
// or from the thread of the call) gets a SecurityException: the call fails
// as a method that throws fails, the refusal is logged, and the server
// serves on.
TEST_F(BeansOverHttp, AnExitOfTheJavaVmIsRefused) {
  Page("rough.zml",
       "<@ASSIGN NAME=r SCOPE=request VALUE='<@CREATEOBJECT TYPE=JavaBean OBJECTID=beans.Rough>'>"
       "(<@CALLMETHOD OBJECT=r SCOPE=request METHOD='<@ARG m>(<@ARG a>)'>)");
  Start("");
  struct Case {
    const char* query;
    const char* status;
    const char* answer;  // "": the error page of a method that throws
  } const cases[] = {
      {"m=leave&a=3", "3", ""},
      {"m=halt&a=4", "4", ""},
      {"m=leaveLater&a=5", "5", "(refused)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer answer = Fetch(std::string("/rough.zml?") + c.query);
    if (*c.answer != 0) {
      EXPECT_EQ(answer.status, "200");
      EXPECT_EQ(answer.body, c.answer);
    } else {
      EXPECT_EQ(answer.status, "500");
      EXPECT_NE(answer.body.find("Main Error Number: <b>-801</b>"), std::string::npos) << answer.body;
      EXPECT_NE(answer.body.find(std::string("Java Exception: java.lang.SecurityException: System.exit(") + c.status +
                                 ") refused"),
                std::string::npos)
          << answer.body;
    }
    EXPECT_FALSE(server_->Ended()) << server_->Out();
    EXPECT_TRUE(test::WaitFor(
        [&] {
          return server_->Out().find(std::string("called System.exit(") + c.status + "); the exit was refused") !=
                 std::string::npos;
        },
        30))
        << server_->Out();
  }
  EXPECT_EQ(Fetch("/rough.zml?m=nap&a=1").body, "(rested)");
}

// A bean call that never returns ends at the request's time limit with
// -28, whatever the bean does (computes, sleeps, swallows interrupts), and
// gives its worker back: more such calls than workers leave the server
// serving, and the next calls on the same workers start clean.
TEST_F(BeansOverHttp, ACallThatNeverReturnsEndsAtTheTimeLimit) {
  Page("rough.zml",
       "<@ASSIGN NAME=r SCOPE=request VALUE='<@CREATEOBJECT TYPE=JavaBean OBJECTID=beans.Rough>'>"
       "(<@CALLMETHOD OBJECT=r SCOPE=request METHOD='<@ARG m>(<@ARG a>)'>)");
  Start("THREADPOOLSIZE=2\nQUERYTIMEOUT=3\n");
  const std::vector<Answer> stopped =
      FetchAtOnce({"/rough.zml?m=spin", "/rough.zml?m=sleep", "/rough.zml?m=deaf", "/rough.zml?m=spin"}, 4);
  for (const Answer& answer : stopped) {
    EXPECT_EQ(answer.status, "500");
    EXPECT_NE(answer.body.find("Main Error Number: <b>-28</b>"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("Requests which take longer than 3 seconds are stopped."), std::string::npos)
        << answer.body;
  }
  // An interrupt or a stop left on a worker's thread would end these naps.
  for (const Answer& answer : FetchAtOnce(std::vector<std::string>(6, "/rough.zml?m=nap&a=50"), 2)) {
    EXPECT_EQ(answer.status, "200");
    EXPECT_EQ(answer.body, "(rested)");
  }
}

// Requests that each make a bean of their own and call it, 32 at a time:
// every one gets its own answer, none an error.
TEST_F(BeansOverHttp, ManyRequestsEachWithItsOwnNewBean) {
  Page("own.zml",
       "<@ASSIGN NAME=t SCOPE=request VALUE='<@CREATEOBJECT TYPE=JavaBean OBJECTID=beans.Tally>'>"
       "[<@CALLMETHOD OBJECT=t SCOPE=request METHOD='add(<@ARG i>)'>]"
       "[<@CALLMETHOD OBJECT=t SCOPE=request METHOD='note(r<@ARG i>)'>]");
  Start("THREADPOOLSIZE=32\nREQUESTQUEUELIMIT=1000\n");
  const int total = 3000;
  std::vector<std::string> paths;
  for (int i = 1; i <= total; ++i) paths.push_back("/own.zml?i=" + std::to_string(i));
  const std::vector<Answer> answers = FetchAtOnce(paths, 32);
  int wrong = 0;
  for (int i = 1; i <= total; ++i) {
    const Answer& answer = answers[static_cast<size_t>(i - 1)];
    const std::string expected = "[" + std::to_string(i) + "][r" + std::to_string(i) + "/0]";
    if (answer.body == expected) continue;
    if (++wrong <= 3) ADD_FAILURE() << i << ": " << answer.body.substr(0, 3000);
  }
  EXPECT_EQ(wrong, 0);
}

// A text reaches a bean and a class file as the page's charset says and
// comes back byte for byte: on a page sent in ISO-8859-1 each byte is one
// character, on a page sent in UTF-8 the bytes are UTF-8. What a charset
// cannot carry fails with a message that says so.
TEST_F(BeansOverHttp, TextsReachObjectsInThePagesCharset) {
  std::filesystem::copy_file(QUORVEL_ECHO_CLASS_FILE, site_ + "/echo.zcf");
  const std::string calls =
      "<@ASSIGN NAME=t SCOPE=request VALUE='<@CREATEOBJECT TYPE=JavaBean OBJECTID=beans.Texts>'>"
      "<@ASSIGN NAME=z SCOPE=request VALUE='<@CREATEOBJECT TYPE=ZCF OBJECTID=\"echo.zcf?Class=Echo\">'>"
      "<@IFNOTEMPTY <@ARG v>>[<@CALLMETHOD OBJECT=t SCOPE=request METHOD='codes(<@ARG v>)'>]"
      "[<@CALLMETHOD OBJECT=t SCOPE=request METHOD='echo(<@ARG v>)'>]"
      "[<@CALLMETHOD OBJECT=z SCOPE=request METHOD='Echo(<@ARG v>)'>]</@IF>"
      "<@IFNOTEMPTY <@ARG c>>[<@CALLMETHOD OBJECT=t SCOPE=request METHOD='text(<@ARG c>)'>]</@IF>";
  Page("latin1.zml", calls);
  Page("utf8.zml",
       "<@ASSIGN NAME=httpHeader SCOPE=request VALUE=\"HTTP/1.1 <@HTTPSTATUSCODE> <@HTTPREASONPHRASE><@CRLF>"
       "Content-Type: text/html; charset=utf-8<@CRLF><@CRLF>\">" +
           calls);
  Start("");
  struct Case {
    const char* page;
    const char* sent;   // the argument, as the browser encodes it
    const char* bytes;  // the same bytes, as the answer holds them
    const char* codes;  // the characters the bean gets
  } const cases[] = {
      {"latin1", "Zoe%20lamp", "Zoe lamp", "5a 6f 65 20 6c 61 6d 70"},
      {"latin1", "Zo%EBs%20lamp", "Zo\xEBs lamp", "5a 6f eb 73 20 6c 61 6d 70"},
      {"latin1", "%E6%97%A5%E6%9C%AC%E8%AA%9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "e6 97 a5 e6 9c ac e8 aa 9e"},
      {"latin1", "%F0%9F%98%80", "\xF0\x9F\x98\x80", "f0 9f 98 80"},
      {"utf8", "Zoe%20lamp", "Zoe lamp", "5a 6f 65 20 6c 61 6d 70"},
      {"utf8", "Zo%C3%ABs%20lamp", "Zo\xC3\xABs lamp", "5a 6f eb 73 20 6c 61 6d 70"},
      {"utf8", "%E6%97%A5%E6%9C%AC%E8%AA%9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "65e5 672c 8a9e"},
      {"utf8", "%F0%9F%98%80", "\xF0\x9F\x98\x80", "1f600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.sent);
    const Answer answer = Fetch("/" + std::string(c.page) + ".zml?v=" + c.sent);
    EXPECT_EQ(answer.status, "200");
    EXPECT_EQ(answer.body, std::string("[") + c.codes + "][" + c.bytes + "][" + c.bytes + "]");
    // And from the bean's own characters back to the page.
    const Answer made = Fetch("/" + std::string(c.page) + ".zml?c=" + std::regex_replace(c.codes, std::regex(" "), "%20"));
    EXPECT_EQ(made.body, std::string("[") + c.bytes + "]");
  }

  // Bytes that are not UTF-8 on a page in UTF-8, and a character beyond
  // ISO-8859-1 on a page in ISO-8859-1.
  const Answer broken = Fetch("/utf8.zml?v=Zo%EBs");
  EXPECT_NE(broken.body.find("A text for the object is not UTF-8, the charset of the page"), std::string::npos)
      << broken.body;
  const Answer euro = Fetch("/latin1.zml?c=20ac");
  EXPECT_EQ(euro.status, "500");
  EXPECT_NE(euro.body.find("U+20AC, which the page's charset ISO-8859-1 cannot carry"), std::string::npos)
      << euro.body;
}

// The configuration as administrators write it: bean archives named by
// BEANPATH in handlers.ini, object lists separated by commas as in
// handlers.ini, and a failed creation whose message keeps no credentials.
TEST_F(BeansOverHttp, BeanPathsListsAndCredentialsOfTheConfiguration) {
  for (const char* name : {"/echo.zcf", "/other.zcf", "/refused.zcf"}) {
    std::filesystem::copy_file(QUORVEL_ECHO_CLASS_FILE, site_ + name);
  }
  Page("make.zml",
       "<@ASSIGN NAME=o SCOPE=request VALUE='<@CREATEOBJECT TYPE=<@ARG t> OBJECTID=\"<@ARG id>\">'>made");
  Start("", "BEANPATH=" QUORVEL_TEST_BEANS "\n", "Object=beans.Texts, beans.Tally,beans.Rough\n",
        "Rule=Only\nObject=echo.zcf , other.zcf\n");
  for (const char* query : {"t=JavaBean&id=beans.Texts", "t=JavaBean&id=beans.Tally", "t=JavaBean&id=beans.Rough",
                            "t=ZCF&id=echo.zcf%3FClass%3DEcho", "t=ZCF&id=other.zcf%3FClass%3DEcho"}) {
    const Answer answer = Fetch(std::string("/make.zml?") + query);
    EXPECT_EQ(answer.body, "made") << query;
  }
  const Answer refused = Fetch("/make.zml?t=ZCF&id=refused.zcf%3FClass%3DEcho");
  EXPECT_NE(refused.body.find("Main Error Number: <b>-805</b>"), std::string::npos) << refused.body;

  // A creation that fails names the object without its credentials.
  const Answer failed =
      Fetch("/make.zml?t=JavaBean&id=beans.Missing%3FUsername%3Dbob%3FPassword%3Dsecret%3FDomain%3Dcorp%3FMode%3Dx");
  EXPECT_NE(failed.body.find("Main Error Number: <b>-622</b>"), std::string::npos) << failed.body;
  EXPECT_NE(failed.body.find("beans.Missing?Mode=x"), std::string::npos) << failed.body;
  for (const char* secret : {"bob", "secret", "corp", "Username", "Domain"}) {
    EXPECT_EQ(failed.body.find(secret), std::string::npos) << secret << "\n" << failed.body;
  }
}

}  // namespace
}  // namespace quorvel
