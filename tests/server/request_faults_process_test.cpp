// Faults found by probing the running program from outside, on the road of
// a request: secrets in the logs and pages, logging that is off, header
// lines from request values, forged client names, many posted arguments,
// deep nesting on the error page, application files that do not load, and
// allocations that fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "server/server_test_environment.h"
#include "support/loopback.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

class RequestFaults : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  // Starts the program with the stanza's own lines after its ports.
  void Start(const std::string& lines) {
    std::filesystem::create_directories(site_);
    server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigFile(""), ServerTestEnvironment::UniqueName("Request Faults"),
                                    site_, "THREADPOOLSIZE=3\nLOGDIR=" + logs_ + "\n" + lines,
                                    env_.dir().file("stdout" + std::to_string(++starts_)), base_);
    ASSERT_TRUE(server_->Started());
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
  }

  void Page(const std::string& name, const std::string& text) {
    const std::filesystem::path path = site_ + "/" + name;
    std::filesystem::create_directories(path.parent_path());
    test::WriteFile(path, text);
  }

  std::string Curl(const std::string& path, const std::string& options = "") {
    return test::RunCommand("curl -s -i --max-time 120 " + options + " '" + base_ + path + "'");
  }
  static std::string Body(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
  }
  static std::string Head(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 2); }
  // Everything the program wrote: its application logs and its event log.
  std::string Logs() { return test::ReadTree(logs_) + server_->Out(); }

  ServerTestEnvironment env_{false};
  const std::string logs_ = env_.dir().file("logs");
  const std::string site_ = env_.dir().file("site");
  std::unique_ptr<test::ServerProgram> server_;
  std::string base_;
  int starts_ = 0;
};

// ---- secrets ----

// What one request with secrets in its query string and posted fields
// leaves in the logs, at each logging level.
TEST_F(RequestFaults, SecretArgumentsAreMaskedAndLoggingOffWritesNone) {
  struct Case {
    const char* level;
    bool logged;  // whether the request's plain arguments reach the log
  };
  for (const Case& c : {Case{"0", false}, Case{"1", true}}) {
    SCOPED_TRACE(std::string("LOGGINGLEVEL=") + c.level);
    std::filesystem::remove_all(logs_);
    Start(std::string("LOGGINGLEVEL=") + c.level + "\nLOGARGUMENTS=true\n");
    Page("args.zml", "done");
    const std::string page =
        Curl("/args.zml?item=visibleQ&api_key=AK-0001&card_number=4111111111111111",
             "-d 'note=visibleP&password=PW-0002&token=TK-0003&client_secret=CS-0004'");
    EXPECT_EQ(Body(page), "done") << page;
    ASSERT_EQ(server_->Stop(), 0) << server_->Out();
    const std::string logs = Logs();
    server_.reset();
    for (const char* secret : {"AK-0001", "4111111111111111", "PW-0002", "TK-0003", "CS-0004"}) {
      EXPECT_EQ(logs.find(secret), std::string::npos) << secret << "\n" << logs;
    }
    for (const char* plain : {"visibleQ", "visibleP"}) {
      EXPECT_EQ(logs.find(plain) != std::string::npos, c.logged) << plain << "\n" << logs;
    }
    if (c.logged) {
      EXPECT_NE(logs.find("api_key=********&card_number=********"), std::string::npos) << logs;
      EXPECT_NE(logs.find("password=********"), std::string::npos) << logs;
    }
  }
}

// An object identity's credentials stay out of the error page and the logs;
// so do a scheduled address's secret query values.
TEST_F(RequestFaults, IdentityAndSchedulerSecretsAreMasked) {
  test::RefusingPort refusing;
  const std::string crontab = env_.dir().file("crontab");
  test::WriteFile(crontab, "* * * * * http://127.0.0.1:" + std::to_string(refusing.port()) +
                               "/nobody?cron=x&password=cronpw77\n");
  Start("LOGGINGLEVEL=4\nCRONTABFILE=" + crontab + "\n");
  Page("com.zml", "<@ASSIGN NAME=o VALUE='<@CREATEOBJECT TYPE=COM "
                  "OBJECTID=\"COM://No.Such.Thing?Username=alice?Password=hunter22\">'>[<@ISNULLOBJECT o>]");
  const std::string page = Curl("/com.zml");
  EXPECT_NE(page.find("-622"), std::string::npos) << page;
  EXPECT_NE(page.find("Password=********"), std::string::npos) << page;
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadTree(logs_).find("[Cron] Failed. Url: ") != std::string::npos; }, 30))
      << Logs();
  const std::string logs = Logs();
  EXPECT_NE(logs.find("/nobody?cron=x&password=********"), std::string::npos) << logs;
  for (const char* secret : {"hunter22", "cronpw77"}) {
    EXPECT_EQ(page.find(secret), std::string::npos) << secret << "\n" << page;
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret << "\n" << logs;
  }
}

// A document variable printed into a page shows the document, or the part
// at its path, never the internal reference that names it: for a user-scope
// document that reference holds the user's HttpOnly cookie value.
TEST_F(RequestFaults, DocumentVariablesShowNoReference) {
  Start("");
  const std::string make =
      "<@DOMINSERT user$d><cart><item>ink</item><item>pen</item></cart></@DOMINSERT>"
      "<@DOMINSERT r><a><b>bee</b></a></@DOMINSERT>";
  const struct {
    const char* page;
    const char* shows;  // besides no reference
  } ways[] = {
      {"<@VAR user$d>", "<item>pen</item>"},
      {"<@VAR d>", "<item>ink</item>"},
      {"<@VAR r SCOPE=request>", "<b>bee</b>"},
      {"<@VAR d XPATH=/cart/item[2]>", "<item>pen</item>"},
      {"<@VAR d[xpath=/cart/item[1]]>", "<item>ink</item>"},
      {"<@VAR d ENCODING=HTML>", "&lt;item&gt;pen&lt;/item&gt;"},
      {"<@VAR d TYPE=TEXT>", "<item>pen</item>"},
      {"<@IF EXPR=\"1=1\" TRUE=\"<@VAR d>\">", "<item>pen</item>"},
      {"<@FOR START=1 STOP=2><@VAR d></@FOR>", "<item>pen</item>"},
      {"<@ASSIGN NAME=c SCOPE=request VALUE=\"<@VAR d>\"><@VAR request$c>", "<item>pen</item>"},
      {"<@ASSIGN NAME=t SCOPE=request VALUE=\"[<@VAR d>]\"><@VAR request$t>", "<item>pen</item>"},
      // An error whose detail names the document.
      {"<@CALC \"<@VAR d> + 1\">", "Main Error Number"},
  };
  std::string cookie;
  for (const auto& w : ways) {
    SCOPED_TRACE(w.page);
    Page("doc.zml", make + w.page);
    const std::string answer = Curl("/doc.zml", cookie);
    if (cookie.empty()) {
      const size_t at = answer.find("Quorvel_UserReference=");
      ASSERT_NE(at, std::string::npos) << answer;
      cookie = "-b '" + answer.substr(at, answer.find(';', at) - at) + "'";
    }
    const std::string body = Body(answer);
    EXPECT_EQ(body.find("__REF"), std::string::npos) << body;
    EXPECT_EQ(body.find(cookie.substr(26, 16)), std::string::npos) << body;
    EXPECT_NE(body.find(w.shows), std::string::npos) << body;
  }
}

// ---- the answer's head and the request's cookies ----

// A value from the request never adds a line to the answer's head: CR LF,
// bare LF and bare CR in an argument that the header block carries; a head
// template without a status line gets one, and the log says so.
TEST_F(RequestFaults, RequestValuesAddNoHeaderLines) {
  Start("LOGGINGLEVEL=1\n");
  Page("echo.zml",
       "<@ASSIGN NAME=x SCOPE=request VALUE='<@ARG v>'>"
       "<@ASSIGN NAME=httpHeader SCOPE=request VALUE=\"HTTP/1.1 200 OK<@CRLF>Content-Type: text/html<@CRLF>"
       "X-Echo: <@ARG v><@CRLF>X-Var: <@VAR request$x><@CRLF><@CRLF>\">echoed");
  for (const char* v : {"a%0d%0aSet-Cookie:%20evil=1", "a%0aSet-Cookie:%20evil=1", "a%0dSet-Cookie:%20evil=1",
                        "a%0d%0a%0d%0a<html>evil", "a%0d%0a%20Set-Cookie:%20evil=1"}) {
    SCOPED_TRACE(v);
    const std::string page = Curl(std::string("/echo.zml?v=") + v);
    const std::string head = Head(page);
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_EQ(Body(page), "echoed") << page;
    EXPECT_NE(head.find("\r\nX-Echo: a"), std::string::npos) << page;
    EXPECT_NE(head.find("\r\nX-Var: a"), std::string::npos) << page;
    EXPECT_EQ(head.find("\nSet-Cookie: evil"), std::string::npos) << page;
    EXPECT_EQ(head.find("\n Set-Cookie: evil"), std::string::npos) << page;
    EXPECT_EQ(head.find("\rSet-Cookie"), std::string::npos) << page;
  }
  // A template without a status line gets the answer's own.
  Page("literal.zml",
       "<@ASSIGN NAME=httpHeader SCOPE=request VALUE=\"Content-Type: text/plain<@CRLF>X-Kept: yes<@CRLF>\">literal");
  const std::string page = Curl("/literal.zml");
  EXPECT_EQ(Body(page), "literal") << page;
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Kept: yes\r\n", 0), 0u) << page;
  EXPECT_TRUE(test::WaitFor(
      [&] {
        return server_->Out().find("begins with no status line; \"HTTP/1.1 200 OK\" is put before it") !=
               std::string::npos;
      },
      10))
      << server_->Out();
}

// The header file as an administrator writes it: a head of a field and a
// blank line in Unix line ends heads every answer, with the answer's own
// status; a file with a line that is no header field is refused with its
// name and line in the log, and the built-in head stands; a changed or
// deleted file takes effect at a configuration reload.
TEST_F(RequestFaults, HeaderFileCannotBreakAnswers) {
  const std::string headerFile = env_.ConfigFile("Header.htx");
  test::WriteFile(headerFile, "Content-Type: text/html; charset=utf-8\n\n");
  Start("CONFIGPASSWD=reloadpw\n");
  Page("page.zml", "caf\xc3\xa9");
  Page("broken.zml", "<@CALC \"1+\">");
  Page("reload.zml", "<@ASSIGN NAME=configPasswd SCOPE=user VALUE=reloadpw>[<@RELOADCONFIG>]");
  const struct {
    const char* path;
    const char* status;
  } answers[] = {{"/page.zml", "200 OK"}, {"/broken.zml", "500 Internal Server Error"}};
  for (const auto& a : answers) {
    const std::string page = Curl(a.path);
    EXPECT_EQ(page.rfind(std::string("HTTP/1.1 ") + a.status, 0), 0u) << page;
    EXPECT_NE(Head(page).find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos) << page;
  }
  EXPECT_EQ(Body(Curl("/page.zml")), "caf\xc3\xa9");
  EXPECT_NE(server_->Out().find(headerFile + ": line 1 is no status line"), std::string::npos) << server_->Out();

  const auto reload = [&] { EXPECT_EQ(Body(Curl("/reload.zml")), "[]"); };
  test::WriteFile(headerFile, "HTTP/1.1 <@HTTPSTATUSCODE> <@HTTPREASONPHRASE>\nContent-Type: text/html\n<html>\n");
  reload();
  std::string page = Curl("/page.zml");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n", 0), 0u) << page;
  EXPECT_NE(server_->Out().find("Header file: " + headerFile + ", line 3 is neither a header field"), std::string::npos)
      << server_->Out();

  test::WriteFile(headerFile, "HTTP/1.1 <@HTTPSTATUSCODE> <@HTTPREASONPHRASE>\r\nX-Site: mine\r\n"
                              "<@SETCOOKIES><@USERREFERENCECOOKIE>\r\n\r\n");
  reload();
  page = Curl("/page.zml");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nX-Site: mine\r\nSet-Cookie: Quorvel_UserReference=", 0), 0u) << page;

  std::filesystem::remove(headerFile);
  reload();
  page = Curl("/page.zml");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n", 0), 0u) << page;
  EXPECT_EQ(page.find("X-Site"), std::string::npos) << page;
}

// A browser's QuorvelClient cookie neither names the client the server
// sees nor hides the cookies after it.
TEST_F(RequestFaults, BrowsersClientCookieIsIgnored) {
  Start("");
  Page("who.zml", "client=[<@CGIPARAM ZELTO_CLIENT>]|cookie=[<@CGIPARAM HTTP_COOKIE>]");
  const struct {
    const char* cookies;
    const char* body;
  } cases[] = {
      {"QuorvelClient=forged; later=1", "client=[internal]|cookie=[later=1]"},
      {"first=1; QuorvelClient=forged; later=2", "client=[internal]|cookie=[first=1; later=2]"},
      {"quorvel_cgiIP=7F000001FFFF; QuorvelClient = forged", "client=[internal]|cookie=[]"},
      {"myQuorvelClient=x; a=QuorvelClient=y", "client=[internal]|cookie=[myQuorvelClient=x; a=QuorvelClient=y]"},
  };
  for (const auto& c : cases) {
    const std::string page = Curl("/who.zml", std::string("-b '") + c.cookies + "'");
    EXPECT_EQ(Body(page), c.body) << c.cookies << "\n" << page;
  }
}

// ---- many arguments ----

// A body of 200,000 posted arguments is read whole, each argument found by
// its name (its speed: bench/posted_arguments.cpp).
TEST_F(RequestFaults, ManyPostedArgumentsAreRead) {
  Start("ZOSPMAXMESSAGESIZE=16777216\nZOSPMAXFIELDSIZE=16777216\n");
  Page("many.zml", "[<@POSTARG a1>][<@POSTARG a200000>][<@ARG A123456>][<@POSTARG missing>]");
  std::string body;
  for (int i = 1; i <= 200000; ++i) body += (i > 1 ? "&a" : "a") + std::to_string(i) + "=" + std::to_string(i);
  const std::string file = env_.dir().file("many.txt");
  test::WriteFile(file, body);
  const std::string page = Curl("/many.zml", "-H Expect: --data-binary @" + file);
  EXPECT_EQ(Body(page), "[1][200000][123456][]") << page.substr(0, 2000);
}

// ---- application files that do not load ----

std::string ApplicationFile(const std::string& declaration, const std::string& actionElement, const std::string& text) {
  return declaration + "\n<ZAF Version=\"0x02000002\" Title=\"T\"><Program><ActionRef Ref=\"A1\"/></Program>\n<Actions><" +
         actionElement + " ID=\"A1\"><ResultsOutput Ref=\"O.A1\"/></" + actionElement +
         "></Actions><Outputs><Output ID=\"O.A1\" Type=\"HTML\">" + text + "</Output></Outputs></ZAF>";
}

// A file that does not load names itself and the reason in the log and on
// the error page: the parser's line, column and reason, or the declaration
// it lacks, on the first request and on those that find it cached; a
// misspelt action element is named by one warning.
TEST_F(RequestFaults, FilesThatDoNotLoadSayWhy) {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    Start(debug ? "DEBUGMODE=ForceOn\n" : "");
    Page("broken.zaf", ApplicationFile(declaration, "ResultAction", "<![CDATA[fine]]> <@ARG x>"));
    Page("quoted.zaf", ApplicationFile("<?xml version='1.0' encoding='ISO-8859-1'?>", "ResultAction",
                                       "<![CDATA[quoted ok]]>"));
    Page("misspelt.zaf", ApplicationFile(declaration, "ResultActon", "<![CDATA[its text only]]>"));

    for (int request = 0; request < 2; ++request) {
      const std::string broken = Curl("/broken.zaf");
      EXPECT_EQ(broken.rfind("HTTP/1.1 500 ", 0), 0u) << broken;
      EXPECT_NE(broken.find("Main Error Number: <b>-503</b>"), std::string::npos) << broken;
      EXPECT_NE(broken.find("/broken.zaf: line 3, column 141: not well-formed (invalid token)"), std::string::npos)
          << broken;

      const std::string quoted = Curl("/quoted.zaf");
      // The file's first load finds no tree (-520); later ones a file without actions (-503).
      EXPECT_NE(quoted.find(request == 0 ? "Main Error Number: <b>-520</b>" : "Main Error Number: <b>-503</b>"),
                std::string::npos)
          << quoted;
      EXPECT_NE(quoted.find("it does not begin with the declaration &lt;?xml version=&quot;1.0&quot; "
                            "encoding=&quot;ISO-8859-1&quot;?&gt;"),
                std::string::npos)
          << quoted;
    }
    EXPECT_TRUE(test::WaitFor(
        [&] {
          const std::string out = server_->Out();
          return out.find("broken.zaf has no actions: line 3, column 141: not well-formed (invalid token)") !=
                     std::string::npos &&
                 out.find("quoted.zaf has no actions: it does not begin with the declaration") != std::string::npos;
        },
        10))
        << server_->Out();

    Curl("/misspelt.zaf");
    EXPECT_TRUE(test::WaitFor(
        [&] { return server_->Out().find("misspelt.zaf: action elements of no known kind, run as result actions only: "
                                         "<ResultActon> (action A1)") != std::string::npos; },
        10))
        << server_->Out();
    ASSERT_EQ(server_->Stop(), 0) << server_->Out();
    server_.reset();
  }
}

// A block tag left open is kept as the engine reads it, and the event log
// names the page, the tag and its line once per load of the page.
TEST_F(RequestFaults, UnclosedBlockTagsAreWarnedOfOncePerLoad) {
  Start("CACHE=true\n");
  Page("open.zml", "a\n<@IF EXPR=\"1=1\">\nb\n<@FOR START=1 STOP=2>c");
  Page("open.zaf", ApplicationFile("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "ResultAction",
                                   "<![CDATA[x\n<@FOR START=1 STOP=2>y]]>"));
  for (int request = 0; request < 2; ++request) {
    const std::string page = Curl("/open.zml");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page;
    EXPECT_NE(Body(page).find("<@FOR START=1 STOP=2>c"), std::string::npos) << page;
    EXPECT_EQ(Curl("/open.zaf").rfind("HTTP/1.1 200 ", 0), 0u);
  }
  const std::string page = site_ + "/open.zml";
  const std::vector<std::string> warnings = {
      "Page " + page + ": <@IF> on line 2 has no closing </@IF>",
      "Page " + page + ": <@FOR> on line 4 has no closing </@FOR>",
      "Application file " + site_ + "/open.zaf, output of action A1: <@FOR> on line 2 of the output has no closing",
  };
  EXPECT_TRUE(test::WaitFor(
      [&] {
        for (const std::string& warning : warnings)
          if (server_->Out().find(warning) == std::string::npos) return false;
        return true;
      },
      10))
      << server_->Out();
  const std::string out = server_->Out();
  for (const std::string& warning : warnings) {
    EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << "once: " << warning << "\n" << out;
  }
}

// An error page of the site's own shows an error's texts encoded for HTML
// once, whether the template asks for the encoding or leaves it to the page.
TEST_F(RequestFaults, ErrorPageEncodesMessagesOnce) {
  const std::string errorFile = env_.dir().file("error.htx");
  test::WriteFile(errorFile, "<@ERRORS>[<@ERROR MESSAGE1 ENCODING=HTML>|<@ERROR MESSAGE1>|"
                             "<@ERROR MESSAGE1 ENCODING=MULTILINEHTML>|<@ERROR MESSAGE1 ENCODING=URL>]</@ERRORS>");
  Start("DEFAULTERRORFILE=" + errorFile + "\n");
  Page("fail.zml", "<@THROWERROR 42 'a <b>&amp; x@y'>");
  const std::string page = Curl("/fail.zml");
  EXPECT_EQ(Body(page), "[a &lt;b&gt;&amp;amp; x@y|a &lt;b&gt;&amp;amp; x&#64;y|a &lt;b&gt;&amp;amp; x@y|"
                        "a%20%3Cb%3E%26amp%3B%20x%40y]")
      << page;
}

// ---- failed allocations ----

// Under an address-space limit a text that can no longer grow is an error
// ("not enough memory") on the page and in the log, never a value cut
// short; once the limit is lifted the server answers as before.
TEST_F(RequestFaults, FailedAllocationIsAnError) {
  Start("");
  Page("double.zml",
       "<@ASSIGN NAME=s SCOPE=request VALUE=\"x\"><@FOR START=1 STOP=30>"
       "<@ASSIGN NAME=s SCOPE=request VALUE=\"<@VAR request$s><@VAR request$s>\"></@FOR>[<@LENGTH \"<@VAR request$s>\">]");
  Page("small.zml", "<@ASSIGN NAME=s SCOPE=request VALUE=\"x\"><@FOR START=1 STOP=10>"
                    "<@ASSIGN NAME=s SCOPE=request VALUE=\"<@VAR request$s><@VAR request$s>\"></@FOR>[<@LENGTH \"<@VAR request$s>\">]");
  EXPECT_EQ(Body(Curl("/small.zml")), "[1024]");
  // Room for 150 MB more than the program holds now: the doubling fails
  // within a few steps (with several hundred it took minutes on a loaded
  // machine, past curl's limit).
  const std::string pid = std::to_string(server_->pid());
  const std::string size = test::RunCommand("ps -o vsz= -p " + pid);
  const long kilobytes = std::stol(size);
  ASSERT_GT(kilobytes, 0);
  const long limit = (kilobytes + 150L * 1024) * 1024;
  // The soft limit only, so it can be lifted again.
  ASSERT_EQ(test::RunCommand("prlimit --pid " + pid + " --as=" + std::to_string(limit) + ": && echo set"), "set\n");
  const std::string page = Curl("/double.zml");
  ASSERT_EQ(test::RunCommand("prlimit --pid " + pid + " --as=unlimited: && echo set"), "set\n");
  EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << page.substr(0, 3000);
  EXPECT_NE(page.find("Main Error Number: <b>-1</b>"), std::string::npos) << page.substr(0, 3000);
  EXPECT_EQ(page.find("[536"), std::string::npos) << page.substr(0, 3000);
  EXPECT_TRUE(test::WaitFor([&] { return server_->Out().find("not enough memory") != std::string::npos ||
                                         server_->Out().find("memory allocation exception") != std::string::npos; },
                            10))
      << server_->Out();
  EXPECT_EQ(Body(Curl("/small.zml")), "[1024]");
}

// ---- error page bounds ----

// Tags nested too deeply are refused, and the error page repeats only a
// bounded part of the page: so many notes of the meta stack, each cut.
TEST_F(RequestFaults, DeepNestingGivesABoundedErrorPage) {
  Start("LOGGINGLEVEL=1\n");
  for (const int depth : {1000, 100000}) {
    SCOPED_TRACE(depth);
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<@UPPER ";
    text += "x";
    text += std::string(static_cast<size_t>(depth), '>');
    Page("deep.zml", text);
    const std::string page = Curl("/deep.zml");
    EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << page.substr(0, 2000);
    EXPECT_NE(page.find("Main Error Number: <b>-20</b>"), std::string::npos) << page.substr(0, 4000);
    EXPECT_LT(page.size(), 64u * 1024) << page.substr(0, 4000);
    size_t rows = 0;
    for (size_t at = page.find("<tr><td>0001</td>"); at != std::string::npos; at = page.find("<tr><td>0001</td>", at + 1)) ++rows;
    EXPECT_GE(rows, 1u);
    EXPECT_LE(rows, 25u);
  }
  EXPECT_LT(test::ReadTree(logs_).size(), 256u * 1024);
}

}  // namespace
}  // namespace quorvel
