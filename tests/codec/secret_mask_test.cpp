#include "codec/secret_mask.h"

#include <gtest/gtest.h>

namespace quorvel::codec {
namespace {

TEST(SecretMask, NamesThatLookLikeSecrets) {
  for (const char* name : {"password", "PWD", "NewPass", "passphrase", "db_Password", "client_secret", "api_key",
                           "ApiKey", "X-Api-Key", "access_token", "refresh_token", "credentials", "private_key",
                           "cardNumber", "card_number", "cvv", "CVC2", "Authorization", "key", "PIN"}) {
    EXPECT_TRUE(LooksLikeSecretName(name)) << name;
  }
  for (const char* name : {"", "user", "name", "PATH", "keyword", "monkey", "pinned", "author", "spin", "x"}) {
    EXPECT_FALSE(LooksLikeSecretName(name)) << name;
  }
}

TEST(SecretMask, PairsOfAnArgumentList) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"user=ann&password=s3cret&x=1", "user=ann&password=********&x=1"},
      {"PWD=a&NewPass=b", "PWD=********&NewPass=********"},
      {"pass%77ord=z&client_secret=q", "pass%77ord=********&client_secret=********"},
      {"api_key=k1;token=t2;page=3", "api_key=********;token=********;page=3"},
      {"password=&x=", "password=********&x="},
      {"plain&name=v&", "plain&name=v&"},
      {"password", "password"},
      {"", ""},
  };
  for (const auto& c : cases) {
    ZoText text(c.in);
    MaskSecretPairs(text);
    EXPECT_STREQ(text.GetTextEx(), c.out) << c.in;
  }
}

TEST(SecretMask, SecretsOfAnAddress) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://h/p?Password=x&user=ann&secretKey=y&api_token=z#frag",
       "http://h/p?Password=********&user=ann&secretKey=********&api_token=********#frag"},
      {"http://ann:pw@host:8080/cron?cron=x&password=cronpw",
       "http://ann:********@host:8080/cron?cron=x&password=********"},
      {"ftp://ann@host/p", "ftp://ann@host/p"},
      {"jdbc:postgresql://db:5432/shop?user=app&password=pg", "jdbc:postgresql://db:5432/shop?user=app&password=********"},
      {"jdbc:sqlserver://db:1433;databaseName=shop;password=ms;user=sa",
       "jdbc:sqlserver://db:1433;databaseName=shop;password=********;user=sa"},
      {"jdbc:mysql://root:my@db/shop", "jdbc:mysql://root:********@db/shop"},
      {"/page.zml?token=abc", "/page.zml?token=********"},
      {"COM://Shop.Cart?Username=alice?Password=s3cret?Host=h", "COM://Shop.Cart?Username=alice?Password=********?Host=h"},
      {"http://host/plain", "http://host/plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    ZoText text(c.in);
    MaskSecretsInUrl(text);
    EXPECT_STREQ(text.GetTextEx(), c.out) << c.in;
  }
}

TEST(SecretMask, AssignmentsInFreeText) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"<@CREATEOBJECT TYPE=COM OBJECTID=\"COM://X?Username=al?Password=hunter22\">",
       "<@CREATEOBJECT TYPE=COM OBJECTID=\"COM://X?Username=al?Password=********\">"},
      {"<@LDAPSEARCH HOST=h PASSWORD=\"a b\" FILTER=x>", "<@LDAPSEARCH HOST=h PASSWORD=\"********\" FILTER=x>"},
      {"<@X password='p w' api_key=k1>", "<@X password='********' api_key=********>"},
      {"token=t1&user=u;secret=s2", "token=********&user=u;secret=********"},
      {"a = b, key=v, monkey=v", "a = b, key=********, monkey=v"},
      {"PASSWORD=", "PASSWORD=********"},
      {"no assignment here", "no assignment here"},
  };
  for (const auto& c : cases) {
    ZoText text(c.in);
    MaskSecretAssignments(text);
    EXPECT_STREQ(text.GetTextEx(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quorvel::codec
