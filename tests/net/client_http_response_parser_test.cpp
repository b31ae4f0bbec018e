#include "net/client_http_response_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::net {
namespace {

std::string Name(void* handle) {
  unsigned length = 0;
  const char* name = ZoHttpGetFieldName(handle, &length);
  return std::string(name, length);
}

std::string Value(void* handle) {
  unsigned length = 0;
  const char* value = ZoHttpGetFieldValue(handle, &length);
  return std::string(value, length);
}

TEST(ClientHttpResponseParserTest, RedirectHeadGivesStatusAndTrimmedField) {
  const char head[] = "HTTP/1.1 302 Found\r\nLocation: http://example.test/next\r\n\r\n";
  void* response = ZoHttpParseResponse(head, true);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(ZoHttpGetStatusCode(response), 302u);
  unsigned length = 0;
  EXPECT_STREQ(ZoHttpGetReasonPhrase(response, &length), "Found");
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(ZoHttpFirstResponseHeader(response), head + 20);
  ASSERT_EQ(ZoHttpGetFieldCount(response), 1u);
  ASSERT_TRUE(ZoHttpGetFieldInfo(response, 0));
  EXPECT_EQ(Name(response), "Location");
  EXPECT_EQ(Value(response), "http://example.test/next");
  ZoHttpReleaseResponse(response);
}

TEST(ClientHttpResponseParserTest, MalformedHeadsGiveNoHandle) {
  const char* const bad[] = {
      "HTTP/1.1 200\r\n\r\n",                      // no reason phrase and no space
      "HTTP/1.1 20 OK\r\n\r\n",                    // two digits
      "HTTP/1.1 2000 OK\r\n\r\n",                  // four digits
      "HTTP/1.1 200 OK",                           // no line end
      "HTTP/1.1 200 OK\r\r\n",                     // CR without LF
      "HTTP/11 200 OK\r\n\r\n",                    // no dot in the version
      "HTTX/1.1 200 OK\r\n\r\n",                   // not HTTP
      "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n",  // field without name
      "HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n",        // CR inside a value without LF
      "HTTP/1.1 200 OK\r\nA: b\r\n\rX",            // CR without LF at a line start
      "HTTP/1.1 200 OK\r\nBroken\r\nName: v\r\n\r\n",  // a name running over a line end
      "",
  };
  for (const char* head : bad) EXPECT_EQ(ZoHttpParseResponse(head, true), nullptr) << head;
  EXPECT_EQ(ZoHttpParseResponse(nullptr, true), nullptr);
}

TEST(ClientHttpResponseParserTest, FoldedFieldKeepsBothLines) {
  const char head[] = "HTTP/1.0 200 OK\r\nX-Long: first\r\n\tsecond\r\nX-Next: n\r\n\r\n";
  void* response = ZoHttpParseResponse(head, true);
  ASSERT_NE(response, nullptr);
  ASSERT_EQ(ZoHttpGetFieldCount(response), 2u);
  ASSERT_TRUE(ZoHttpGetFieldInfo(response, 0));
  EXPECT_EQ(Value(response), "first\r\n\tsecond");
  ASSERT_TRUE(ZoHttpGetFieldInfo(response, 1));
  EXPECT_EQ(Name(response), "X-Next");
  EXPECT_EQ(Value(response), "n");
  ZoHttpReleaseResponse(response);
}

TEST(ClientHttpResponseParserTest, MissingEmptyLineFailsOnlyWhenFieldsAreParsed) {
  const char head[] = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n";
  EXPECT_EQ(ZoHttpParseResponse(head, true), nullptr);
  void* response = ZoHttpParseResponse(head, false);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(ZoHttpGetStatusCode(response), 404u);
  EXPECT_EQ(ZoHttpGetFieldCount(response), 0u);
  ZoHttpReleaseResponse(response);

  // A head may end right after its status line.
  response = ZoHttpParseResponse("HTTP/1.1 204 No Content\r\n", true);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(ZoHttpGetFieldCount(response), 0u);
  ZoHttpReleaseResponse(response);
}

TEST(ClientHttpResponseParserTest, InvalidHandlesAndIndexes) {
  EXPECT_EQ(ZoHttpGetStatusCode(nullptr), 500u);
  EXPECT_EQ(ZoHttpGetFieldCount(nullptr), 0u);
  EXPECT_FALSE(ZoHttpGetFieldInfo(nullptr, 0));
  EXPECT_EQ(ZoHttpGetFieldName(nullptr, nullptr), nullptr);
  EXPECT_EQ(ZoHttpGetReasonPhrase(nullptr, nullptr), nullptr);
  EXPECT_EQ(ZoHttpFirstResponseHeader(nullptr), nullptr);
  int notAResponse = 7;
  EXPECT_EQ(ZoHttpGetStatusCode(&notAResponse), 500u);
  ZoHttpReleaseResponse(&notAResponse);  // ignored

  void* response = ZoHttpParseResponse("HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", true);
  ASSERT_NE(response, nullptr);
  ASSERT_TRUE(ZoHttpGetFieldInfo(response, 0));
  EXPECT_FALSE(ZoHttpGetFieldInfo(response, 1));
  unsigned length = 9;
  EXPECT_STREQ(ZoHttpGetFieldName(response, &length), "");
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(ZoHttpGetFieldValue(response, nullptr), "");
  ZoHttpReleaseResponse(response);
}

}  // namespace
}  // namespace quorvel::net

namespace quorvel::net {
namespace {

TEST(RouteUserReferenceCookieTest, PrefixGoesBeforeTheDigitsAndEverythingElseStays) {
  const std::string digits = "0123456789abcdef01234567";
  struct Case {
    std::string value;
    const char* prefix;
    std::string routed;
  } cases[] = {
      {"Quorvel_UserReference=" + digits + "; path=/", "c3d4", "Quorvel_UserReference=c3d4" + digits + "; path=/"},
      {"Quorvel_UserReference=" + digits + "; path=/", nullptr, "Quorvel_UserReference=" + digits + "; path=/"},
      {"Quorvel_UserReference=" + digits + "; path=/", "", "Quorvel_UserReference=" + digits + "; path=/"},
      // Text before the cookie and the name's own case are kept.
      {" quorvel_userreference=" + digits + ";Secure", "0A0000024A62",
       " quorvel_userreference=0A0000024A62" + digits + ";Secure"},
      {"other=1; path=/", "c3d4", "other=1; path=/"},
      // Not a reference: no ";" after the digits, or too few digits.
      {"Quorvel_UserReference=" + digits, "c3d4", "Quorvel_UserReference=" + digits},
      {"Quorvel_UserReference=0123;", "c3d4", "Quorvel_UserReference=0123;"},
  };
  for (const Case& c : cases) EXPECT_EQ(RouteUserReferenceCookie(c.value, c.prefix), c.routed) << c.value;
}

}  // namespace
}  // namespace quorvel::net
