// @URL against a real nginx (see net/http/nginx_fixture.h).

#include <curl/curl.h>

#include <memory>
#include <string>

#include "net/http/nginx_fixture.h"
#include "net/url_fetch.h"
#include "peer_tags_fixture.h"
#include "support/loopback.h"

namespace quorvel::tagstest {
namespace {

class UrlTagTest : public PeerTagsTest {
protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_ALL);
    server_ = std::make_unique<test::NginxServer>();
  }
  static void TearDownTestSuite() {
    server_.reset();
    curl_global_cleanup();
  }

  void SetUp() override {
    PeerTagsTest::SetUp();
    application.fetchHost.authorities = server_->AuthorityFile();
  }

  static std::string Url(const std::string& path) { return server_->Url(path); }

  // True when nginx saw the marked request; sent after it, a last request
  // shows when the log has caught up.
  static bool Sent(const std::string& marker) {
    static int flushes = 0;
    const std::string flush = "/hello.txt?flush" + std::to_string(++flushes);
    ZoText out, base;
    net::UrlFetchHost host;
    net::FetchCaller caller;
    net::FetchUrlText(host, caller, out, Url(flush).c_str(), base, "", "", "", "", true, ZoText(), true, false, "5", 0);
    EXPECT_TRUE(server_->WaitForAccess(flush));
    return server_->AccessLog().find(marker) != std::string::npos;
  }

  static inline std::unique_ptr<test::NginxServer> server_;
};

TEST_F(UrlTagTest, FetchesAndPosts) {
  request.Run([](TagsRequest& r) {
    EXPECT_EQ(r.Substitute("<@URL LOCATION=\"" + Url("/hello.txt") + "\">"), "Hello from nginx\n");
    const std::string headers =
        r.Substitute("<@URL " + Url("/headers") + " USERAGENT='Page Agent' FROM=page@example.com>");
    EXPECT_NE(headers.find("agent=Page Agent\nfrom=page@example.com\n"), std::string::npos) << headers;

    EXPECT_EQ(r.Substitute("<@URL " + Url("/echo") + " POSTARGS='a=1&b=2'>"),
              "method=POST\ntype=application/x-www-form-urlencoded\nlength=7\na=1&b=2");
    // Rows with an empty cell are left out; the pairs follow POSTARGS.
    r.Substitute("<@ASSIGN NAME=pairs VALUE=<@ARRAY ROWS=3 COLS=2 VALUE='x,1;y,;z,3'>>");
    EXPECT_EQ(r.Substitute("<@URL " + Url("/echo") + " POSTARGS=a=0 POSTARGARRAY=pairs>"),
              "method=POST\ntype=application/x-www-form-urlencoded\nlength=11\na=0&x=1&z=3");
    EXPECT_EQ(r.Substitute("<@URL " + Url("/echo") + " POSTARGARRAY=<@VAR pairs>>"),
              "method=POST\ntype=application/x-www-form-urlencoded\nlength=7\nx=1&z=3");

    const std::string detailed = r.Substitute("<@URL " + Url("/hello.txt") + " DETAILEDRESPONSE=True>");
    EXPECT_NE(detailed.find("<CODE>200</CODE>"), std::string::npos) << detailed;
    EXPECT_NE(detailed.find("<BODY><![CDATA[Hello from nginx\n]]></BODY>"), std::string::npos) << detailed;

    // The reply is never HTML-encoded, also inside HTML.
    ZoText page(("<@URL " + Url("/page.html") + " BASE=http://base.example/app>").c_str());
    SubstituteMetaTags(&r, page, kWholeText, false, true, false, false);
    EXPECT_STREQ(page.GetTextEx(),
                 "<html><head>\n<Base href=\"http://base.example/app/\">\n<title>t</title></head>"
                 "<body>page</body></html>\n");

    // Certificates are checked against the trusted authorities.
    EXPECT_EQ(r.Substitute("<@URL " + server_->HttpsUrl("/hello.txt") + ">"), "Hello from nginx\n");
    const std::string selfSigned =
        r.Substitute("<@URL https://localhost:" + std::to_string(server_->SelfSignedPort()) + "/hello.txt>");
    EXPECT_EQ(selfSigned.rfind("peer's certificate or fingerprint wasn't verified fine ", 0), 0u) << selfSigned;

    // Sent without waiting for the reply.
    EXPECT_EQ(r.Substitute("<@URL " + Url("/hello.txt?nowait") + " WAITFORRESULT=FALSE>"), "");
    EXPECT_TRUE(server_->WaitForAccess("GET /hello.txt?nowait"));
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
}

TEST_F(UrlTagTest, FailuresAndTimeLimits) {
  request.Run([](TagsRequest& r) {
    r.Substitute("<@ASSIGN NAME=three VALUE=<@ARRAY ROWS=1 COLS=3 VALUE='a,b,c'>><@ASSIGN text 1>");
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"<@URL LOCATION='' POSTARGS=a=1>", {}},
        {"<@URL " + Url("/echo?three") + " POSTARGARRAY=three>", {-625}},
        {"<@URL " + Url("/echo?text") + " POSTARGARRAY=text>", {-614}},
        {"<@URL " + Url("/echo?nosuch") + " POSTARGARRAY=nosuch>", {-614}},
    };
    for (const auto& [page, errors] : cases) {
      EXPECT_EQ(r.Substitute(page), "") << page;
      EXPECT_EQ(r.ErrorCodes(), errors) << page;
      r.ClearErrors();
    }
    EXPECT_FALSE(Sent("?three"));
    EXPECT_FALSE(Sent("?text"));
    EXPECT_FALSE(Sent("?nosuch"));
    EXPECT_FALSE(Sent("POST /echo HTTP"));

    const std::string timedOut = r.Substitute("<@URL " + Url("/slow") + " TIMEOUT=1>");
    EXPECT_EQ(timedOut.rfind("the timeout time was reached ", 0), 0u) << timedOut;
    // A send that does not wait for the reply keeps to the time-out too:
    // this server takes the connection and never answers the handshake.
    test::LoopbackSocket silent;
    const std::string address = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
    // libcurl's reason follows the message.
    const std::string unsent = r.Substitute("<@URL " + address + " WAITFORRESULT=false TIMEOUT=1>");
    EXPECT_EQ(unsent.rfind(address + ": An SSL Connection could not be established. ", 0), 0u) << unsent;
    EXPECT_NE(unsent.find("timed out after"), std::string::npos) << unsent;
  });
  // The request's own limit ends a longer wait.
  application.SetSystem("queryTimeout", "1");
  request.Run([](TagsRequest& r) {
    // The tag leaves nothing of itself behind (its attributes may hold a
    // password).
    const std::string page = "<@URL " + Url("/slow") + " TIMEOUT=30>";
    EXPECT_EQ(r.Substitute(page), "");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-28});
  });
  application.SetSystem("queryTimeout", "0");
}

}  // namespace
}  // namespace quorvel::tagstest
