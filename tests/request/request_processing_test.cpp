// Processing one request through the action framework: refusals, the
// application file on the execution stack, the action loop, pushed
// results, the encoded output, and the filters of error pages and the
// header block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "request/template_engine.h"
#include "request/tag_result_filter.h"
#include "support/action_kinds.h"
#include "support/action_run_request.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "system/data_file.h"
#include "test_application.h"
#include "support/provided_files.h"
#include "zaf/action_file.h"
#include "zaf/file_provider.h"

namespace quorvel {
namespace {

using test::OfflineRequest;
using test::TestApplication;

// Runs whole requests against application files kept as text in memory and compares the bytes the
// client would get. The map in Files() pairs a path with its text; ProvideFile loads an entry when
// the request asks for it, Results writes the XML of a small action file, and the fixture's Serve
// sets the attributes, runs the request and returns what was sent. The map is shared by the whole
// process, so the fixture empties it after a test. Within a test, the files, the system settings
// and the request object carry over from one Serve to the next.
std::map<std::string, std::string>& Files() {
  static std::map<std::string, std::string> files;
  return files;
}

// Answers null both for a path that is not in the map and for text that fails to load, and sets
// resolved and directory only on success. The directory is "/" whatever the path was.
std::shared_ptr<zaf::ActionFile> ProvideFile(Request* request, const ZoText& path, ZoText& resolved,
                                             ZoText& directory) {
  const auto it = Files().find(path.GetTextEx());
  if (it == Files().end()) return nullptr;
  // The extra byte keeps the allocation above zero for an empty file. The size handed on is that
  // of the text alone.
  char* block = static_cast<char*>(std::malloc(it->second.size() + 1));
  std::memcpy(block, it->second.data(), it->second.size());
  system::DataFile data(block, it->second.size());
  data.SetPath(it->first.c_str());
  auto file = std::make_shared<zaf::ActionFile>(zaf::ActionFile::kNotRead, test::ActionKinds());
  if (file->Load(&data, request, true, true) != 0) return nullptr;
  resolved = path;
  directory = "/";
  return file;
}

// Splits actions at '|' and makes one result action of each piece, tied together by the IDs A1 and
// O.A1, A2 and O.A2 and so on. A leading '!' is removed and becomes PushResults, so
// "!first;|second;" gives a pushed A1 with "first;" and a plain A2 with "second;". An empty string
// gives a program without actions. The text goes into CDATA unescaped, so it may hold tags but not
// "]]>".
std::string Results(const std::string& actions) {
  std::string program, list, outputs;
  int n = 0;
  size_t start = 0;
  while (start < actions.size()) {
    size_t end = actions.find('|', start);
    // The last piece has no '|' after it. Ending it at the size makes the next start one past the
    // end, which stops the loop.
    if (end == std::string::npos) end = actions.size();
    std::string text = actions.substr(start, end - start);
    const bool push = !text.empty() && text[0] == '!';
    if (push) text.erase(0, 1);
    const std::string id = "A" + std::to_string(++n);
    program += "<ActionRef Ref=\"" + id + "\"/>";
    list += "<ResultAction ID=\"" + id + "\"" + (push ? " PushResults=\"True\"" : "") +
            "><ResultsOutput Ref=\"O." + id + "\"/></ResultAction>";
    outputs += "<Output ID=\"O." + id + "\" Type=\"HTML\"><![CDATA[" + text + "]]></Output>";
    start = end + 1;
  }
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\" Title=\"T\"><Program>" +
         program + "</Program><Actions>" + list + "</Actions><Outputs>" + outputs + "</Outputs></ZAF>";
}

class RequestProcessingTest : public ::testing::Test {
 protected:
  RequestProcessingTest() {
    application_.files = &files_;
    test::UseTagEngine(application_);
    request_ = std::make_unique<test::WithActionRun<OfflineRequest>>(application_);
    BindCurrentRequest(request_.get());
  }
  // The binding is taken back before the request is destroyed, so the current request never refers
  // to a dead object.
  ~RequestProcessingTest() override {
    BindCurrentRequest(nullptr);
    request_.reset();
    Files().clear();
  }

  // Serves a request for path; what the client got.
  std::string Serve(const std::string& path, const std::string& method = "GET") {
    // The request object is reused, so the sent bytes and the send count are cleared to cover this
    // one request.
    request_->sent.clear();
    request_->sends = 0;
    request_->SetRequestAttribute(kAttrPathArgs, path.data(), path.size());
    request_->SetRequestAttribute(kAttrMethod, method.data(), method.size());
    // The HEAD flag is set apart from the method attribute, and on each call, so that a GET after
    // a HEAD does not inherit it.
    request_->SetHeadRequest(method == "HEAD");
    request_->Serve();
    return request_->sent;
  }

  // Members are destroyed in reverse order, so the provider must stay declared ahead of the
  // application that holds a pointer to it.
  test::ProvidedFiles files_{&ProvideFile};
  TestApplication application_;
  std::unique_ptr<OfflineRequest> request_;
};

TEST_F(RequestProcessingTest, ActionsAddTheirResultsInTurn) {
  Files()["/two.zaf"] = Results("one;|two;");
  application_.loggingLevel = 1;
  EXPECT_EQ(Serve("/two.zaf"), "one;two;");
  const std::string log = application_.LogText();
  EXPECT_NE(log.find("[Application File]\tSTART \t/two.zaf"), std::string::npos) << log;
  EXPECT_NE(log.find("[Application File]\tEND \t/two.zaf"), std::string::npos) << log;
  // The next request starts clean.
  EXPECT_EQ(Serve("/two.zaf"), "one;two;");
  EXPECT_EQ(request_->GetErrorCount(), 0u);
}

TEST_F(RequestProcessingTest, TemplatePagesRunAsOneResult) {
  Files()["/page.zml"] = "<p>page</p>";
  EXPECT_EQ(Serve("/page.zml"), "<p>page</p>");
}

TEST_F(RequestProcessingTest, RefusalsAnswerWithAFixedPage) {
  EXPECT_EQ(Serve(""),
            "<h2>Illegal Request</h2><hr />The request was not processed because it has a corrupt structure.");
  const struct {
    int code;
    const char* ending;
  } cases[] = {{-1070, "The server is starting up"},
               {-1071, "The server is shutting down"},
               {-1072, "The server is in the state in which it can not process regular requests"}};
  // The file exists, so the pages below come from the refusal and not from a failed lookup.
  Files()["/two.zaf"] = Results("one;");
  for (const auto& c : cases) {
    application_.refusal = c.code;
    const std::string page = Serve("/two.zaf");
    EXPECT_EQ(page, std::string("<h2>Application server can not process regular requests</h2><hr />") + c.ending);
  }
  EXPECT_EQ(application_.LogText().find("START"), std::string::npos) << "refused before any file was named";
}

// The requested path is repeated in the error page, and its angle brackets must arrive there as
// entities.
TEST_F(RequestProcessingTest, MissingFileGivesTheErrorPageWithoutActions) {
  const std::string page = Serve("/nothing<here>.zaf");
  EXPECT_NE(page.find("Main Error Number: <b>-3</b>"), std::string::npos) << page;
  EXPECT_NE(page.find("/nothing&lt;here&gt;.zaf"), std::string::npos) << page;
  EXPECT_EQ(application_.LogText().find("END"), std::string::npos) << "no END line after a failed load";
}

// With a limit of 2 and four actions, the answer is the page for error -506 and holds no text of
// the third action.
TEST_F(RequestProcessingTest, ActionLimitStopsTheLoop) {
  application_.SetSystem("maxActions", "2");
  Files()["/many.zaf"] = Results("a;|b;|c;|d;");
  const std::string page = Serve("/many.zaf");
  EXPECT_NE(page.find("Main Error Number: <b>-506</b>"), std::string::npos) << page;
  EXPECT_EQ(page.find("c;"), std::string::npos) << page;
}

TEST_F(RequestProcessingTest, PushedResultsLeaveBeforeTheNextAction) {
  Files()["/push.zaf"] = Results("!first;|second;");
  EXPECT_EQ(Serve("/push.zaf"), "first;second;");
  // Serve sets the count to zero first, so 2 is one send for "first;" and one for the remainder.
  EXPECT_EQ(request_->sends, 2) << "pushed, then the rest";
  Serve("/push.zaf", "HEAD");
  EXPECT_EQ(request_->sends, 1) << "nothing is pushed for HEAD";
}

TEST_F(RequestProcessingTest, EncodedOutput) {
  application_.SetSystem("EncodeHTTPResponse", "TRUE");
  // Byte 0xE9 is 233, which is the number expected in the character reference.
  Files()["/e.zml"] = "caf\xe9";
  EXPECT_EQ(Serve("/e.zml"), "caf&#233;");
}

TEST_F(RequestProcessingTest, ErrorPagesAreTemplatesOfTheErrorTags) {
  // The built-in page walks the records with @ERRORS and shows the tags
  // that failed as text.
  Files()["/fail.zml"] = "a<@UPPER <@THROWERROR 42 'bad <b>input</b>'>>";
  const std::string page = Serve("/fail.zml");
  EXPECT_NE(page.find("<title>An error occurred while processing your request</title>"),
            std::string::npos) << page;
  EXPECT_NE(page.find("Class: <b>Application</b>"), std::string::npos) << page;
  EXPECT_NE(page.find("Main Error Number: <b>42</b>"), std::string::npos) << page;
  EXPECT_NE(page.find("bad &lt;b&gt;input&lt;/b&gt;"), std::string::npos) << page;
  EXPECT_NE(page.find("Meta Stack Trace:"), std::string::npos) << page;
  // The trace quotes the failing tag's source with '@' escaped as well as the brackets, so the
  // quotation cannot be taken for a tag again.
  EXPECT_NE(page.find("0001&lt;&#64;THROWERROR 42 'bad &lt;b&gt;input&lt;/b&gt;'&gt;"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<@"), std::string::npos) << page;

  // A configured page of its own.
  test::TempDir dir;
  const std::string file = dir.file("error.zml");
  test::WriteFile(file, "<@ERRORS>[<@ERROR NUMBER1>:<@ERROR MESSAGE1>]</@ERRORS><@ERROR NUMBER1>.");
  application_.SetSystem("defaultErrorFile", file.c_str());
  // The loop body runs for one error record. After the loop @ERROR NUMBER1 gives nothing, which
  // leaves only the final dot.
  EXPECT_EQ(Serve("/fail.zml"), "[42:bad &lt;b&gt;input&lt;/b&gt;].");
}

TEST_F(RequestProcessingTest, ErrorOutputThatClearsTheErrorsLetsTheActionsGoOn) {
  // A1 fails with error 5, and its error output E1 prints the message and then clears the errors,
  // so A2 still runs. The bracket right after the CDATA opening of E1 is page text and gives the
  // "[" of "[oops]".
  Files()["/recover.zaf"] =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\" Title=\"T\">"
      "<Program><ActionRef Ref=\"A1\"/><ActionRef Ref=\"A2\"/></Program><Actions>"
      "<ResultAction ID=\"A1\"><ResultsOutput Ref=\"O1\"/><ErrorOutput Ref=\"E1\"/></ResultAction>"
      "<ResultAction ID=\"A2\"><ResultsOutput Ref=\"O2\"/></ResultAction></Actions><Outputs>"
      "<Output ID=\"O1\" Type=\"HTML\"><![CDATA[<@THROWERROR 5 oops>]]></Output>"
      "<Output ID=\"E1\" Type=\"HTML\"><![CDATA[[<@ERRORS><@ERROR MESSAGE1></@ERRORS>]"
      "<@CLEARERRORS>]]></Output>"
      "<Output ID=\"O2\" Type=\"HTML\"><![CDATA[next]]></Output></Outputs></ZAF>";
  EXPECT_EQ(Serve("/recover.zaf"), "[oops]next");
}

TEST_F(RequestProcessingTest, FiltersOfErrorPagesAndTheHeaderBlock) {
  OfflineRequest& request = *request_;
  const auto filtered = [&](unsigned filters, const char* tag, const char* value) {
    // The scope ends when the lambda returns, so the filters of one call do not reach the next.
    TagResultFilterScope scope(request, filters);
    ZoText result(value);
    FilterTagResult(request, ZoText(tag), result);
    return std::string(result.GetTextEx(), result.GetSize());
  };
  EXPECT_EQ(filtered(0, "@VAR", "a\r\nb"), "a\r\nb");
  // Both CR and LF are dropped from a variable's value, so it stays on one header line and cannot
  // start another.
  EXPECT_EQ(filtered(kFilterHeaderValue, "@VAR", "x\r\nSet-Cookie: a=b"), "xSet-Cookie: a=b");
  EXPECT_EQ(filtered(kFilterHeaderValue, "@HTTPREASONPHRASE", "OK\n"), "OK");
  // Tags whose result may rightly hold line ends, here @CRLF, @SETCOOKIES and @IF, keep them under
  // the same filter.
  EXPECT_EQ(filtered(kFilterHeaderValue, "@CRLF", "\r\n"), "\r\n");
  EXPECT_EQ(filtered(kFilterHeaderValue, "@SETCOOKIES", "Set-Cookie: a=1\r\n"), "Set-Cookie: a=1\r\n");
  EXPECT_EQ(filtered(kFilterHeaderValue, "@IF", "X: 1\r\n"), "X: 1\r\n");
  EXPECT_EQ(filtered(kFilterRequestText, "@ERROR", "<@VAR configPasswd>"), "&lt;&#64;VAR configPasswd&gt;");
  EXPECT_EQ(filtered(kFilterRequestText, "@ARG", "a@b"), "a&#64;b");
  // @ERRORS returns the markup of its own body, which escaping would spoil, while the values of
  // @ERROR and @ARG are escaped.
  EXPECT_EQ(filtered(kFilterRequestText, "@ERRORS", "<b>kept</b>"), "<b>kept</b>");
  EXPECT_EQ(request.GetTagResultFilters(), 0u) << "the scope gives the filters back";
}

}  // namespace
}  // namespace quorvel
