// The HTTP client's socket and TLS roads against a real nginx.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/http/nginx_suite.h"
#include "net/http_requester.h"
#include "net/http_win_inet_session.h"
#include "support/file_text.h"

namespace quorvel {
namespace {

std::string Text(const ZoData& data) {
  return std::string(data.GetData() != nullptr ? data.GetData() : "", data.GetUsableDataSize());
}

class HttpNginx : public test::NginxSuite {
 protected:

  // Sends over the socket road and reads the whole reply.
  static int Exchange(HttpRequester& r, std::string& reply, bool keepHead = false, int timeout = 5000) {
    const int sent = r.SendRequest();
    if (sent != HttpRequester::kSuccess) return sent;
    ZoData out;
    const int read = r.ReadResponse(out, timeout, keepHead, 0);
    reply = Text(out);
    r.Close();
    return read;
  }

};

TEST_F(HttpNginx, GetOverTheSocket) {
  HttpRequester r(&trusting_);
  ASSERT_TRUE(r.SetUrl(server_->Url("/hello.txt").c_str()));
  r.SetUserAgent("Quorvel Test");
  r.SetFrom("tests@example.com");
  std::string reply;
  ASSERT_EQ(Exchange(r, reply, true), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("Content-Length: 17\r\n"), std::string::npos);
  EXPECT_EQ(reply.substr(reply.size() - 17), "Hello from nginx\n");
  EXPECT_TRUE(server_->WaitForAccess("GET /hello.txt 200 \"-\" \"Quorvel Test\" \"tests@example.com\""));

  ZoData binary;
  ASSERT_TRUE(r.SetUrl(server_->Url("/binary.bin").c_str()));
  ASSERT_EQ(r.SendRequest(), 0);
  ASSERT_EQ(r.ReadResponse(binary, 5000, false, 0), 0);
  EXPECT_EQ(Text(binary), std::string("a\0b\0c", 5));
}

TEST_F(HttpNginx, ChunkedReplyIsDecoded) {
  HttpRequester r(&trusting_);
  ASSERT_TRUE(r.SetUrl(server_->Url("/chunked").c_str()));
  std::string reply;
  ASSERT_EQ(Exchange(r, reply, true), 0);
  EXPECT_EQ(reply.find("chunked"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Content-Length: 11\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.substr(reply.size() - 11), "hello world");
}

TEST_F(HttpNginx, PostAndOtherMethodsOverTheSocket) {
  HttpRequester post(&trusting_);
  ASSERT_TRUE(post.SetUrl(server_->Url("/echo").c_str()));
  post.SetMethod("POST");
  post.SetContentType("application/x-www-form-urlencoded");
  post.SetBody("a=1&b=two", 9);
  std::string reply;
  ASSERT_EQ(Exchange(post, reply), 0);
  EXPECT_EQ(reply, "method=POST\ntype=application/x-www-form-urlencoded\nlength=9\na=1&b=two");

  HttpRequester head(&trusting_);
  ASSERT_TRUE(head.SetUrl(server_->Url("/hello.txt").c_str()));
  head.SetMethod("HEAD");
  ASSERT_EQ(Exchange(head, reply, true), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_EQ(reply.find("Hello"), std::string::npos);
}

TEST_F(HttpNginx, BasicAuthorizationWithLongCredentials) {
  HttpRequester r(&trusting_);
  const std::string url = "http://" + std::string(test::NginxServer::kUser) + ":" + test::NginxServer::kPassword +
                          "@localhost:" + std::to_string(server_->HttpPort()) + "/private/";
  ASSERT_TRUE(r.SetUrl(url.c_str()));
  std::string reply;
  ASSERT_EQ(Exchange(r, reply, true), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u) << reply;
  EXPECT_NE(reply.find(std::string("user=") + test::NginxServer::kUser), std::string::npos) << reply;

  HttpRequester wrong(&trusting_);
  ASSERT_TRUE(wrong.SetUrl(server_->Url("/private/").c_str()));
  wrong.SetUserName(test::NginxServer::kUser);
  wrong.SetPassword("not-it");
  ASSERT_EQ(Exchange(wrong, reply, true), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
}

TEST_F(HttpNginx, ReadTimesOutWhileTheServerIsSlow) {
  HttpRequester r(&trusting_);
  ASSERT_TRUE(r.SetUrl(server_->Url("/slow").c_str()));
  ASSERT_EQ(r.SendRequest(), 0);
  ZoData out;
  EXPECT_EQ(r.ReadResponse(out, 300, false, 0), HttpRequester::kNothingToRead);
  // The socket's own time-out bounds the read of a reply that never ends.
  r.GetSocket().SetReadWriteTimeout(200);
  HttpRequester s(&trusting_);
  ASSERT_TRUE(s.SetUrl(server_->Url("/slow").c_str()));
  s.GetSocket().SetReadWriteTimeout(200);
  ASSERT_EQ(s.SendRequest(), 0);
  EXPECT_EQ(s.ReadResponse(out, 0, false, 0), HttpRequester::kFailed);
}

TEST_F(HttpNginx, HttpsThroughTheTlsRoad) {
  HttpRequester r(&trusting_);
  ASSERT_TRUE(r.SetUrl(server_->HttpsUrl("/headers").c_str()));
  r.ApplyDefaults();
  r.SetUserAgent("Quorvel TLS");
  r.SetAccept("text/plain");
  r.SetFrom("tls@example.com");
  r.SetCookie("k=v");
  r.SetExtraHeaders("X-Quorvel: extra\r\n");
  WinInetSession session;
  session.keepBody = true;
  ASSERT_EQ(SendWinInetRequest(session, r), kWinInetSent) << session.error;
  CloseWinInetSession(session);
  EXPECT_EQ(session.statusCode, 200);
  EXPECT_NE(session.body.find("agent=Quorvel TLS\n"), std::string::npos) << session.body;
  EXPECT_NE(session.body.find("from=tls@example.com\naccept=text/plain"), std::string::npos) << session.body;
  EXPECT_NE(session.body.find("cookie=k=v\nextra=extra\nversion=HTTP/1.0"), std::string::npos) << session.body;

  // A socket-road send of an https URL is handed to the TLS road.
  HttpRequester handed(&trusting_);
  ASSERT_TRUE(handed.SetUrl(server_->HttpsUrl("/hello.txt").c_str()));
  std::string reply;
  ASSERT_EQ(Exchange(handed, reply, true), 0);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u) << reply;
  EXPECT_EQ(reply.substr(reply.size() - 17), "Hello from nginx\n");
}

TEST_F(HttpNginx, TlsRoadPostsAndFollowsRedirectsOnlyOverHttps) {
  HttpRequester post(&trusting_);
  ASSERT_TRUE(post.SetUrl(server_->HttpsUrl("/echo").c_str()));
  post.SetMethod("PUT");
  post.SetBody("tls body", 8);
  WinInetSession session;
  session.keepBody = true;
  ASSERT_EQ(SendWinInetRequest(session, post), kWinInetSent) << session.error;
  EXPECT_EQ(session.body, "method=PUT\ntype=\nlength=8\ntls body");

  HttpRequester redirected(&trusting_);
  ASSERT_TRUE(redirected.SetUrl(server_->HttpsUrl("/redirect").c_str()));
  redirected.ApplyDefaults();
  ASSERT_EQ(SendWinInetRequest(session, redirected), kWinInetSent) << session.error;
  EXPECT_EQ(session.statusCode, 200);
  EXPECT_EQ(session.head.find("Location"), std::string::npos) << session.head;

  HttpRequester downgraded(&trusting_);
  ASSERT_TRUE(downgraded.SetUrl(server_->HttpsUrl("/to-plain").c_str()));
  downgraded.ApplyDefaults();
  EXPECT_EQ(SendWinInetRequest(session, downgraded), kWinInetSendFailed);
  EXPECT_NE(std::string(session.error).find("it would carry the request over http"), std::string::npos)
      << session.error;
  CloseWinInetSession(session);
}

// A redirection to another https server reaches it without what belongs to
// the first one: cookie, credentials, the caller's own fields; a body that
// a 307 would send again is not sent there at all.
TEST_F(HttpNginx, TlsRoadKeepsSecretsWithTheirServer) {
  test::NginxServer other;
  test::FetchHost both;
  both.authorities = other.Dir() + "/both.pem";
  test::WriteFile(both.authorities, test::ReadFile(server_->AuthorityFile()) + test::ReadFile(other.AuthorityFile()));
  const std::string away = "?to=" + other.HttpsUrl("/headers");

  HttpRequester get(&both);
  ASSERT_TRUE(get.SetUrl(server_->HttpsUrl("/goto302" + away).c_str()));
  get.SetCookie("session=Cookie-Secret");
  get.SetExtraHeaders("X-Quorvel: Key-Secret");
  get.SetUserName("someone");
  get.SetPassword("Password-Secret");
  get.ApplyDefaults();
  WinInetSession session;
  session.keepBody = true;
  ASSERT_EQ(SendWinInetRequest(session, get), kWinInetSent) << session.error;
  EXPECT_EQ(session.statusCode, 200);
  EXPECT_NE(session.body.find("host=localhost:" + std::to_string(other.HttpsPort())), std::string::npos)
      << session.body;
  for (const char* empty : {"\nauthorization=\n", "\ncookie=\n", "\nextra=\n"})
    EXPECT_NE(session.body.find(empty), std::string::npos) << session.body;

  HttpRequester post(&both);
  ASSERT_TRUE(post.SetUrl(server_->HttpsUrl("/goto307?to=" + other.HttpsUrl("/echo")).c_str()));
  post.SetMethod("POST");
  post.SetBody("token=Body-Secret", 17);
  post.ApplyDefaults();
  EXPECT_EQ(SendWinInetRequest(session, post), kWinInetSendFailed);
  EXPECT_NE(std::string(session.error).find("it would send the request's body to another server"), std::string::npos)
      << session.error;
  EXPECT_EQ(other.AccessLog().find("/echo"), std::string::npos) << other.AccessLog();
}

TEST_F(HttpNginx, TlsRoadRefusesUntrustedOrMisnamedServers) {
  struct Case {
    const char* what;
    std::string url;
  };
  const Case cases[] = {
      {"self-signed", "https://localhost:" + std::to_string(server_->SelfSignedPort()) + "/hello.txt"},
      {"name not in the certificate", "https://127.0.0.1:" + std::to_string(server_->HttpsPort()) + "/hello.txt"},
  };
  for (const Case& c : cases) {
    HttpRequester r(&trusting_);
    ASSERT_TRUE(r.SetUrl(c.url.c_str()));
    r.ApplyDefaults();
    WinInetSession session;
    EXPECT_EQ(SendWinInetRequest(session, r), kWinInetSendFailed) << c.what;
    CloseWinInetSession(session);
    EXPECT_EQ(r.SendRequest(), HttpRequester::kFailed) << c.what;
  }
  // Trusted only through the configured authorities: without them the test
  // authority is unknown.
  trusting_.authorities = "/etc/ssl/certs/ca-certificates.crt";
  HttpRequester r(&trusting_);
  ASSERT_TRUE(r.SetUrl(server_->HttpsUrl("/hello.txt").c_str()));
  EXPECT_EQ(r.SendRequest(), HttpRequester::kFailed);
  trusting_.authorities = server_->AuthorityFile();
  EXPECT_EQ(r.SendRequest(), HttpRequester::kSuccess);
}

}  // namespace
}  // namespace quorvel
