/*
 * Calls the forwarding rules as plain functions, with no web server running. Tables of inputs and
 * expected results go through ErrorPageStatus, JoinCookieFields and RouteResponseField, and the
 * status and directive checks get values on both sides of their bounds. A failing table row prints
 * its own input, so it can be told from the output. The tests share no state, and their order does
 * not matter.
 */
#include "connector/apache/forwarding_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "net/zosp_client_error.h"

namespace quorvel::connector::apache {
namespace {

using ClientError = net::ZospClientError;

// The status depends on the code and on whether the server had answered: kDispatch gives 503
// before an answer and 500 after one, so a row needs both inputs.
TEST(ForwardingRulesTest, ErrorPagesCarryTheStatusOfTheirCause) {
  struct Case {
    unsigned code;
    bool answered;
    int status;
  } cases[] = {
      {ClientError::kConnect, false, 502},  {ClientError::kSend, false, 503},
      {ClientError::kDispatch, false, 503}, {ClientError::kDispatch, true, 500},
      {ClientError::kInit, false, 500},     {ClientError::kPrepare, false, 500},
      {ClientError::kAllocate, false, 500}, {ClientError::kUnhandled, true, 500},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorPageStatus(c.code, c.answered), c.status) << c.code;
}

TEST(ForwardingRulesTest, CookieFieldsThatApacheMergedAreJoinedAsCookies) {
  struct Case {
    const char* merged;
    const char* joined;  // null: left as it is
  } cases[] = {
      {"a=1", nullptr},
      {"a=1; b=2", nullptr},
      {"a=1, b=2", "a=1; b=2"},
      {"a=1; b=2, c=3, d=", "a=1; b=2; c=3; d="},
      {"a=1,\tb=2", "a=1; b=2"},
      {"a=1,b=2", "a=1; b=2"},
      {"a=\"x, y\"", nullptr},     // a comma inside a quoted value starts nothing
      {"a=1, , b=2", "a=1, ; b=2"},  // nor does one without a name after it
      {"a=1,", nullptr},
  };
  for (const Case& c : cases) {
    // A sentinel rather than an empty string: it shows that out is left alone when the function
    // returns false. When fields are joined, the comma and a blank after it give way to "; ", so
    // "a=1,b=2" and "a=1, b=2" both become "a=1; b=2".
    std::string out = "untouched";
    const bool joined = JoinCookieFields(c.merged, out);
    EXPECT_EQ(joined, c.joined != nullptr) << c.merged;
    EXPECT_EQ(out, c.joined != nullptr ? c.joined : "untouched") << c.merged;
  }
}

TEST(ForwardingRulesTest, ResponseFieldsAreRoutedAndNeverAddLines) {
  const std::string digits = "0123456789abcdef01234567";
  struct Case {
    std::string name;
    std::string value;
    FieldRoute route;
    std::string written;
  } cases[] = {
      {"Content-Type", "text/html; charset=utf-8", FieldRoute::kContentType, "text/html; charset=utf-8"},
      {"CONTENT-TYPE", "text/plain", FieldRoute::kContentType, "text/plain"},
      {"Location", "/next?a=1", FieldRoute::kHeader, "/next?a=1"},
      {"Set-Cookie", "Quorvel_UserReference=" + digits + "; path=/", FieldRoute::kHeader,
       "Quorvel_UserReference=c3d4" + digits + "; path=/"},
      {"set-cookie", "other=1; path=/", FieldRoute::kHeader, "other=1; path=/"},
      // A folded value comes out on one line.
      {"X-Long", "one\r\n\t two", FieldRoute::kHeader, "one two"},
      {"Content-Length", "12", FieldRoute::kApacheOwned, "12"},
      {"transfer-encoding", "chunked", FieldRoute::kApacheOwned, "chunked"},
      {"Connection", "close", FieldRoute::kApacheOwned, "close"},
      // Nothing that would end the field or start another one.
      {"X-Bad", "a\r\nSet-Cookie: evil=1", FieldRoute::kInvalid, ""},
      {"X-Bad", "a\nb", FieldRoute::kInvalid, ""},
      {"X-Bad", std::string("a\0b", 3), FieldRoute::kInvalid, ""},
      {"X Bad", "a", FieldRoute::kInvalid, ""},
      {"X-Bad:", "a", FieldRoute::kInvalid, ""},
      {"", "a", FieldRoute::kInvalid, ""},
  };
  for (const Case& c : cases) {
    // "c3d4" goes in directly after the "=" of the Quorvel_UserReference cookie, ahead of its 24
    // digits; the cookie named other stays as it is. An invalid field comes back with an empty
    // value, while one that Apache owns keeps its text.
    const RoutedField field = RouteResponseField(c.name, c.value, "c3d4");
    EXPECT_EQ(field.route, c.route) << c.name << ": " << c.value;
    EXPECT_EQ(field.value, c.written) << c.name << ": " << c.value;
  }
  EXPECT_TRUE(IsFinalStatus(200));
  EXPECT_TRUE(IsFinalStatus(599));
  EXPECT_FALSE(IsFinalStatus(100));
  EXPECT_FALSE(IsFinalStatus(600));
  EXPECT_FALSE(IsFinalStatus(0));
}

TEST(ForwardingRulesTest, DirectiveValuesAreChecked) {
  EXPECT_EQ(CheckClientName("apache"), nullptr);
  // Null means accepted and anything else refused; 255 characters is the longest name that passes.
  EXPECT_EQ(CheckClientName(std::string(255, 'n').c_str()), nullptr);
  EXPECT_NE(CheckClientName(std::string(256, 'n').c_str()), nullptr);
  for (const char* bad : {"", "a]b", "[a", "a=b", "a\tb"}) EXPECT_NE(CheckClientName(bad), nullptr) << bad;
  EXPECT_NE(CheckClientName(nullptr), nullptr);

  uint64_t limit = 7;
  EXPECT_EQ(CheckBodyLimit("4294967294", limit), nullptr);
  EXPECT_EQ(limit, 4294967294u);
  // One above the largest limit accepted; the refused call must leave the 4294967294 stored before
  // it.
  EXPECT_NE(CheckBodyLimit("4294967295", limit), nullptr);
  EXPECT_EQ(limit, 4294967294u);
}

}  // namespace
}  // namespace quorvel::connector::apache
