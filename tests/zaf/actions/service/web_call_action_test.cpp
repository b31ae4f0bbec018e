// The web call action's reader and the refusals made before anything is
// sent: URLs, header injection, post bodies, upload files.
#include "support/action_kinds.h"
#include "zaf/actions/service/web_call_action.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "service_harness.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "zaf/actions/service/service_errors.h"

namespace quorvel::zaf::servicetest {
namespace {

using actions::WebCallAction;

// Loads two web call actions in one file, the first with nearly everything filled in and the
// second with only a URL, so that read values and defaults can be compared. ActionOf counts from
// 1: the full action is 1, the plain one is 2.
TEST(WebCallActionReader, Fields) {
  ActionFile file{test::ActionKinds()};
  // The method is in lower case and the two flags are "true" and "True"; all three must be
  // understood, so the reader may not compare their case. ResultVaraibles is the spelling the
  // reader looks for: the status and data checks below fail if only one side is changed.
  ASSERT_EQ(LoadFile(file, MakeFile({{"WebCallAction",
                                      "<Method>delete</Method><Timeout>7</Timeout>"
                                      "<Request WaitingResult=\"true\" DetailResponse=\"True\"><URL>http://h/x</URL>"
                                      "<ResultVaraibles><Status><Scope>user</Scope><Name>s</Name></Status>"
                                      "<Other><Name>o</Name></Other><Data><Name>d</Name></Data></ResultVaraibles>"
                                      "<Authentication><UserName>u</UserName><ClientPrivateKey Password=\"kp\">KEY"
                                      "</ClientPrivateKey></Authentication><ResultSize>10</ResultSize></Request>"
                                      "<PostArguments><PostArgumentList><PostArgument><Name>a</Name><Value>1</Value>"
                                      "</PostArgument></PostArgumentList><PostArgumentData>raw</PostArgumentData>"
                                      "</PostArguments><Header><HeaderFieldList><HeaderField><Name>CONTENT-TYPE</Name>"
                                      "<Value>text/xml</Value></HeaderField><HeaderField><Name>X-A</Name><Value>1"
                                      "</Value></HeaderField></HeaderFieldList></Header>",
                                      ""},
                                     {"WebCallAction", "<Request><URL>http://h/</URL></Request>", ""}})),
            0);
  const auto* call = dynamic_cast<const WebCallAction::Specification*>(ActionOf(file, 1));
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->method, WebCallAction::kDelete);
  EXPECT_TRUE(call->waitForResult);
  EXPECT_TRUE(call->detailedResponse);
  EXPECT_STREQ(call->status.scope.GetTextEx(), "user");
  EXPECT_STREQ(call->data.name.GetTextEx(), "d");
  // Status, Other and Data are given, and none of them may fill the response code's variable, so
  // its name stays empty.
  EXPECT_EQ(call->responseCode.name.GetSize(), 0u);
  EXPECT_STREQ(call->clientKey.GetTextEx(), "KEY");
  EXPECT_STREQ(call->clientKeyPassword.GetTextEx(), "kp");
  EXPECT_STREQ(call->contentType.GetTextEx(), "text/xml") << "Content-Type in any case is the content type";
  // Two header fields were written, but CONTENT-TYPE moves to contentType and leaves the list, so
  // only X-A remains at index 0.
  ASSERT_EQ(call->headerFields.size(), 1u);
  EXPECT_STREQ(call->headerFields[0].name.GetTextEx(), "X-A");
  // The reader accepts an argument list and raw data side by side. The combination is refused only
  // when the action runs, with kErrPostArgumentsAndData in the test below.
  EXPECT_STREQ(call->postData.GetTextEx(), "raw");

  const auto* plain = dynamic_cast<const WebCallAction::Specification*>(ActionOf(file, 2));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->method, WebCallAction::kPost) << "no Method: POST";
  EXPECT_FALSE(plain->waitForResult);
  // Clone hands back an owned pointer to the base type, hence the cast. The header list has to
  // come along with the copy.
  std::unique_ptr<Action::Specification> copy = call->Clone();
  EXPECT_EQ(dynamic_cast<WebCallAction::Specification*>(copy.get())->headerFields.size(), 1u);

  // With Encrypted="True" the plain text x is no acceptable password, and the whole load fails
  // instead of keeping the value as it stands.
  ActionFile enciphered{test::ActionKinds()};
  EXPECT_NE(LoadFile(enciphered, MakeFile({{"WebCallAction",
                                             "<Request><URL>http://h/</URL><Authentication Encrypted=\"True\">"
                                             "<Password>x</Password></Authentication></Request>",
                                             ""}})),
            0);
}

class WebCallRefusals : public ServiceTest {
 protected:
  // A call to a port where nothing listens; only refusals made before the
  // transfer are looked for.
  void Call(const std::string& content) { Run({{"WebCallAction", content, "done"}}); }
};

TEST_F(WebCallRefusals, UrlsHeadersAndBodies) {
  // The detail is a part of the message, not all of it. An empty detail is found in any string, so
  // those cases check the code alone.
  struct Case {
    std::string content;
    int code;
    const char* detail;
  };
  // The line breaks arrive through variables, so the file's own text is harmless when read. The
  // checks have to look at the header value and URL after substitution to catch them.
  application_.SetSystem("evil", "1\r\nX-Injected: yes");
  application_.SetSystem("badUrl", "http://127.0.0.1:1/a\r\nHost: other");
  // A well-formed request shared by the cases whose fault lies elsewhere, so that the URL check
  // cannot be what refuses them.
  const std::string url = "<Request><URL>http://127.0.0.1:1/echo</URL></Request>";
  const Case cases[] = {
      {"<Request><URL></URL></Request>", actions::kErrUrlMissing, ""},
      {"<Request><URL>ftp://127.0.0.1/x</URL></Request>", actions::kErrUrlIncorrect, "ftp://127.0.0.1/x"},
      {"<Request><URL>http://user:pw@/x</URL></Request>", actions::kErrUrlIncorrect, "http:///x"},
      {"<Request><URL><![CDATA[<@VAR badUrl>]]></URL></Request>", actions::kErrUrlIncorrect, "Host: other"},
      {url + "<Header><HeaderFieldList><HeaderField><Name>X-A</Name><Value><![CDATA[<@VAR evil>]]></Value>"
             "</HeaderField></HeaderFieldList></Header>",
       actions::kErrUrlSend, "The header field \"X-A\" is not a valid header name and value."},
      {url + "<Header><HeaderFieldList><HeaderField><Name>Bad Name</Name><Value>1</Value></HeaderField>"
             "</HeaderFieldList></Header>",
       actions::kErrUrlSend, "The header field \"Bad Name\""},
      {url + "<PostArguments><PostArgumentList><PostArgument><Name>a</Name><Value>1</Value></PostArgument>"
             "</PostArgumentList><PostArgumentData>raw</PostArgumentData></PostArguments>",
       actions::kErrPostArgumentsAndData, ""},
      {url + "<PostArguments><PostArgumentArray><Name>missing</Name></PostArgumentArray></PostArguments>",
       kErrArrayExpected, "@URL"},
      {url + "<PostArguments><PostArgumentArray><Name><![CDATA[<@TOKENIZE VALUE=\"a,b,c\" CHARS=\",\">]]>"
             "</Name></PostArgumentArray></PostArguments>",
       kErrPostArgumentColumns, ""},
      {"<Method>PUT</Method>" + url, actions::kErrNoFileName, ""},
  };
  for (const Case& c : cases) {
    Call(c.content);
    // Stops the test here because the lines below call front(), which must not be used on an empty
    // list.
    ASSERT_FALSE(request_->errors.empty()) << c.content;
    EXPECT_EQ(request_->errors.front().first, c.code) << c.content;
    EXPECT_NE(request_->errors.front().second.find(c.detail), std::string::npos)
        << c.content << ": " << request_->errors.front().second;
    // A call that got past its check would try the closed port and add a connection error, so a
    // count of one shows that the refusal ended the action.
    EXPECT_EQ(request_->errors.size(), 1u) << "nothing is sent after a refusal: " << c.content;
  }
}

TEST_F(WebCallRefusals, UploadFilesStayInsideTheApplication) {
  test::TempDir dir;
  // Resolves symbolic links in the temporary path, so the application prefix and the absolute path
  // in the cases are both built from the real location.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  std::filesystem::create_directories(root + "/app/docs");
  test::WriteFile(root + "/outside.txt", "secret");
  test::WriteFile(root + "/app/docs/locked.txt", "x");
  std::filesystem::permissions(root + "/app/docs/locked.txt", std::filesystem::perms::none);
  // Makes app the application's directory. outside.txt lies one level above it and exists, so its
  // refusal comes from where it is and not from a failed lookup.
  application_.SetSystem("absolutePathPrefix", (root + "/app").c_str());
  const bool root_user = ::geteuid() == 0;
  struct Case {
    std::string file;
    const char* detail;
  };
  // From app, ../outside.txt leads to the file next to the directory. The second path is wrapped
  // in double quotes and must still be seen as absolute. docs exists but is a directory, so it
  // counts as unreadable, not as missing.
  const Case cases[] = {
      {"../outside.txt", "leaves the application's directory"},
      {"\"" + root + "/outside.txt\"", "is absolute"},
      {"docs", "cannot be read"},
      {"docs/missing.txt", "cannot be found"},
      {"docs/locked.txt", "cannot be read: Permission denied"},
  };
  for (const Case& c : cases) {
    if (root_user && c.file == "docs/locked.txt") continue;  // root reads any file
    Run({{"WebCallAction",
          "<Method>PUT</Method><Request><URL>http://127.0.0.1:1/put/x</URL><File><![CDATA[" + c.file +
              "]]></File></Request>",
          ""}});
    // All five refusals share the code kErrUrlSend, so only the detail text tells them apart.
    // Comparing the whole list also shows that no second error follows.
    ASSERT_EQ(ErrorCodes(), std::vector<int>{actions::kErrUrlSend}) << c.file;
    EXPECT_NE(Detail(actions::kErrUrlSend).find(c.detail), std::string::npos)
        << c.file << ": " << Detail(actions::kErrUrlSend);
  }
}

}  // namespace
}  // namespace quorvel::zaf::servicetest
