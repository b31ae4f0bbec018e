// The built-in tags of every day through the running program over HTTP: a
// small site of its own with pages for variables, arguments and cookies,
// control flow, strings, dates, arrays and row loops, choice lists, and
// error pages built from the error tags; the applications' start-up URLs fetched
// before user requests are let in; the scheduler's lines in the
// application log.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "server/server_test_environment.h"
#include "support/hostile_xml.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

// Each test gets a server process of its own: SetUp writes the site and the configuration, starts
// the program on free ports and waits until it takes user requests, and TearDown stops it.
// Application variables and logs therefore never pass from one test to another. The tests fetch
// pages with Curl and compare Body with the text the tags should produce, so a change to a page in
// WriteSite must be matched in the test that reads it.
class TagsOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ServerTestEnvironment::UniqueName("Tags Over Http");
    name_ = name;
    logs_ = env_.dir().file("logs");
    const std::string site = env_.dir().file("site");
    std::filesystem::create_directories(site);
    WriteSite(site);

    // The scheduler's first round runs during start-up: one entry goes to a
    // socket of the test's that takes connections, one to a closed port.
    const std::string crontab = env_.dir().file("crontab");
    // Five stars match every minute, so both entries are due whenever the first round happens to
    // run.
    test::WriteFile(crontab, "* * * * * http://127.0.0.1:" + std::to_string(listening_.port()) +
                                 "/tick\n* * * * * http://127.0.0.1:" + std::to_string(refusing_.port()) + "/nobody\n");
    // The port numbers are known only inside the callback, so each file that names one is written
    // there. Should it be called again with other ports, removing the logs first keeps lines of
    // the earlier attempt out of the new run.
    server_ = test::StartOnFreePorts(
        2,
        [&](const std::vector<int>& ports) {
          const int zosp = ports[0], http = ports[1];
          base_ = "http://127.0.0.1:" + std::to_string(http);
          std::filesystem::remove_all(logs_);
          test::WriteFile(env_.ConfigFile("server.ini"),
                          "[Quorvel Definitions]\n" + name + "=\n\n[" + name +
                              "]\nLISTENERPORT=" + std::to_string(zosp) +
                              "\nTHREADPOOLSIZE=3\nHTTPSWITCH=on\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" +
                              std::to_string(http) + "\nHTTPSSWITCH=off\nHTTPDOCUMENTROOT=" + site +
                              "\nLOGGINGLEVEL=1\nLOGDIR=" + logs_ + "\nCRONTABFILE=" + crontab + "\n");
          // The client definition must name the same port as LISTENERPORT above.
          test::WriteFile(env_.ConfigFile("clients.ini"),
                          "[Quorvel Client Definitions]\ninternal=\n\n[internal]\nQUORVEL_SERVER=127.0.0.1," +
                              std::to_string(zosp) + "\n");
          // The application's start-up page runs while user requests still wait.
          test::WriteFile(env_.ConfigFile("applications.ini"),
                          "[Applications]\nSite=\n\n[Site]\nPath=/\nSTARTUPURL=" + base_ + "/warm.zml?from=startup\n");
          return std::make_unique<test::ServerProgram>(QUORVEL_PROGRAM, name, env_.dir().file("stdout"));
        },
        90);
    ASSERT_TRUE(server_->Started());
    // Started alone is not enough: the start-up page runs before user requests are let in, and
    // vars.zml depends on what that page stored.
    ASSERT_TRUE(test::WaitFor(
        [&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; }, 90))
        << server_->Out();
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, and then server_ may still be null.
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  static void WriteSite(const std::string& site) {
    const auto page = [&](const char* name, const std::string& text) { test::WriteFile(site + "/" + name, text); };
    // Keeps the from argument in application scope. The start-up URL passes from=startup, so
    // vars.zml can show later that the page was really fetched.
    page("warm.zml", "<@ASSIGN NAME=warmed VALUE='<@ARG from>' SCOPE=application>warm");
    page("vars.zml",
         "<@ASSIGN NAME=count VALUE=5 SCOPE=request><@++ NAME=count SCOPE=request>"
         "<@APPEND word ab><@APPEND word cd>"
         "[count=<@VAR count SCOPE=request>][word=<@VAR word>][none=<@VAR nosuch>]"
         "[warmed=<@VAR warmed SCOPE=application>]");
    // The cookie is printed before it is assigned, so the body shows the value the browser sent
    // while the response header carries the new one.
    page("args.zml",
         "[arg=<@ARG name>][search=<@SEARCHARG q>][post=<@POSTARG p>][cookie=<@VAR flavour SCOPE=cookie>]"
         "<@ASSIGN NAME=flavour VALUE=<@ARG set> SCOPE=cookie PATH='/shop' SECURE='yes'>");
    // The second cookie is a control: it must still be sent when the first one is refused.
    page("inject.zml",
         "<@ASSIGN NAME=evil VALUE=<@ARG v> SCOPE=cookie>"
         "<@ASSIGN NAME=fine VALUE=ok SCOPE=cookie>done");
    // The loop raises n to 1, 2, 3 and 4, and CONTINUE skips the output at 3, which leaves
    // "1,2,4,". A pick other than b takes the ELSE branch of IFEQUAL.
    page("control.zml",
         "[<@ASSIGN n 0><@FOR START=1 STOP=4><@++ n><@IF EXPR='<@VAR n> = 3'><@CONTINUE></@IF><@VAR n>,</@FOR>]"
         "[<@SWITCH EXPR='<@ARG pick>'><@CASE VALUE='a'>first</@CASE><@CASE VALUE='b'>second</@CASE></@SWITCH>]"
         "[<@IFEQUAL <@ARG pick> b>bee<@ELSE>other</@IFEQUAL>]"
         "[<@ASSIGN i 0><@WHILE EXPR='<@VAR i> < 3'><@++ i><@VAR i></@WHILE>]");
    // SUBSTRING counts from 1, so position 2 and length 3 of abcdef give bcd. CALC multiplies
    // first: 2 + 3 * 4 is 14.
    page("strings.zml",
         "[<@UPPER abc>][<@LENGTH hello>][<@REPLACE aXbxc x ->][<@SUBSTRING abcdef 2 3>]"
         "[<@CALC \"2 + 3 * 4\">][<@TRIM STR='  a b  '>][<@LEFT <@ARG word> 3>]");
    // Both month ends matter: a day after 12/31/2023 is in the next year, and from 02/01/2024 to
    // 03/01/2024 is 29 days because 2024 is a leap year.
    page("dates.zml",
         "[<@DAYS 12/31/2023 1>][<@DATEDIFF 03/01/2024 02/01/2024>][<@SECSTOTS 0>]"
         "[<@ISDATE 02/29/2024>][<@ISDATE 13/45/2023>][<@ISTIME 25:11:12>][<@DAYS 13/45/2023 1>]");
    page("sleepy.zml", "<@ASSIGN NAME=queryTimeout VALUE=1 SCOPE=request><@SLEEP 30000>not reached");
    // NUM makes the sort numeric: 30, 12, 5 gives fig, pear, apple, whereas descending text order
    // would put 5 first. Deleting row 1 removes fig, and the added row goes to the end, so the
    // loops that follow see pear, apple and the new row.
    page("rows.zml",
         "<@ASSIGN fruit <@TOKENIZE VALUE='pear,12;apple,5;fig,30' RDELIM=';' CDELIM=','>>"
         "<@SORT fruit COLS='2 DESC NUM'>"
         "<@ROWS ARRAY=fruit>[<@CURROW>:<@COLS><@COL>;</@COLS>]</@ROWS>"
         "<@DELROWS fruit POSITION=1><@ADDROWS fruit <@TOKENIZE VALUE=<@ARG more> CHARS=','>>"
         "(<@NUMROWS ARRAY=fruit>)"
         "<@ROWS ARRAY=<@FILTER fruit '#2 > 6'>><@COL 1>,</@ROWS>"
         "|<@ROWS ARRAY=<@MAP fruit '<@UPPER #1>'>><@COL 1>,</@ROWS>");
    // OPTIONS and VALUES are paired by position, so Green has the value g, and SELECTED is
    // compared with the value.
    page("choice.zml",
         "<@CHOICELIST NAME=c OPTIONS=<@TOKENIZE VALUE='Red,Green' CHARS=','> "
         "VALUES=<@TOKENIZE VALUE='r,g' CHARS=','> SELECTED=<@ARG pick>>");
    page("fail.zml", "before<@THROWERROR 42 'bad <@ARG x>'>after");
    page("assert.zml", "<@ASSERTEQUALS VALUE1=1 VALUE2=<@ARG v>>fine");
    // The variable has application scope, so it also governs the error pages of later requests to
    // this server. The test that fetches this page does so last for that reason.
    page("own.zml",
         "<@ASSIGN NAME=defaultErrorFile VALUE='" + site +
             "/errors.txt' SCOPE=application><@THROWERROR 7 first>not reached");
    // The first DOMINSERT creates the document and the next two add items under /cart, so the
    // element values come back in the order of insertion. REGEX lists each match with its position
    // counted from 1: in a1b22 that is 1 at 2 and 22 at 4.
    page("info.zml",
         "[<@VERSION>][<@SERVERNAME>][<@SERVERSTATUS VALUE=Version>][<@PLATFORM>]"
         "[<@CIPHER hash SHA256 abc>][<@VERIFYPASSWORD '' "
         "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s.>]"
         "<@DOMINSERT cart><cart/></@DOMINSERT><@DOMINSERT cart XPATH=/cart><item><@ARG item></item></@DOMINSERT>"
         "<@DOMINSERT cart XPATH=/cart><item>ink</item></@DOMINSERT>"
         "[<@ROWS ARRAY=<@ELEMENTVALUE cart XPATH=/cart/item>><@COL 1>;</@ROWS>]"
         "[<@ROWS ARRAY=<@REGEX a1b22 [0-9]+ TYPE=E POSITION=ALL>><@COL 1>@<@COL 2>;</@ROWS>]");
    page("config.zml", "<@CONFIGPATH>");
    page("xml.zml", "<@DOMINSERT posted><@ARG x></@DOMINSERT>[<@ROWS ARRAY=<@ELEMENTVALUE posted XPATH=/a/b>>"
                    "<@COL 1>;</@ROWS>]");
    page("errors.txt", "<@ERRORS>(<@ERROR NUMBER1> <@ERROR MESSAGE1>)</@ERRORS>[<@ERROR NUMBER1>]");
  }

  // The -i option puts the response head before the body, which the status and cookie checks need.
  // The URL is in single quotes so that the shell does not act on an & in the query; options stay
  // unquoted because they may hold several arguments.
  std::string Curl(const std::string& options, const std::string& path) {
    return test::RunCommand("curl -s -i --max-time 60 " + options + " '" + base_ + path + "'");
  }
  // A response without the blank line after its head gives an empty string, so a failed fetch
  // cannot pass for a page's text. The 4 skips that CR LF CR LF.
  static std::string Body(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
  }

  // Takes connections into its backlog and never answers.
  test::LoopbackSocket listening_;
  // The scheduler's second target, whose refused connection produces the Failed line in the log.
  test::RefusingPort refusing_;
  // Declared before server_, so the process object is destroyed before the environment whose files
  // it uses.
  ServerTestEnvironment env_{false};
  std::unique_ptr<test::ServerProgram> server_;
  std::string base_;
  std::string logs_;
  std::string name_;
};

TEST_F(TagsOverHttp, PagesOfEveryFamily) {
  struct Case {
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"/vars.zml", "[count=6][word=abcd][none=][warmed=startup]"},
      {"/control.zml?pick=b", "[1,2,4,][second][bee][123]"},
      {"/control.zml?pick=a", "[1,2,4,][first][other][123]"},
      {"/strings.zml?word=abcdef", "[ABC][5][a-b-c][bcd][14][a b][abc]"},
      {"/dates.zml", "[01/01/2024][29][01/01/1970 00:00:00][1][0][0][Invalid date!]"},
  };
  for (const Case& c : cases) {
    const std::string page = Curl("", c.path);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the response begins with this text.
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.path << "\n" << page;
    EXPECT_EQ(Body(page), c.body) << c.path << "\n" << page;
  }
}

TEST_F(TagsOverHttp, ArgumentsAndCookies) {
  // The -d option turns the request into a POST while the URL keeps its query, so one request
  // shows that SEARCHARG and POSTARG each find their own kind of argument.
  const std::string first = Curl("-d p=posted -b flavour=vanilla", "/args.zml?name=Ann&q=find&set=mint");
  EXPECT_EQ(Body(first), "[arg=Ann][search=find][post=posted][cookie=vanilla]") << first;
  // The quoted PATH and SECURE reach the line without their quotes.
  EXPECT_NE(first.find("\r\nSet-Cookie: flavour=mint; Path=/shop; Secure\r\n"), std::string::npos) << first;
}

TEST_F(TagsOverHttp, CookieValuesCannotAddHeaderLines) {
  // %0D%0A decodes to a line end. Written as it is into a Set-Cookie line, it would start a header
  // of its own. The checks below expect the whole cookie to be left out, not shortened, and the
  // page to be served normally.
  const std::string page = Curl("", "/inject.zml?v=a%0D%0AX-Injected:%20yes");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_EQ(Body(page), "done") << page;
  EXPECT_NE(page.find("\r\nSet-Cookie: fine=ok; Path=/\r\n"), std::string::npos) << page;
  EXPECT_EQ(page.find("X-Injected"), std::string::npos) << page;
  EXPECT_EQ(page.find("evil="), std::string::npos) << page;
  // A bare line feed is refused as well.
  const std::string bare = Curl("", "/inject.zml?v=a%0ASet-Cookie:%20x=y");
  // Here the text after the line feed looks like a second cookie, so its value x=y must not turn
  // up anywhere in the response.
  EXPECT_EQ(bare.find("x=y"), std::string::npos) << bare;
  EXPECT_NE(bare.find("Set-Cookie: fine=ok"), std::string::npos) << bare;
}

TEST_F(TagsOverHttp, SleepStopsAtThePagesTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  const std::string page = Curl("", "/sleepy.zml");
  // The bound lies well above the page's limit of 1 second, to allow for a slow machine, and below
  // curl's own 60, so a pass means that the server ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << page;
  EXPECT_NE(page.find("Request timeout."), std::string::npos) << page;
  EXPECT_NE(page.find("Requests which take longer than 1 seconds are stopped."), std::string::npos) << page;
  EXPECT_EQ(page.find("not reached"), std::string::npos) << page;
}

TEST_F(TagsOverHttp, SchedulerLinesReachTheApplicationLog) {
  // The listening socket never replies, so Sent means that the request went out, not that it was
  // answered.
  const std::string sent = "[Cron] Sent. Url: Http://127.0.0.1:" + std::to_string(listening_.port()) + "/tick";
  const std::string failed = "[Cron] Failed. Url: Http://127.0.0.1:" + std::to_string(refusing_.port()) + "/nobody";
  // The scheduler writes these lines in its own time, so the logs are read again until both are
  // there or 30 seconds have passed.
  EXPECT_TRUE(test::WaitFor(
      [&] {
        const std::string log = test::ReadTree(logs_);
        return log.find(sent) != std::string::npos && log.find(failed) != std::string::npos;
      },
      30))
      << test::ReadTree(logs_);
}

TEST_F(TagsOverHttp, ArraysRowLoopsAndChoiceLists) {
  const std::string rows = Curl("", "/rows.zml?more=kiwi,1");
  EXPECT_EQ(rows.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << rows;
  // With more=kiwi,1 the array has 3 rows again after the deletion. The filter #2 > 6 keeps only
  // pear with 12, since apple has 5 and kiwi 1, while MAP returns all three names in capitals.
  EXPECT_EQ(Body(rows), "[1:fig;30;][2:pear;12;][3:apple;5;](3)pear,|PEAR,APPLE,KIWI,") << rows;
  // A row of another width is refused, and the error page follows.
  const std::string refused = Curl("", "/rows.zml?more=kiwi");
  // One value makes a row of one column, but the array has two.
  EXPECT_EQ(refused.rfind("HTTP/1.1 500 ", 0), 0u) << refused;
  EXPECT_NE(refused.find("Main Error Number: <b>-615</b>"), std::string::npos) << refused;

  const std::string choice = Curl("", "/choice.zml?pick=g");
  EXPECT_EQ(choice.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << choice;
  EXPECT_EQ(Body(choice),
            "<select name=\"c\">\r\n<option value=\"r\">Red</option>\r\n"
            "<option value=\"g\" selected=\"selected\">Green</option>\r\n</select>");
}

// A document posted to a page is read within the DOM reader's limits.
TEST_F(TagsOverHttp, PostedDocumentsAreReadWithinBounds) {
  const std::string deep = test::NestedElements(100000);
  // The text is short when posted but stands for 5000 * 10^5, or 500 million, characters once
  // expanded, so the reader has to count while expanding and stop at its limit.
  const std::string laughs = test::ExpandingEntities("a", 5000, 5) + "<a><b>&e5;</b></a>";
  struct Case {
    const char* what;
    std::string document;
    const char* text;  // in the error page; null: read
  } cases[] = {
      {"a document", "<a><b>1</b><b>2</b></a>", nullptr},
      {"100,000 nested elements", deep, "The XML elements are nested deeper than 256 levels"},
      {"entities of 500 million characters", laughs, "expand to more than 1048576 characters beyond its text"},
  };
  for (const Case& c : cases) {
    const std::string file = env_.dir().file("posted.xml");
    test::WriteFile(file, c.document);
    // The empty Expect header stops curl from asking for an interim 100 response, which would come
    // before the head the checks look at. The @ makes curl read the field x from the file and
    // encode it, which avoids putting a huge document on the command line.
    const std::string page = Curl("-H 'Expect:' --data-urlencode x@" + file, "/xml.zml");
    if (c.text == nullptr) {
      EXPECT_EQ(Body(page), "[1;2;]") << c.what << "\n" << page;
      continue;
    }
    EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << c.what << "\n" << page.substr(0, 3000);
    // Both limits report the same error number, so only the message tells which of them was
    // reached.
    EXPECT_NE(page.find("Main Error Number: <b>-902</b>"), std::string::npos) << c.what << "\n" << page.substr(0, 3000);
    EXPECT_NE(page.find(c.text), std::string::npos) << c.what << "\n" << page.substr(0, 3000);
  }
}

TEST_F(TagsOverHttp, ErrorPagesAreBuiltFromTheErrorTags) {
  const std::string page = Curl("", "/fail.zml?x=%3Cscript%3E");
  EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << page;
  const std::string body = Body(page);
  EXPECT_NE(body.find("<title>An error occurred while processing your request</title>"), std::string::npos)
      << body;
  EXPECT_NE(body.find("Class: <b>Application</b>"), std::string::npos) << body;
  EXPECT_NE(body.find("Main Error Number: <b>42</b>"), std::string::npos) << body;
  // The argument arrives decoded as <script> and must appear in the error page only in its escaped
  // form.
  EXPECT_NE(body.find("bad &lt;script&gt;"), std::string::npos) << body;
  EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
  // Text the page produced before the error is dropped, not sent ahead of the error page.
  EXPECT_EQ(body.find("before"), std::string::npos) << body;

  const std::string assertion = Curl("", "/assert.zml?v=2");
  EXPECT_EQ(assertion.rfind("HTTP/1.1 500 ", 0), 0u) << assertion;
  EXPECT_NE(assertion.find("Main Error Number: <b>-54</b>"), std::string::npos) << assertion;
  EXPECT_NE(assertion.find("1 != 2"), std::string::npos) << assertion;
  // 1 and 1.0 differ as text but are equal as numbers, so the assertion holds and the page
  // continues.
  const std::string passed = Curl("", "/assert.zml?v=1.0");
  EXPECT_EQ(passed.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << passed;
  EXPECT_EQ(Body(passed), "fine");

  // An application's own error page: @ERRORS empties the list as it goes.
  const std::string own = Curl("", "/own.zml");
  EXPECT_EQ(own.rfind("HTTP/1.1 500 ", 0), 0u) << own;
  EXPECT_EQ(Body(own), "(7 first)[]") << own;
}

TEST_F(TagsOverHttp, ServerInformationCiphersAndDocuments) {
  const std::string page = Curl("", "/info.zml?item=pen");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  // The long value is the standard SHA-256 digest of "abc".
  EXPECT_EQ(Body(page), "[7.1.5][" + name_ +
                            "][70][Linux (64-bit)]"
                            "[ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad][1]"
                            "[pen;ink;][1@2;22@4;]")
      << page;
  // The configuration directory is not for pages without the password.
  const std::string refused = Curl("", "/config.zml");
  EXPECT_EQ(refused.rfind("HTTP/1.1 500 ", 0), 0u) << refused;
  EXPECT_NE(refused.find("Main Error Number: <b>-27</b>"), std::string::npos) << refused;
  // ConfigFile with an empty name gives the directory's path itself, which must not show up in the
  // error page either.
  EXPECT_EQ(refused.find(env_.ConfigFile("")), std::string::npos) << refused;
}

}  // namespace
}  // namespace quorvel
