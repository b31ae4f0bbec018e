// The HTTP client without a real server: URL splitting, the request text,
// the wait for a free slot, chunked decoding and the recasting of replies.
#include "net/http_requester.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "codec/base64.h"
#include "net/http/canned_reply_server.h"
#include "support/loopback.h"

namespace quorvel {
namespace {

std::string Text(const ZoData& data) {
  return std::string(data.GetData() != nullptr ? data.GetData() : "", data.GetUsableDataSize());
}

std::string Base64(const std::string& plain) {
  ZoText in;
  in.Append(plain.data(), plain.size());
  ZoData out;
  codec::Base64Encode(in, static_cast<int>(plain.size()), out);
  std::string encoded;
  for (size_t i = 0; i < out.GetDataSize(); ++i)
    if (*out[i] != '\r' && *out[i] != '\n' && *out[i] != 0) encoded += *out[i];
  return encoded;
}

// A host that limits URL threads or not, as the test says.
class LimitingHost : public net::UrlFetchHost {
 public:
  bool LimitUrlThreads() override { return limit; }
  bool limit = false;
};

TEST(HttpRequesterUrl, SplitsIntoItsParts) {
  HttpRequester r;
  ASSERT_TRUE(r.SetUrl("http://user:pa%3Ass@host.example:8080/a/b.zml?x=1&y=2"));
  EXPECT_STREQ(r.GetScheme().GetTextEx(), "http");
  EXPECT_STREQ(r.GetUserName().GetTextEx(), "user");
  EXPECT_STREQ(r.GetPassword().GetTextEx(), "pa:ss");
  EXPECT_STREQ(r.GetHost().GetTextEx(), "host.example");
  EXPECT_STREQ(r.GetPort().GetTextEx(), "8080");
  EXPECT_STREQ(r.GetPath().GetTextEx(), "/a/b.zml?x=1&y=2");
  EXPECT_STREQ(r.GetUrl().GetTextEx(), "http://user:pa%3Ass@host.example:8080/a/b.zml?x=1&y=2");
  EXPECT_FALSE(r.IsHttps());

  ASSERT_TRUE(r.SetUrl("HTTPS://Secure.Example"));
  EXPECT_TRUE(r.IsHttps());
  EXPECT_STREQ(r.GetPath().GetTextEx(), "/");
  EXPECT_EQ(r.GetPort().GetSize(), 0u);
  EXPECT_EQ(r.GetUserName().GetSize(), 0u);
}

TEST(HttpRequesterUrl, CredentialsInTheQueryDoNotMoveTheHost) {
  HttpRequester r;
  ASSERT_TRUE(r.SetUrl("http://good.example/x?u=a:b@evil.example/y"));
  EXPECT_STREQ(r.GetHost().GetTextEx(), "good.example");
  EXPECT_STREQ(r.GetPath().GetTextEx(), "/x?u=a:b@evil.example/y");
  EXPECT_EQ(r.GetUserName().GetSize(), 0u);
}

TEST(HttpRequesterUrl, RefusesWhatIsNoHttpUrlWithAHost) {
  struct Case {
    const char* url;
    HttpRequester::UrlCheck check;
  };
  const Case cases[] = {
      {"", HttpRequester::UrlCheck::Malformed},
      {"ftp://host.example/file", HttpRequester::UrlCheck::Malformed},
      {"host.example/page", HttpRequester::UrlCheck::Malformed},
      {"http://host.example/a b", HttpRequester::UrlCheck::Malformed},
      {"http://host.example/a\r\nX-Injected: 1", HttpRequester::UrlCheck::Malformed},
      {"http://host.example:99999/", HttpRequester::UrlCheck::Malformed},
      {"http:///page", HttpRequester::UrlCheck::NoHost},
      {"http://:8080/page", HttpRequester::UrlCheck::NoHost},
      {"http://user@/page", HttpRequester::UrlCheck::NoHost},
  };
  for (const Case& c : cases) {
    HttpRequester r;
    ASSERT_TRUE(r.SetUrl("http://kept.example:81/kept"));
    EXPECT_EQ(r.SplitUrl(c.url), c.check) << c.url;
    EXPECT_FALSE(r.SetUrl(c.url)) << c.url;
    // Fields set before stay as they were.
    EXPECT_STREQ(r.GetHost().GetTextEx(), "kept.example") << c.url;
    EXPECT_STREQ(r.GetPath().GetTextEx(), "/kept") << c.url;
  }
  HttpRequester r;
  EXPECT_FALSE(r.SetUrl(nullptr));
}

TEST(HttpRequesterText, WritesTheRequestLineAndHeaders) {
  HttpRequester r;
  ASSERT_TRUE(r.SetUrl("http://user:secret@host.example:8080/p?q=1"));
  r.SetUserAgent("Agent/1");
  r.SetFrom("admin@example.com");
  r.SetAccept("text/html");
  r.SetCookie("a=b");
  r.SetExtraHeaders("X-One: 1\r\nX-Two: 2");
  std::string text;
  r.BuildRequestText(text);
  EXPECT_EQ(text,
            "GET /p?q=1 HTTP/1.1\r\n"
            "Host: host.example:8080\r\n"
            "Connection: close\r\n"
            "Accept: text/html\r\n"
            "User-Agent: Agent/1\r\n"
            "From: admin@example.com\r\n"
            "Authorization: Basic " + Base64("user:secret") + "\r\n"
            "Cookie: a=b\r\n"
            "X-One: 1\r\nX-Two: 2\r\n"
            "\r\n");
}

TEST(HttpRequesterText, AuthorizationIsOneLineOverExactlyTheCredentials) {
  const std::string user(60, 'u');
  const std::string password(70, 'p');
  HttpRequester r;
  ASSERT_TRUE(r.SetUrl("http://host.example/"));
  r.SetUserName(user.c_str());
  r.SetPassword(password.c_str());
  std::string text;
  r.BuildRequestText(text);
  const std::string expected = "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
  ASSERT_GT(expected.size(), 100u);  // longer than one mail line of Base64
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // Decoding gives the credentials and nothing after them.
  ZoText encoded(Base64(user + ":" + password).c_str());
  ZoData decoded;
  codec::Base64Decode(encoded, decoded);
  EXPECT_EQ(Text(decoded), user + ":" + password);
}

TEST(HttpRequesterText, BodiesAndTheirHeaders) {
  {
    HttpRequester r;  // a user name alone sends no credentials
    ASSERT_TRUE(r.SetUrl("http://someone@host.example/"));
    r.SetBody("abc", 3);
    std::string text;
    r.BuildRequestText(text);
    EXPECT_EQ(text.find("Authorization"), std::string::npos);
    EXPECT_EQ(text.find("Content-Length"), std::string::npos);  // GET: the body, no length
    EXPECT_EQ(text.substr(text.size() - 7), "\r\n\r\nabc");
  }
  {
    HttpRequester r;
    ASSERT_TRUE(r.SetUrl("http://host.example/form"));
    r.SetMethod("post");
    r.SetBody("a=1&b=2", 7);
    std::string text;
    r.BuildRequestText(text);
    EXPECT_NE(text.find("Content-Type: text/html; charset=ISO-8859-1\r\nContent-Length: 7\r\n\r\na=1&b=2"),
              std::string::npos)
        << text;
    r.SetContentType("application/x-www-form-urlencoded");
    r.BuildRequestText(text);
    EXPECT_NE(text.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  }
}

TEST(HttpRequesterSend, HttpsNeverGoesOverThePlainSocket) {
  // Something listens in clear text where the https URL points: it must
  // see no request (the TLS road fails its handshake instead).
  test::CannedReplyServer plain("HTTP/1.1 200 OK\r\n\r\nclear");
  HttpRequester r;
  ASSERT_TRUE(r.SetUrl(("https://127.0.0.1:" + std::to_string(plain.Port()) + "/secret?token=1").c_str()));
  EXPECT_EQ(r.SendRequest(), HttpRequester::kFailed);
  r.Close();
  EXPECT_EQ(plain.Request().find("GET /secret"), std::string::npos);
}

class HttpRequesterSlot : public ::testing::Test {
 protected:
  LimitingHost host_;
};

TEST_F(HttpRequesterSlot, NoWaitWithoutACapOrWithTheLimitOff) {
  const test::RefusingPort refusing;  // refused at once
  const std::string url = refusing.Url();
  // The host's limit off, and no host at all.
  for (net::UrlFetchHost* host : {static_cast<net::UrlFetchHost*>(&host_), static_cast<net::UrlFetchHost*>(nullptr)}) {
    HttpRequester busy1(host, 1), busy2(host, 1);
    HttpRequester r(host, 1);
    ASSERT_TRUE(r.SetUrl(url.c_str()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.SendRequest(), HttpRequester::kFailed) << host;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << host;
  }
  host_.limit = true;
  HttpRequester busy(&host_, 0);
  HttpRequester unlimited(&host_, 0);
  ASSERT_TRUE(unlimited.SetUrl(url.c_str()));
  EXPECT_EQ(unlimited.SendRequest(), HttpRequester::kFailed);
}

TEST_F(HttpRequesterSlot, WaitsAsleepAndGivesUpAfterTenSeconds) {
  host_.limit = true;
  const int base = HttpRequester::GetActiveCount();
  HttpRequester r(&host_, base + 1);  // itself already fills the last slot
  ASSERT_TRUE(r.SetUrl("http://127.0.0.1:1/"));
  timespec cpuBefore{}, cpuAfter{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(r.SendRequest(), HttpRequester::kNoFreeSlot);
  const auto waited = std::chrono::steady_clock::now() - start;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
  EXPECT_GE(waited, std::chrono::milliseconds(HttpRequester::kSlotWaitMs - 50));
  const double cpu = (cpuAfter.tv_sec - cpuBefore.tv_sec) + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.5) << "the wait for a slot spins";
}

TEST_F(HttpRequesterSlot, GoesOnOnceAnotherRequesterEnds) {
  host_.limit = true;
  auto other = std::make_unique<HttpRequester>();
  const int base = HttpRequester::GetActiveCount();
  test::CannedReplyServer server("HTTP/1.0 200 OK\r\n\r\nok");
  HttpRequester r(&host_, base + 1);  // full until the other one ends
  ASSERT_TRUE(r.SetUrl(server.Url().c_str()));
  std::thread ender([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.reset();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(r.SendRequest(), HttpRequester::kSuccess);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ender.join();
  ZoData out;
  EXPECT_EQ(r.ReadResponse(out, 2000, false, 0), HttpRequester::kSuccess);
  EXPECT_EQ(Text(out), "ok");
}

TEST(HttpRequesterCount, IdleOwnersStepOutOfTheCount) {
  const int base = HttpRequester::GetActiveCount();
  {
    HttpRequester a, b;
    EXPECT_EQ(HttpRequester::GetActiveCount(), base + 2);
    a.DecrementActiveCount();
    EXPECT_EQ(HttpRequester::GetActiveCount(), base + 1);
    a.IncrementActiveCount();
  }
  EXPECT_EQ(HttpRequester::GetActiveCount(), base);
}

// Replies read from the socket, chunked ones among them.
struct ReadCase {
  const char* name;
  std::string reply;
  bool keepHead;
  int result;
  std::string output;
};

class HttpRequesterRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HttpRequesterRead, ReadsAndDecodes) {
  const ReadCase& c = GetParam();
  test::CannedReplyServer server(c.reply);
  HttpRequester r;
  ASSERT_TRUE(r.SetUrl(server.Url("/x").c_str()));
  ASSERT_EQ(r.SendRequest(), HttpRequester::kSuccess);
  ZoData out;
  EXPECT_EQ(r.ReadResponse(out, 5000, c.keepHead, 0), c.result);
  if (c.result == HttpRequester::kSuccess) {
    EXPECT_EQ(Text(out), c.output);
  }
  r.Close();
  EXPECT_EQ(server.Request().rfind("GET /x HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u) << server.Request();
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpRequesterRead,
    ::testing::Values(
        ReadCase{"plain", "HTTP/1.1 200 OK\r\nX: y\r\n\r\nbody", false, 0, "body"},
        ReadCase{"plainWithHead", "HTTP/1.1 200 OK\r\nX: y\r\n\r\nbody", true, 0,
                 "HTTP/1.1 200 OK\r\nX: y\r\n\r\nbody"},
        ReadCase{"binary", std::string("HTTP/1.1 200 OK\r\n\r\na\0b\0c", 24), false, 0, std::string("a\0b\0c", 5)},
        ReadCase{"oneChunk", kChunkedHead + "5\r\nhello\r\n0\r\n\r\n", false, 0, "hello"},
        ReadCase{"oneChunkWithHead", kChunkedHead + "5\r\nhello\r\n0\r\n\r\n", true, 0,
                 "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
        ReadCase{"chunksAndHexSizes", "HTTP/1.1 200 OK\r\ntransfer-encoding :\tChunked\r\n\r\n"
                                      "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n",
                 true, 0, "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\nabc0123456789"},
        ReadCase{"emptyFinalSize", kChunkedHead + "2\r\nab\r\n\r\n\r\n", false, 0, "ab"},
        ReadCase{"blankAfterSize", kChunkedHead + "5 \r\nhello\r\n0\r\n\r\n", false, -1003, ""},
        ReadCase{"extension", kChunkedHead + "5;x=y\r\nhello\r\n0\r\n\r\n", false, -1003, ""},
        ReadCase{"trailer", kChunkedHead + "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n", false, -1003, ""},
        ReadCase{"shortChunk", kChunkedHead + "10\r\nhello\r\n0\r\n\r\n", false, -1003, ""},
        ReadCase{"hugeSize", kChunkedHead + "FFFFFFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n", false, -1003, ""},
        ReadCase{"noFinalChunk", kChunkedHead + "5\r\nhello\r\n", false, -1003, ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(HttpRequesterRead, NothingToReadWithinTheTimeOut) {
  // Accepts and says nothing: a listener that never answers.
  const test::LoopbackSocket silent;
  HttpRequester r;
  ASSERT_TRUE(r.SetUrl(silent.Url().c_str()));
  ASSERT_EQ(r.SendRequest(), HttpRequester::kSuccess);
  ZoData out;
  EXPECT_EQ(r.ReadResponse(out, 200, false, 0), HttpRequester::kNothingToRead);
  r.Close();
  EXPECT_EQ(r.ReadResponse(out, 200, false, 0), HttpRequester::kFailed);  // nothing sent
}

// Recasting whole replies.
TEST(HttpRequesterFormat, TakesTheBodyAfterEitherKindOfBlankLine) {
  for (const char* reply : {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nline1\r\n\r\nline2",
                            "HTTP/1.1 200 OK\nA: b\n\nline1\r\n\r\nline2",
                            "HTTP/1.1 200 OK\r\nA: b\r\n\nline1\r\n\r\nline2"}) {
    HttpRequester r;
    ZoText base, code, reason;
    ZoText data(reply);
    ASSERT_TRUE(r.FormatResponse(false, base, code, reason, data)) << reply;
    EXPECT_STREQ(code.GetTextEx(), "200");
    EXPECT_STREQ(reason.GetTextEx(), "OK");
    EXPECT_STREQ(data.GetTextEx(), "line1\r\n\r\nline2") << reply;
  }
}

TEST(HttpRequesterFormat, StatusCodeIsTheFirstNumberAfterTheVersion) {
  HttpRequester r;
  ZoText base, code, reason;
  ZoText data("HTTP/1.1 404 Not Found after 200 tries\r\n\r\nx");
  ASSERT_TRUE(r.FormatResponse(false, base, code, reason, data));
  EXPECT_STREQ(code.GetTextEx(), "404");
  EXPECT_STREQ(reason.GetTextEx(), "Not Found after 200 tries");

  for (const char* bad : {"HTTP/1.1 OK\r\n\r\nbody", "HTTP/1.1 200\r\n\r\nbody", "garbage", "",
                          "HTTP/1.1 2x0 OK\r\n\r\nbody"}) {
    ZoText reply(bad);
    EXPECT_FALSE(r.FormatResponse(false, base, code, reason, reply)) << bad;
    EXPECT_EQ(reply.GetSize(), 0u) << bad;
  }
}

TEST(HttpRequesterFormat, PutsTheBaseIntoTheHead) {
  HttpRequester r;
  ZoText base("http://site.example/dir");
  ZoText code, reason;
  ZoText data("HTTP/1.1 200 OK\r\n\r\n<html><head><title>t</title></head></html>");
  ASSERT_TRUE(r.FormatResponse(false, base, code, reason, data));
  EXPECT_STREQ(base.GetTextEx(), "http://site.example/dir/");
  EXPECT_STREQ(data.GetTextEx(),
               "<html><head>\n<Base href=\"http://site.example/dir/\">\n<title>t</title></head></html>");

  ZoText upper("http://site.example/dir");
  ZoText page("HTTP/1.1 200 OK\r\n\r\n<HTML><HEAD></HEAD></HTML>");
  ASSERT_TRUE(r.FormatResponse(false, upper, code, reason, page));
  EXPECT_STREQ(upper.GetTextEx(), "http://site.example/dir");  // no lower-case <head>: untouched
  EXPECT_STREQ(page.GetTextEx(), "<HTML><HEAD></HEAD></HTML>");
}

TEST(HttpRequesterFormat, XmlHoldsStatusHeadersAndBody) {
  HttpRequester r;
  ZoText base("http://b.example/");
  ZoText code, reason;
  ZoText data("HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nX-Odd: a: b\r\nNoColon\r\n\r\n<data>]]>");
  ASSERT_TRUE(r.FormatResponse(true, base, code, reason, data));
  const std::string xml = data.GetTextEx();
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n<!DOCTYPE DETAILED_RESPONSE_SYSTEM >\r\n"
                      "<HTTP_RESPONSE Version=\"0x02000002\">\r\n",
                      0),
            0u)
      << xml;
  EXPECT_NE(xml.find("<STATUS>\r\n\t\t<CODE>201</CODE>\r\n\t\t<TEXT>Created</TEXT>\r\n\t</STATUS>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<Base href=\"http://b.example/\" />"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<HEADER NAME=\"Content-Type\"><![CDATA[text/plain]]></HEADER>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<HEADER NAME=\"X-Odd\"><![CDATA[a: b]]></HEADER>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("NoColon"), std::string::npos);
  EXPECT_EQ(xml.find("NAME=\"HTTP/1.1"), std::string::npos);
  EXPECT_NE(xml.find("<BODY><![CDATA[<data>]]]]><![CDATA[>]]></BODY>"), std::string::npos) << xml;

  ZoText none;
  ZoText head("HTTP/1.1 204 No Content\r\nA: b\r\n\r\n");
  ASSERT_TRUE(r.FormatResponse(true, none, code, reason, head));
  EXPECT_EQ(std::string(head.GetTextEx()).find("<BODY"), std::string::npos);
  EXPECT_EQ(std::string(head.GetTextEx()).find("<Base"), std::string::npos);
}

TEST(HttpRequesterFormat, ReplyWithoutBlankLineIsAllHead) {
  HttpRequester r;
  ZoText base, code, reason;
  ZoText data("HTTP/1.1 200 OK\r\nA: b");
  ASSERT_TRUE(r.FormatResponse(false, base, code, reason, data));
  EXPECT_EQ(data.GetSize(), 0u);
}

}  // namespace
}  // namespace quorvel
