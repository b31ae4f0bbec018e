// @SCRIPT through the running program, on the engine the build links (V8,
// or SpiderMonkey in scripts/test-spidermonkey): promises and async
// functions settle within their request, a script stopped by the time
// limit records the request's time-out (a SOAP caller gets a fault), a
// script that takes more memory than scriptHeapLimit fails alone while the
// server and later scripts go on, and page text crosses into scripts and
// back in the page's charset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "server/site_process_fixture.h"

namespace quorvel::test {
namespace {

// The body's error numbers, in order.
std::vector<std::string> ErrorNumbers(const std::string& page) {
  std::vector<std::string> numbers;
  const std::string mark = "Main Error Number: <b>";
  for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
    const size_t begin = at + mark.size();
    numbers.push_back(page.substr(begin, page.find('<', begin) - begin));
  }
  return numbers;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Scripts : public SiteProcessTest {
 protected:
  // Scripts of a page answer as before: a run of requests, whichever
  // worker and engine runtime takes each.
  void ExpectLaterScriptsRun(const std::string& after) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Body("/answer.zml"), "[42]") << "request " << i << " after " << after;
  }
  void SetUp() override { Page("answer.zml", "[<@SCRIPT EXPR='6 * 7'>]"); }
};

TEST_F(Scripts, PromisesAndAsyncFunctionsSettleWithinTheirRequest) {
  // Each pair: a script that starts the work, and one after it that reads
  // what the jobs left (they ran once the first script ended).
  Page("promises.zml",
       "[<@SCRIPT EXPR=\"var r = 'wait'; Promise.resolve(21).then(x => { r = x * 2 }); r\">,<@SCRIPT EXPR='r'>]"
       "[<@SCRIPT EXPR=\"var out = 'none'; (async function () { out = (await Promise.resolve('a')) + 'b'; })(); "
       "out\">,<@SCRIPT EXPR='out'>]"
       "[<@SCRIPT EXPR=\"var imp = 'pending'; import('nosuch').then(() => { imp = 'loaded' }, "
       "() => { imp = 'refused' }); typeof imp\">,<@SCRIPT EXPR='imp'>]"
       "[<@SCRIPT EXPR=\"Promise.reject(new Error('nobody listens')); 'rejected'\">]"
       "[<@SCRIPT EXPR=\"var n = 0; new Promise(done => done(1)).then(v => { n = v }).then(() => { n += 1 }); "
       "n\">,<@SCRIPT EXPR='n'>]");
  StartSite("Script Promises", "");
  for (int i = 0; i < 3; ++i) {
    const std::string page = Get("/promises.zml");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page;
    EXPECT_EQ(Body("/promises.zml"), "[wait,42][none,ab][string,refused][rejected][0,2]") << page;
  }
  ExpectLaterScriptsRun("promises");
}

TEST_F(Scripts, AScriptStoppedByTheTimeLimitRecordsTheTimeout) {
  const std::vector<std::pair<std::string, std::string>> kEndless = {
      {"loop", "while (true) {}"},
      {"chain", "function again() { return Promise.resolve().then(again); } again(); 'started'"},
      {"async", "(async function () { for (;;) await null; })(); 'started'"},
  };
  for (const auto& [name, script] : kEndless) {
    Page(name + ".zml", "<@ASSIGN NAME=queryTimeout VALUE=1 SCOPE=request>[<@SCRIPT>" + script + "</@SCRIPT>]");
  }
  StartSite("Script Time Limit", "");
  for (const auto& [name, script] : kEndless) {
    const std::string page = Get("/" + name + ".zml");
    EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << name << "\n" << page;
    const std::vector<std::string> numbers = ErrorNumbers(page);
    EXPECT_TRUE(std::find(numbers.begin(), numbers.end(), "-28") != numbers.end()) << name << "\n" << page;
    EXPECT_TRUE(Contains(page, "Requests which take longer than 1 seconds are stopped.")) << name << "\n" << page;
  }
  ExpectLaterScriptsRun("time-outs");
}

TEST_F(Scripts, ASoapCallStoppedByTheTimeLimitGetsAFault) {
  const std::string classes = env_.dir().file("classes");
  std::filesystem::create_directories(classes);
  // Greet spins for the name "spin".
  std::string zcf = ReadFile(QUORVEL_WEB_SERVICE_FIXTURES "/calc.zcf");
  const std::string greeting = "<![CDATA[Hello <@VAR who>]]>";
  ASSERT_NE(zcf.find(greeting), std::string::npos);
  zcf.replace(zcf.find(greeting), greeting.size(),
              "<![CDATA[<@ASSIGN NAME=queryTimeout VALUE=1 SCOPE=request><@SCRIPT>"
              "var who = '<@VAR who ENCODING=JAVASCRIPT>'; while (who == 'spin') {} 'Hello ' + who</@SCRIPT>]]>");
  WriteFile(classes + "/calc.zcf", zcf);
  std::filesystem::copy_file(QUORVEL_WEB_SERVICE_FIXTURES "/calc.wsdl", site_ + "/calc.wsdl");
  WriteFile(env_.ConfigFile("objects.ini"), "[Objects]\nZCF=\n\n[ZCF]\nRule=All\n");
  WriteFile(env_.ConfigFile("webservices.ini"), "[webservices]\nCalc=\n\n[Calc]\nwebservice=calc.zcf\nwsdlfile=calc.wsdl\n");
  StartSite("Script Soap", "ZCFSEARCHPATH=" + classes + "\nWEBSERVICES=true\n");
  const auto call = [&](const std::string& who) {
    const std::string body = env_.dir().file("envelope.xml");
    WriteFile(body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
              "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:c=\"urn:quorvel:calc\"><soap:Body>"
              "<c:Greet><who>" + who + "</who></c:Greet></soap:Body></soap:Envelope>");
    return RunCommand("curl -s -i --max-time 60 -H 'Content-Type: text/xml; charset=utf-8' --data-binary @'" + body +
                      "' '" + base_ + "/calc.wws'");
  };
  EXPECT_TRUE(Contains(call("ann"), "<reply>Hello ann</reply>"));
  const std::string fault = call("spin");
  EXPECT_TRUE(Contains(fault, "Content-Type: text/xml")) << fault;
  EXPECT_TRUE(Contains(fault, "<soap:Fault>")) << fault;
  // V8 gives the request's time-out first, SpiderMonkey the script's.
  EXPECT_TRUE(Contains(fault, "Request timeout.") || Contains(fault, "Script execution timeout.")) << fault;
  EXPECT_FALSE(Contains(fault, "<html>")) << fault;
  EXPECT_TRUE(Contains(call("bob"), "<reply>Hello bob</reply>"));
}

TEST_F(Scripts, AScriptPastTheHeapLimitFailsAloneAndLaterScriptsRun) {
  // Ways to take memory, in each scope a script may keep its globals in.
  const std::vector<std::pair<std::string, std::string>> kHungry = {
      {"numbers", "var a = []; for (var i = 0; ; ++i) a.push(i * 1.5); 'never'"},
      {"strings", "var a = []; for (var i = 0; ; ++i) a.push('item ' + i); 'never'"},
      {"objects", "var a = []; for (var i = 0; ; ++i) a.push({ n: i, s: 'x' + i }); 'never'"},
      {"doubling", "var s = 'abcdefgh'; for (;;) s = (s + s).split('').join(''); 'never'"},
      {"buffers", "var b = []; for (;;) b.push(new Float64Array(1 << 20)); 'never'"},
  };
  for (const auto& [name, script] : kHungry) {
    for (const char* scope : {"immediate", "user", "request"}) {
      Page(name + "-" + scope + ".zml",
           "[<@SCRIPT SCOPE=" + std::string(scope) + " EXPR='var kept = 1; kept'>][<@SCRIPT SCOPE=" + scope + ">" +
               script + "</@SCRIPT>][<@SCRIPT SCOPE=" + scope + " EXPR='typeof kept'>]");
    }
  }
  StartSite("Script Heap Limit", "SCRIPTHEAPLIMIT=32\nQUERYTIMEOUT=120\n");
  for (const auto& [name, script] : kHungry) {
    for (const char* scope : {"immediate", "user", "request"}) {
      const std::string path = "/" + name + "-" + scope + ".zml";
      const std::string page = Get(path);
      EXPECT_EQ(page.rfind("HTTP/1.1 500 ", 0), 0u) << path << "\n" << page;
      EXPECT_TRUE(Contains(page, "-51")) << path << "\n" << page;
      EXPECT_TRUE(Contains(page, "more memory than the script heap limit of 32 MB")) << path << "\n" << page;
      ExpectLaterScriptsRun(path);
    }
  }
#ifdef QUORVEL_SCRIPTS_ON_SPIDERMONKEY
  // A table too large for the limit, read by a script: the road that left
  // later scripts without a context.
  Page("table.zml",
       "[<@SCRIPT SCOPE=immediate>var rows = []; for (var i = 0; i < 300000; ++i) rows.push(['a' + i, 'b' + i]); "
       "server.setVariable('big', rows, 'request'); rows = null; 'made'</@SCRIPT>]"
       "[<@SCRIPT SCOPE=immediate>var copies = []; for (var k = 0; k < 8; ++k) "
       "copies.push(server.getVariable('big', 'request')); copies.length</@SCRIPT>]");
  const std::string page = Get("/table.zml");
  EXPECT_TRUE(Contains(page, "more memory than the script heap limit of 32 MB")) << page;
  ExpectLaterScriptsRun("the table");
#endif
  EXPECT_TRUE(Contains(Get("/answer.zml"), "HTTP/1.1 200 "));
}

// What a browser sends for a text from a form of a page in each charset:
// ISO-8859-1 pages get the characters they cannot hold as references.
struct Text {
  const char* what;
  std::string latin1;
  std::string utf8;
  int length;  // in the script, of the UTF-8 page's text (UTF-16 units)
};

TEST_F(Scripts, PageTextCrossesIntoScriptsAndBackInThePageCharset) {
  const std::vector<Text> kTexts = {
      {"ASCII", "Zoe", "Zoe", 3},
      {"Latin-1", "Zo\xeb", "Zo\xc3\xab", 3},
      {"CJK", "&#26085;&#26412;&#35486;", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 3},
      {"emoji", "&#128512;", "\xf0\x9f\x98\x80", 2},
  };
  const std::string body =
      "[<@SCRIPT>var t = '<@ARG t ENCODING=JAVASCRIPT>'; t</@SCRIPT>]"
      "[<@SCRIPT>'<@ARG t ENCODING=JAVASCRIPT>'.length</@SCRIPT>]"
      "[<@SCRIPT EXPR='String.fromCodePoint(0xe9, 0x65e5, 0x1f600)'>]";
  Page("latin1.zml", body);
  Page("utf8.zml",
       "<@ASSIGN NAME=httpHeader SCOPE=request VALUE=\"HTTP/1.1 200 OK<@CRLF>Content-Type: text/html; "
       "charset=utf-8<@CRLF><@CRLF>\">" + body);
  StartSite("Script Charsets", "");
  const auto sent = [](const std::string& text) {
    std::string encoded;
    for (const unsigned char c : text) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
    return encoded;
  };
  for (const Text& text : kTexts) {
    const std::string latin1 = Get("/latin1.zml?t=" + sent(text.latin1));
    EXPECT_TRUE(Contains(latin1, "charset=iso-8859-1")) << latin1;
    EXPECT_EQ(Body("/latin1.zml?t=" + sent(text.latin1)),
              "[" + text.latin1 + "][" + std::to_string(text.latin1.size()) + "][\xe9&#26085;&#128512;]")
        << text.what;
    const std::string utf8 = Get("/utf8.zml?t=" + sent(text.utf8));
    EXPECT_TRUE(Contains(utf8, "charset=utf-8")) << utf8;
    EXPECT_EQ(Body("/utf8.zml?t=" + sent(text.utf8)),
              "[" + text.utf8 + "][" + std::to_string(text.length) + "][\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80]")
        << text.what;
  }
  // Bytes that are no UTF-8, sent to a UTF-8 page, come back as they came.
  EXPECT_EQ(Body("/utf8.zml?t=%E9t%E9"),
            "[\xe9t\xe9][3][\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80]");
}

}  // namespace
}  // namespace quorvel::test
