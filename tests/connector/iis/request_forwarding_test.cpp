/*
 * Checks two text rewrites: one puts a routing prefix before the 24-digit value of the user
 * reference cookie in a response header block, the other drops credential lines from an ALL_HTTP
 * list unless they are to be forwarded. Both must leave all other text as it was.
 */
#include "connector/iis/request_forwarding.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::connector::iis {
namespace {

TEST(IisRequestForwarding, TheUserReferenceCookieGetsTheRoutingPrefix) {
  const std::string digits = "0123456789abcdef01234567";
  // X-Note repeats the cookie text to show that only a Set-Cookie field is rewritten.
  const std::string headers = "Content-Type: text/html\r\nSet-Cookie: Quorvel_UserReference=" + digits +
                              "; path=/\r\nX-Note: Quorvel_UserReference=" + digits + ";";
  EXPECT_EQ(RouteUserReferenceInHeaders(headers, "AB12"),
            "Content-Type: text/html\r\nSet-Cookie: Quorvel_UserReference=AB12" + digits +
                "; path=/\r\nX-Note: Quorvel_UserReference=" + digits + ";");
  // Field names and the cookie's name in any case.
  EXPECT_EQ(RouteUserReferenceInHeaders("set-cookie: quorvel_userreference=" + digits + ";", "AB12"),
            "set-cookie: quorvel_userreference=AB12" + digits + ";");
  for (const std::string& unchanged : {
           "Set-Cookie: Quorvel_UserReference=" + digits + "; path=/",       // no prefix: below
           "Set-Cookie: Quorvel_UserReference=" + digits.substr(1) + "; path=/",  // 23 digits
           "Set-Cookie: Quorvel_UserReference=" + digits + " path=/",         // no ";"
           "Set-Cookie: other=" + digits + ";",
       }) {
    EXPECT_EQ(RouteUserReferenceInHeaders(unchanged, nullptr), unchanged);
    EXPECT_EQ(RouteUserReferenceInHeaders(unchanged, ""), unchanged);
    // Skips the first entry, which is well formed and would rightly get the prefix; the other
    // three must stay unchanged even with one.
    if (unchanged.find(digits + ";") == std::string::npos || unchanged.find("other") != std::string::npos) {
      EXPECT_EQ(RouteUserReferenceInHeaders(unchanged, "AB12"), unchanged);
    }
  }
}

TEST(IisRequestForwarding, CredentialFieldsLeaveAllHttpUnlessForwarded) {
  const char* allHttp =
      "HTTP_ACCEPT:*/*\nHTTP_AUTHORIZATION:Basic YTpi\nHTTP_PROXY_AUTHORIZATION:Basic eDp5\r\nHTTP_X_ONE:1\n"
      "HTTP_X_LAST:no line end";
  // A dropped line goes with its line end, "\r\n" as well as "\n", and a last line without one is
  // kept.
  EXPECT_EQ(RequestFieldsToForward(allHttp, false), "HTTP_ACCEPT:*/*\nHTTP_X_ONE:1\nHTTP_X_LAST:no line end");
  EXPECT_EQ(RequestFieldsToForward(allHttp, true), allHttp);
  EXPECT_EQ(RequestFieldsToForward("", false), "");
}

}  // namespace
}  // namespace quorvel::connector::iis
