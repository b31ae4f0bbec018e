/*
 * Checks the HTTP listener inside the test process, first its helpers and then the whole. The
 * plain tests feed tables of input to path mapping, field checks, ranges, dates, the access list
 * and the building and framing of heads, and compare exact results. The fixture tests write a
 * clients.ini, start a real listener on a port the system picks, and talk to it with curl or a raw
 * connection. Behind it stands a scripted ZOSP peer, a dead port or an in-process OwnServer, so a
 * test can compare what the server was sent with what the browser got. clients.ini and an
 * OwnServer must be set before the listener starts.
 */
#include "server/http_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/event_log_lines.h"
#include "net/zosp_refusal.h"
#include "net/zosp_server.h"
#include "net/zosp_test_peer.h"
#include "server/http_listener_framing.h"
#include "server/http_listener_paths.h"
#include "server/http_listener_protocol.h"
#include "server/raw_http.h"
#include "support/temp_dir.h"

namespace quorvel::server {
namespace {

// Twenty-four hex digits, the last four in upper case: the value of a user reference cookie before
// a routing prefix is put in front of it. Tests compare it character by character, so a change of
// case or length on the way would show.
const char kDigits[] = "0123456789abcdef0123ABCD";

// The length test comes first because size() - 4 would wrap for a shorter name and compare would
// then throw. Being strict, it also turns down a bare ".zml" of four characters. The comparison is
// case-sensitive.
bool AllServerKinds(const char* name) {
  const std::string n = name;
  return n.size() > 4 && (n.compare(n.size() - 4, 4, ".zaf") == 0 || n.compare(n.size() - 4, 4, ".zml") == 0);
}

bool OnlyZml(const char* name) {
  const std::string n = name;
  return n.size() > 4 && n.compare(n.size() - 4, 4, ".zml") == 0;
}

// Escapes are decoded before dot segments are resolved, so "/%2e%2e/%2E%2E/etc/passwd" is treated
// like "/../../etc/passwd" and comes out as "/etc/passwd": a ".." at the root is dropped, never
// carried above it. Doubled slashes collapse, and a final "." leaves the slash of its directory,
// as "/dir/." gives "/dir/".
TEST(HttpListenerPathsTest, DecodesAndCleansRequestPaths) {
  struct Case {
    const char* raw;
    const char* path;
  } cases[] = {
      {"/", "/"},
      {"/a/b.zml", "/a/b.zml"},
      {"/a//b/./c/", "/a/b/c/"},
      {"/a/../../b", "/b"},
      {"/%2e%2e/%2E%2E/etc/passwd", "/etc/passwd"},
      {"/a%20b/c%2fd", "/a b/c/d"},
      {"/dir/..", "/"},
      {"/dir/.", "/dir/"},
  };
  for (const Case& c : cases) {
    std::string path;
    ASSERT_TRUE(DecodeRequestPath(c.raw, path)) << c.raw;
    EXPECT_EQ(path, c.path) << c.raw;
  }
  std::string path;
  // Decoding fails as a whole on an encoded NUL, on an escape with digits that are not hex and on
  // one cut short. The NUL matters because a C file call would end the name there, and "/a%00.png"
  // would name "/a".
  EXPECT_FALSE(DecodeRequestPath("/a%00.png", path));
  EXPECT_FALSE(DecodeRequestPath("/a%zz", path));
  EXPECT_FALSE(DecodeRequestPath("/a%4", path));
  // Slashes stay as separators, while a space, a line break and a question mark are escaped with
  // upper-case digits. An encoded path therefore cannot break a header line or start a query.
  EXPECT_EQ(EncodeRequestPath("/a b/\r\n?"), "/a%20b/%0D%0A%3F");
}

TEST(HttpListenerPathsTest, MapsPathsOntoTheDocumentRoot) {
  test::TempDir root;
  mkdir(root.file("app").c_str(), 0755);
  mkdir(root.file("empty").c_str(), 0755);
  std::ofstream(root.file("app/config.zaf")) << "<zaf/>";
  std::ofstream(root.file("logo.png")) << "png";
  std::ofstream(root.file("settings.ini")) << "[x]";
  std::ofstream(root.file("lib.zcf")) << "<zcf/>";
  // The first name exists nowhere in the root, so a request for "/app/" finds config.zaf only if
  // the names are tried in turn and absent ones passed over.
  const std::vector<std::string> index = {"nothing.zaf", "config.zaf"};

  // Each row gives the raw path, the kinds the server takes, and the expected decision. Order of
  // the rules shows in pairs: a .zml goes to the server without a look whether it exists, while a
  // .png must exist or is not found. A directory without its final slash redirects, one with a
  // slash but no index file is forbidden, and .ini and .zcf files are forbidden although they
  // exist.
  struct Case {
    const char* raw;
    ServerFileTest test;
    HttpTarget::Kind kind;
    const char* pathInfo;
  } cases[] = {
      {"/page.zml", &AllServerKinds, HttpTarget::kServer, "/page.zml"},  // need not exist here
      {"/app/", &AllServerKinds, HttpTarget::kServer, "/app/config.zaf"},
      {"/app", &AllServerKinds, HttpTarget::kRedirect, "/app"},
      {"/empty/", &AllServerKinds, HttpTarget::kForbidden, "/empty/"},
      {"/logo.png", &AllServerKinds, HttpTarget::kStaticFile, "/logo.png"},
      {"/missing.png", &AllServerKinds, HttpTarget::kNotFound, "/missing.png"},
      {"/settings.ini", &AllServerKinds, HttpTarget::kForbidden, "/settings.ini"},
      {"/lib.zcf", &AllServerKinds, HttpTarget::kForbidden, "/lib.zcf"},
      // Not handed to the server, but never sent raw either.
      {"/app/config.zaf", &OnlyZml, HttpTarget::kForbidden, "/app/config.zaf"},
      {"/app/", &OnlyZml, HttpTarget::kForbidden, "/app/config.zaf"},
      {"/../logo.png", &AllServerKinds, HttpTarget::kStaticFile, "/logo.png"},
      {"/x%00.png", &AllServerKinds, HttpTarget::kBadRequest, ""},
  };
  for (const Case& c : cases) {
    // The root is passed with a final slash here and without one further down. The expected file
    // path is the root plus pathInfo, so the slash must not be doubled where they join.
    const HttpTarget target = MapRequest(root.str() + "/", index, c.raw, c.test);
    EXPECT_EQ(target.kind, c.kind) << c.raw;
    EXPECT_EQ(target.pathInfo, c.pathInfo) << c.raw;
    // Only these two kinds lead to a file that is opened or named to the server, so filePath is
    // compared for them alone.
    if (c.kind == HttpTarget::kServer || c.kind == HttpTarget::kStaticFile) {
      EXPECT_EQ(target.filePath, root.str() + c.pathInfo) << c.raw;
    }
  }
  EXPECT_EQ(MapRequest(root.str(), index, "/app", &AllServerKinds).location, "/app/");
  // The mapping's look at the file gives its time, for the server.
  const utimbuf time{1234567890, 1234567890};
  // A fixed modification time makes the result exact. The request for the directory and the one
  // for the file must both report it, since both end at app/config.zaf.
  ASSERT_EQ(utime(root.file("app/config.zaf").c_str(), &time), 0);
  EXPECT_EQ(MapRequest(root.str(), index, "/app/", &AllServerKinds).fileTime, 1234567890);
  EXPECT_EQ(MapRequest(root.str(), index, "/app/config.zaf", &AllServerKinds).fileTime, 1234567890);
  // Here -1 stands for no time: /page.zml goes to the server though there is no such file, and
  // /app is answered with a redirect before a file is chosen.
  EXPECT_EQ(MapRequest(root.str(), index, "/page.zml", &AllServerKinds).fileTime, -1);
  EXPECT_EQ(MapRequest(root.str(), index, "/app", &AllServerKinds).fileTime, -1);
}

// A status of 0 means the fields are acceptable, 400 that they are malformed or contradict each
// other, and 501 that the transfer coding is not supported. If the listener and the server could
// disagree on where a body ends, the rest of it might be read as another request, so a second
// Content-Length is refused even when it repeats the first value, and so is a length next to a
// Transfer-Encoding.
TEST(HttpListenerProtocolTest, FramingFieldsThatCouldSmuggleARequestAreRefused) {
  using http_listener::Field;
  // The rows also fix how fields are read. Names match in any case, so "host" counts as a second
  // Host, and blanks around a length are ignored, but a sign, letters or an empty length are not.
  // HTTP/1.1 needs exactly one Host, which may be empty. A port is digits only, and "x:123456" is
  // beyond 65535.
  struct Case {
    std::vector<Field> fields;
    bool http11;
    int status;
  } cases[] = {
      {{{"Host", "x"}, {"Content-Length", "12"}}, true, 0},
      {{{"Host", "x"}, {"Content-Length", " 12 "}}, true, 0},
      {{{"Host", "x"}, {"Transfer-Encoding", "Chunked"}}, true, 0},
      {{}, false, 0},  // HTTP/1.0 needs no Host
      {{}, true, 400},
      {{{"Host", "x"}, {"host", "y"}}, true, 400},
      {{{"Host", "x"}, {"Content-Length", "3"}, {"content-length", "3"}}, true, 400},
      {{{"Host", "x"}, {"Content-Length", "3abc"}}, true, 400},
      {{{"Host", "x"}, {"Content-Length", "+3"}}, true, 400},
      {{{"Host", "x"}, {"Content-Length", ""}}, true, 400},
      {{{"Host", "x"}, {"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}}, true, 400},
      {{{"Host", "x"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, true, 400},
      {{{"Host", "x"}, {"Transfer-Encoding", "gzip, chunked"}}, true, 501},
      {{{"Host", "www.example.com:8080"}}, true, 0},
      {{{"Host", "127.0.0.1"}}, true, 0},
      {{{"Host", "[::1]:80"}}, true, 0},
      {{{"Host", "xn--bcher-kva.example"}}, true, 0},
      {{{"Host", ""}}, true, 0},  // a request without an authority
      {{{"Host", "a b"}}, true, 400},
      {{{"Host", "a/b"}}, true, 400},
      {{{"Host", "<script>"}}, true, 400},
      {{{"Host", "x:80x"}}, true, 400},
      {{{"Host", "x:123456"}}, true, 400},
      {{{"Host", "[::1"}}, true, 400},
      {{{"Host", "[zz]"}}, true, 400},
      {{{"Host", "x@y"}}, true, 400},
  };
  for (const Case& c : cases) {
    std::string where;
    // Puts the row's fields into one line, such as "Host: x; Content-Length: 3; ", because the
    // rows have no names and a failure could not be told apart otherwise.
    for (const auto& [name, value] : c.fields) where += std::string(name) + ": " + std::string(value) + "; ";
    EXPECT_EQ(http_listener::CheckRequestFields(c.fields, c.http11).status, c.status) << where;
  }
  // Several Cookie fields become the single cookie string the server takes. Names match in any
  // case, blanks are trimmed and the empty field is skipped: "a=1", " b=2 " and "" give "a=1; b=2"
  // with no separator left at the end.
  EXPECT_EQ(http_listener::JoinCookies({{"Cookie", "a=1"}, {"Host", "x"}, {"cookie", " b=2 "}, {"Cookie", ""}}),
            "a=1; b=2");
  // Only the flag differs between the two calls. False gives 414, the status for a URI that is too
  // long, and true gives 431, the one for header fields that are too large.
  EXPECT_EQ(http_listener::OverlongHead(false, 8192, 16384).status, 414);
  EXPECT_EQ(http_listener::OverlongHead(true, 8192, 16384).status, 431);
}

TEST(HttpListenerProtocolTest, RangesDatesAndTypesOfPlainFiles) {
  using http_listener::ByteRange;
  // All rows are parsed against a file of 100 bytes, whose last position is 99. "bytes=-10" means
  // the final ten, 100 - 10 = 90 to 99, an end beyond the file is cut to 99, and a suffix longer
  // than the file gives all of it. A start at 100 cannot be satisfied. Several ranges, another
  // unit, a reversed range or letters are ignored, and the whole file is sent.
  struct Case {
    const char* field;
    ByteRange::Kind kind;
    std::uint64_t first, last;
  } cases[] = {
      {"bytes=0-9", ByteRange::kPart, 0, 9},       {"bytes=5-", ByteRange::kPart, 5, 99},
      {"bytes=-10", ByteRange::kPart, 90, 99},     {"bytes=90-200", ByteRange::kPart, 90, 99},
      {"bytes=-200", ByteRange::kPart, 0, 99},     {"bytes=100-", ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=0-1,5-6", ByteRange::kWhole, 0, 0},  {"items=0-1", ByteRange::kWhole, 0, 0},
      {"bytes=9-3", ByteRange::kWhole, 0, 0},      {"bytes=x-3", ByteRange::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    const ByteRange range = http_listener::ParseRange(c.field, 100);
    EXPECT_EQ(range.kind, c.kind) << c.field;
    // first and last are compared only for a partial range. In the other rows the zeros just fill
    // the struct.
    if (c.kind == ByteRange::kPart) {
      EXPECT_EQ(range.first, c.first) << c.field;
      EXPECT_EQ(range.last, c.last) << c.field;
    }
  }
  // 784111777 is the same moment, in seconds since 1970, as every date in the list of readable
  // forms that follows, so formatting and parsing are held to one value.
  EXPECT_EQ(http_listener::FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The three forms a recipient reads, and what is none of them.
  for (const char* date : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", "Sun Nov 06 08:49:37 1994"}) {
    EXPECT_EQ(http_listener::ParseHttpDate(date), 784111777) << date;
  }
  // Anything that is not entirely one of the three forms gives -1: a zone other than GMT, text
  // after the end, a missing zone or year, an unknown month, a day 32 or an empty string. A caller
  // must test for -1 before comparing it with a file's time.
  for (const char* date : {"yesterday", "Sun, 06 Nov 1994 08:49:37 CET", "Sun, 06 Nov 1994 08:49:37 GMT junk",
                           "Sunday, 06-Nov-94 08:49:37", "Sun Nov  6 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT",
                           "Sun, 32 Nov 1994 08:49:37 GMT", ""}) {
    EXPECT_EQ(http_listener::ParseHttpDate(date), -1) << date;
  }
  EXPECT_STREQ(http_listener::ContentTypeOf("/a/b.PNG"), "image/png");
  // The dot in "/a.b/c" belongs to a directory, so the file has no extension and gets the general
  // binary type. The line above shows that an extension matches in any case.
  EXPECT_STREQ(http_listener::ContentTypeOf("/a.b/c"), "application/octet-stream");
  EXPECT_STREQ(http_listener::ReasonPhrase(431), "Request Header Fields Too Large");
}

// Entries are read from left to right and a later match overrides an earlier one. An entry that
// covers much therefore has to stand before its exceptions.
TEST(HttpListenerProtocolTest, AccessListLetsTheLastMatchingEntryDecide) {
  const auto v4 = [](const char* text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
  };
  // The family must be filled in here and in v4, because the list is handed a plain sockaddr
  // pointer and has nothing else to tell the two layouts apart.
  const auto v6 = [](const char* text) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return address;
  };
  http_listener::AccessList list;
  std::string fault;
  ASSERT_TRUE(list.Parse("-0.0.0.0/0,+127.0.0.1,+192.168/16,-192.168.5.0/24,+[::1]", fault));
  // The list is captured by reference, so the same lambda asks the new entries after the list is
  // parsed again.
  const auto allows = [&](const auto& address) { return list.Allows(reinterpret_cast<const sockaddr*>(&address)); };
  EXPECT_TRUE(allows(v4("127.0.0.1")));
  EXPECT_FALSE(allows(v4("127.0.0.2")));
  EXPECT_TRUE(allows(v4("192.168.4.9")));
  EXPECT_FALSE(allows(v4("192.168.5.9")));
  EXPECT_FALSE(allows(v4("10.0.0.1")));
  EXPECT_TRUE(allows(v6("::1")));
  EXPECT_FALSE(allows(v6("::2")));
  EXPECT_TRUE(allows(v6("::ffff:127.0.0.1")));  // an IPv4 client on an IPv6 socket
  ASSERT_TRUE(list.Parse("", fault));
  EXPECT_TRUE(allows(v4("10.0.0.1")));
  // Each bad entry follows a good one, and fault must name the bad one alone. They are, in order:
  // no sign, an octet above 255, a prefix longer than 32 bits, five octets, an IPv6 prefix longer
  // than 128 bits, and a host name, which the list does not resolve.
  for (const char* bad : {"127.0.0.1", "+300.1.1.1", "+1.2.3.4/40", "+1.2.3.4.5", "+::1/200", "+host.example"}) {
    EXPECT_FALSE(list.Parse(std::string("+10.0.0.1,") + bad, fault)) << bad;
    EXPECT_EQ(fault, bad);
  }
}

TEST(HttpListenerHeadTest, StatusLineCarriesTheReasonOfItsCode) {
  std::string head;
  int status = 0;
  // The number in the server's status line counts and its words do not: "HTTP/1.0 404 OK" leaves
  // as "HTTP/1.1 404 Not Found", with the version raised to the listener's own.
  ASSERT_TRUE(HttpListener::BuildResponseHead("HTTP/1.0 404 OK\r\nContent-Type: text/html\r\n\r\n", nullptr, head,
                                              status));
  EXPECT_EQ(status, 404);
  // A Date field is added when the server's head has none.
  const std::string date = "Date: " + http_listener::CurrentHttpDate() + "\r\n";
  EXPECT_EQ(head, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n" + date + "\r\n");
  ASSERT_TRUE(HttpListener::BuildResponseHead("HTTP/1.1 302 Moved\r\nLocation: /x\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
                                              nullptr, head, status));
  // The server's own Date is passed on as it is and no second one is added.
  EXPECT_EQ(head, "HTTP/1.1 302 Found\r\nLocation: /x\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n");
  // A field holding a line break is never written.
  if (HttpListener::BuildResponseHead("HTTP/1.1 200 OK\r\nX-A: a\nInjected: 1\r\nX-B: b\rInjected: 2\r\n\r\n",
                                      nullptr, head, status)) {
    // Refusing such a head altogether is accepted too, so the checks run only when one was built.
    // Then each LF must follow a CR and each CR must precede an LF. Looking at at - 1 is valid
    // because a head starts with its status line, and at + 1 because a string may be read at its
    // own length.
    for (size_t at = head.find('\n'); at != std::string::npos; at = head.find('\n', at + 1)) {
      EXPECT_EQ(head[at - 1], '\r') << head;
    }
    for (size_t at = head.find('\r'); at != std::string::npos; at = head.find('\r', at + 1)) {
      EXPECT_EQ(head[at + 1], '\n') << head;
    }
    EXPECT_EQ(head.find("\nInjected"), std::string::npos) << head;
  }
  // A status line that ends right after the number is refused, so a caller has to be ready for
  // false and must not use the head then.
  EXPECT_FALSE(HttpListener::BuildResponseHead("HTTP/1.1 200\r\n\r\n", nullptr, head, status));
}

// The prefix goes directly between "=" and the digits, and the attributes after the value stay.
// The field name is recognised in any case but written as the server spelled it, here
// "set-COOKIE".
TEST(HttpListenerHeadTest, UserReferenceCookieGetsTheRoutingPrefix) {
  const std::string cookie = std::string("Quorvel_UserReference=") + kDigits + "; path=/";
  std::string head;
  int status = 0;
  ASSERT_TRUE(HttpListener::BuildResponseHead(("HTTP/1.1 200 OK\r\nset-COOKIE: " + cookie + "\r\n\r\n").c_str(),
                                              "c3d4", head, status));
  EXPECT_EQ(head, std::string("HTTP/1.1 200 OK\r\nset-COOKIE: Quorvel_UserReference=c3d4") + kDigits +
                      "; path=/\r\nDate: " + http_listener::CurrentHttpDate() + "\r\n\r\n");
  // Without a prefix the cookie is returned unchanged, as are other cookies and a user reference
  // with no ";" after its value.
  EXPECT_EQ(HttpListener::RouteUserReferenceCookie(cookie, nullptr), cookie);
  EXPECT_EQ(HttpListener::RouteUserReferenceCookie("other=1; path=/", "c3d4"), "other=1; path=/");
  EXPECT_EQ(HttpListener::RouteUserReferenceCookie(std::string("Quorvel_UserReference=") + kDigits, "c3d4"),
            std::string("Quorvel_UserReference=") + kDigits);  // no ";": not the pattern
}

TEST(HttpListenerFramingTest, FramesAnswersAndDecidesWhetherTheConnectionStaysOpen) {
  // The rules behind the rows: a known length gives Content-Length, and an unknown one gives
  // chunks on HTTP/1.1 but a body ended by the close on HTTP/1.0, which has no chunks. The
  // connection stays open only if the listener can afford it, the server did not ask to close and
  // the browser agrees. HTTP/1.0 must ask for that with keep-alive and also needs a known length.
  // Answers to HEAD, 204 and 304 have no body and get no framing field.
  struct Case {
    const char* version;
    const char* connection;  // the request's field
    bool head;
    bool threadsToSpare;
    int status;
    bool serverCloses;
    long long bodyLength;  // -1: not known when the head leaves
    const char* added;     // fields the listener adds
    bool chunked, keepAlive, bodyless;
  } cases[] = {
      {"1.1", nullptr, false, true, 200, false, -1, "Transfer-Encoding: chunked\r\n", true, true, false},
      {"1.1", nullptr, false, true, 200, false, 12, "Content-Length: 12\r\n", false, true, false},
      {"1.1", nullptr, false, true, 200, false, 0, "Content-Length: 0\r\n", false, true, false},
      {"1.1", "close", false, true, 200, false, -1, "Transfer-Encoding: chunked\r\nConnection: close\r\n", true,
       false, false},
      {"1.1", "Keep-Alive, Upgrade", false, true, 200, false, -1, "Transfer-Encoding: chunked\r\n", true, true,
       false},
      {"1.1", nullptr, false, false, 200, false, -1, "Transfer-Encoding: chunked\r\nConnection: close\r\n", true,
       false, false},
      {"1.1", nullptr, false, true, 200, true, 5, "Content-Length: 5\r\nConnection: close\r\n", false, false,
       false},
      {"1.1", nullptr, true, true, 200, false, -1, "", false, true, true},
      {"1.1", nullptr, true, true, 200, false, 0, "", false, true, true},
      {"1.1", nullptr, false, true, 304, false, 0, "", false, true, true},
      {"1.1", nullptr, false, true, 204, false, -1, "", false, true, true},
      {"1.0", nullptr, false, true, 200, false, -1, "Connection: close\r\n", false, false, false},
      {"1.0", "keep-alive", false, true, 200, false, -1, "Connection: close\r\n", false, false, false},
      {"1.0", "keep-alive", false, true, 200, false, 5, "Content-Length: 5\r\nConnection: keep-alive\r\n", false,
       true, false},
  };
  for (const Case& c : cases) {
    BrowserRequest request;
    request.httpVersion = c.version;
    request.connectionField = c.connection;
    request.headRequest = c.head;
    request.listenerKeepsAlive = c.threadsToSpare;
    const std::string line = "HTTP/1.1 " + std::to_string(c.status) + " X\r\nX-Page: 1\r\n";
    // FrameResponse changes the head in place. It starts out complete with its empty line, and the
    // added fields must land before that line, after those of the server, or the browser would
    // take them for body.
    std::string head = line + "\r\n";
    const ResponseFraming framing = FrameResponse(request, c.status, c.serverCloses, c.bodyLength, head);
    const std::string where = std::string(c.version) + " " + (c.connection ? c.connection : "-") + " " + line +
                              std::to_string(c.bodyLength);
    EXPECT_EQ(head, line + c.added + "\r\n") << where;
    EXPECT_EQ(framing.chunked, c.chunked) << where;
    EXPECT_EQ(framing.keepAlive, c.keepAlive) << where;
    EXPECT_EQ(framing.bodyless, c.bodyless) << where;
  }
}

// The server's head reaches the browser without the fields that frame the
// body or concern the connection: those are the listener's.
TEST(HttpListenerHeadTest, TheServersFramingFieldsAreLeftToTheListener) {
  std::string head;
  int status = 0;
  bool closes = false;
  ASSERT_TRUE(HttpListener::BuildResponseHead(
      "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nX-A: a\r\nTransfer-Encoding: chunked\r\ncontent-length: 5, 5\r\n"
      "Keep-Alive: timeout=5\r\nConnection: keep-alive\r\nTE: trailers\r\nTrailer: X\r\nUpgrade: h2c\r\n"
      "Proxy-Connection: close\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
      nullptr, head, status, &closes));
  // Both lengths, the transfer coding and the fields about the connection are gone, in any case of
  // their names, while X-A and Date stay in order. A length left here could contradict the one
  // FrameResponse adds later.
  EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nX-A: a\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n");
  // Neither "Connection: keep-alive" nor the "close" in Proxy-Connection sets the flag. It reports
  // a "close" in the Connection field, found in any case and anywhere in its list, as the next
  // head shows.
  EXPECT_FALSE(closes);
  ASSERT_TRUE(HttpListener::BuildResponseHead("HTTP/1.1 200 OK\r\nConnection: Upgrade, Close\r\n\r\n", nullptr,
                                              head, status, &closes));
  EXPECT_TRUE(closes);
  EXPECT_EQ(head.find("Connection"), std::string::npos) << head;
}

// Runs a command and returns what it printed.
std::string RunCommand(const std::string& command) {
  std::string output;
  // pclose as the deleter waits for the child on every way out, and a unique_ptr does not call it
  // for null. The exit status is dropped, so a command that fails shows only in its output.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (pipe == nullptr) return output;
  char buffer[4096];
  // Appending by count and not as a C string keeps NUL bytes in an answer.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
  return output;
}

// A listener on a free port of 127.0.0.1 over its own document root, whose
// client "internal" talks to a test ZOSP peer.
class HttpListenerTest : public ::testing::Test {
 protected:
  // QUORVEL_PATH is set before any listener exists, so that its client finds the clients.ini Start
  // writes into this Configuration directory. The last argument of setenv replaces the value an
  // earlier test left in the process.
  void SetUp() override {
    setenv("QUORVEL_PATH", dir_.str().c_str(), 1);
    mkdir(dir_.file("Configuration").c_str(), 0755);
    mkdir(Root("").c_str(), 0755);
    mkdir(Root("app").c_str(), 0755);
    std::ofstream(Root("app/config.zaf")) << "<zaf/>";
    std::ofstream(Root("logo.png")) << "png bytes";
    std::ofstream(Root("settings.ini")) << "[secret]";
  }
  // Ends the listener while the directory it serves from is still there.
  void TearDown() override { listener_.reset(); }

  std::string Root(const std::string& name) const { return dir_.file("webroot/" + name); }

  // The stanza becomes the body of [internal] in clients.ini, mostly a QUORVEL_SERVER line. It is
  // written before the listener is made. An option in extra takes the place of a default of the
  // same name.
  void Start(const std::string& stanza, bool https = false, const HttpListener::Options& extra = {}) {
    std::ofstream(dir_.file("Configuration/clients.ini"))
        << "[Quorvel Client Definitions]\ninternal=\n\n[internal]\n" << stanza << "\n";
    // Port 0 lets the system pick a free port, so tests can run side by side; the "s" after it
    // makes the port HTTPS. One thread is the default so that a request that wrongly keeps the
    // thread makes the next one wait.
    HttpListener::Options options = {
        {"enable_directory_listing", "no"},
        {"index_files", "nothing.zaf,config.zaf"},
        {"num_threads", "1"},
        {"document_root", Root("")},
        {"listening_ports", https ? "127.0.0.1:0s" : "127.0.0.1:0"},
    };
    for (const auto& option : extra) {
      // The old entry is erased before the new one is added, so each name occurs once:
      // {"num_threads", "4"} removes the "1" and does not stand beside it.
      auto same = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == option.first; });
      if (same != options.end()) options.erase(same);
      options.push_back(option);
    }
    if (https) {
      // Key and certificate are made separately and then joined, because the ssl_certificate
      // option names one file that holds both.
      const std::string key = dir_.file("key.pem"), certificate = dir_.file("cert.pem");
      RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key + " -out " +
          certificate + " 2>/dev/null");
      RunCommand("cat " + key + " " + certificate + " > " + dir_.file("server.pem"));
      options.emplace_back("ssl_certificate", dir_.file("server.pem"));
    }
    listener_ = std::make_unique<HttpListener>(options);
    // The own server has to be handed over between construction and Start, before requests can
    // arrive.
    if (own_ != nullptr) listener_->UseOwnServer(own_);
    ASSERT_TRUE(listener_->Start());
    // The number the system picked is known only after Start. One address was configured, so
    // exactly one port must come back, and it must no longer be 0.
    const std::vector<int> ports = listener_->GetListeningPorts();
    ASSERT_EQ(ports.size(), 1u);
    ASSERT_GT(ports[0], 0);
    base_ = std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(ports[0]);
    port_ = ports[0];
  }
  // As the server's main object starts it: threads to spare, keep-alive on.
  void StartKeepingAlive(const std::string& stanza) {
    Start(stanza, false, {{"num_threads", "4"}, {"enable_keep_alive", "yes"}, {"tcp_nodelay", "1"}});
  }
  // Host and the final empty line are supplied here. Each entry in fields must bring its own line
  // break, or it would run into that empty line and the head would not end.
  static std::string Get(const std::string& target, const std::string& fields = "",
                         const std::string& version = "HTTP/1.1") {
    return "GET " + target + " " + version + "\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
  }
  using Response = test::RawHttpConnection::Response;
  static std::string Field(const Response& response, const char* name) {
    return test::RawHttpConnection::Field(response.head, name);
  }

  // The response head and body that curl got.
  std::string Curl(const std::string& arguments) {
    return RunCommand("curl -sk --max-time 20 -i " + arguments + " 2>&1");
  }

  // Declared first and so destroyed last, after the listener that reads from it.
  test::TempDir dir_;
  // The test keeps ownership and must set this before it calls Start, which reads it once.
  OwnServer* own_ = nullptr;  // handed to the listener at its start
  std::unique_ptr<HttpListener> listener_;
  std::string base_;
  int port_ = 0;
};

TEST_F(HttpListenerTest, PageGoesThroughTheServerAndFilesAreServedDirectly) {
  test::ZospTestPeer peer;
  Start("QUORVEL_SERVER=" + peer.Entry());
  const std::string page = Curl("'" + base_ + "/page.zml?x=1' -H 'Cookie: a=b'");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("<p>path /page.zml query x=1</p>"), std::string::npos) << page;
  ASSERT_TRUE(peer.WaitFor(1));
  const test::ZospTestPeer::Seen seen = peer.Last();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.pathTranslated, Root("page.zml"));
  // The client adds its own cookie behind the browser's. The full header, checked next, still
  // carries the browser's cookie alone.
  EXPECT_EQ(seen.cookie, "a=b; QuorvelClient=internal");
  EXPECT_NE(seen.fullHeader.find("Cookie:a=b\r\n"), std::string::npos) << seen.fullHeader;

  const std::string logo = Curl(base_ + "/logo.png");
  EXPECT_EQ(logo.rfind("HTTP/1.1 200", 0), 0u) << logo;
  EXPECT_NE(logo.find("png bytes"), std::string::npos);
  EXPECT_EQ(Curl(base_ + "/settings.ini").rfind("HTTP/1.1 403", 0), 0u);
  EXPECT_EQ(Curl(base_ + "/app").rfind("HTTP/1.1 301", 0), 0u);
  // The picture, the forbidden file and the redirect were settled by the listener, so the count
  // still stands at the one page request.
  EXPECT_EQ(peer.Count(), 1u);  // none of these reached the server

  // The file's time goes with the request, as the listener read it when it
  // mapped the path (a file that is not there has none).
  const utimbuf time{1234567890, 1234567890};
  ASSERT_EQ(utime(Root("app/config.zaf").c_str(), &time), 0);
  const std::string index = Curl(base_ + "/app/");
  EXPECT_NE(index.find("<p>path /app/config.zaf query </p>"), std::string::npos) << index;
  ASSERT_TRUE(peer.WaitFor(2));
  EXPECT_EQ(peer.Last().pathTranslated, Root("app/config.zaf"));
  EXPECT_EQ(peer.Last().fileTime, 1234567890u);
  // seen is a copy of the first request, so the second has not overwritten it. /page.zml has no
  // file, and the missing time goes out as 0, not as the -1 of the mapping.
  EXPECT_EQ(seen.fileTime, 0u);
}

TEST_F(HttpListenerTest, PlainFilesAnswerConditionsAndRanges) {
  // Plain files need no server. With a dead port behind the listener, an answer that went through
  // the client would be an error page.
  StartKeepingAlive("QUORVEL_SERVER=127.0.0.1," + std::to_string(test::DeadPort()));
  test::RawHttpConnection browser(port_);
  ASSERT_TRUE(browser.Send(Get("/logo.png")));
  const Response whole = browser.Read();
  EXPECT_EQ(whole.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << whole.head;
  EXPECT_EQ(Field(whole, "Content-Type"), "image/png");
  EXPECT_NE(Field(whole, "Date"), "");
  EXPECT_NE(Field(whole, "Last-Modified"), "");
  const std::string tag = Field(whole, "ETag");
  ASSERT_NE(tag, "");
  // The first answer supplies the tag and time that the conditions quote. The file is "png bytes",
  // nine bytes at positions 0 to 8: 4-6 is "byt", the last three are "tes", and a start at 50 is
  // past the end. A failed If-Range drops the range and sends the whole file. Of the two-digit
  // years, 44 is read as 2044 and 94 as 1994.
  struct Case {
    std::string fields;
    const char* status;
    const char* body;
  } cases[] = {
      {"If-None-Match: " + tag + "\r\n", "HTTP/1.1 304", ""},
      {"If-Modified-Since: " + Field(whole, "Last-Modified") + "\r\n", "HTTP/1.1 304", ""},
      // The older forms of a date are read too (a later one: not modified).
      {"If-Modified-Since: Sunday, 06-Nov-44 08:49:37 GMT\r\n", "HTTP/1.1 304", ""},
      {"If-Modified-Since: Sun Nov  6 08:49:37 2044\r\n", "HTTP/1.1 304", ""},
      {"If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\n", "HTTP/1.1 200", "png bytes"},
      {"If-Modified-Since: Sun Nov  6 08:49:37 1994\r\n", "HTTP/1.1 200", "png bytes"},
      {"If-None-Match: \"other\"\r\n", "HTTP/1.1 200", "png bytes"},
      {"Range: bytes=4-6\r\n", "HTTP/1.1 206", "byt"},
      {"Range: bytes=-3\r\n", "HTTP/1.1 206", "tes"},
      {"Range: bytes=4-6\r\nIf-Range: \"other\"\r\n", "HTTP/1.1 200", "png bytes"},
      {"Range: bytes=50-\r\n", "HTTP/1.1 416", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(browser.Send(Get("/logo.png", c.fields)));
    // A 304 carries no body, so Read is told to stop after the head. All cases share one
    // connection, and an answer framed wrongly would upset the next case.
    const Response answer = browser.Read(20, std::string(c.status) == "HTTP/1.1 304");
    EXPECT_EQ(answer.head.rfind(c.status, 0), 0u) << c.fields << answer.head;
    EXPECT_EQ(answer.body, c.body) << c.fields;
  }
  ASSERT_TRUE(browser.Send("HEAD /logo.png HTTP/1.1\r\nHost: x\r\n\r\n"));
  const Response head = browser.Read(20, true);
  // HEAD reports the length GET would send, nine bytes, with no body behind it.
  EXPECT_EQ(Field(head, "Content-Length"), "9");
  // Other methods are refused, and the body they carry is never read as a
  // request: the connection closes.
  ASSERT_TRUE(browser.Send("POST /logo.png HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody"));
  const Response refused = browser.Read();
  EXPECT_EQ(refused.head.rfind("HTTP/1.1 405", 0), 0u) << refused.head;
  EXPECT_EQ(Field(refused, "Allow"), "GET, HEAD");
  EXPECT_TRUE(browser.ClosedWithin(5));
  // An HTTP/1.0 request keeps its connection only when it asks to.
  test::RawHttpConnection old(port_);
  ASSERT_TRUE(old.Send(Get("/logo.png", "", "HTTP/1.0")));
  EXPECT_EQ(Field(old.Read(), "Connection"), "close");
  EXPECT_TRUE(old.ClosedWithin(5));
}

TEST_F(HttpListenerTest, ABrowserThatLeavesDuringALargeFileEndsOnlyItsConnection) {
  // 32 MiB is far more than the socket buffers take, so the listener is still sending when the
  // browser goes.
  std::ofstream(Root("large.bin")) << std::string(32 << 20, 'z');
  Start("QUORVEL_SERVER=127.0.0.1," + std::to_string(test::DeadPort()));
  // Each connection closes at the end of its round, in the middle of the transfer. Writing to a
  // closed socket can raise SIGPIPE, which by default ends the process, and the listener runs
  // inside this one. The request after the loop shows that it still serves.
  for (int i = 0; i < 5; ++i) {
    test::RawHttpConnection browser(port_);
    ASSERT_TRUE(browser.Send(Get("/large.bin")));
    browser.Read(5, true);  // the head, then away with most of the file unread
  }
  test::RawHttpConnection next(port_);
  ASSERT_TRUE(next.Send(Get("/logo.png")));
  EXPECT_EQ(next.Read().body, "png bytes");
}

TEST_F(HttpListenerTest, PostedBodiesAndFileRequestsFromTheServer) {
  test::ZospTestPeer peer;
  Start("QUORVEL_SERVER=" + peer.Entry());
  // An empty POST must still reach the server as a POST with an empty body, not be dropped or
  // turned into a GET.
  Curl("-X POST -H 'Content-Length: 0' '" + base_ + "/p.zml'");
  ASSERT_TRUE(peer.WaitFor(1));
  EXPECT_EQ(peer.Last().method, "POST");
  EXPECT_EQ(peer.Last().body, "");

  const std::string big(10000, 'x');
  // The body is 6 + 10000 = 10006 bytes and must arrive whole and in order.
  Curl("--data-binary 'a=1&b=" + big + "' '" + base_ + "/p.zml'");
  ASSERT_TRUE(peer.WaitFor(2));
  EXPECT_EQ(peer.Last().body, "a=1&b=" + big);

  // The server may read a file of the document root through the listener,
  // and nothing outside it.
  const std::string inside = Curl("'" + base_ + "/p.zml?file=" + Root("logo.png") + "'");
  EXPECT_NE(inside.find("<p>file png bytes</p>"), std::string::npos) << inside;
  // clients.ini exists and this process can read it, but it lies beside the web root. fileFound is
  // false because of where the file is, not because it is missing.
  Curl("'" + base_ + "/p.zml?file=" + dir_.file("Configuration/clients.ini") + "'");
  ASSERT_TRUE(peer.WaitFor(4));
  EXPECT_FALSE(peer.Last().fileFound);
}

TEST_F(HttpListenerTest, StatusAndRoutingPrefixComeFromTheServersHead) {
  test::ZospTestPeer peer([](net::ZospServer& server, test::ZospTestPeer::Seen&) {
    test::ZospTestPeer::Send(server, net::ZOSP_HEADER,
                             std::string("HTTP/1.1 404 OK\r\nSet-Cookie: Quorvel_UserReference=") + kDigits +
                                 "; path=/\r\n\r\n");
    test::ZospTestPeer::Send(server, net::ZOSP_BODY, "gone");
    server.EndZospRequest();
  });
  // Two entries: the client adds a routing cookie, the listener its prefix.
  Start("QUORVEL_SERVER=" + peer.Entry() + ":" + peer.Entry());
  const std::string answer = Curl(base_ + "/x.zml");
  EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "7F000001%04X", peer.Port());
  EXPECT_NE(answer.find(std::string("Set-Cookie: Quorvel_UserReference=") + prefix + kDigits + "; path=/\r\n"),
            std::string::npos)
      << answer;
}

TEST_F(HttpListenerTest, StoppedServerGivesTheConnectErrorPage) {
  Start("QUORVEL_SERVER=127.0.0.1," + std::to_string(test::DeadPort()));
  const std::string answer = Curl(base_ + "/page.zml");
  EXPECT_EQ(answer.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(answer.find("Error Code: 602"), std::string::npos) << answer;
}

TEST_F(HttpListenerTest, DamagedClientsIniIsLoggedAndAnsweredWithAnErrorPage) {
  // Created before Start so that it also catches lines written while the listener sets up its
  // client.
  test::EventLogLines log;
  Start("QUORVEL_SERVER=");
  EXPECT_NE(Curl(base_ + "/page.zml").find("Error Code: 602"), std::string::npos);
  // Other events may be logged as well, so the message may stand in any line. The page alone would
  // not do: error 602 is also what a server that is down gives.
  bool logged = false;
  for (const std::string& line : log.Lines()) {
    logged = logged || line.find("HTTP Listener: the client \"internal\" could not be set up: An error occurred "
                                 "while parsing the config file") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(HttpListenerTest, KeepAliveCarriesAnswersAndFilesOnOneConnection) {
  test::ZospTestPeer peer;
  StartKeepingAlive("QUORVEL_SERVER=" + peer.Entry());
  test::RawHttpConnection browser(port_);
  ASSERT_TRUE(browser.Send(Get("/page.zml?n=1")));
  Response first = browser.Read();
  ASSERT_TRUE(first.complete) << first.head;
  EXPECT_EQ(first.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first.head;
  // Framed once: by its length when it arrived whole, else in chunks.
  EXPECT_EQ(Field(first, "Content-Length"), first.chunked ? "" : std::to_string(first.body.size())) << first.head;
  EXPECT_EQ(Field(first, "Connection"), "");
  EXPECT_EQ(first.body, "<p>path /page.zml query n=1</p>");

  // Two requests sent at once are answered in turn.
  ASSERT_TRUE(browser.Send(Get("/page.zml?n=2") + Get("/logo.png")));
  Response second = browser.Read();
  EXPECT_EQ(second.body, "<p>path /page.zml query n=2</p>") << second.head;
  Response file = browser.Read();
  EXPECT_EQ(file.body, "png bytes") << file.head;

  // A posted body is read whole, so the next request follows it.
  ASSERT_TRUE(browser.Send("POST /page.zml HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\nname=Al" +
                           Get("/page.zml?n=after")));
  // The seven bytes "name=Al" have to be taken off the connection before the next head is looked
  // for. If they stayed, they would be read as the start of the GET that follows.
  EXPECT_EQ(browser.Read().body, "<p>path /page.zml query </p>");
  EXPECT_EQ(browser.Read().body, "<p>path /page.zml query n=after</p>");
  // Four requests so far: n=1, n=2, the POST and n=after. The picture between them is not counted,
  // since it never goes to the peer.
  ASSERT_TRUE(peer.WaitFor(4));
  // A body in chunks (with a chunk extension and a trailer) reaches the
  // server whole with the length that arrived; the next request follows it.
  {
    test::RawHttpConnection chunked(port_);
    // Chunks of 3 and 4 bytes make "abc=def", so the server is told a length of 7. The extension
    // after the 3 and the trailer after the last chunk are dropped, and only when the trailer is
    // consumed too can the request for the picture be read.
    ASSERT_TRUE(chunked.Send("POST /page.zml HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "3;ext=1\r\nabc\r\n4\r\n=def\r\n0\r\nX-Trailer: t\r\n\r\n" +
                             Get("/logo.png")));
    Response answer = chunked.Read();
    EXPECT_EQ(Field(answer, "Connection"), "") << answer.head;
    EXPECT_EQ(chunked.Read().body, "png bytes");
    ASSERT_TRUE(peer.WaitFor(5));
    EXPECT_EQ(peer.Last().body, "abc=def");
    EXPECT_EQ(peer.Last().contentLength, "7");
  }
  {
    // Damaged chunk framing never reaches the server.
    test::RawHttpConnection damaged(port_);
    ASSERT_TRUE(damaged.Send("POST /page.zml HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "zz\r\nabc\r\n0\r\n\r\n"));
    // The listener answers by itself and then closes, because after bad framing it cannot tell
    // where the next request begins.
    Response answer = damaged.Read();
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 400", 0), 0u) << answer.head;
    EXPECT_NE(answer.body.find("The request body is not valid chunked data."), std::string::npos) << answer.body;
    EXPECT_TRUE(damaged.ClosedWithin(5));
  }

  ASSERT_TRUE(browser.Send("HEAD /page.zml HTTP/1.1\r\nHost: x\r\n\r\n"));
  // An answer to HEAD has to be complete with its head alone. A chunked body here would leave
  // bytes that the next Read took for a head.
  Response head = browser.Read(20, true);
  EXPECT_TRUE(head.complete && !head.chunked) << head.head;

  // The browser's "Connection: close" is obeyed.
  ASSERT_TRUE(browser.Send(Get("/page.zml?n=3", "Connection: close\r\n")));
  Response last = browser.Read();
  EXPECT_EQ(last.body, "<p>path /page.zml query n=3</p>");
  EXPECT_EQ(Field(last, "Connection"), "close");
  EXPECT_TRUE(browser.ClosedWithin(5));
  EXPECT_TRUE(peer.WaitFor(7));
  // The four from before, the chunked POST, the HEAD and n=3 make seven. The damaged request would
  // be an eighth.
  EXPECT_EQ(peer.Count(), 7u);
}

TEST_F(HttpListenerTest, ConnectionClosesAfterErrorsAndOldClientsButIdleOnesHoldNoThread) {
  test::ZospTestPeer peer([](net::ZospServer& server, test::ZospTestPeer::Seen& seen) {
    if (seen.queryString == "cut") {
      test::ZospTestPeer::Send(server, net::ZOSP_HEADER, "HTTP/1.1 200 OK\r\n\r\n");
      test::ZospTestPeer::Send(server, net::ZOSP_BODY, "part");
      // Returning without EndZospRequest is how this peer breaks off an answer. The head and
      // "part" may have left for the browser by then, so the status can no longer be changed.
      return;  // no end message: the answer breaks off
    }
    test::ZospTestPeer::Send(server, net::ZOSP_HEADER, "HTTP/1.1 200 OK\r\n\r\n");
    test::ZospTestPeer::Send(server, net::ZOSP_BODY, "whole");
    server.EndZospRequest();
  });
  StartKeepingAlive("QUORVEL_SERVER=" + peer.Entry());
  {
    test::RawHttpConnection browser(port_);
    ASSERT_TRUE(browser.Send(Get("/a.zml?cut")));
    Response cut = browser.Read(5);
    // The browser learns of the break from the missing last chunk and the close. Ending the chunks
    // properly would make "part" look like the whole page.
    EXPECT_FALSE(cut.complete) << "no last chunk";
    EXPECT_EQ(cut.body, "part");
    EXPECT_TRUE(browser.ClosedWithin(5));
  }
  {
    // An HTTP/1.0 body ends with the close, unless it arrived whole before
    // it left: it then carries its length, and the connection stays open
    // as the browser asked.
    test::RawHttpConnection browser(port_);
    ASSERT_TRUE(browser.Send(Get("/a.zml", "Connection: keep-alive\r\n", "HTTP/1.0")));
    Response old = browser.Read();
    EXPECT_TRUE(old.complete);
    EXPECT_EQ(old.body, "whole");
    // Either outcome is right, depending on whether all five bytes of "whole" were in before the
    // head left. Only with a length can an HTTP/1.0 connection stay open, so the Connection field
    // must agree with it.
    const bool measured = Field(old, "Content-Length") == "5";
    EXPECT_EQ(Field(old, "Connection"), measured ? "keep-alive" : "close") << old.head;
  }
  // Stopped by hand first, because Start writes the new clients.ini and builds the next listener
  // before it would let go of the old one.
  listener_.reset();
  // The server cannot be reached: the error page, then the close.
  Start("QUORVEL_SERVER=127.0.0.1," + std::to_string(test::DeadPort()), false,
        {{"num_threads", "4"}, {"enable_keep_alive", "yes"}});
  {
    test::RawHttpConnection browser(port_);
    ASSERT_TRUE(browser.Send(Get("/a.zml")));
    Response page = browser.Read();
    EXPECT_EQ(page.head.rfind("HTTP/1.1 500 ", 0), 0u) << page.head;
    EXPECT_TRUE(browser.ClosedWithin(5));
  }
  listener_.reset();
  // With one forwarding thread, connections kept open between answers hold
  // no thread: every other browser is still served, and stays open too.
  Start("QUORVEL_SERVER=" + peer.Entry(), false, {{"num_threads", "1"}, {"enable_keep_alive", "yes"}});
  // The vector keeps all connections open, eight after four rounds of a page and a plain file.
  // With a single thread, a connection that held it while idle would make the next Read run into
  // its five seconds.
  std::vector<std::unique_ptr<test::RawHttpConnection>> browsers;
  for (int i = 0; i < 4; ++i) {
    for (const char* path : {"/a.zml", "/logo.png"}) {
      browsers.push_back(std::make_unique<test::RawHttpConnection>(port_));
      ASSERT_TRUE(browsers.back()->Send(Get(path)));
      Response answer = browsers.back()->Read(5);
      EXPECT_TRUE(answer.complete) << path;
      EXPECT_EQ(Field(answer, "Connection"), "") << path << "\n" << answer.head;
    }
  }
  // The connections were not merely left open: each one takes another request, including those
  // that carried a file before.
  for (auto& browser : browsers) {
    ASSERT_TRUE(browser->Send(Get("/a.zml")));
    EXPECT_EQ(browser->Read(5).body, "whole");
  }
}

TEST_F(HttpListenerTest, AnAnswerTheBrowserHasNotReadYetHoldsNeitherThreadNorServer) {
  // 200 pieces of 100000 bytes are 20 million bytes, more than the socket buffers would normally
  // hold. The listener has to store the rest itself for the server to finish while the browser
  // reads nothing.
  constexpr int kPieces = 200;
  constexpr size_t kPiece = 100000;
  test::ZospTestPeer peer([](net::ZospServer& server, test::ZospTestPeer::Seen&) {
    test::ZospTestPeer::Send(server, net::ZOSP_HEADER, "HTTP/1.1 200 OK\r\n\r\n");
    for (int i = 0; i < kPieces; ++i) {
      // Each piece is filled with one letter, in turn from a to z, so that a lost, doubled or
      // swapped piece shows in the comparison at the end and not only in the size.
      test::ZospTestPeer::Send(server, net::ZOSP_BODY, std::string(kPiece, static_cast<char>('a' + i % 26)));
    }
    server.EndZospRequest();
  });
  // One forwarding thread: were it held by the first browser, the second
  // would wait.
  Start("QUORVEL_SERVER=" + peer.Entry(), false, {{"num_threads", "1"}});
  test::RawHttpConnection first(port_);
  ASSERT_TRUE(first.Send(Get("/big.zml")));
  // The whole answer left the server before the browser read a byte of it.
  ASSERT_TRUE(peer.WaitFor(1));
  test::RawHttpConnection second(port_);
  ASSERT_TRUE(second.Send(Get("/big.zml")));
  // The second browser gets its full answer while the first has still read nothing, which needs
  // both the one thread and the peer to be free again.
  EXPECT_EQ(second.Read(20).body.size(), kPieces * kPiece);
  const Response answer = first.Read(20);
  ASSERT_EQ(answer.body.size(), kPieces * kPiece);
  for (int i = 0; i < kPieces; ++i) {
    EXPECT_EQ(answer.body.substr(i * kPiece, kPiece), std::string(kPiece, static_cast<char>('a' + i % 26))) << i;
  }
}

// This process's server as "127.0.0.1,1": it keeps what it is given for the
// test to answer as a worker would, or refuses it.
class QueueOfOwnServer : public OwnServer {
 public:
  // Matches the entry the test writes to clients.ini. It is this answer that sends requests to
  // Queue and not over a connection to port 1.
  bool IsReachedAt(const std::string& address, unsigned short port) const override {
    return address == "127.0.0.1" && port == 1;
  }
  // Called by the listener's threads while the test thread takes requests out, hence the lock. On
  // true the connection has been moved into the list and belongs to it. On false the reason is set
  // and the connection stays with the caller.
  bool Queue(std::unique_ptr<net::ZospServer>& connection, net::RefusalKind& refusal) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (refusing) {
      refusal = refusal_;
      return false;
    }
    queued.push_back(std::move(connection));
    return true;
  }
  unsigned WaitLimit() const override { return 0; }
  // Hands out the oldest request and passes its ownership on. It polls 2000 times at 10 ms, about
  // 20 seconds, and then gives nullptr, which callers must check. The lock ends with the inner
  // block, before the sleep, so that Queue can get in between.
  std::unique_ptr<net::ZospServer> Take() {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!queued.empty()) {
          std::unique_ptr<net::ZospServer> taken = std::move(queued.front());
          queued.erase(queued.begin());
          return taken;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  // Guards queued, refusing and refusal_, which the listener's threads and the test both use.
  std::mutex mutex;
  std::vector<std::unique_ptr<net::ZospServer>> queued;
  bool refusing = false;
  net::RefusalKind refusal_ = net::RefusalKind::kBusy;
};

TEST_F(HttpListenerTest, TheOwnServerAnswersInProcessAndItsRefusalsReachTheBrowser) {
  QueueOfOwnServer own;
  own_ = &own;
  Start("QUORVEL_SERVER=127.0.0.1,1");

  // Answered by a "worker" that reads the request as the server would.
  test::RawHttpConnection browser(port_);
  ASSERT_TRUE(browser.Send(Get("/page.zml?a=1", "Cookie: b=2; QuorvelClient=forged\r\n")));
  std::unique_ptr<net::ZospServer> connection = own.Take();
  ASSERT_NE(connection, nullptr);
  uint64_t fileTime = 0;
  // Reads the request in as a worker does. The parameters asked for below are available only once
  // this has succeeded.
  ASSERT_TRUE(connection->ReadZospRequest(fileTime));
  const char* value = nullptr;
  int length = 0;
  ASSERT_TRUE(connection->GetRequestParam(net::ZOSP_QUERY_STRING, value, length));
  EXPECT_STREQ(value, "a=1");
  ASSERT_TRUE(connection->GetRequestParam(net::ZOSP_HTTP_COOKIE, value, length));
  // The QuorvelClient value the browser sent is replaced, not followed by a second one, so the
  // page sees only the name of the listener's client.
  EXPECT_STREQ(value, "b=2; QuorvelClient=internal");
  ASSERT_TRUE(connection->WriteZospMessage(net::ZOSP_HEADER, ZoText("HTTP/1.1 200 OK\r\nX-Own: 1\r\n\r\n"), true));
  ASSERT_TRUE(connection->WriteZospMessage(net::ZOSP_BODY, ZoText("in-process"), true));
  ASSERT_TRUE(connection->EndZospRequest());
  EXPECT_FALSE(connection->IsValid());  // never kept
  connection.reset();
  Response answer = browser.Read(10);
  EXPECT_EQ(Field(answer, "X-Own"), "1");
  EXPECT_EQ(answer.body, "in-process");

  // A worker that lets go of the request without its end: the client's page.
  ASSERT_TRUE(browser.Send(Get("/page.zml")));
  connection = own.Take();
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(connection->ReadZospRequest(fileTime));
  // Destroying the connection without EndZospRequest stands for a worker that gave up. Nothing had
  // been sent yet, so the browser can still get a full error page with status 500.
  connection.reset();
  answer = browser.Read(10);
  EXPECT_EQ(answer.head.rfind("HTTP/1.1 500 ", 0), 0u) << answer.head;
  EXPECT_NE(answer.body.find("Error Code: 605"), std::string::npos) << answer.body;

  // A full queue and a stopping server: the server's own 503, without the
  // field meant for connectors.
  const struct {
    net::RefusalKind kind;
    const char* page;
  } refusals[] = {{net::RefusalKind::kBusy, "too busy"}, {net::RefusalKind::kStopping, "shutting down"}};
  for (const auto& refusal : refusals) {
    {
      // The lock makes both values change together for the listener's thread that calls Queue,
      // which would otherwise race with this one.
      std::lock_guard<std::mutex> lock(own.mutex);
      own.refusing = true;
      own.refusal_ = refusal.kind;
    }
    test::RawHttpConnection refused(port_);
    ASSERT_TRUE(refused.Send(Get("/page.zml")));
    answer = refused.Read(10);
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer.head;
    EXPECT_EQ(Field(answer, "Retry-After"), "5");
    // Field gives an empty string for a field that is not there, so this checks that it was taken
    // out.
    EXPECT_EQ(Field(answer, net::kRefusalField), "");
    EXPECT_NE(answer.body.find(refusal.page), std::string::npos) << answer.body;
  }
}

TEST_F(HttpListenerTest, HttpsWithATestCertificate) {
  test::ZospTestPeer peer;
  // The flag makes Start create a self-signed certificate. Curl passes -k, so it is accepted, and
  // the query shows that the request came through TLS whole.
  Start("QUORVEL_SERVER=" + peer.Entry(), true);
  const std::string page = Curl("'" + base_ + "/page.zml?tls=1'");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("query tls=1"), std::string::npos) << page;
}

}  // namespace
}  // namespace quorvel::server
