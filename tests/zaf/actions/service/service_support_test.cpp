// What the service actions show of credentials: transcripts without the
// authentication lines, URLs without user information or secret values.
#include "zaf/actions/service/service_support.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/secret_mask.h"

namespace quorvel::zaf::actions {
namespace {

std::string Dropped(const std::string& transcript) {
  ZoText out;
  DropAuthenticationLines(ZoText(transcript.c_str()), out);
  return out.GetTextEx();
}

TEST(ServiceSupport, TranscriptsWithoutAuthentication) {
  EXPECT_EQ(Dropped("[Start]:Session Id: s\n[Command]: USER ann\r\n[Response]: +OK\r\n"
                    "[Command]: PASS ********\r\n[Response]: +OK\r\n[Command]: STAT\r\n"),
            "[Start]:Session Id: s\n[Response]: +OK\r\n[Response]: +OK\r\n[Command]: STAT\r\n");
  EXPECT_EQ(Dropped("[Command]: A001 LOGIN \"ann\" ********\r\n[Command]: A002 SELECT \"Inbox\"\r\n"),
            "[Command]: A002 SELECT \"Inbox\"\r\n");
  EXPECT_EQ(Dropped("[Command]: AUTH PLAIN\r\n[Response]: 250-AUTH LOGIN PLAIN\r\n"),
            "[Response]: 250-AUTH LOGIN PLAIN\r\n");
  EXPECT_EQ(Dropped("[Command]: MAIL FROM: <user@x>\r\nno line end"), "[Command]: MAIL FROM: <user@x>\r\nno line end");
}

TEST(ServiceSupport, UrlsForTheLog) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"http://user:pw@host:8080/a?x=1", "http://host:8080/a?x=1"},
      {"https://host/a@b", "https://host/a@b"},
      {"http://a@b@host/", "http://host/"},
      {"no scheme", "no scheme"},
  };
  for (const Case& c : cases) {
    ZoText out;
    UrlWithoutUserInfo(ZoText(c.url), out);
    EXPECT_STREQ(out.GetTextEx(), c.shown) << c.url;
  }
  ZoText url("http://h/p?Password=1&user=ann&secretKey=2&api_token=3#frag");
  codec::MaskSecretsInUrl(url);
  EXPECT_STREQ(url.GetTextEx(), "http://h/p?Password=********&user=ann&secretKey=********&api_token=********#frag");
  EXPECT_TRUE(codec::LooksLikeSecretName(ZoText("DB_PWD")));
  EXPECT_FALSE(codec::LooksLikeSecretName(ZoText("PATH")));
}

}  // namespace
}  // namespace quorvel::zaf::actions
