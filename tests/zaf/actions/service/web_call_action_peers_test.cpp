// The web call action against a real nginx (HTTP, and HTTPS with a test
// certificate authority): every method, results, detailed responses,
// headers and the request log.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/http/nginx_fixture.h"
#include "net/http_requester.h"
#include "service_harness.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace quorvel::zaf::servicetest {
namespace {

class WebCallPeers : public ServiceTest {
 protected:
  WebCallPeers() { application_.fetchHost.authorities = server_->AuthorityFile(); }

  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_ALL);
    server_ = std::make_unique<test::NginxServer>();
  }
  static void TearDownTestSuite() {
    server_.reset();
    curl_global_cleanup();
  }

  struct Reply {
    std::string status;
    std::string reason;
    std::string data;
  };

  // One waiting call; what went into the three result variables.
  Reply Call(const std::string& method, const std::string& url, const std::string& more = "",
             const std::string& requestAttributes = " WaitingResult=\"True\"") {
    Reply reply;
    Run({{"WebCallAction",
          (method.empty() ? "" : "<Method>" + method + "</Method>") + "<Request" + requestAttributes + "><URL>" + url +
              "</URL><ResultVaraibles><Status><Name>st</Name></Status><ResponseCode><Name>why</Name>"
              "<Scope>request</Scope></ResponseCode><Data><Name>body</Name></Data></ResultVaraibles>" +
              more + "</Request>",
          ""}},
        [&reply](ServiceRequest& r) {
          ZoText text;
          r.GetVariableService()->GetVariableText(&r, ZoText("st"), ZoText("request"), text);
          reply.status = text.GetTextEx();
          r.GetVariableService()->GetVariableText(&r, ZoText("why"), ZoText("request"), text);
          reply.reason = text.GetTextEx();
          r.GetVariableService()->GetVariableText(&r, ZoText("body"), ZoText("request"), text);
          reply.data.assign(text.GetTextEx(), text.GetSize());
        });
    return reply;
  }

  static inline std::unique_ptr<test::NginxServer> server_;
};

TEST_F(WebCallPeers, EveryMethod) {
  // POST without Method: the post arguments are the body.
  Reply post = Call("", server_->Url("/echo"),
                    "</Request><PostArguments><PostArgumentList><PostArgument><Name>a</Name><Value>1</Value>"
                    "</PostArgument><PostArgument><Name>b</Name></PostArgument><PostArgument><Name></Name>"
                    "<Value>skipped</Value></PostArgument></PostArgumentList></PostArguments><Request>");
  EXPECT_TRUE(ErrorCodes().empty()) << testing::PrintToString(request_->errors);
  EXPECT_EQ(post.status, "200");
  EXPECT_EQ(post.reason, "OK");
  EXPECT_NE(post.data.find("method=POST\n"), std::string::npos) << post.data;
  EXPECT_NE(post.data.find("a=1&b="), std::string::npos) << post.data;

  Reply get = Call("GET", server_->Url("/hello.txt"));
  EXPECT_EQ(get.data, "Hello from nginx\n");
  Reply head = Call("HEAD", server_->Url("/hello.txt"));
  EXPECT_EQ(head.status, "200");
  EXPECT_EQ(head.data, "");
  Reply missing = Call("GET", server_->Url("/nothing-here"));
  EXPECT_EQ(missing.status, "404");
  EXPECT_EQ(missing.reason, "Not Found");

  Reply form = Call("FORM", server_->Url("/echo"),
                    "</Request><PostArguments><PostArgumentList><PostArgument><Name>field</Name><Value>v1</Value>"
                    "</PostArgument></PostArgumentList></PostArguments><Request>");
  EXPECT_NE(form.data.find("type=multipart/form-data"), std::string::npos) << form.data;
  EXPECT_NE(form.data.find("name=\"field\"\r\n\r\nv1"), std::string::npos) << form.data;

  // PUT uploads a file of the application, DELETE removes it again.
  test::TempDir dir;
  const std::string app = std::filesystem::canonical(dir.path()).string();
  std::string bytes("bin\0ary\r\n", 9);
  test::WriteFile(app + "/upload.bin", bytes);
  application_.SetSystem("absolutePathPrefix", app.c_str());
  Reply put = Call("PUT", server_->Url("/put/up.bin"), "<File>\"upload.bin\"</File>");
  EXPECT_TRUE(put.status == "201" || put.status == "204") << put.status << " " << put.data;
  EXPECT_EQ(test::ReadFile(server_->DocumentRoot() + "/put/up.bin"), bytes);
  Reply removed = Call("DELETE", server_->Url("/put/up.bin"));
  EXPECT_EQ(removed.status, "204");
  EXPECT_FALSE(std::filesystem::exists(server_->DocumentRoot() + "/put/up.bin"));
}

TEST_F(WebCallPeers, HeadersPostDataAndDetailedResponses) {
  Reply headers = Call("GET", server_->Url("/headers"),
                       "</Request><Header><HeaderFieldList>"
                       "<HeaderField><Name>Accept</Name><Value>text/xml</Value></HeaderField>"
                       "<HeaderField><Name>X-Quorvel</Name><Value>7</Value></HeaderField>"
                       "<HeaderField><Name>User-Agent</Name><Value>tester/1</Value></HeaderField>"
                       "<HeaderField><Name>Cookie</Name><Value>c=1</Value></HeaderField>"
                       "<HeaderField><Name>X-Empty</Name><Value></Value></HeaderField>"
                       "</HeaderFieldList></Header><Request>");
  EXPECT_NE(headers.data.find("accept=text/xml\n"), std::string::npos) << headers.data;
  EXPECT_NE(headers.data.find("extra=7\n"), std::string::npos) << headers.data;
  EXPECT_NE(headers.data.find("agent=tester/1\n"), std::string::npos) << headers.data;
  EXPECT_NE(headers.data.find("cookie=c=1\n"), std::string::npos) << headers.data;

  Reply data = Call("", server_->Url("/echo"),
                    "</Request><PostArguments><PostArgumentData>{\"k\": 1}</PostArgumentData></PostArguments>"
                    "<Header><HeaderFieldList><HeaderField><Name>content-TYPE</Name><Value>application/json"
                    "</Value></HeaderField></HeaderFieldList></Header><Request>");
  EXPECT_NE(data.data.find("type=application/json\n"), std::string::npos) << data.data;
  EXPECT_NE(data.data.find("{\"k\": 1}"), std::string::npos) << data.data;

  Reply detailed = Call("GET", server_->HttpsUrl("/page.html"), "<BaseURL>http://base.example/dir</BaseURL>",
                        " WaitingResult=\"True\" DetailResponse=\"true\"");
  EXPECT_EQ(detailed.status, "200");
  for (const char* part : {"<HTTP_RESPONSE", "<STATUS>", "<CODE>200</CODE>", "<TEXT>OK</TEXT>",
                           "<Base href=\"http://base.example/dir/\"", "<HEADER NAME=", "<BODY><![CDATA[<html><head>"}) {
    EXPECT_NE(detailed.data.find(part), std::string::npos) << part << " in " << detailed.data;
  }

  // Without WaitingResult nothing is stored, even on success.
  Reply sent = Call("GET", server_->Url("/hello.txt"), "", "");
  EXPECT_TRUE(ErrorCodes().empty()) << testing::PrintToString(request_->errors);
  EXPECT_EQ(sent.status, "");
  EXPECT_EQ(sent.data, "");
  EXPECT_TRUE(server_->WaitForAccess("GET /hello.txt"));
}

TEST_F(WebCallPeers, TransferFailuresAndTheRequestLog) {
  // A certificate of another authority: the transfer fails with -1001.
  Run({{"WebCallAction",
        "<Request WaitingResult=\"True\"><URL>https://localhost:" + std::to_string(server_->SelfSignedPort()) +
            "/hello.txt</URL></Request>",
        ""}});
  EXPECT_EQ(ErrorCodes(), (std::vector<int>{-1001}));
  EXPECT_NE(Detail(-1001).find("self-signed certificate"), std::string::npos) << Detail(-1001);

  // The request log shows the call without user information and without
  // the values of secret-looking query parameters.
  application_.loggingLevel = 3;
  const std::string port = std::to_string(server_->HttpPort());
  Run({{"WebCallAction",
        "<Method>GET</Method><Request><URL>http://someone:hidden@localhost:" + port +
            "/hello.txt?password=p1&amp;item=2&amp;api_token=t1</URL></Request>",
        ""}});
  const std::string log = application_.LogText();
  EXPECT_NE(log.find("WebCall Action. Url: http://localhost:" + port +
                     "/hello.txt?password=********&item=2&api_token=******** Method: GET"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
  EXPECT_EQ(log.find("p1"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvel::zaf::servicetest
