// @CIPHER, the password tags, @REGEX, @UUID and @MIMEBOUNDARY through the
// engine.

#include <set>
#include <string>

#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

using CipherTagsTest = TagsTest;

TEST_F(CipherTagsTest, HashesMatchPublishedVectors) {
  // Actions and types match in either case, and attributes can be given by position. Caesar
  // without a key shifts by 3, so abc becomes def. The hex key 4a656665 spells Jefe, so both HMAC
  // cases use the same key. Base64 output ends in a line break.
  CheckPages({
      // Without TYPE a hash is MD5 (RFC 1321).
      {"<@CIPHER hash STR=abc>", "900150983cd24fb0d6963f7d28e17f72", {}},
      {"<@CIPHER ACTION=HASH TYPE=md5 STR=\"\">", "d41d8cd98f00b204e9800998ecf8427e", {}},
      {"<@CIPHER hash sha STR=abc>", "a9993e364706816aba3e25717850c26c9cd0d89d", {}},
      {"<@CIPHER hash SHA256 abc>", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", {}},
      {"<@CIPHER hash SHA3_256 abc>", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45", {}},
      // RFC 2104 / RFC 2202 test cases.
      {"<@CIPHER hash HMAC_MD5 STR=\"what do ya want for nothing?\" KEY=Jefe>",
       "750c783e6ab0b503eaa86e310a5db738", {}},
      {"<@CIPHER hash HMAC_SHA STR=\"what do ya want for nothing?\" KEY=4a656665 KEYTYPE=hex>",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", {}},
      {"<@CIPHER encode Base64 STR=Man>", "TWFu\n", {}},
      {"<@CIPHER decode HEX STR=414243>", "ABC", {}},
      {"<@CIPHER encrypt Caesar STR=abc>", "def", {}},
      {"<@CIPHER encrypt Rot13 STR=Hello>", "Uryyb", {}},
      // No STR: empty, no error.
      {"[<@CIPHER hash md5>]", "[]", {}},
  });
}

TEST_F(CipherTagsTest, EveryTwoWayRowRoundTrips) {
  // Each row gives a type, its two opposite actions and a key it accepts; an empty key means that
  // none is passed. TripleDES3 needs 24 characters where the other block ciphers here are given
  // 16, and the pad is longer than the 13 characters of text.
  const struct {
    const char* type;
    const char* encode;
    const char* decode;
    const char* key;
  } kRows[] = {
      {"Base64", "encode", "decode", ""},
      {"HEX", "encode", "decode", ""},
      {"UTF-8", "encode", "decode", ""},
      {"BitRoll", "encrypt", "decrypt", ""},
      {"Caesar", "encrypt", "decrypt", "7"},
      {"Rot13", "encrypt", "decrypt", ""},
      {"OneTimePad", "encrypt", "decrypt", "longpadofletters"},
      {"Blowfish", "encrypt", "decrypt", "0123456789abcdef"},
      {"Mars", "encrypt", "decrypt", "0123456789abcdef"},
      {"Rijndael", "encrypt", "decrypt", "0123456789abcdef"},
      {"TripleDES", "encrypt", "decrypt", "0123456789abcdef"},
      {"TripleDES3", "encrypt", "decrypt", "0123456789abcdefghijklmn"},
  };
  for (const auto& row : kRows) {
    // Names the type in a failure message, since all rows run through the same expectations.
    SCOPED_TRACE(row.type);
    request.Run([&](TagsRequest& r) {
      // KEY is left out entirely for an empty key, because a cipher such as Rot13 refuses a key it
      // has no use for.
      const std::string key = *row.key != 0 ? std::string(" KEY=\"") + row.key + "\"" : "";
      const std::string there =
          r.Substitute(std::string("<@CIPHER ") + row.encode + " " + row.type + " STR=\"Plain text 42\"" + key + ">");
      // Plain ASCII is the same in UTF-8, so that row cannot show a difference.
      if (std::string(row.type) != "UTF-8") EXPECT_NE(there, "Plain text 42");
      EXPECT_FALSE(there.empty());
      // The result goes back through a variable, so that quotes or brackets in it cannot end the
      // tag early. c_str() stops at a zero byte, so the round trip relies on the sealed text
      // having none.
      r.SetVariable("sealed", there.c_str());
      EXPECT_EQ(r.Substitute(std::string("<@CIPHER ") + row.decode + " " + row.type + " STR=<@VAR sealed>" + key + ">"),
                "Plain text 42");
      EXPECT_TRUE(r.ErrorCodes().empty());
    });
  }
}

TEST_F(CipherTagsTest, RefusalsRecordTheirCodeAndHideTheTag) {
  // -1042 stands for a missing or unknown action and -1043 for a type that is unknown or does not
  // offer the action. -1041 covers the key: given where none is taken, missing where one is
  // needed, or of the wrong length. Each refusal leaves nothing in the page.
  CheckPages({
      {"[<@CIPHER STR=abc>]", "[]", {-1042}},
      {"[<@CIPHER scramble md5 abc>]", "[]", {-1042}},
      // A hash is no cipher.
      {"[<@CIPHER decrypt MD5 abc>]", "[]", {-1043}},
      {"[<@CIPHER encrypt nosuch abc>]", "[]", {-1043}},
      {"[<@CIPHER encrypt Rot13 abc KEY=5>]", "[]", {-1041}},
      {"[<@CIPHER encrypt Blowfish abc>]", "[]", {-1041}},
      {"[<@CIPHER hash HMAC_MD5 abc>]", "[]", {-1041}},
      {"[<@CIPHER encrypt Rijndael abc KEY=short>]", "[]", {-1041}},
  });
  request.Run([](TagsRequest& r) {
    r.Substitute("<@CIPHER encrypt Rijndael abc KEY=topsecretvalue>");
    // ASSERT leaves the lambda on failure, so the error below is not read unless it is there.
    ASSERT_EQ(r.GetErrorCount(), 1u);
    const TError* error = r.GetError(0);
    EXPECT_STREQ(error->message1.GetTextEx(), "CIPHER: specified key is not valid for this cipher");
    // The key never reaches the error list or the tag notes.
    EXPECT_TRUE(r.GetMetaStack().empty());
    // The search uses just the first part of the key, so a shortened copy in the message would be
    // found too.
    EXPECT_EQ(std::string(error->errorMessage.GetTextEx()).find("topsecret"), std::string::npos);
  });
}

TEST_F(CipherTagsTest, PasswordHashesVerify) {
  request.Run([](TagsRequest& r) {
    // COST keeps its low 8 bits (259 is 3) and lies between 4 and 31; none is 10.
    const struct {
      const char* cost;
      const char* prefix;
    } kCosts[] = {{"2", "$2a$04$"}, {"259", "$2a$04$"}, {"5", "$2a$05$"}, {"0", "$2a$10$"}, {"", "$2a$10$"}};
    // Costs below 4 are raised to it: 2 becomes 4, and 259 is first cut to 3 and then raised. Both
    // 0 and an empty value fall back to 10.
    for (const auto& c : kCosts) {
      const std::string hash = r.Substitute(std::string("<@HASHPASSWORD \"correct horse\" COST=\"") + c.cost + "\">");
      // A bcrypt hash has 7 characters of setting, 22 of salt and 31 of digest, 60 in all.
      EXPECT_EQ(hash.size(), 60u);
      EXPECT_EQ(hash.rfind(c.prefix, 0), 0u) << hash;
      r.SetVariable("stored", hash.c_str());
      EXPECT_EQ(r.Substitute("<@VERIFYPASSWORD \"correct horse\" <@VAR stored>>"), "1");
      // One letter in the other case is enough to fail, and a failed check writes 0 without
      // recording an error.
      EXPECT_EQ(r.Substitute("<@VERIFYPASSWORD PASSWORD=\"correct horsE\" HASH=<@VAR stored>>"), "0");
    }
    // Two hashes of one password differ by their salt.
    EXPECT_NE(r.Substitute("<@HASHPASSWORD pw COST=4>"), r.Substitute("<@HASHPASSWORD pw COST=4>"));
    // A published bcrypt vector: the empty password with this setting.
    EXPECT_EQ(r.Substitute("<@HASHPASSWORD \"\" SALT=$2a$06$DCq7YPn5Rq63x1Lad4cll.>"),
              "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s.");
    // Verification needs no cost or salt of its own; both are read from the stored hash.
    EXPECT_EQ(r.Substitute("<@VERIFYPASSWORD \"\" $2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s.>"),
              "1");
    // A setting bcrypt cannot use gives the failure text and never verifies.
    EXPECT_EQ(r.Substitute("<@HASHPASSWORD pw SALT=ab>"), "*0");
    // This setting is well formed except for its cost, 3, which is below the lowest that bcrypt
    // allows.
    EXPECT_EQ(r.Substitute("<@HASHPASSWORD pw SALT=$2a$03$DCq7YPn5Rq63x1Lad4cll.>"), "*0");
    // If verification just hashed the password again and compared texts, a stored failure text
    // could match a new failure. It must therefore count as no hash at all.
    EXPECT_EQ(r.Substitute("<@VERIFYPASSWORD pw *0>"), "0");
    EXPECT_EQ(r.Substitute("<@VERIFYPASSWORD pw HASH=\"\">"), "0");
    // Missing attributes leave the tags in the text.
    EXPECT_EQ(r.Substitute("<@HASHPASSWORD COST=4>"), "<@HASHPASSWORD COST=4>");
    EXPECT_EQ(r.Substitute("<@VERIFYPASSWORD PASSWORD=x>"), "<@VERIFYPASSWORD PASSWORD=x>");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(CipherTagsTest, RegexRowsFollowTheMatches) {
  request.Run([](TagsRequest& r) {
    // A row holds the matched text, its start counted from 1, its length and, when POSITION is
    // given, the number of the match. In a1b22 the second match is 22, at 4, with length 2, as
    // number 2.
    r.Substitute("<@ASSIGN all \"<@REGEX STR=a1b22 EXPR=[0-9]+ TYPE=E POSITION=ALL>\">");
    EXPECT_EQ(r.ArrayText("all"), "1,2,1,1;22,4,2,2");
    r.Substitute("<@ASSIGN first \"<@REGEX a1b22 [0-9]+ TYPE=E>\">");
    // Without POSITION the first match is returned and the fourth column is missing.
    EXPECT_EQ(r.ArrayText("first"), "1,2,1");
    r.Substitute("<@ASSIGN second \"<@REGEX a1b22 [0-9]+ TYPE=E POSITION=2>\">");
    EXPECT_EQ(r.ArrayText("second"), "22,4,2,2");
    // Groups first, then the whole match; an empty group only on request.
    r.Substitute("<@ASSIGN groups \"<@REGEX ab (a)(x?)b TYPE=E>\">");
    EXPECT_EQ(r.ArrayText("groups"), "a,1,1;ab,1,2");
    r.Substitute("<@ASSIGN groups \"<@REGEX ab (a)(x?)b TYPE=E NULLTOKENS=True>\">");
    // The group (x?) matches nothing between a and b. Its row therefore has empty text, start 2
    // and length 0.
    EXPECT_EQ(r.ArrayText("groups"), "a,1,1;,2,0;ab,1,2");
    // In basic syntax "+" is an ordinary character.
    r.Substitute("<@ASSIGN basic \"<@REGEX aa+ a+ TYPE=b>\">");
    // The pattern finds the two characters a+ themselves, at 2. The extended syntax below reads
    // the same pattern as a repetition and finds aa at 1.
    EXPECT_EQ(r.ArrayText("basic"), "a+,2,2");
    r.Substitute("<@ASSIGN extended \"<@REGEX aa+ a+ TYPE=e>\">");
    EXPECT_EQ(r.ArrayText("extended"), "aa,1,2");
    // A later search does not begin a line.
    r.Substitute("<@ASSIGN anchored \"<@REGEX aaa ^a TYPE=E POSITION=all>\">");
    // The three letters give one row, because ^ does not match again where the search resumes
    // after the first a.
    EXPECT_EQ(r.ArrayText("anchored"), "a,1,1,1");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
  // Problems are reported as page text with no error code: a list of the missing attributes, C for
  // an expression that cannot be compiled, and M for no match. Asking for match 3 of a single one
  // also gives M. The last case shows table markup because this fixture leaves the array prefixes
  // and suffixes alone.
  CheckPages({
      {"<@REGEX STR=abc>", "REGEX: no expression, type.", {}},
      {"<@REGEX STR=abc EXPR=b>", "REGEX: no type.", {}},
      {"<@REGEX TYPE=E>", "REGEX: no expression, string.", {}},
      {"<@REGEX abc \"a(b\" TYPE=E>", "C", {}},
      {"<@REGEX abc x TYPE=E>", "M", {}},
      {"<@REGEX abc b TYPE=E POSITION=3>", "M", {}},
      // Rendered where the context asks for text.
      {"<@REGEX a1 [0-9] TYPE=E>", "<table><tr><td>1</td><td>2</td><td>1</td></tr></table>", {}},
  });
}

TEST_F(CipherTagsTest, UuidsAndBoundaries) {
  request.Run([](TagsRequest& r) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
      const std::string uuid = r.Substitute("<@UUID>");
      // Stops here on a wrong length, since the checks below index up to position 23.
      ASSERT_EQ(uuid.size(), 36u);
      // Position 14 holds the version, 4 for a random UUID, and position 19 the variant, whose
      // fixed upper bits leave 8, 9, a or b.
      EXPECT_EQ(uuid[14], '4');
      EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
      for (size_t dash : {8, 13, 18, 23}) EXPECT_EQ(uuid[dash], '-');
      EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos);
      seen.insert(uuid);
    }
    // A set drops duplicates, so 50 entries mean that no value came twice.
    EXPECT_EQ(seen.size(), 50u);
    // LEVELID is written as given, without the leading zeros of the default 0001.
    EXPECT_EQ(r.Substitute("<@MIMEBOUNDARY LEVELID=2 BOUNDARY=x>"), "----=_MimePart_2_x");
    ZoText key;
    r.GetScopeKey(SCOPE_REQUEST, key);
    // Without attributes the boundary ends in the key of the request scope, so the test fetches
    // that key to build the text it expects.
    EXPECT_EQ(r.Substitute("<@MIMEBOUNDARY>"), std::string("----=_MimePart_0001_") + key.GetTextEx());
  });
}

TEST_F(CipherTagsTest, NoneRunsInValuesOnlyMode) {
  request.Run([](TagsRequest& r) {
    // Each tag is complete and would give a result in a normal pass, so unchanged text shows that
    // the pass declined it and not that an attribute was missing.
    for (const char* page : {"<@CIPHER hash md5 abc>", "<@HASHPASSWORD x COST=4>", "<@VERIFYPASSWORD x y>",
                             "<@REGEX a a TYPE=E>", "<@UUID>", "<@MIMEBOUNDARY>"}) {
      ZoText text(page);
      SubstituteMetaTags(&r, text, kWholeText, true, false, false, false);
      EXPECT_STREQ(text.GetTextEx(), page);
    }
  });
}

}  // namespace
}  // namespace quorvel::tagstest
