// The request, argument and cookie tags evaluated through the engine.

#include <string>

#include "tags_fixture.h"
#include "zml/tags/request_tags.h"

namespace quorvel::tagstest {
namespace {

// Puts arguments, cookies and attributes into a request by hand, evaluates pages that read them,
// and checks the text and the error codes. Most tests give CheckPages rows of page, expected text
// and expected codes, with a callback that fills the request. Where a value is not known
// beforehand or several pages must share one request, a test calls request.Run and copies the
// texts out; a second callback there supplies the cookie header that the first one's tags read.
// System settings made on the application stay in force for the later runs of the same test.
class RequestTagsTest : public TagsTest {
protected:
  // x: search values 1 and 2, post value 3; b and a as search arguments,
  // a also posted.
  static void FillArguments(TagsRequest& r) {
    r.SearchArguments().Add(ZoText("x"), ZoText("1"));
    r.SearchArguments().Add(ZoText("x"), ZoText("2"));
    r.PostArguments().Add(ZoText("x"), ZoText("3"));
    // The combined list is not derived from the other two here, so it is filled to match them,
    // search values before the post value. That is the order in which the array form of ARG is
    // expected to list them.
    r.AllArguments().Add(ZoText("x"), ZoText("1"));
    r.AllArguments().Add(ZoText("x"), ZoText("2"));
    r.AllArguments().Add(ZoText("x"), ZoText("3"));
    r.PostFileNames().Add(ZoText("x"), ZoText("up.txt"));
  }
};

// Three outcomes are told apart: an attribute that is not there gives empty text, CGINAME stays in
// the page and records -55, and COOKIENAMES and EXPIRE stay in the page without an error.
TEST_F(RequestTagsTest, AttributesAndRemovedTags) {
  CheckPages(
      {
          {"<@CGIPARAM script_name>|<@CGI>", "/app/page|/app/page", {}},
          {"<@HTTPATTRIBUTE method>", "GET", {}},
          {"[<@CGIPARAM NOSUCH>]", "[]", {}},
          {"[<@CGIPATH><@SESSIONID>]", "[]", {}},
          {"<@CGINAME>", "<@CGINAME>", {-55}},
          {"<@COOKIENAMES>|<@EXPIRE>", "<@COOKIENAMES>|<@EXPIRE>", {}},
      },
      [](TagsRequest& r) {
        const char script[] = "/app/page";
        // The length leaves out the terminator that sizeof counts.
        r.SetRequestAttribute(kAttrScriptName, script, sizeof script - 1);
        r.SetRequestAttribute(kAttrMethod, "GET", 3);
      });
}

// Without TYPE=array the first value is given. With it each value becomes a row, and a name
// without values gives an array of 0 rows, not an error.
TEST_F(RequestTagsTest, ArgumentValues) {
  CheckPages(
      {
          {"<@ARG x>", "1", {}},
          {"<@POSTARG x>", "3", {}},
          {"<@SEARCHARG NAME=x>", "1", {}},
          {"<@POSTARGFILENAME x>", "up.txt", {}},
          {"[<@ARG nosuch>]", "[]", {}},
          {"<@ARG x TYPE=array>",
           "<table><tr><td>1</td></tr><tr><td>2</td></tr><tr><td>3</td></tr></table>",
           {}},
          {"<@ASSIGN a <@POSTARG nothing TYPE=array>><@VARINFO a rows>", "0", {}},
          {"<@ARG x FORMAT=num:simple-integer>", "1", {}},
      },
      &FillArguments);
}

TEST_F(RequestTagsTest, ArgumentNames) {
  CheckPages(
      {
          {"<@ARGNAMES>",
           "<table><tr><td>a</td><td>search</td><td>1</td></tr>"
           "<tr><td>b</td><td>search</td><td>1</td></tr>"
           "<tr><td>a</td><td>post</td><td>2</td></tr></table>",
           {}},
          {"<@POSTARGNAMES>", "<table><tr><td>a</td></tr></table>", {}},
          {"<@SEARCHARGNAMES>", "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>", {}},
      },
      [](TagsRequest& r) {
        // b is added before a, so the expected a, b shows that names are sorted and not listed as
        // they came.
        r.SearchArguments().Add(ZoText("b"), ZoText("1"));
        r.SearchArguments().Add(ZoText("a"), ZoText("1"));
        r.PostArguments().Add(ZoText("a"), ZoText("1"));
        // A second value under the same name raises the count to 2 and adds no row.
        r.PostArguments().Add(ZoText("a"), ZoText("2"));
      });
}

// The status depends on errors recorded so far. CGINAME therefore stands first in the second page:
// its error is there when the status tags are reached.
TEST_F(RequestTagsTest, StatusLine) {
  CheckPages({
      {"<@HTTPSTATUSCODE> <@HTTPREASONPHRASE>", "200 OK", {}},
      {"<@CGINAME><@HTTPSTATUSCODE> <@HTTPREASONPHRASE>",
       "<@CGINAME>500 Application Server Error",
       {-55}},
  });
}

TEST_F(RequestTagsTest, UserReferenceTexts) {
  // A reference that came with the request: no cookie line.
  std::string reference, argument, cookie;
  request.Run(
      [&](TagsRequest& r) {
        reference = r.Substitute("<@USERREFERENCE>");
        argument = r.Substitute("<@USERREFERENCEARGUMENT>");
        cookie = r.Substitute("[<@USERREFERENCECOOKIE>]");
      },
      [](TagsRequest& r) {
        const char cookies[] = "Quorvel_UserReference=ABC";
        r.SetRequestAttribute(kAttrHttpCookie, cookies, sizeof cookies - 1);
      });
  EXPECT_EQ(reference, "ABC");
  EXPECT_EQ(argument, "_UserReference=ABC");
  EXPECT_EQ(cookie, "[]");

  // A reference made new: the cookie line carries it; the listener's
  // address goes before it in the argument.
  application.SetSystem("LISTENERADDRESS", "10.0.0.5");
  application.SetSystem("LISTENERPORT", "18170");
  // All three tags run in one request, so they must agree on the one new reference. Its value
  // cannot be known here and is used to build the expected texts below.
  request.Run([&](TagsRequest& r) {
    reference = r.Substitute("<@USERREFERENCE>");
    argument = r.Substitute("<@USERREFERENCEARGUMENT>");
    cookie = r.Substitute("<@USERREFERENCECOOKIE>");
  });
  EXPECT_FALSE(reference.empty());
  EXPECT_EQ(argument, "_UserReference=0A00000546FA" + reference);
  EXPECT_EQ(cookie, "Set-Cookie: Quorvel_UserReference=" + reference + "; path=/; HttpOnly\r\n");

  application.SetSystem("SendUserReferenceCookie", "false");
  request.Run([&](TagsRequest& r) { cookie = r.Substitute("[<@USERREFERENCECOOKIE>]"); });
  EXPECT_EQ(cookie, "[]");
}

TEST_F(RequestTagsTest, SetCookiesWritesTheCookiesOfThisRequest) {
  std::string lines;
  request.Run(
      [&](TagsRequest& r) {
        r.Substitute(
            "<@ASSIGN NAME=theme VALUE=dark SCOPE=cookie PATH=/app SECURE=true>"
            "<@ASSIGN NAME=plain VALUE=v SCOPE=cookie>"
            "<@ASSIGN NAME=full VALUE=f SCOPE=cookie EXPIRES=2031-01-01"
            " DOMAIN=example.org PATH=/p SECURE=yes>"
            "<@ASSIGN NAME=doc VALUE=<@DOM VALUE='<a/>'> SCOPE=cookie>");
        lines = r.Substitute("<@SETCOOKIES>");
      },
      [](TagsRequest& r) {
        const char cookies[] = "came=in";
        r.SetRequestAttribute(kAttrHttpCookie, cookies, sizeof cookies - 1);
      });
  EXPECT_NE(lines.find("Set-Cookie: theme=dark; Path=/app; Secure\r\n"), std::string::npos) << lines;
  // A cookie assigned without a path gets the path /.
  EXPECT_NE(lines.find("Set-Cookie: plain=v; Path=/\r\n"), std::string::npos) << lines;
  // The order of the attributes in the line is fixed: the tag names the expiry and domain first,
  // yet the path comes first here.
  EXPECT_NE(lines.find("Set-Cookie: full=f; Path=/p; Expires=2031-01-01;"
                       " Domain=example.org; Secure\r\n"),
            std::string::npos)
      << lines;
  // A cookie whose value is a document gives no line, and one that only came with the request is
  // not sent back.
  EXPECT_EQ(lines.find("doc"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("came"), std::string::npos) << lines;
}

TEST_F(RequestTagsTest, CookiesCannotInjectHeaderLines) {
  std::string lines;
  request.Run([&](TagsRequest& r) {
    // The refusal of a cookie is looked for in the debug rows, so debug mode must be on before the
    // cookies are written.
    r.SetDebugMode(1);
    // Brings a line break in through a variable, where it would end the cookie line and begin
    // another header.
    r.SetVariable("CR", "\r\nX-Injected: 1");
    r.Substitute(
        "<@ASSIGN NAME=good VALUE=ok SCOPE=cookie>"
        "<@ASSIGN NAME=bad VALUE='a<@VAR CR>' SCOPE=cookie>"
        "<@ASSIGN NAME=semi VALUE='a; Domain=evil.example' SCOPE=cookie>"
        "<@ASSIGN NAME=badpath VALUE=v SCOPE=cookie PATH='/<@VAR CR>'>");
    lines = r.Substitute("<@SETCOOKIES>");
    EXPECT_NE(r.DebugRows().find("cookie &quot;bad&quot; not sent"), std::string::npos);
    r.SetDebugMode(0);
  });
  // Compares the whole output, so the three refused cookies may leave nothing behind, not even a
  // shortened line.
  EXPECT_EQ(lines, "Set-Cookie: good=ok; Path=/\r\n");
  EXPECT_FALSE(zml::tags::IsSafeCookie(ZoText("a b"), ZoText("v"), ZoText(), ZoText(), ZoText()));
  EXPECT_FALSE(zml::tags::IsSafeCookie(ZoText("a\r\nb"), ZoText("v"), ZoText(), ZoText(), ZoText()));
  EXPECT_FALSE(zml::tags::IsSafeCookie(ZoText("a"), ZoText("v"), ZoText(), ZoText(), ZoText("x\ny")));
  // An equals sign and a comma are allowed in a value, and empty texts stand for attributes that
  // are not given.
  EXPECT_TRUE(zml::tags::IsSafeCookie(ZoText("a_1"), ZoText("v=w,x"), ZoText("/"), ZoText(), ZoText()));
}

TEST_F(RequestTagsTest, DeclineInTheValuesOnlyPass) {
  request.Run([](TagsRequest& r) {
    r.SearchArguments().Add(ZoText("x"), ZoText("1"));
    ZoText text("<@ARG x>|<@CGIPARAM NAME=<@ARG x>>|<@HTTPSTATUSCODE>");
    // ARG and HTTPSTATUSCODE are left for a later pass. CGIPARAM is evaluated and goes, together
    // with the ARG in its attribute; no such attribute exists, so nothing is left between the two
    // bars.
    SubstituteMetaTags(&r, text, kWholeText, true, false, false, false);
    EXPECT_STREQ(text.GetTextEx(), "<@ARG x>||<@HTTPSTATUSCODE>");
  });
}

}  // namespace
}  // namespace quorvel::tagstest
