// SOAP calls to the running program. A class file and its WSDL, named in
// webservices.ini, answer POSTs to their web-service document through the
// embedded HTTP listener: zeep, an independent SOAP client, reads the WSDL
// the server serves and calls two operations; raw envelopes check the
// answer's envelope and the faults for bad calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "server/program_process.h"
#include "server/server_test_environment.h"
#include "support/hostile_xml.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

constexpr const char kZeepScript[] = R"(
import sys
import zeep
base = sys.argv[1]
client = zeep.Client(base + '/calc.wsdl')
service = client.create_service('{urn:quorvel:calc}CalcBinding', base + '/calc.wws')
print('GREET=' + service.Greet(who='zeep'))
tally = service.Tally(items={'quorvelstring': ['x', 'y', 'z']}, label='rows')
print('TALLY=' + ','.join(tally['items']['quorvelstring']) + '|' + tally['count'])
reply = service.Greet(who='caf\u00e9 \u20ac')
print('UNICODE=' + ('same' if reply == 'Hello caf\u00e9 \u20ac' else ascii(reply)))
try:
    service.Greet(who='')
    print('FAULT=none')
except zeep.exceptions.Fault as fault:
    print('FAULT=' + str(fault.message))
)";

// The header entry is there on purpose: it stands in the namespace of the operations but outside
// the body, and must not be taken for a call. The prefixes soap and c are declared here, so the
// tests supply body elements that use them without declaring them.
constexpr const char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:c=\"urn:quorvel:calc\">"
    "<soap:Header><c:Trace>t1</c:Trace></soap:Header><soap:Body>";
constexpr const char kEnvelopeEnd[] = "</soap:Body></soap:Envelope>";

// Gives each test a site, a configuration and a running server of its own. The tests talk to the
// server only over HTTP and through the output it writes.
class WebServiceOverHttp : public ::testing::Test {
 protected:
  // The order matters: the directories, the class, both WSDL files and the two ini files are in
  // place before the server starts with web services switched on. StartSiteServer fills base_, the
  // address that the requests are built from.
  void SetUp() override {
    const std::string name = ServerTestEnvironment::UniqueName("Web Services");
    site_ = env_.dir().file("site");
    // The class file is outside the web root, in the directory ZCFSEARCHPATH
    // names; the WSDL file is a document of the site.
    const std::string classes = env_.dir().file("classes");
    std::filesystem::create_directories(site_);
    std::filesystem::create_directories(classes);
    std::filesystem::copy_file(QUORVEL_WEB_SERVICE_FIXTURES "/calc.zcf", classes + "/calc.zcf");
    std::filesystem::copy_file(QUORVEL_WEB_SERVICE_FIXTURES "/calc.wsdl", site_ + "/calc.wsdl");
    // The same description as older files write it: the method result
    // marked by an elementType attribute without a namespace.
    std::string older = test::ReadFile(site_ + "/calc.wsdl");
    // The search text begins with a space, so mark is the position of that space. Erasing two
    // characters from mark + 1 takes away "q:" and leaves " elementType=", still set apart from
    // the attribute before it.
    const size_t mark = older.find(" q:elementType=");
    // Without this check a changed fixture would give npos, and the erase would work on a
    // meaningless position.
    ASSERT_NE(mark, std::string::npos);
    older.erase(mark + 1, 2);
    test::WriteFile(site_ + "/older.wsdl", older);
    test::WriteFile(env_.ConfigFile("objects.ini"), "[Objects]\nZCF=\n\n[ZCF]\nRule=All\n");
    // Calc and Older use the same class with different descriptions. Broken names a WSDL file that
    // SetUp does not create, so a call to it has to fail on the description and not on the class.
    test::WriteFile(env_.ConfigFile("webservices.ini"),
                    "[webservices]\nCalc=\nOlder=\nBroken=\n\n[Calc]\nwebservice=calc.zcf\nwsdlfile=calc.wsdl\n\n"
                    "[Older]\nwebservice=calc.zcf\nwsdlfile=older.wsdl\n\n"
                    "[Broken]\nwebservice=calc.zcf\nwsdlfile=missing-secret.wsdl\n");
    server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), name, site_,
                                    "THREADPOOLSIZE=2\nZCFSEARCHPATH=" + classes +
                                        "\nWEBSERVICES=true\nWEBSERVICESCACHE=true\n",
                                    env_.dir().file("stdout"), base_);
    ASSERT_TRUE(server_->Started());
    // A started process may not take requests yet. The tests may post only once the log shows that
    // the processing of user requests has begun.
    ASSERT_TRUE(test::WaitFor(
        [&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; }, 90))
        << server_->Out();
  }
  void TearDown() override {
    // An assertion that fails in SetUp leaves it early, yet TearDown still runs, so the pointer
    // can be null here. A server that was started must also end with exit code 0, which makes a
    // bad shutdown fail the test that caused it.
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  // The whole answer (head and body) to a POST of body to path.
  std::string Post(const std::string& path, const std::string& body) {
    // The body goes through a file and not the command line, because some bodies are very large
    // and the wide encodings contain NUL bytes. The same file is written again for each request,
    // so requests have to run one after another.
    const std::string file = env_.dir().file("body.xml");
    test::WriteFile(file, body);
    // With --data-binary curl sends the file unchanged, line ends included, and -i puts the status
    // line and headers in front of the body. The time limit turns a server that hangs into a
    // failed check.
    return test::RunCommand("curl -s -i --max-time 60 -H 'Content-Type: text/xml; charset=utf-8' --data-binary @'" +
                            file + "' '" + base_ + path + "'");
  }
  // For calls that need only a well-formed envelope: the argument holds one or more operation
  // elements, which become the content of the body. Tests that need a damaged or differently
  // encoded envelope use Post directly.
  std::string Call(const std::string& calls, const std::string& path = "/calc.wws") {
    return Post(path, kEnvelopeStart + calls + kEnvelopeEnd);
  }

  // Members are destroyed in reverse order, so the server's handle goes before the environment
  // whose directories the server uses.
  ServerTestEnvironment env_;
  std::string site_;
  std::string base_;
  std::unique_ptr<test::ServerProgram> server_;
};

TEST_F(WebServiceOverHttp, ZeepReadsTheServedWsdlAndCallsTwoOperations) {
  const std::string script = env_.dir().file("client.py");
  test::WriteFile(script, kZeepScript);
  // The error stream is joined to the output, so a Python traceback appears in the failure
  // message.
  const std::string out = test::RunCommand("/usr/bin/python3 '" + script + "' '" + base_ + "' 2>&1");
  EXPECT_NE(out.find("GREET=Hello zeep\n"), std::string::npos) << out;
  // The count element holds the label, a colon and the number of items: three items with the label
  // rows give "rows: 3".
  EXPECT_NE(out.find("TALLY=x,y,z|rows: 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("UNICODE=same\n"), std::string::npos) << out;
  // The empty name has to reach the client as a SOAP fault that zeep can raise as its own
  // exception, with the operation named in the text.
  EXPECT_NE(out.find("FAULT=Error in soap request method.Greet: Incorrect input parameters\n"), std::string::npos)
      << out;
}

// One envelope carries two calls, and the answer must hold both results under the prefixes that
// the request chose.
TEST_F(WebServiceOverHttp, AnEnvelopeIsAnsweredInItsOwnPrefixAndNamespace) {
  const std::string answer =
      Call("<c:Tally><items><quorvelstring>a</quorvelstring><quorvelstring>b</quorvelstring>"
           "<quorvelstring>c</quorvelstring></items><label>n</label></c:Tally>"
           "<c:Greet><who>raw</who></c:Greet>");
  // rfind with start 0 can match only at the beginning, so this checks the first line of the
  // answer and not a later occurrence.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-Type: text/xml; charset=utf-8\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"), std::string::npos)
      << answer;
  // The request declares the prefix c once, on its envelope. In the answer each response element
  // declares it again.
  const size_t tally = answer.find("<c:TallyResponse xmlns:c=\"urn:quorvel:calc\">");
  const size_t greet = answer.find("<c:GreetResponse xmlns:c=\"urn:quorvel:calc\">");
  ASSERT_NE(tally, std::string::npos) << answer;
  ASSERT_NE(greet, std::string::npos) << answer;
  // The answers follow the order of the calls in the body, so Tally comes before Greet.
  EXPECT_LT(tally, greet);
  EXPECT_NE(answer.find("<quorvelstring>a</quorvelstring>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<quorvelstring>c</quorvelstring>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<count>n: 3</count>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<reply>Hello raw</reply>"), std::string::npos) << answer;
  // The other checks look for single fragments and would pass even if a fault stood beside them.
  EXPECT_EQ(answer.find("Fault"), std::string::npos) << answer;
}

// The method's result fills the output element marked q:elementType in
// the server's namespace, and in a description of older files, marked
// without a namespace, all the same.
TEST_F(WebServiceOverHttp, TheResultFillsTheMarkedElementQualifiedOrNot) {
  // Both paths run the same class, so a difference can come only from how the description marks
  // the result. If the mark were not recognised, the reply element would lack the returned text.
  for (const char* path : {"/calc.wws", "/older.wws"}) {
    const std::string answer = Call("<c:Greet><who>marked</who></c:Greet>", path);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << path << "\n" << answer;
    EXPECT_NE(answer.find("<reply>Hello marked</reply>"), std::string::npos) << path << "\n" << answer;
  }
}

// The two operations alternate, and every call has different values. A value left over from an
// earlier call of the same operation, such as the item a or the label first, would then show up in
// the wrong answer.
TEST_F(WebServiceOverHttp, EachCallOfAnEnvelopeIsAnsweredWithItsOwnValues) {
  const std::string answer =
      Call("<c:Greet><who>one</who></c:Greet>"
           "<c:Tally><items><quorvelstring>a</quorvelstring></items><label>first</label></c:Tally>"
           "<c:Greet><who>two</who></c:Greet>"
           "<c:Tally><items><quorvelstring>b</quorvelstring><quorvelstring>c</quorvelstring></items>"
           "<label>second</label></c:Tally>"
           "<c:Greet><who>three</who></c:Greet>");
  EXPECT_EQ(answer.find("Fault"), std::string::npos) << answer;
  // In body order, each with the values of its own call.
  const char* const expected[] = {"<reply>Hello one</reply>",
                                  "<quorvelstring>a</quorvelstring>",
                                  "<count>first: 1</count>",
                                  "<reply>Hello two</reply>",
                                  "<quorvelstring>b</quorvelstring>",
                                  "<quorvelstring>c</quorvelstring>",
                                  "<count>second: 2</count>",
                                  "<reply>Hello three</reply>"};
  // Each search starts where the previous text was found, so a text that occurs only earlier in
  // the answer is not accepted. This turns a list of simple searches into a check of the order.
  size_t at = 0;
  for (const char* text : expected) {
    const size_t found = answer.find(text, at);
    // The loop has to stop on a miss, since npos is no usable start for the next search.
    ASSERT_NE(found, std::string::npos) << text << "\n" << answer;
    at = found;
  }
}

// A string parameter is all of its element's text, CDATA sections
// included and comments and processing instructions left out; markup in
// it is refused with a fault that names it, never cut to its first text.
TEST_F(WebServiceOverHttp, AStringParameterIsItsWholeTextOrAFault) {
  // The last field is a fragment of the expected answer, either a result or the text of a fault.
  // Markup shows up escaped in both: the <b> from the CDATA section is plain text and returns as
  // &lt;b&gt;, and the fault names a refused element in the same form. A parameter that holds only
  // a comment has no text, and counts as an empty one.
  struct Case {
    const char* what;
    const char* call;
    const char* answer;
  } const cases[] = {
      {"a comment", "<c:Greet><who>Zo<!-- a comment -->\xC3\xAB</who></c:Greet>", "<reply>Hello Zo\xC3\xAB</reply>"},
      {"a CDATA section", "<c:Greet><who><![CDATA[<b>]]> and more</who></c:Greet>",
       "<reply>Hello &lt;b&gt; and more</reply>"},
      {"a processing instruction", "<c:Greet><who>a<?note x?>b</who></c:Greet>", "<reply>Hello ab</reply>"},
      {"an item with a comment",
       "<c:Tally><items><quorvelstring>x<!--y-->z</quorvelstring></items><label>n</label></c:Tally>",
       "<quorvelstring>xz</quorvelstring>"},
      {"an element", "<c:Greet><who>a<b>c</b>d</who></c:Greet>",
       "Greet: Incorrect input parameters (the parameter who holds the element &lt;b&gt;: a string parameter holds "
       "text only)"},
      {"an element in an item",
       "<c:Tally><items><quorvelstring><i>x</i></quorvelstring></items><label>n</label></c:Tally>",
       "Tally: Incorrect input parameters (the parameter quorvelstring holds the element &lt;i&gt;"},
      {"only a comment", "<c:Greet><who><!-- nothing --></who></c:Greet>", "Greet: Incorrect input parameters"},
  };
  for (const Case& c : cases) {
    const std::string answer = Call(c.call);
    // A fault also comes with status 200, so the status cannot tell the two outcomes apart and the
    // fragment has to.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << "\n" << answer;
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.what << "\n" << answer;
  }
}

// An ASCII text in one of the wide encodings, with its byte-order mark.
std::string Encoded(const std::string& text, int width, bool bigEndian) {
  // Each input byte becomes one code unit of width bytes, which is right for ASCII only; a UTF-8
  // sequence would be split into several wrong characters. The letter A (0x41) in width 2 gives 41
  // 00 in little-endian order and 00 41 in big-endian order.
  std::string out;
  const auto put = [&](unsigned value) {
    // The shift picks the byte to write next. For width 4 in big-endian order it runs 24, 16, 8,
    // 0; in little-endian order it runs 0, 8, 16, 24.
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * (bigEndian ? width - 1 - i : i))) & 0xFF);
  };
  // The mark goes through the same function as the text, so it takes the same byte order: FF FE
  // for UTF-16LE, 00 00 FE FF for UTF-32BE.
  put(0xFEFF);
  // The cast keeps a byte above 0x7F from being widened as a negative number, which would fill the
  // upper bytes with ones.
  for (const char c : text) put(static_cast<unsigned char>(c));
  return out;
}

// Envelopes built to exhaust the server's stack or memory get a fault, and
// the server serves on.
TEST_F(WebServiceOverHttp, HostileEnvelopesAreAnsweredWithFaults) {
  // Unlike kEnvelopeStart this has no XML declaration. The declaration says UTF-8, which would
  // contradict the bytes once the text is written in UTF-16 or UTF-32.
  const std::string start =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:c=\"urn:quorvel:calc\">"
      "<soap:Body>";
  const std::string greet = "<c:Greet><who>wide</who></c:Greet>";
  // The depth is far beyond the 256 levels that the fault text gives as the limit.
  const std::string deep = "<c:Greet><who>" + test::NestedElements(100000) + "</who></c:Greet>";
  // Few expansions, each of a large text: 500 million characters.
  const std::string laughs =
      test::ExpandingEntities("soap:Envelope", 5000, 5) + start + "<c:Greet><who>&e5;</who></c:Greet>" + kEnvelopeEnd;
  const std::string plain = start + greet + kEnvelopeEnd;
  // The entity bomb is repeated in each encoding because a search for the document type in the raw
  // bytes would find it in UTF-8 only. The two plain calls in wide encodings are the counterpart:
  // they must be answered, so refusing wide text altogether would not pass.
  struct Case {
    const char* what;
    std::string body;
    const char* text;  // the fault's text; null: the call is answered
  } cases[] = {
      {"100,000 nested elements", start + deep + kEnvelopeEnd, "The XML elements are nested deeper than 256 levels"},
      {"entities in UTF-8", laughs, "A document type declaration is not allowed"},
      {"entities in UTF-16LE", Encoded(laughs, 2, false), "A document type declaration is not allowed"},
      {"entities in UTF-16BE", Encoded(laughs, 2, true), "A document type declaration is not allowed"},
      {"entities in UTF-32LE", Encoded(laughs, 4, false), "A document type declaration is not allowed"},
      {"entities in UTF-32BE", Encoded(laughs, 4, true), "A document type declaration is not allowed"},
      {"a call in UTF-16LE", Encoded(plain, 2, false), nullptr},
      {"a call in UTF-32BE", Encoded(plain, 4, true), nullptr},
  };
  for (const Case& c : cases) {
    const std::string answer = Post("/calc.wws", c.body);
    // Only the first 2000 characters are printed, to keep a failure readable if an answer is huge.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << "\n" << answer.substr(0, 2000);
    if (c.text == nullptr) {
      EXPECT_NE(answer.find("<reply>Hello wide</reply>"), std::string::npos) << c.what << "\n" << answer;
      continue;
    }
    // The search leaves out the prefix, which may differ when the request could not be read far
    // enough to learn its own.
    EXPECT_NE(answer.find(":Fault>"), std::string::npos) << c.what << "\n" << answer.substr(0, 2000);
    // The general sentence and the particular reason are checked apart, because the fault has to
    // carry both.
    EXPECT_NE(answer.find("The soap request has corrupt xml structure."), std::string::npos) << c.what;
    EXPECT_NE(answer.find(c.text), std::string::npos) << c.what << "\n" << answer.substr(0, 2000);
  }
  // An ordinary call after the whole series shows that the same process still works.
  const std::string answer = Call("<c:Greet><who>again</who></c:Greet>");
  EXPECT_NE(answer.find("<reply>Hello again</reply>"), std::string::npos) << answer;
}

TEST_F(WebServiceOverHttp, BadCallsAreAnsweredWithFaults) {
  // Each case goes wrong at a different stage: reading the markup, finding the service, loading
  // its description, finding the operation or checking the parameters. The text tells the stages
  // apart, since the status and the fault element look alike for them.
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    const char* text;
  } cases[] = {
      {"an empty parameter", "/calc.wws", std::string(kEnvelopeStart) + "<c:Greet><who/></c:Greet>" + kEnvelopeEnd,
       "Greet: Incorrect input parameters"},
      {"a missing parameter", "/calc.wws", std::string(kEnvelopeStart) + "<c:Greet/>" + kEnvelopeEnd,
       "Greet: Incorrect input parameters"},
      {"an unknown operation", "/calc.wws",
       std::string(kEnvelopeStart) + "<c:Divide><a>1</a></c:Divide>" + kEnvelopeEnd,
       "Divide: Not defined in WSDL file."},
      {"no envelope", "/calc.wws", "", "Error in soap request.No soap request"},
      {"broken markup", "/calc.wws", std::string(kEnvelopeStart) + "<c:Greet>", "The soap request has corrupt xml structure."},
      {"a document type", "/calc.wws",
       "<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + std::string(kEnvelopeStart) +
           "<c:Greet><who>&x;</who></c:Greet>" + kEnvelopeEnd,
       "A document type declaration is not allowed"},
      {"an empty body", "/calc.wws", std::string(kEnvelopeStart) + kEnvelopeEnd, "The soap request is incorrect"},
      {"an unknown service", "/nothing.wws",
       std::string(kEnvelopeStart) + "<c:Greet><who>a</who></c:Greet>" + kEnvelopeEnd, "nothing"},
      {"a missing WSDL file", "/Broken.wws", std::string(kEnvelopeStart) + "<c:Greet><who>a</who></c:Greet>" + kEnvelopeEnd,
       "Error in wsdl file.The file is missing or empty"},
  };
  for (const Case& c : cases) {
    const std::string answer = Post(c.path, c.body);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << "\n" << answer;
    EXPECT_NE(answer.find(":Fault>"), std::string::npos) << c.what << "\n" << answer;
    EXPECT_NE(answer.find("<faultstring>"), std::string::npos) << c.what << "\n" << answer;
    EXPECT_NE(answer.find(c.text), std::string::npos) << c.what << "\n" << answer;
    // Where the server keeps its files stays in its log.
    EXPECT_EQ(answer.find(site_), std::string::npos) << c.what << "\n" << answer;
    // The document type case points an entity at the system's password file, which normally has an
    // entry beginning with "root:". Finding that text would mean that the entity had been expanded
    // into the answer.
    EXPECT_EQ(answer.find("root:"), std::string::npos) << c.what << "\n" << answer;
  }
  // The client learns only that the WSDL file is missing or empty. The file's name is expected in
  // the server's output, where an operator can look it up.
  EXPECT_NE(server_->Out().find("missing-secret.wsdl"), std::string::npos) << server_->Out();

  // The server serves on after the faults.
  const std::string answer = Call("<c:Greet><who>again</who></c:Greet>");
  EXPECT_NE(answer.find("<reply>Hello again</reply>"), std::string::npos) << answer;
}

// A webservices.ini that cannot be used leaves the server running without
// web services: the reason is logged, pages are served, and a web-service
// document is no SOAP call.
TEST(WebServicesConfiguration, AnUnusableWebservicesIniIsLoggedAndTheServerStartsWithoutWebServices) {
  // A null file and an empty one are different cases: the first leaves the configuration without
  // webservices.ini, the second creates it with size 0.
  struct Case {
    const char* what;
    const char* file;  // null: no webservices.ini
    const char* reason;
  } cases[] = {
      {"a missing file", nullptr, "webservices.ini"},
      {"an empty file", "", "Invalid size (0) of the file"},
      {"no directory stanza", "[Calc]\nwebservice=calc.zcf\nwsdlfile=calc.wsdl\n",
       "webservices.ini has no [webservices] stanza naming the services"},
      {"a listed stanza that is missing", "[webservices]\nCalc=\n", "lists the service Calc, which has no stanza"},
  };
  for (const Case& c : cases) {
    // The environment is made anew in each round, so no case sees the webservices.ini of the one
    // before.
    ServerTestEnvironment env(false);
    const std::string site = env.dir().file("site");
    std::filesystem::create_directories(site);
    // The page contains a tag to be evaluated. Getting "hello 5" back proves that pages are
    // processed, and not merely delivered as files.
    test::WriteFile(site + "/hello.zml", "hello <@CALC 2+3>");
    if (c.file != nullptr) test::WriteFile(env.ConfigFile("webservices.ini"), c.file);
    std::string base;
    std::unique_ptr<test::ServerProgram> server = test::StartSiteServer(
        QUORVEL_PROGRAM, env.ConfigDir(), ServerTestEnvironment::UniqueName("Web Services Off"), site,
        "THREADPOOLSIZE=2\nWEBSERVICES=true\n", env.dir().file("stdout"), base);
    ASSERT_TRUE(server->Started()) << c.what;
    // The log is read only after the server has reached request processing, when the messages
    // about web services have been written.
    ASSERT_TRUE(test::WaitFor(
        [&] { return server->Out().find("User Requests: Starting processing") != std::string::npos; }, 90))
        << c.what << "\n" << server->Out();
    const std::string out = server->Out();
    // Three messages are expected together: the general failure, the reason for this case, and the
    // statement that the server goes on without web services.
    EXPECT_NE(out.find("Web Service: Unable to Initialize.  The webservices.ini config file has incorrent format"),
              std::string::npos)
        << c.what << "\n" << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << c.what << "\n" << out;
    EXPECT_NE(out.find("The server runs without web services"), std::string::npos) << c.what << "\n" << out;
    // The setting asks for web services, so the log must not also report them as enabled.
    EXPECT_EQ(out.find("Web Service: Enabled"), std::string::npos) << c.what << "\n" << out;

    const std::string page = test::RunCommand("curl -s -i --max-time 60 '" + base + "/hello.zml'");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << "\n" << page;
    EXPECT_NE(page.find("hello 5"), std::string::npos) << c.what << "\n" << page;
    // Any SOAP answer, fault or result, would contain an Envelope element, so the absence of that
    // word shows that the request was not treated as a call.
    const std::string call = test::RunCommand(
        "curl -s -i --max-time 60 -H 'Content-Type: text/xml' --data-binary '<Envelope/>' '" + base + "/calc.wws'");
    EXPECT_EQ(call.find("Envelope"), std::string::npos) << c.what << "\n" << call;
    EXPECT_EQ(server->Stop(), 0) << c.what << "\n" << server->Out();
  }
}

}  // namespace
}  // namespace quorvel
