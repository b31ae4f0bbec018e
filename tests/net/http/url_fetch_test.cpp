// URL fetches through libcurl, the TLS road and the socket, against a real
// nginx with a test authority and a client certificate.
#include "net/url_fetch.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/http/capture_server.h"
#include "net/http/nginx_suite.h"
#include "net/url_fetch_curl.h"
#include "net/url_fetch_host.h"
#include "support/loopback.h"

namespace quorvel {
namespace {

// Records the application log and gives a fixed identity.
class RecordingCaller : public net::FetchCaller {
 public:
  // Tests compare these two values with what nginx says it received.
  void GetHttpIdentity(ZoText& userAgent, ZoText& from) override {
    userAgent = "Quorvel Server 7.1.5";
    from = "server@example.com";
  }
  void WriteLog(const ZoText& line) override { lines.push_back(line.GetTextEx()); }
  // Shorter than the 3 seconds that /slow takes, so a fetch that uses this limit has to run out of
  // time.
  int GetQueryTimeout() override { return 1; }
  // Starts empty in each test, as the caller is a member of the fixture; ClientCertificate counts
  // on that.
  std::vector<std::string> lines;
};

// Four workers, and the suite's authority.
class WorkersHost : public test::FetchHost {
 public:
  int GetWorkerCount() override { return 4; }
  size_t GetAnswerCeiling() override { return ceiling; }
  // Can be changed between fetches, which lets a test lower the limit without sending a large
  // answer.
  size_t ceiling = net::kDefaultAnswerCeiling;
};

// googletest makes a new object of this class for each test, so the host, the caller and the two
// reply texts start afresh. The nginx behind server_ is shared by the whole suite, so its files
// and its access log carry over from one test to the next.
class UrlFetch : public test::NginxSuite {
 protected:
  // The path exists by now, since the suite's own set-up has built the server before any test's
  // SetUp runs.
  void SetUp() override { host_.authorities = server_->AuthorityFile(); }

  // A libcurl fetch of a prepared requester.
  int Fetch(HttpRequester& r, std::string& result, bool xml = false, int timeout = 10) {
    // For callers that neither rewrite the base URL nor look at the raw output text.
    ZoText base, text;
    return Fetch(r, result, xml, timeout, base, text);
  }
  int Fetch(HttpRequester& r, std::string& result, bool xml, int timeout, ZoText& base, ZoText& out) {
    // Cleared first, so that a status left by an earlier fetch in the same test cannot pass for
    // this one's.
    code_ = "";
    reason_ = "";
    // The 0 is the size limit and means none of the caller's own, so the host's ceiling holds.
    const int rc = net::FetchUrl(caller_, r, true, xml, base, 0, timeout, code_, reason_, out);
    // Copied by length, so a zero byte in the answer does not cut it short.
    result.assign(out.GetTextEx(), out.GetSize());
    return rc;
  }

  WorkersHost host_;
  RecordingCaller caller_;
  ZoText code_;
  ZoText reason_;
};

// An empty agent is filled from the caller's identity, while one given in the call replaces it.
// The From field comes from the caller in both cases.
TEST_F(UrlFetch, GetWithTheServersIdentity) {
  ZoText result;
  ZoText base;
  net::FetchUrlText(host_, caller_, result, server_->Url("/headers").c_str(), base, "", "", "", "", true, ZoText(),
                    true, false, "10", 0);
  const std::string text = result.GetTextEx();
  // /headers prints one field a line, the agent right before the sender, so a single search checks
  // both values and that nothing follows either on its line.
  EXPECT_NE(text.find("agent=Quorvel Server 7.1.5\nfrom=server@example.com\n"), std::string::npos) << text;
  EXPECT_NE(text.find("version=HTTP/1.1"), std::string::npos) << text;

  net::FetchUrlText(host_, caller_, result, server_->Url("/headers").c_str(), base, "Own Agent", "", "", "", true,
                    ZoText(), true, false, "10", 0);
  EXPECT_NE(std::string(result.GetTextEx()).find("agent=Own Agent\nfrom=server@example.com\n"), std::string::npos);
}

TEST_F(UrlFetch, PostPutHeadAndOtherMethods) {
  HttpRequester post(&host_);
  ASSERT_TRUE(post.SetUrl(server_->Url("/echo").c_str()));
  post.SetMethod("POST");
  post.SetContentType("application/x-www-form-urlencoded");
  post.SetBody("x=1&y=2", 7);
  std::string result;
  ASSERT_EQ(Fetch(post, result), 0) << result;
  // The echo lines each end in a newline but the echoed body does not, so the text stops with the
  // body's last byte. The length is that of the 7 bytes set above.
  EXPECT_EQ(result, "method=POST\ntype=application/x-www-form-urlencoded\nlength=7\nx=1&y=2");
  EXPECT_STREQ(code_.GetTextEx(), "200");
  EXPECT_STREQ(reason_.GetTextEx(), "OK");

  // A 10-byte upload, then read back.
  HttpRequester put(&host_);
  ASSERT_TRUE(put.SetUrl(server_->Url("/put/ten.txt").c_str()));
  put.SetMethod("PUT");
  put.SetBody("0123456789", 10);
  ASSERT_EQ(Fetch(put, result), 0) << result;
  // nginx answers 201 for a file it creates and 204 for one it replaces. The DELETE at the end of
  // this test takes the file away again.
  EXPECT_STREQ(code_.GetTextEx(), "201");
  EXPECT_EQ(test::ReadFile(server_->DocumentRoot() + "/put/ten.txt"), "0123456789");

  HttpRequester head(&host_);
  ASSERT_TRUE(head.SetUrl(server_->Url("/hello.txt").c_str()));
  head.SetMethod("HEAD");
  ASSERT_EQ(Fetch(head, result), 0) << result;
  EXPECT_EQ(result, "");
  // The same requester is sent a second time, now with the answer as XML, where the header fields
  // show. 17 is the size of hello.txt, which a HEAD reply states without sending the body.
  ASSERT_EQ(Fetch(head, result, true), 0) << result;
  EXPECT_NE(result.find("<HEADER NAME=\"Content-Length\"><![CDATA[17]]></HEADER>"), std::string::npos) << result;
  EXPECT_EQ(result.find("<BODY>"), std::string::npos);

  HttpRequester remove(&host_);
  ASSERT_TRUE(remove.SetUrl(server_->Url("/put/ten.txt").c_str()));
  remove.SetMethod("DELETE");
  ASSERT_EQ(Fetch(remove, result), 0) << result;
  // The reply alone does not prove the deletion, so the disk is checked as well.
  EXPECT_STREQ(code_.GetTextEx(), "204");
  EXPECT_FALSE(std::filesystem::exists(server_->DocumentRoot() + "/put/ten.txt"));
}

TEST_F(UrlFetch, FormFieldsGoAsAMultipartForm) {
  HttpRequester form(&host_);
  ASSERT_TRUE(form.SetUrl(server_->Url("/echo").c_str()));
  // FORM is no HTTP method but the requester's word for a multipart post of its form fields.
  form.SetMethod("FORM");
  form.GetFormFields().emplace_back("first", "one");
  form.GetFormFields().emplace_back("second", "two words");
  std::string result;
  ASSERT_EQ(Fetch(form, result), 0) << result;
  // The boundary differs from request to request, so the test stops short of its value.
  EXPECT_NE(result.find("type=multipart/form-data; boundary="), std::string::npos) << result;
  EXPECT_NE(result.find("Content-Disposition: form-data; name=\"first\"\r\n\r\none\r\n"), std::string::npos);
  EXPECT_NE(result.find("Content-Disposition: form-data; name=\"second\"\r\n\r\ntwo words\r\n"), std::string::npos);
}

TEST_F(UrlFetch, RedirectKeepsOnlyTheLastHeaderBlock) {
  HttpRequester r(&host_);
  ASSERT_TRUE(r.SetUrl(server_->Url("/redirect").c_str()));
  std::string result;
  ASSERT_EQ(Fetch(r, result, true), 0) << result;
  EXPECT_STREQ(code_.GetTextEx(), "200");
  EXPECT_EQ(result.find("Location"), std::string::npos) << result;
  // Not a bare "302": the ETag's hex digits may hold one.
  EXPECT_EQ(result.find("<CODE>302</CODE>"), std::string::npos) << result;
  EXPECT_EQ(result.find("Moved Temporarily"), std::string::npos) << result;
  // The first and the last position agree only if the element does not occur twice, which it would
  // if the block of the 302 reply had been kept.
  EXPECT_EQ(result.find("<STATUS>"), result.rfind("<STATUS>")) << result;
  EXPECT_NE(result.find("<BODY><![CDATA[Hello from nginx\n]]></BODY>"), std::string::npos) << result;

  HttpRequester loop(&host_);
  ASSERT_TRUE(loop.SetUrl(server_->Url("/loop").c_str()));
  // The location redirects to itself, so only the limit on redirections ends the fetch.
  EXPECT_EQ(Fetch(loop, result), net::kFetchFailed);
  // rfind with position 0 looks at the very start only, so this tests for a prefix. The rest of
  // the message, which is libcurl's, is left open.
  EXPECT_EQ(result.rfind("catch endless re-direct loops ", 0), 0u) << result;
}

// A redirection is judged hop by hop: never from https to http, and what
// belongs to the first server (its cookie, the credentials, the caller's
// own header fields, the body) never goes to another one. The capture
// server listens on another port of another host name: another server.
TEST_F(UrlFetch, RedirectionsKeepSecretsWithTheirServer) {
  const std::vector<std::string> secrets = {"Cookie-Secret", "Key-Secret", "Body-Secret",
                                            "c28tFT2xINgEQSJhd11yYF5OHLKfJRF"};  // Basic someone:Password-Secret
  struct Case {
    const char* what;
    std::string url;      // the first request
    const char* method;
    const char* outcome;  // the fetch's result starts or ends so
    const char* arrives;  // the request line the capture server gets; null: nothing arrives
  };
  test::CaptureServer capture;
  // nginx puts the query's value into the Location field as it stands, so one capture URL serves
  // all the goto locations.
  const std::string to = "?to=" + capture.Url("/landed");
  // The status decides what would travel on. 301 and 302 turn a POST into a GET and 303 does so
  // with a DELETE, so no body is left and the hop may be made. 307 and 308 keep method and body,
  // so a hop to another server is refused. From https to http even a GET is refused.
  const Case cases[] = {
      {"https to http, GET", server_->HttpsUrl("/goto302" + to), "GET",
       "it would carry the request over http, unencrypted.", nullptr},
      {"https to http, POST kept by 307", server_->HttpsUrl("/goto307" + to), "POST",
       "it would carry the request over http, unencrypted.", nullptr},
      {"another server, GET", server_->Url("/goto302" + to), "GET", "captured", "GET /landed "},
      {"another server, POST kept by 307", server_->Url("/goto307" + to), "POST",
       "it would send the request's body to another server.", nullptr},
      {"another server, PUT kept by 308", server_->Url("/goto308" + to), "PUT",
       "it would send the request's body to another server.", nullptr},
      {"another server, POST made a GET by 302", server_->Url("/goto302" + to), "POST", "captured", "GET /landed "},
      {"another server, POST made a GET by 301", server_->Url("/goto301" + to), "POST", "captured", "GET /landed "},
      {"another server, DELETE made a GET by 303", server_->Url("/goto303" + to), "DELETE", "captured",
       "GET /landed "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture server collects requests over all cases, so each case compares with the count
    // before it.
    const size_t before = capture.Requests().size();
    HttpRequester r(&host_);
    ASSERT_TRUE(r.SetUrl(c.url.c_str()));
    r.SetMethod(c.method);
    r.SetCookie("session=Cookie-Secret");
    r.GetHeaderLines().emplace_back("X-Api-Key: Key-Secret");
    r.SetUserName("someone");
    r.SetPassword("Password-Secret");
    r.SetContentType("application/x-www-form-urlencoded");
    // The length is that of the text: 6 bytes of "token=" and 11 of the secret.
    if (std::string(c.method) != "GET" && std::string(c.method) != "DELETE") r.SetBody("token=Body-Secret", 17);
    std::string result;
    const int rc = Fetch(r, result);
    const std::string outcome = c.outcome;
    // Compares the end of the result, since a refusal gives its reason last. The length is tested
    // first because the subtraction would wrap around for a shorter result.
    EXPECT_TRUE(result.size() >= outcome.size() && result.compare(result.size() - outcome.size(), std::string::npos,
                                                                  outcome) == 0)
        << result;
    EXPECT_EQ(rc, c.arrives != nullptr ? 0 : net::kFetchFailed) << result;
    // Error messages may be shown or logged, so the password must not turn up there either.
    EXPECT_EQ(result.find("Password-Secret"), std::string::npos) << result;
    const std::vector<std::string> received = capture.Requests();
    if (c.arrives == nullptr) {
      // The message is evaluated only if the check fails, that is when something did arrive, so
      // back() is not called on an empty list.
      EXPECT_EQ(received.size(), before) << received.back();
      continue;
    }
    // Asserted and not just expected, as back() below needs a request to look at.
    ASSERT_EQ(received.size(), before + 1);
    const std::string& request = received.back();
    // The space at the end of the expected text closes the path, so a longer path would not match.
    EXPECT_EQ(request.rfind(c.arrives, 0), 0u) << request;
    for (const std::string& secret : secrets) EXPECT_EQ(request.find(secret), std::string::npos) << request;
    // A POST that became a GET must not announce the length of the body it no longer has.
    EXPECT_EQ(request.find("Content-Length"), std::string::npos) << request;
  }

  // On the same server all of it goes on: the body again after a 307, the
  // cookie, credentials and own fields after a 302.
  HttpRequester post(&host_);
  // A target without a host stays on the server that sent it.
  ASSERT_TRUE(post.SetUrl(server_->Url("/goto307?to=/echo").c_str()));
  post.SetMethod("POST");
  post.SetContentType("text/plain");
  post.SetBody("token=Body-Secret", 17);
  std::string result;
  ASSERT_EQ(Fetch(post, result), 0) << result;
  EXPECT_EQ(result, "method=POST\ntype=text/plain\nlength=17\ntoken=Body-Secret");
  HttpRequester get(&host_);
  ASSERT_TRUE(get.SetUrl(server_->Url("/goto302?to=/headers").c_str()));
  get.SetCookie("session=Cookie-Secret");
  get.GetHeaderLines().emplace_back("X-Quorvel: Key-Secret");
  get.SetUserName("someone");
  get.SetPassword("Password-Secret");
  ASSERT_EQ(Fetch(get, result), 0) << result;
  for (const char* kept : {"cookie=session=Cookie-Secret", "extra=Key-Secret", "authorization=Basic c29tZW9uZTpQ"})
    EXPECT_NE(result.find(kept), std::string::npos) << result;
}

// A body in a content coding (gzip here, which nginx uses when asked) comes
// back decoded, whether the caller asked for it or not.
TEST_F(UrlFetch, EncodedAnswersAreDecoded) {
  const std::string words = test::ReadFile(server_->DocumentRoot() + "/gzipped/words.txt");
  // The empty entry adds no header line and leaves the request as the fetch makes it by itself.
  for (const char* accept : {"", "Accept-Encoding: gzip"}) {
    SCOPED_TRACE(accept);
    HttpRequester r(&host_);
    ASSERT_TRUE(r.SetUrl(server_->Url("/gzipped/words.txt").c_str()));
    if (*accept != 0) r.GetHeaderLines().emplace_back(accept);
    std::string result;
    ASSERT_EQ(Fetch(r, result, true), 0) << result.substr(0, 500);
    // Shows that the reply really came compressed; otherwise the comparison below would also hold
    // for a plain one.
    if (*accept != 0)
      EXPECT_NE(result.find("<HEADER NAME=\"Content-Encoding\"><![CDATA[gzip]]>"), std::string::npos)
          << "nginx did compress it: " << result.substr(0, 500);
    // Fetched again without the XML form, so that the result is the bare body and can be compared
    // with the file byte by byte.
    ASSERT_EQ(Fetch(r, result), 0);
    EXPECT_EQ(result, words);
  }
}

// Without a size limit of its own a fetch keeps at most the host's ceiling
// of an answer, and past it fails with a message that says so; a size
// limit of the caller's, larger or smaller, holds instead.
TEST_F(UrlFetch, AnswersPastTheCeilingFail) {
  const std::string words = test::ReadFile(server_->DocumentRoot() + "/gzipped/words.txt");
  host_.ceiling = 1000;
  struct Case {
    int maxSize;
    bool fails;
    size_t kept;
  };
  // The file has 18890 bytes. A limit of 0 leaves the host's 1000 in force and the fetch fails.
  // With 500 it succeeds and returns the first 500 bytes. With 100000, far over the ceiling, the
  // whole file comes back.
  for (const Case& c : {Case{0, true, 0}, Case{500, false, 500}, Case{100000, false, words.size()}}) {
    SCOPED_TRACE(c.maxSize);
    HttpRequester r(&host_);
    ASSERT_TRUE(r.SetUrl(server_->Url("/gzipped/words.txt").c_str()));
    ZoText base, out;
    // Called directly because the fixture's Fetch always passes 0 as the size limit.
    const int rc = net::FetchUrl(caller_, r, true, false, base, c.maxSize, 10, code_, reason_, out);
    const std::string result(out.GetTextEx(), out.GetSize());
    if (c.fails) {
      EXPECT_EQ(rc, net::kFetchFailed);
      EXPECT_EQ(result.rfind("The answer is larger than 1000 bytes, the most a fetch without a size limit", 0), 0u)
          << result.substr(0, 300);
      continue;
    }
    EXPECT_EQ(rc, 0) << result.substr(0, 300);
    EXPECT_EQ(result, words.substr(0, c.kept));
  }
}

TEST_F(UrlFetch, ChunkedRepliesAndTheBaseUrl) {
  HttpRequester chunked(&host_);
  ASSERT_TRUE(chunked.SetUrl(server_->Url("/chunked").c_str()));
  std::string result;
  ASSERT_EQ(Fetch(chunked, result), 0) << result;
  // nginx sends the two words in separate chunks; the result must hold the joined text without the
  // chunk sizes.
  EXPECT_EQ(result, "hello world");

  HttpRequester page(&host_);
  ASSERT_TRUE(page.SetUrl(server_->Url("/page.html").c_str()));
  ZoText base("http://base.example/app");
  ZoText out;
  ASSERT_EQ(Fetch(page, result, false, 10, base, out), 0);
  // The base URL is given without a slash at its end and gets one, and the tag goes in right after
  // the opening head tag. The rest of the page stays as it was.
  EXPECT_EQ(result,
            "<html><head>\n<Base href=\"http://base.example/app/\">\n<title>t</title></head><body>page</body>"
            "</html>\n");
}

TEST_F(UrlFetch, TimeOut) {
  HttpRequester slow(&host_);
  ASSERT_TRUE(slow.SetUrl(server_->Url("/slow").c_str()));
  std::string result;
  // One second allowed against the three that /slow sleeps.
  EXPECT_EQ(Fetch(slow, result, false, 1), net::kFetchFailed);
  EXPECT_EQ(result.rfind("the timeout time was reached ", 0), 0u) << result;
  EXPECT_GT(result.size(), std::string("the timeout time was reached ").size());  // libcurl's own words

  // The query time-out of the request (1 s here) is the fetch's time-out.
  ZoText out, base;
  // This call takes no time-out of its own and gets it from GetQueryTimeout() of the caller.
  net::FetchUrlWithQueryTimeout(host_, caller_, out, server_->Url("/slow").c_str(), base, "", "", "", "", true,
                                ZoText(), true, false, 0);
  EXPECT_EQ(std::string(out.GetTextEx()).rfind("the timeout time was reached ", 0), 0u) << out.GetTextEx();
}

TEST_F(UrlFetch, HttpsChecksTheServerInFull) {
  HttpRequester good(&host_);
  ASSERT_TRUE(good.SetUrl(server_->HttpsUrl("/hello.txt").c_str()));
  std::string result;
  ASSERT_EQ(Fetch(good, result), 0) << result;
  EXPECT_EQ(result, "Hello from nginx\n");

  // Each address breaks one check only. The first has the right name but an issuer that is not
  // trusted; the second has the trusted issuer but an address the certificate does not cover.
  for (const std::string& url : {"https://localhost:" + std::to_string(server_->SelfSignedPort()) + "/hello.txt",
                                 "https://127.0.0.1:" + std::to_string(server_->HttpsPort()) + "/hello.txt"}) {
    HttpRequester refused(&host_);
    ASSERT_TRUE(refused.SetUrl(url.c_str()));
    EXPECT_EQ(Fetch(refused, result), net::kFetchFailed) << url;
    EXPECT_EQ(result.rfind("peer's certificate or fingerprint wasn't verified fine ", 0), 0u) << result;
  }
}

TEST_F(UrlFetch, ClientCertificate) {
  const std::string url = "https://localhost:" + std::to_string(server_->ClientCertificatePort()) + "/";
  std::string result;

  HttpRequester with(&host_);
  ASSERT_TRUE(with.SetUrl(url.c_str()));
  with.SetClientCertificate(server_->ClientCertificate().c_str());
  with.SetClientKey(server_->ClientKey().c_str());
  with.SetKeyPassPhrase(test::NginxServer::kKeyPassPhrase);
  ASSERT_EQ(Fetch(with, result), 0) << result;
  // nginx prints the subject of the certificate it accepted, which proves that the certificate,
  // its key and the phrase were all used.
  EXPECT_EQ(result, "client=CN=Quorvel Test Client\n");

  // A certificate without its key is not used at all.
  HttpRequester withoutKey(&host_);
  ASSERT_TRUE(withoutKey.SetUrl(url.c_str()));
  withoutKey.SetClientCertificate(server_->ClientCertificate().c_str());
  // The fetch itself succeeds: an HTTP error status is an answer like any other and shows only in
  // the code.
  ASSERT_EQ(Fetch(withoutKey, result), 0) << result;
  EXPECT_STREQ(code_.GetTextEx(), "400");
  // Leaving the certificate out is not logged, so the counts of log lines below start from zero.
  EXPECT_TRUE(caller_.lines.empty());

  // The wrong pass phrase: a local certificate problem, logged without the key.
  HttpRequester wrongPhrase(&host_);
  ASSERT_TRUE(wrongPhrase.SetUrl(url.c_str()));
  wrongPhrase.SetClientCertificate(server_->ClientCertificate().c_str());
  wrongPhrase.SetClientKey(server_->ClientKey().c_str());
  wrongPhrase.SetKeyPassPhrase("not-the-phrase");
  EXPECT_EQ(Fetch(wrongPhrase, result), net::kFetchFailed);
  EXPECT_EQ(result.rfind("problem with the local certificate ", 0), 0u) << result;
  ASSERT_EQ(caller_.lines.size(), 1u);
  EXPECT_EQ(caller_.lines[0].rfind("Read key failed: ", 0), 0u) << caller_.lines[0];
  EXPECT_EQ(caller_.lines[0].find("PRIVATE KEY"), std::string::npos);

  HttpRequester badCertificate(&host_);
  ASSERT_TRUE(badCertificate.SetUrl(url.c_str()));
  badCertificate.SetClientCertificate("not a certificate");
  badCertificate.SetClientKey(server_->ClientKey().c_str());
  EXPECT_EQ(Fetch(badCertificate, result), net::kFetchFailed);
  // The count runs on through the test: one line from the wrong phrase and one from this
  // certificate, whose key is given so that it is tried at all.
  ASSERT_EQ(caller_.lines.size(), 2u);
  EXPECT_EQ(caller_.lines[1].rfind("PEM_read_bio_X509 failed: ", 0), 0u) << caller_.lines[1];
}

TEST_F(UrlFetch, RoadsWithoutLibcurl) {
  ZoText result, base;
  // Plain http is sent over the socket; the caller would read the reply.
  net::FetchUrlText(host_, caller_, result, server_->Url("/hello.txt?socket").c_str(), base, "", "", "", "", true,
                    ZoText(), false, false, "5", 0);
  // On these roads an empty result means success, since error texts would come back in it.
  EXPECT_EQ(result.GetSize(), 0u) << result.GetTextEx();
  // With no reply to look at, the server's log is the proof. The query text marks this request
  // among all those in the suite's shared log.
  EXPECT_TRUE(server_->WaitForAccess("GET /hello.txt?socket "));

  // https goes on the TLS road, with the same checks.
  net::FetchUrlText(host_, caller_, result, server_->HttpsUrl("/hello.txt?tls").c_str(), base, "", "", "", "", true,
                    ZoText(), false, false, "5", 0);
  EXPECT_EQ(result.GetSize(), 0u) << result.GetTextEx();
  // Here the status is part of the search, so the request must have been answered in full and not
  // only have arrived.
  EXPECT_TRUE(server_->WaitForAccess("GET /hello.txt?tls 200"));

  // The path need not exist, since the handshake fails before any request is sent.
  const std::string selfSigned = "https://localhost:" + std::to_string(server_->SelfSignedPort()) + "/x";
  net::FetchUrlText(host_, caller_, result, selfSigned.c_str(), base, "", "", "", "", true, ZoText(), false, false, "5",
                    0);
  // libcurl's reason follows the message.
  EXPECT_EQ(std::string(result.GetTextEx()).rfind(selfSigned + ": An SSL Connection could not be established. ", 0),
            0u)
      << result.GetTextEx();
  EXPECT_NE(std::string(result.GetTextEx()).find("certificate"), std::string::npos) << result.GetTextEx();

  // Held in a variable so that the port stays reserved until the fetch has been tried.
  const test::RefusingPort refusing;
  const std::string closed = refusing.Url("/x");
  net::FetchUrlText(host_, caller_, result, closed.c_str(), base, "", "", "", "", true, ZoText(), false, false, "5", 0);
  EXPECT_EQ(std::string(result.GetTextEx()).rfind(closed + ": There was a problem sending data. ", 0), 0u)
      << result.GetTextEx();
}

// Needs no nginx, so it stands outside the suite's fixture. The plain host and caller are enough,
// as the URL is refused before anything is sent.
TEST(UrlFetchText, MalformedUrlSendsNothing) {
  net::UrlFetchHost host_;
  net::FetchCaller caller_;
  ZoText result, base;
  // A scheme other than http and https, a text without a scheme, and a URL with an empty host. The
  // message repeats each one as given.
  for (const char* url : {"ftp://localhost/x", "not a url", "http:///nohost"}) {
    net::FetchUrlText(host_, caller_, result, url, base, "", "", "", "", true, ZoText(), true, false, "5", 0);
    EXPECT_EQ(std::string(result.GetTextEx()), std::string(url) + ": malformed URL");
  }
  // A null URL is treated as an empty one, so only the fixed part of the message is left.
  net::FetchUrlText(host_, caller_, result, nullptr, base, "", "", "", "", true, ZoText(), true, false, "5", 0);
  EXPECT_STREQ(result.GetTextEx(), ": malformed URL");
}

TEST(UrlFetchErrors, CurlErrorTexts) {
  struct Case {
    int code;
    const char* text;
  };
  // The codes are libcurl's result numbers written out, and each text must match to the letter, as
  // callers may see it. The last five entries take the default: 0, which is success, 4 and 57 as
  // gaps between known codes, 84 just past the last one, and a negative number.
  const Case cases[] = {
      {1, "CURLE_UNSUPPORTED_PROTOCOL"},
      {6, "CURLE_COULDNT_RESOLVE_HOST"},
      {7, "CURLE_COULDNT_CONNECT"},
      {9, "a service was denied by the server due to lack of access - when login fails this is not returned."},
      {22, "CURLE_HTTP_RETURNED_ERROR"},
      {28, "the timeout time was reached"},
      {35, "wrong when connecting with SSL"},
      {47, "catch endless re-direct loops"},
      {58, "problem with the local certificate"},
      {60, "peer's certificate or fingerprint wasn't verified fine"},
      {67, "user, password or similar was not accepted and we failed to login"},
      {80, "Failed to shut down the SSL connection"},
      {83, "Issuer check failed."},
      {0, "unknown CURL error."},
      {4, "unknown CURL error."},
      {57, "unknown CURL error."},
      {84, "unknown CURL error."},
      {-1, "unknown CURL error."},
  };
  for (const Case& c : cases) {
    ZoText text;
    net::GetCurlErrorText(c.code, text);
    EXPECT_STREQ(text.GetTextEx(), c.text) << c.code;
  }
}

TEST(UrlFetchCallbacks, BodyGrowsInMebibytesAndStaysTerminated) {
  ZoData body;
  net::BodySink sink{&body};
  std::string block(10, 'x');
  // libcurl takes any return value other than the size of the block as a failed write, so the full
  // 10 must come back.
  ASSERT_EQ(net::WriteBodyBlock(block.data(), 1, 10, &sink), 10u);
  EXPECT_EQ(body.GetDataSize(), 10u);
  // The first block takes a whole mebibyte at once, plus one byte for the closing zero.
  EXPECT_EQ(body.GetAllocatedSize(), 1048576u + 1);
  EXPECT_EQ(body.GetData()[10], 0);
  std::string big(1048576, 'y');
  // Size and count are multiplied: 1024 times 1024 is 1048576 bytes. With the 10 already there
  // that makes 1048586, more than the first allocation holds, so the buffer must grow and keep its
  // contents.
  ASSERT_EQ(net::WriteBodyBlock(big.data(), 1024, 1024, &sink), big.size());
  EXPECT_EQ(body.GetDataSize(), 1048586u);
  EXPECT_GE(body.GetAllocatedSize(), 2 * 1048576u + 1);
  EXPECT_EQ(body.GetData()[1048586], 0);
  EXPECT_FALSE(sink.cut);
}

TEST(UrlFetchCallbacks, BodyStopsAtItsLimit) {
  ZoData body;
  // The second member is the limit; the test above leaves it out and the sink takes all it is
  // given.
  net::BodySink sink{&body, 15};
  std::string block(10, 'x');
  ASSERT_EQ(net::WriteBodyBlock(block.data(), 1, 10, &sink), 10u);
  EXPECT_FALSE(sink.cut);
  // The block that passes the limit is kept up to it, and the transfer ends.
  EXPECT_EQ(net::WriteBodyBlock(block.data(), 1, 10, &sink), 0u);
  // The return of 0 looks like any failed write to libcurl, so this flag is what tells a wanted
  // cut from an error. Of the second block 5 bytes are kept: 10 + 5 = 15.
  EXPECT_TRUE(sink.cut);
  EXPECT_EQ(std::string(body.GetData(), body.GetDataSize()), std::string(15, 'x'));
  EXPECT_EQ(body.GetData()[15], 0);
}

TEST(UrlFetchCallbacks, HeaderBufferRestartsAtEachStatusLine) {
  ZoData header;
  // As libcurl delivers the header lines of a redirected fetch, one call a line. The fourth is a
  // status line again and throws away the three before it, so only the last reply's fields stay.
  std::string lines[] = {"HTTP/1.1 302 Found\r\n", "Location: /x\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "A: b\r\n"};
  for (std::string& line : lines) ASSERT_EQ(net::WriteHeaderLine(line.data(), 1, line.size(), &header), line.size());
  EXPECT_EQ(std::string(header.GetData(), header.GetDataSize()), "HTTP/1.1 200 OK\r\nA: b\r\n");
  EXPECT_GE(header.GetAllocatedSize(), 10241u);
}

TEST(UrlFetchCallbacks, UploadReadsTheBodyOnceThenEnds) {
  ZoText body("0123456789");
  net::UploadSource source{&body, 0};
  // Smaller than the body on purpose: the 10 bytes go out as 4, 4 and 2, and the next call returns
  // 0, which ends the loop.
  char buffer[4];
  std::string sent;
  size_t n = 0;
  while ((n = net::ReadBodyBlock(buffer, 1, sizeof buffer, &source)) > 0) sent.append(buffer, n);
  EXPECT_EQ(sent, "0123456789");
  // A further call after the end gives 0 again, libcurl's sign that the upload is complete, and
  // does not start over.
  EXPECT_EQ(net::ReadBodyBlock(buffer, 1, sizeof buffer, &source), 0u);
}

}  // namespace
}  // namespace quorvel
